#pragma once
// Reduction of per-thread symmetric-tensor partials (six components per lag,
// xx, yy, zz, xy, xz, yz) into normalised (J, 3, 3) tensors.

#include <cstdint>
#include <vector>

namespace halvane {

inline constexpr std::int64_t tensor_components = 6;

// For every non-zero lag k: sums each component over the threads in index
// order, scales by 1 / ((T - lags[k]) * count) and writes the full symmetric
// 3x3 tensor to result[k*9 .. k*9+9). Rows of a zero lag are left untouched.
void reduce_tensor_partials(const std::vector<double>& thread_partials, std::int64_t threads,
                            const std::int32_t* lags, std::int64_t J, std::int64_t T, std::int64_t count,
                            double* result);

}  // namespace halvane

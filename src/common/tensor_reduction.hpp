#pragma once
// Reduction of per-thread symmetric-tensor partials (six components per lag,
// xx, yy, zz, xy, xz, yz) into normalised (J, 3, 3) tensors.

#include <cstdint>
#include <vector>

namespace halvane {

inline constexpr std::int64_t tensor_components = 6;

// Writes the full symmetric 3x3 tensor from its six components
// (xx, yy, zz, xy, xz, yz), row-major, to out[0 .. 9).
inline void write_symmetric_tensor(const double* six, double* out) {
    const double xx = six[0], yy = six[1], zz = six[2], xy = six[3], xz = six[4], yz = six[5];
    out[0] = xx, out[1] = xy, out[2] = xz;
    out[3] = xy, out[4] = yy, out[5] = yz;
    out[6] = xz, out[7] = yz, out[8] = zz;
}

// For every non-zero lag k: sums each component over the threads in index
// order, scales by 1 / ((T - lags[k]) * count) and writes the full symmetric
// 3x3 tensor to result[k*9 .. k*9+9). Rows of a zero lag are left untouched.
void reduce_tensor_partials(const std::vector<double>& thread_partials, std::int64_t threads,
                            const std::int32_t* lags, std::int64_t J, std::int64_t T, std::int64_t count,
                            double* result);

}  // namespace halvane

/*
 * Finishes the tensor statistics: each non-zero lag's six totals, scaled to means, become one
 * symmetric 3x3 row of the result.
 */
#include "displacement/lag_reduction.hpp"

namespace halvane {

void finish_tensor_lags(const std::vector<double>& totals, const std::int32_t* lags, std::int64_t J, std::int64_t T,
                        std::int64_t count, double* result) {
    finish_lags(totals, tensor_components, lags, J, T, count,
                [&](std::int64_t k, const double* means) { write_symmetric_tensor(means, result + k * 9); });
}

}  // namespace halvane

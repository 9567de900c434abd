#pragma once
// The per-lag reduction of the displacement statistics: each lag's block-summed
// totals are scaled to means over its T - L frame pairs and the selected
// atoms, then turned into the statistic's result rows.

#include <cstdint>
#include <vector>

namespace halvane {

// Per lag of a tensor statistic: xx, yy, zz, xy, xz, yz.
inline constexpr std::int64_t tensor_components = 6;

// 1 / (a * b), both converted to double and multiplied before the division:
// the factor of a mean over a frame pairs (or origins) of b atoms.
inline double inverse_product(std::int64_t a, std::int64_t b) {
    return 1.0 / (static_cast<double>(a) * static_cast<double>(b));
}

// Writes the full symmetric 3x3 tensor from its six components
// (xx, yy, zz, xy, xz, yz), row-major, to out[0 .. 9).
inline void write_symmetric_tensor(const double* six, double* out) {
    const double xx = six[0], yy = six[1], zz = six[2], xy = six[3], xz = six[4], yz = six[5];
    out[0] = xx, out[1] = xy, out[2] = xz;
    out[3] = xy, out[4] = yy, out[5] = yz;
    out[6] = xz, out[7] = yz, out[8] = zz;
}

// For every non-zero lag k, in increasing k: finish(k, means), where means
// holds the lag's C totals (totals[k*C .. k*C + C)) each multiplied by
// 1 / ((T - lags[k]) * count). Results of a zero lag are left untouched.
template <class Lag, class Finish>
void finish_lags(const std::vector<double>& totals, std::int64_t C, const Lag* lags, std::int64_t J, std::int64_t T,
                 std::int64_t count, Finish&& finish) {
    std::vector<double> means(static_cast<std::size_t>(C));
    for (std::int64_t k = 0; k < J; ++k) {
        if (lags[k] == 0) continue;
        const double factor = inverse_product(T - static_cast<std::int64_t>(lags[k]), count);
        for (std::int64_t c = 0; c < C; ++c) means[static_cast<std::size_t>(c)] = totals[static_cast<std::size_t>(k * C + c)] * factor;
        finish(k, static_cast<const double*>(means.data()));
    }
}

// The (J, 3, 3) tensors of msd_tensor and cmsd_tensor from their totals
// (six per lag): result[k*9 .. k*9 + 9) for every non-zero lag.
void finish_tensor_lags(const std::vector<double>& totals, const std::int32_t* lags, std::int64_t J, std::int64_t T,
                        std::int64_t count, double* result);

}  // namespace halvane

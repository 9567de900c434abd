#pragma once
// The calling thread's part of the fourth-order cumulant: the mean
// displacement per lag before the workers start, and after the joins the
// second moments M2 and the cumulant tensor from the workers' 21 sums.

#include <cstdint>
#include <vector>

#include "displacement/kappa4_kernel.hpp"
#include "displacement/lag_reduction.hpp"

namespace halvane {

// For every non-zero lag L: the mean displacement of the selected atoms,
// (sum over t0 of S[t0 + L] - S[t0]) / (count (T - L)), less the mean drift
// displacement when a drift_center is given. Each difference is formed before
// it is added, in order of t0. Rows of a zero lag are left untouched.
inline void mean_displacement(const double* sum_pos, const double* drift, std::int64_t T, const std::int32_t* lags,
                              std::int64_t J, std::int64_t count, double* mean) {
    const auto summed_differences = [T](const double* rows, std::int64_t L, double out[3]) {
        out[0] = out[1] = out[2] = 0.0;
        for (std::int64_t t0 = 0; t0 < T - L; ++t0)
            for (int c = 0; c < 3; ++c) out[c] += rows[(t0 + L) * 3 + c] - rows[t0 * 3 + c];
    };
    for (std::int64_t k = 0; k < J; ++k) {
        const std::int64_t L = lags[k];
        if (L == 0) continue;
        double ds[3];
        summed_differences(sum_pos, L, ds);
        const double scale = inverse_product(count, T - L);
        for (int c = 0; c < 3; ++c) mean[k * 3 + c] = scale * ds[c];
        if (drift) {
            double dd[3];
            summed_differences(drift, L, dd);
            const double per_origin = 1.0 / static_cast<double>(T - L);
            for (int c = 0; c < 3; ++c) mean[k * 3 + c] -= per_origin * dd[c];
        }
    }
}

// Slot of the fourth-order product with nx x's, ny y's and 4 - nx - ny z's.
constexpr int fourth_order_slot(int nx, int ny) { return (4 - nx) * (5 - nx) / 2 + (4 - nx - ny); }

// kappa_ijkl = M4_ijkl - (M2_ij M2_kl + M2_ik M2_jl + M2_il M2_jk) for the
// fifteen distinct index combinations, each formed in a fixed order.
inline void fourth_order_cumulants(const double* m2, const double* m4, double* C) {
    const double xx = m2[0], yy = m2[1], zz = m2[2], xy = m2[3], xz = m2[4], yz = m2[5];
    C[0] = m4[0] - (3.0 * xx) * xx;
    C[1] = m4[1] - (3.0 * xx) * xy;
    C[2] = m4[2] - (3.0 * xx) * xz;
    C[3] = (m4[3] - yy * xx) - (2.0 * xy) * xy;
    C[4] = (m4[4] - yz * xx) - (2.0 * xy) * xz;
    C[5] = (m4[5] - zz * xx) - (2.0 * xz) * xz;
    C[6] = m4[6] - (3.0 * yy) * xy;
    C[7] = (m4[7] - xz * yy) - (2.0 * xy) * yz;
    C[8] = (m4[8] - xy * zz) - (2.0 * xz) * yz;
    C[9] = m4[9] - (3.0 * zz) * xz;
    C[10] = m4[10] - (3.0 * yy) * yy;
    C[11] = m4[11] - (3.0 * yy) * yz;
    C[12] = (m4[12] - zz * yy) - (2.0 * yz) * yz;
    C[13] = m4[13] - (3.0 * zz) * yz;
    C[14] = m4[14] - (3.0 * zz) * zz;
}

// Writes all 81 entries of a fully symmetric 3x3x3x3 tensor, row-major, from
// its fifteen distinct values.
inline void expand_fourth_order_slots(const double* C, double* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l)
                for (int m = 0; m < 3; ++m) {
                    int n[3] = {0, 0, 0};
                    ++n[i], ++n[j], ++n[l], ++n[m];
                    out[i * 27 + j * 9 + l * 3 + m] = C[fourth_order_slot(n[0], n[1])];
                }
}

// For every non-zero lag: scales the 21 totals by 1 / ((T - L) count) and
// writes M2[k] (3x3) and kappa[k] (3x3x3x3). Rows of a zero lag are left
// untouched.
inline void finish_kappa4_lags(const std::vector<double>& totals, const std::int32_t* lags, std::int64_t J,
                               std::int64_t T, std::int64_t count, double* kappa, double* m2_out) {
    finish_lags(totals, kappa4_components, lags, J, T, count, [&](std::int64_t k, const double* means) {
        double C[fourth_order_slots];
        const double* m2 = means;
        const double* m4 = means + second_order_slots;
        write_symmetric_tensor(m2, m2_out + k * 9);
        fourth_order_cumulants(m2, m4, C);
        expand_fourth_order_slots(C, kappa + k * 81);
    });
}

}  // namespace halvane

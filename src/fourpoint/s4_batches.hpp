#pragma once
// The wave-vector batches of s4: for up to eight wave vectors at a time, the
// sums A_1(q) = sum_k exp(i phi_k) and A_w(q) = sum_k w_k exp(i phi_k) over the
// selected atoms in order, folded into the shell sums once the batch is
// complete. One call can serve several lags that share the earlier frame (and
// so the phases): each lag has its own weights and its own A_w, and every
// lag's sums see exactly the additions they would see alone.

#include <cstdint>

#include "common/arrays/sincos_backend.hpp"

namespace halvane {

inline constexpr int s4_batch_width = 8;

// Wave vectors (2 pi n per row) and shells of the rows a batch run covers.
struct s4_wave_rows {
    const double* qx;
    const double* qy;
    const double* qz;
    const std::int32_t* shell;  // shell of each row, in [0, nbins)
    int count;
};

// Shell sums of one lag row: nbins entries each.
struct s4_shell_row {
    double* aw_sq;
    double* aw_a1;
    double* a1_sq;
};

// position(k, s) writes atom k's fractional position to s[3].
// weight(g, k) is atom k's weight (0.0 or 1.0) for lag g of the group.
// rows_of(g) gives the shell sums of lag g.
template <int Group, class Position, class Weight, class ShellRows>
void s4_accumulate_batches(const s4_wave_rows& waves, int N, int group_size, const Position& position,
                           const Weight& weight, const ShellRows& rows_of) {
    constexpr int W = s4_batch_width;
    for (int q0 = 0; q0 < waves.count; q0 += W) {
        const int B = waves.count - q0 < W ? waves.count - q0 : W;
        double a1_re[W] = {}, a1_im[W] = {};
        double aw_re[Group][W] = {}, aw_im[Group][W] = {};
        double qx[W] = {}, qy[W] = {}, qz[W] = {};
        for (int q = 0; q < B; ++q) {
            qx[q] = waves.qx[q0 + q];
            qy[q] = waves.qy[q0 + q];
            qz[q] = waves.qz[q0 + q];
        }
        for (int k = 0; k < N; ++k) {
            double s[3];
            position(k, s);
            double phi[W], c[W], sn[W];
            for (int q = 0; q < B; ++q) phi[q] = (qx[q] * s[0] + qy[q] * s[1]) + qz[q] * s[2];
            evaluate_sincos(phi, c, sn, B);
            for (int q = 0; q < B; ++q) {
                a1_re[q] += c[q];
                a1_im[q] += sn[q];
            }
            for (int g = 0; g < group_size; ++g) {
                const double w = weight(g, k);
                for (int q = 0; q < B; ++q) {
                    aw_re[g][q] += w * c[q];
                    aw_im[g][q] += w * sn[q];
                }
            }
        }
        for (int g = 0; g < group_size; ++g) {
            const s4_shell_row out = rows_of(g);
            for (int q = 0; q < B; ++q) {
                const std::int32_t b = waves.shell[q0 + q];
                out.aw_sq[b] += aw_re[g][q] * aw_re[g][q] + aw_im[g][q] * aw_im[g][q];
                out.aw_a1[b] += aw_re[g][q] * a1_re[q] + aw_im[g][q] * a1_im[q];
                out.a1_sq[b] += a1_re[q] * a1_re[q] + a1_im[q] * a1_im[q];
            }
        }
    }
}

}  // namespace halvane

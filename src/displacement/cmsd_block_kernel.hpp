#pragma once
// Block-averaged collective MSD tensors from the summed positions S: for every
// lag and block, the sum over the block's origins of the outer product of
// D = S(t0 + lag) - S(t0) (less count times the drift displacement), divided
// by the block length times count. Plain C++, run without the interpreter
// lock; no position is read here.
//
// Lags and edges are read in place without the interpreter lock, so another
// Python thread may store into them meanwhile: the origins walked are also
// bounded by 0 <= k and k + lag < T, which the checked values always satisfy,
// so such a store can change numbers but never send a read outside S.

#include <algorithm>
#include <cstdint>

#include "common/frame_ranges.hpp"
#include "common/unaligned_array.hpp"
#include "displacement/block_edges.hpp"
#include "displacement/lag_reduction.hpp"

namespace halvane {

template <class Lag>
struct cmsd_block_job {
    const double* sum_pos = nullptr;  // (T, 3)
    std::int64_t T = 0;
    const double* drift = nullptr;    // (T, 3) or null
    std::int64_t count = 0;           // selected atoms
    unaligned_array<Lag> lags;
    const block_edges* edges = nullptr;
    double* out = nullptr;            // (n_lag, n_block, 3, 3)
};

// Writes every entry of the rows [piece.begin, piece.end) whose lag is not 0.
// An empty block divides zero sums by zero: NaN, as documented.
template <class Lag>
void cmsd_block_worker(const cmsd_block_job<Lag>& job, const index_range& piece) {
    const block_edges& edges = *job.edges;
    const std::int64_t n_block = edges.blocks();
    const double count = static_cast<double>(job.count);
    const double* S = job.sum_pos;
    const double* C = job.drift;
    for (std::int64_t j = piece.begin; j < piece.end; ++j) {
        const auto lag = static_cast<std::int64_t>(job.lags[j]);
        if (lag <= 0 || lag >= job.T) continue;
        for (std::int64_t b = 0; b < n_block; ++b) {
            const std::int64_t lo = edges[b], hi = edges[b + 1];
            double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
            const std::int64_t k_end = std::min(hi, job.T - lag);
            for (std::int64_t k = std::max<std::int64_t>(lo, 0); k < k_end; ++k) {
                const double* s0 = S + k * 3;
                const double* s1 = S + (k + lag) * 3;
                double d[3];
                for (int c = 0; c < 3; ++c) {
                    d[c] = s1[c] - s0[c];
                    if (C) d[c] -= (C[(k + lag) * 3 + c] - C[k * 3 + c]) * count;
                }
                xx += d[0] * d[0];
                yy += d[1] * d[1];
                zz += d[2] * d[2];
                xy += d[0] * d[1];
                xz += d[0] * d[2];
                yz += d[1] * d[2];
            }
            const double f = inverse_product(hi - lo, job.count);
            const double six[tensor_components] = {f * xx, f * yy, f * zz, f * xy, f * xz, f * yz};
            write_symmetric_tensor(six, job.out + (j * n_block + b) * 9);
        }
    }
}

}  // namespace halvane

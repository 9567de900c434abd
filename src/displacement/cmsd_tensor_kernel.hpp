#pragma once
// The collective MSD tensor of one frame pair (t1 - L, t1): the outer product
// of the displacement of the summed positions, less the drift displacement
// once per selected atom, and the threaded part that gathers it over the t1
// blocks. It never reads the per-atom positions.

#include <cstdint>
#include <vector>

#include "common/t1_block_schedule.hpp"
#include "displacement/lag_reduction.hpp"

namespace halvane {

struct cmsd_tensor_job {
    const double* sum_pos = nullptr;  // (T, 3)
    const double* drift = nullptr;    // (T, 3) or null
    double count = 0.0;               // selected atoms, as double
    const std::int32_t* lags = nullptr;
    std::int64_t J = 0;
};

// Writes the six products (xx, yy, zz, xy, xz, yz) of the pair
// (t1 - lags[k], t1) to out[0 .. 6).
inline void cmsd_tensor_pair_sums(const cmsd_tensor_job& job, std::int64_t t1, std::int64_t k, double* out) {
    const std::int64_t t0 = t1 - job.lags[k];
    const double* s1 = job.sum_pos + t1 * 3;
    const double* s0 = job.sum_pos + t0 * 3;
    double d[3] = {s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2]};
    if (job.drift)
        for (int c = 0; c < 3; ++c) d[c] -= (job.drift[t1 * 3 + c] - job.drift[t0 * 3 + c]) * job.count;
    out[0] = d[0] * d[0];
    out[1] = d[1] * d[1];
    out[2] = d[2] * d[2];
    out[3] = d[0] * d[1];
    out[4] = d[0] * d[2];
    out[5] = d[1] * d[2];
}

// Fills totals (J * 6) with the block-summed products of every
// lag. Runs no Python: the caller releases the interpreter lock.
inline void cmsd_tensor_totals(const cmsd_tensor_job& job, std::int64_t T, const std::vector<t1_block>& blocks,
                               std::vector<double>& totals) {
    const t1_schedule_input schedule{T, job.lags, job.J, tensor_components};
    run_t1_block_schedule<1>(schedule, blocks, totals, [&](auto, std::int64_t t1, std::int64_t k, double* out) {
        cmsd_tensor_pair_sums(job, t1, k, out);
    });
}

}  // namespace halvane

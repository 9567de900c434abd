#pragma once
// Worker of the collective MSD tensor: for every frame pair (t1 - L, t1) of
// its t1 block it adds the outer product of the displacement of the summed
// positions (less the drift displacement once per selected atom) into its own
// partial slice. It never reads the per-atom positions.

#include <cstdint>

#include "common/t1_blocks.hpp"
#include "common/tensor_reduction.hpp"

namespace halvane {

struct cmsd_tensor_job {
    const double* sum_pos = nullptr;  // (T, 3)
    const double* drift = nullptr;    // (T, 3) or null
    double count = 0.0;               // selected atoms, as double
    const std::int32_t* lags = nullptr;
    std::int64_t J = 0;
};

// Walks one t1 block; `partial` is this worker's slice of J * 6 doubles.
inline void cmsd_tensor_worker(const t1_block& block, const cmsd_tensor_job& job, double* partial) {
    walk_t1_block(block, job.lags, job.J, [&](std::int64_t t1, std::int64_t k_begin, std::int64_t k_end) {
        const double* s1 = job.sum_pos + t1 * 3;
        for (std::int64_t k = k_begin; k < k_end; ++k) {
            const std::int64_t t0 = t1 - job.lags[k];
            const double* s0 = job.sum_pos + t0 * 3;
            double d[3] = {s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2]};
            if (job.drift)
                for (int c = 0; c < 3; ++c) d[c] -= (job.drift[t1 * 3 + c] - job.drift[t0 * 3 + c]) * job.count;
            double* p = partial + k * tensor_components;
            p[0] += d[0] * d[0];
            p[1] += d[1] * d[1];
            p[2] += d[2] * d[2];
            p[3] += d[0] * d[1];
            p[4] += d[0] * d[2];
            p[5] += d[1] * d[2];
        }
    });
}

}  // namespace halvane

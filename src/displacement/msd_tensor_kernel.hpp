#pragma once
// The single-atom MSD tensor of one frame pair (t1 - L, t1): the six sums of
// the outer products of the selected atoms' drift-corrected displacements,
// atoms in selection order, and the threaded part that gathers them over the
// t1 blocks.

#include <cstdint>
#include <vector>

#include "common/t1_block_schedule.hpp"
#include "displacement/lag_reduction.hpp"
#include "displacement/lane_displacements.hpp"

namespace halvane {

inline constexpr int msd_lag_group = 8;

// Writes the six sums (xx, yy, zz, xy, xz, yz) of each pair
// (t1 - lags[k + q], t1), q < G, to out[q * 6 .. q * 6 + 6), with W lags per
// lane vector.
template <int W, int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::always_inline]] inline void msd_tensor_pair_sums(const displacement_job<Element>& job, std::int64_t t1,
                                                        std::int64_t k, double* out) {
    using vec = lane_vector<W>;
    vec s[lane_vectors<W, G>][tensor_components] = {};
    add_tensor_lanes<W, G, UseIndices, HasDrift>(frames_of_lag_group<G, HasDrift>(job, t1, k), *job.selection, s);
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < tensor_components; ++c) out[q * tensor_components + c] = s[q / W][c][q % W];
}

// Fills totals (J * 6) with the block-summed sums of every lag.
// Runs no Python: the caller releases the interpreter lock.
template <class Element>
void msd_tensor_totals(const displacement_job<Element>& job, std::int64_t T, const std::vector<t1_block>& blocks,
                       std::vector<double>& totals) {
    const t1_schedule_input schedule{T, job.lags, job.J, tensor_components};
    with_lane_width([&](auto lanes) {
        with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
            run_t1_block_schedule<msd_lag_group>(
                schedule, blocks, totals, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                    run_lane_instance<lanes.value>([&]() __attribute__((always_inline)) {
                        msd_tensor_pair_sums<lanes.value, group.value, use_indices.value, has_drift.value>(job, t1, k,
                                                                                                           out);
                    });
                });
        });
    });
}

}  // namespace halvane

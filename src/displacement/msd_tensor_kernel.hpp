#pragma once
// The single-atom MSD tensor of one frame pair (t1 - L, t1): the six sums of
// the outer products of the selected atoms' drift-corrected displacements,
// atoms in selection order, and the threaded part that gathers them into the
// t1-block partials.

#include <cstdint>
#include <vector>

#include "common/lane_displacements.hpp"
#include "common/t1_block_schedule.hpp"
#include "common/tensor_reduction.hpp"

namespace halvane {

inline constexpr int msd_lag_group = 8;

// Writes the six sums (xx, yy, zz, xy, xz, yz) of each pair
// (t1 - lags[k + q], t1), q < G, to out[q * 6 .. q * 6 + 6), with W lags per
// lane vector.
template <int W, int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::always_inline]] inline void msd_tensor_pair_sums_in_lanes(const displacement_job<Element>& job,
                                                                 std::int64_t t1, std::int64_t k, double* out) {
    using vec = lane_vector<W>;
    vec s[lane_vectors<W, G>][tensor_components] = {};
    visit_lane_displacements<W, G, UseIndices, HasDrift>(
        job, t1, k, [&](int v, const vec& dx, const vec& dy, const vec& dz) {
            s[v][0] += dx * dx;
            s[v][1] += dy * dy;
            s[v][2] += dz * dz;
            s[v][3] += dx * dy;
            s[v][4] += dx * dz;
            s[v][5] += dy * dz;
        });
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < tensor_components; ++c) out[q * tensor_components + c] = s[q / W][c][q % W];
}

template <int G, bool UseIndices, bool HasDrift, class Element>
void msd_tensor_pair_sums(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k, double* out) {
    msd_tensor_pair_sums_in_lanes<2, G, UseIndices, HasDrift>(job, t1, k, out);
}

template <int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::target("avx")]] void msd_tensor_pair_sums_avx(const displacement_job<Element>& job, std::int64_t t1,
                                                     std::int64_t k, double* out) {
    msd_tensor_pair_sums_in_lanes<4, G, UseIndices, HasDrift>(job, t1, k, out);
}

// Fills thread_partials (one slice of J * 6 per block, zero-filled). Runs no
// Python: the caller releases the interpreter lock.
template <class Element>
void msd_tensor_thread_partials(const displacement_job<Element>& job, std::int64_t T,
                                const std::vector<t1_block>& blocks, std::vector<double>& thread_partials) {
    const t1_schedule_input schedule{T, job.lags, job.J, tensor_components};
    const bool avx = cpu_has_avx();
    with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
        run_t1_block_schedule<msd_lag_group>(
            schedule, blocks, thread_partials, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                constexpr int G = group.value;
                if (avx) msd_tensor_pair_sums_avx<G, use_indices.value, has_drift.value>(job, t1, k, out);
                else msd_tensor_pair_sums<G, use_indices.value, has_drift.value>(job, t1, k, out);
            });
    });
}

}  // namespace halvane

#pragma once
// The threaded part of the non-Gaussian parameter: for every frame pair
// (t1 - L, t1) the sums of r^2 and r^4 of the drift-corrected displacements of
// the selected atoms, atoms in selection order, gathered over the t1 blocks;
// then the reduction to m2, m4 and alpha2.

#include <cstdint>
#include <vector>

#include "common/t1_block_schedule.hpp"
#include "displacement/lag_reduction.hpp"
#include "displacement/lane_displacements.hpp"

namespace halvane {

inline constexpr std::int64_t alpha2_components = 2;  // per lag: sum of r^2, sum of r^4
inline constexpr int alpha2_lag_group = 8;

// Writes the two sums of each pair (t1 - lags[k + q], t1), q < G, to
// out[q * 2] (r^2) and out[q * 2 + 1] (r^4), with W lags per lane vector.
template <int W, int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::always_inline]] inline void alpha2_pair_sums(const displacement_job<Element>& job, std::int64_t t1,
                                                    std::int64_t k, double* out) {
    using vec = lane_vector<W>;
    vec s2[lane_vectors<W, G>] = {}, s4[lane_vectors<W, G>] = {};
    visit_lane_displacements<W, G, UseIndices, HasDrift>(
        job, t1, k, [&](int v, const vec& dx, const vec& dy, const vec& dz) {
            const vec r2 = (dx * dx + dy * dy) + dz * dz;
            s2[v] += r2;
            s4[v] += r2 * r2;
        });
    for (int q = 0; q < G; ++q) {
        out[q * alpha2_components] = s2[q / W][q % W];
        out[q * alpha2_components + 1] = s4[q / W][q % W];
    }
}

// Fills totals (J * 2) with the block-summed sums of every lag.
// Runs no Python: the caller releases the interpreter lock.
template <class Element>
void alpha2_totals(const displacement_job<Element>& job, std::int64_t T, const std::vector<t1_block>& blocks,
                   std::vector<double>& totals) {
    const t1_schedule_input schedule{T, job.lags, job.J, alpha2_components};
    with_lane_width([&](auto lanes) {
        with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
            run_t1_block_schedule<alpha2_lag_group>(
                schedule, blocks, totals, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                    run_lane_instance<lanes.value>([&]() __attribute__((always_inline)) {
                        alpha2_pair_sums<lanes.value, group.value, use_indices.value, has_drift.value>(job, t1, k, out);
                    });
                });
        });
    });
}

// For every non-zero lag: m2 and m4 from the totals, then
// alpha2 = 3 m4 / (5 m2^2) - 1 where m2 > 0. Where m2 is zero or NaN alpha2
// stays 0. Entries of a zero lag are left untouched.
inline void finish_alpha2_lags(const std::vector<double>& totals, const std::int32_t* lags, std::int64_t J,
                               std::int64_t T, std::int64_t count, double* alpha2, double* m2, double* m4) {
    finish_lags(totals, alpha2_components, lags, J, T, count, [&](std::int64_t k, const double* means) {
        m2[k] = means[0];
        m4[k] = means[1];
        if (m2[k] > 0.0) alpha2[k] = (m4[k] * 3.0) / ((m2[k] * 5.0) * m2[k]) - 1.0;
    });
}

}  // namespace halvane

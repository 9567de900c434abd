#pragma once
// The threaded part of the fourth-order cumulant: for every frame pair
// (t1 - L, t1) each selected atom's drift-corrected displacement is centred on
// the lag's mean displacement, and the six second-order and fifteen distinct
// fourth-order products are summed, atoms in selection order; the 21 sums of
// each pair are gathered over the t1 blocks.

#include <cstdint>
#include <vector>

#include "common/t1_block_schedule.hpp"
#include "displacement/lane_displacements.hpp"

namespace halvane {

inline constexpr std::int64_t second_order_slots = 6;   // xx, yy, zz, xy, xz, yz
inline constexpr std::int64_t fourth_order_slots = 15;  // x^a y^b z^c, a + b + c = 4; by a, then b, descending
// Per lag in the thread partials: the second-order slots, then the fourth-order ones.
inline constexpr std::int64_t kappa4_components = second_order_slots + fourth_order_slots;

// Writes the 21 sums of each pair (t1 - lags[k + q], t1), q < G, to
// out[q * 21 .. q * 21 + 21), with W lags per lane vector. `mean` is the
// (J, 3) mean displacement. How each product is grouped is part of the
// result: keep it.
template <int W, int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::always_inline]] inline void kappa4_pair_sums(const displacement_job<Element>& job, const double* mean,
                                                    std::int64_t t1, std::int64_t k, double* out) {
    using vec = lane_vector<W>;
    constexpr int V = lane_vectors<W, G>;
    vec mean_lanes[V][3];
    for (int q = 0; q < V * W; ++q)
        for (int c = 0; c < 3; ++c) mean_lanes[q / W][c][q % W] = mean[(k + (q < G ? q : G - 1)) * 3 + c];

    vec s[V][kappa4_components] = {};
    visit_lane_displacements<W, G, UseIndices, HasDrift>(
        job, t1, k, [&](int v, const vec& dx, const vec& dy, const vec& dz) {
            const vec x = dx - mean_lanes[v][0], y = dy - mean_lanes[v][1], z = dz - mean_lanes[v][2];
            const vec xx = x * x, yy = y * y, zz = z * z, yx = y * x;
            const vec xxx = xx * x, yyy = yy * y, zzz = zz * z;
            vec* a = s[v];
            a[0] += xx;
            a[1] += yy;
            a[2] += zz;
            a[3] += yx;
            a[4] += z * x;
            a[5] += z * y;
            a[6] += xx * xx;        // x^4
            a[7] += xxx * y;        // x^3 y
            a[8] += xxx * z;        // x^3 z
            a[9] += yy * xx;        // x^2 y^2
            a[10] += (xx * y) * z;  // x^2 y z
            a[11] += zz * xx;       // x^2 z^2
            a[12] += yyy * x;       // x y^3
            a[13] += (yy * x) * z;  // x y^2 z
            a[14] += zz * yx;       // x y z^2
            a[15] += x * zzz;       // x z^3
            a[16] += yy * yy;       // y^4
            a[17] += yyy * z;       // y^3 z
            a[18] += zz * yy;       // y^2 z^2
            a[19] += zzz * y;       // y z^3
            a[20] += zz * zz;       // z^4
        });
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < kappa4_components; ++c) out[q * kappa4_components + c] = s[q / W][c][q % W];
}

// Fills totals (J * 21) with the block-summed sums of every lag.
// Runs no Python: the caller releases the interpreter lock.
template <class Element>
void kappa4_totals(const displacement_job<Element>& job, const double* mean, std::int64_t T,
                   const std::vector<t1_block>& blocks, std::vector<double>& totals) {
    const t1_schedule_input schedule{T, job.lags, job.J, kappa4_components};
    with_lane_width([&](auto lanes) {
        with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
            // One lane vector per group: 21 running sums already fill the registers.
            run_t1_block_schedule<lanes.value>(
                schedule, blocks, totals, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                    run_lane_instance<lanes.value>([&]() __attribute__((always_inline)) {
                        kappa4_pair_sums<lanes.value, group.value, use_indices.value, has_drift.value>(job, mean, t1,
                                                                                                       k, out);
                    });
                });
        });
    });
}

}  // namespace halvane

#pragma once
// The single-atom MSD tensor of one frame pair (t1 - L, t1): the six sums of
// the outer products of the selected atoms' drift-corrected displacements,
// atoms in selection order, and the threaded part that gathers them into the
// t1-block partials.

#include <cstdint>
#include <vector>

#include "common/displacement_job.hpp"
#include "common/t1_block_schedule.hpp"
#include "common/tensor_reduction.hpp"

namespace halvane {

inline constexpr int msd_lag_group = 8;

// Writes the six sums (xx, yy, zz, xy, xz, yz) of each pair
// (t1 - lags[k + q], t1), q < G, to out[q * 6 .. q * 6 + 6).
//
// Two lags share a register, one per lane; an odd group fills the spare lane
// with its last lag again and drops that copy. The frame-t1 coordinates are
// loaded once per atom for the whole group.
template <int G, bool UseIndices, bool HasDrift, class Element>
void msd_tensor_pair_sums(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k, double* out) {
    constexpr int V = (G + 1) / 2;
    const auto f = frames_of_lag_group<G, HasDrift>(job, t1, k);
    const Element* first[V];
    const Element* second[V];
    double_pair drift[V][3];
    for (int v = 0; v < V; ++v) {
        const int q0 = 2 * v, q1 = 2 * v + 1 < G ? 2 * v + 1 : G - 1;
        first[v] = f.earlier[q0];
        second[v] = f.earlier[q1];
        for (int c = 0; c < 3; ++c) drift[v][c] = double_pair{f.drift[q0][c], f.drift[q1][c]};
    }

    double_pair s[V][tensor_components] = {};
    const atom_selection& sel = *job.selection;
    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        const double x1 = f.later[a], y1 = f.later[a + 1], z1 = f.later[a + 2];
        for (int v = 0; v < V; ++v) {
            const Element* p = first[v] + a;
            const Element* r = second[v] + a;
            double_pair dx = x1 - double_pair{static_cast<double>(p[0]), static_cast<double>(r[0])};
            double_pair dy = y1 - double_pair{static_cast<double>(p[1]), static_cast<double>(r[1])};
            double_pair dz = z1 - double_pair{static_cast<double>(p[2]), static_cast<double>(r[2])};
            if constexpr (HasDrift) {
                dx -= drift[v][0];
                dy -= drift[v][1];
                dz -= drift[v][2];
            }
            s[v][0] += dx * dx;
            s[v][1] += dy * dy;
            s[v][2] += dz * dz;
            s[v][3] += dx * dy;
            s[v][4] += dx * dz;
            s[v][5] += dy * dz;
        }
    }
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < tensor_components; ++c) out[q * tensor_components + c] = s[q / 2][c][q % 2];
}

// Fills thread_partials (one slice of J * 6 per block, zero-filled). Runs no
// Python: the caller releases the interpreter lock.
template <class Element>
void msd_tensor_thread_partials(const displacement_job<Element>& job, std::int64_t T,
                                const std::vector<t1_block>& blocks, std::vector<double>& thread_partials) {
    const t1_schedule_input schedule{T, job.lags, job.J, tensor_components};
    with_displacement_kinds(job, [&](auto use_indices, auto has_drift) {
        run_t1_block_schedule<msd_lag_group>(
            schedule, blocks, thread_partials, [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
                msd_tensor_pair_sums<group.value, use_indices.value, has_drift.value>(job, t1, k, out);
            });
    });
}

}  // namespace halvane

#pragma once
// Worker of the single-atom MSD tensor: for every frame pair (t1 - L, t1) of
// its t1 block it sums the outer products of the drift-corrected displacements
// of the selected atoms, atoms in selection order, and adds the six sums into
// its own partial slice.

#include <cstdint>

#include "common/displacement_job.hpp"
#include "common/tensor_reduction.hpp"

namespace halvane {

inline constexpr int msd_lag_group = 4;

template <int G, bool UseIndices, bool HasDrift, class Element>
void msd_tensor_lag_group(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k, double* partial) {
    const auto f = frames_of_lag_group<G, HasDrift>(job, t1, k);
    double s[G][tensor_components] = {};
    const atom_selection& sel = *job.selection;
    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        const double x1 = f.later[a], y1 = f.later[a + 1], z1 = f.later[a + 2];
        for (int q = 0; q < G; ++q) {
            const double dx = displacement<HasDrift>(x1, f.earlier[q][a], f.drift[q][0]);
            const double dy = displacement<HasDrift>(y1, f.earlier[q][a + 1], f.drift[q][1]);
            const double dz = displacement<HasDrift>(z1, f.earlier[q][a + 2], f.drift[q][2]);
            s[q][0] += dx * dx;
            s[q][1] += dy * dy;
            s[q][2] += dz * dz;
            s[q][3] += dx * dy;
            s[q][4] += dx * dz;
            s[q][5] += dy * dz;
        }
    }
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < tensor_components; ++c) partial[(k + q) * tensor_components + c] += s[q][c];
}

// Walks one t1 block; `partial` is this worker's slice of J * 6 doubles.
template <class Element>
void msd_tensor_worker(const t1_block& block, const displacement_job<Element>& job, double* partial) {
    walk_lag_groups<msd_lag_group>(block, job, [&](auto size, auto use_indices, auto has_drift, std::int64_t t1,
                                                   std::int64_t k) {
        msd_tensor_lag_group<size.value, use_indices.value, has_drift.value>(job, t1, k, partial);
    });
}

}  // namespace halvane

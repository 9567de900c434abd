#pragma once
// Worker of the single-atom MSD tensor: for every frame pair (t1 - L, t1) of
// its t1 block it sums the outer products of the drift-corrected displacements
// of the selected atoms, atoms in selection order, and adds the six sums into
// its own partial slice.

#include <cstdint>

#include "common/atom_selection.hpp"
#include "common/t1_blocks.hpp"
#include "common/tensor_reduction.hpp"

namespace halvane {

template <class Element>
struct msd_tensor_job {
    const Element* pos = nullptr;   // (T, N, 3), read in place
    std::int64_t frame_stride = 0;  // N * 3
    const double* drift = nullptr;  // (T, 3) or null
    const atom_selection* selection = nullptr;
    const std::int32_t* lags = nullptr;
    std::int64_t J = 0;
};

// Lags handled side by side for one t1: they share the loads of frame t1 and
// give the CPU independent sums to work on, while each lag's own sums are
// formed in exactly the order they would be alone.
inline constexpr int msd_lag_group = 4;

template <int G, bool UseIndices, bool HasDrift, class Element>
void msd_tensor_lag_group(const msd_tensor_job<Element>& job, std::int64_t t1, std::int64_t k, double* partial) {
    const Element* frame1 = job.pos + t1 * job.frame_stride;
    const Element* frame0[G];
    double g[G][3] = {};
    for (int q = 0; q < G; ++q) {
        const std::int64_t t0 = t1 - job.lags[k + q];
        frame0[q] = job.pos + t0 * job.frame_stride;
        if constexpr (HasDrift)
            for (int c = 0; c < 3; ++c) g[q][c] = job.drift[t1 * 3 + c] - job.drift[t0 * 3 + c];
    }

    double s[G][tensor_components] = {};
    const atom_selection& sel = *job.selection;
    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        const double x1 = frame1[a], y1 = frame1[a + 1], z1 = frame1[a + 2];
        for (int q = 0; q < G; ++q) {
            double dx = x1 - static_cast<double>(frame0[q][a]);
            double dy = y1 - static_cast<double>(frame0[q][a + 1]);
            double dz = z1 - static_cast<double>(frame0[q][a + 2]);
            if constexpr (HasDrift) {
                dx -= g[q][0];
                dy -= g[q][1];
                dz -= g[q][2];
            }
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
void msd_tensor_worker(const t1_block& block, const msd_tensor_job<Element>& job, double* partial) {
    with_selection_kind(*job.selection, [&](auto use_indices) {
        const auto run = [&](auto has_drift) {
            walk_t1_block(block, job.lags, job.J, [&](std::int64_t t1, std::int64_t k_begin, std::int64_t k_end) {
                visit_lag_groups<msd_lag_group>(k_begin, k_end, [&](auto group, std::int64_t k) {
                    msd_tensor_lag_group<group.value, use_indices.value, has_drift.value>(job, t1, k, partial);
                });
            });
        };
        if (job.drift) run(std::true_type{});
        else run(std::false_type{});
    });
}

}  // namespace halvane

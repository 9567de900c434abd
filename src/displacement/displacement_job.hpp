#pragma once
// What the single-atom displacement kernels (msd, alpha2, kappa4) read and
// share. They handle several lags of the same t1 side by side: that shares the
// loads of frame t1 and gives the CPU independent sums to work on, while each
// lag still forms its own sums in exactly the order it would alone. Plain C++,
// run without the interpreter lock.

#include <cstdint>
#include <type_traits>

#include "common/atom_selection.hpp"
#include "common/frame_offset.hpp"

namespace halvane {

template <class Element>
struct displacement_job {
    const Element* pos = nullptr;   // (T, N, 3), read in place
    std::int64_t N = 0;             // atoms per frame
    const double* drift = nullptr;  // (T, 3) or null
    const atom_selection* selection = nullptr;
    const std::int32_t* lags = nullptr;
    std::int64_t J = 0;
};

// The frames a group of G lags reads at one t1: frame t1, the earlier frames
// t1 - lags[k + q], and each pair's drift displacement (zero without drift).
template <int G, class Element>
struct lag_group_frames {
    const Element* later = nullptr;
    const Element* earlier[G] = {};
    double drift[G][3] = {};
};

template <int G, bool HasDrift, class Element>
lag_group_frames<G, Element> frames_of_lag_group(const displacement_job<Element>& job, std::int64_t t1,
                                                 std::int64_t k) {
    lag_group_frames<G, Element> f;
    f.later = frame_at(job.pos, t1, job.N);
    for (int q = 0; q < G; ++q) {
        const std::int64_t t0 = t1 - job.lags[k + q];
        f.earlier[q] = frame_at(job.pos, t0, job.N);
        if constexpr (HasDrift)
            for (int c = 0; c < 3; ++c) f.drift[q][c] = job.drift[t1 * 3 + c] - job.drift[t0 * 3 + c];
    }
    return f;
}

// Calls body(use_indices, has_drift) with the selection kind and the presence
// of a drift_center as compile-time flags, so the atom loops stay branch-free.
template <class Element, class Body>
void with_displacement_kinds(const displacement_job<Element>& job, Body&& body) {
    with_selection_kind(*job.selection, [&](auto use_indices) {
        if (job.drift) body(use_indices, std::true_type{});
        else body(use_indices, std::false_type{});
    });
}

}  // namespace halvane

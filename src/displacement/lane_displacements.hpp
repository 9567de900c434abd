#pragma once
// Displacements of a group of lags of the same t1, one lag per vector lane
// (see common/lane_vectors.hpp).
//
// Every lane is its own IEEE operation, so a lag's sums come out bit for bit
// as if it were computed alone: the lanes only let several lags share one
// instruction.

#include <cstdint>

#include "common/lane_vectors.hpp"
#include "displacement/displacement_job.hpp"

namespace halvane {

// One coordinate of atom offset a in each of the W frames, widened to double.
template <int W, class Element>
[[gnu::always_inline]] inline void gather_lanes(const Element* const* frames, std::int64_t a, lane_vector<W>& out) {
    static_assert(W == 2 || W == 4);
    if constexpr (W == 2) {
        out = lane_vector<W>{static_cast<double>(frames[0][a]), static_cast<double>(frames[1][a])};
    } else {
        out = lane_vector<W>{static_cast<double>(frames[0][a]), static_cast<double>(frames[1][a]),
                             static_cast<double>(frames[2][a]), static_cast<double>(frames[3][a])};
    }
}

// Number of W-lane vectors a group of G lags takes.
template <int W, int G>
inline constexpr int lane_vectors = (G + W - 1) / W;

// For every selected atom, in selection order, and every lane vector v of
// the G frame pairs f: add(v, dx, dy, dz) with the drift-corrected
// displacements ((x(later) - x(earlier[q])) - drift[q]). Lane l of vector v
// holds pair q = v * W + l; spare lanes of the last vector repeat the last
// pair, and callers drop them.
template <int W, int G, bool UseIndices, bool HasDrift, class Element, class Add>
[[gnu::always_inline]] inline void visit_frame_pair_lanes(const lag_group_frames<G, Element>& f,
                                                          const atom_selection& sel, Add&& add) {
    constexpr int V = lane_vectors<W, G>;
    using vec = lane_vector<W>;
    const Element* earlier[V * W];
    vec drift[V][3];
    for (int q = 0; q < V * W; ++q) {
        const int lag = q < G ? q : G - 1;
        earlier[q] = f.earlier[lag];
        for (int c = 0; c < 3; ++c) drift[q / W][c][q % W] = f.drift[lag][c];
    }

    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        const double x1 = f.later[a], y1 = f.later[a + 1], z1 = f.later[a + 2];
        for (int v = 0; v < V; ++v) {
            vec dx, dy, dz;
            gather_lanes<W>(earlier + v * W, a, dx);
            gather_lanes<W>(earlier + v * W, a + 1, dy);
            gather_lanes<W>(earlier + v * W, a + 2, dz);
            dx = x1 - dx;
            dy = y1 - dy;
            dz = z1 - dz;
            if constexpr (HasDrift) {
                dx -= drift[v][0];
                dy -= drift[v][1];
                dz -= drift[v][2];
            }
            add(v, dx, dy, dz);
        }
    }
}

// The same for the lags [k, k + G) of frame t1: lane l of vector v holds lag
// k + v * W + l.
template <int W, int G, bool UseIndices, bool HasDrift, class Element, class Add>
[[gnu::always_inline]] inline void visit_lane_displacements(const displacement_job<Element>& job, std::int64_t t1,
                                                            std::int64_t k, Add&& add) {
    visit_frame_pair_lanes<W, G, UseIndices, HasDrift>(frames_of_lag_group<G, HasDrift>(job, t1, k), *job.selection,
                                                       static_cast<Add&&>(add));
}

// Adds to s[v][0 .. 6), lane by lane, the products xx, yy, zz, xy, xz, yz of
// each pair's displacements, atoms in selection order: one running sum per
// pair and component, continuing from what s holds.
template <int W, int G, bool UseIndices, bool HasDrift, class Element>
[[gnu::always_inline]] inline void add_tensor_lanes(const lag_group_frames<G, Element>& f, const atom_selection& sel,
                                                    lane_vector<W> (&s)[lane_vectors<W, G>][6]) {
    using vec = lane_vector<W>;
    visit_frame_pair_lanes<W, G, UseIndices, HasDrift>(f, sel, [&](int v, const vec& dx, const vec& dy, const vec& dz) {
        s[v][0] += dx * dx;
        s[v][1] += dy * dy;
        s[v][2] += dz * dz;
        s[v][3] += dx * dy;
        s[v][4] += dx * dz;
        s[v][5] += dy * dz;
    });
}

}  // namespace halvane

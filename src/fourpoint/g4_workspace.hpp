#pragma once
// Per-earlier-frame workspace of g4: the frame's geometry (metric, minimum-image
// mode, pair density, image counts), the wrapped fractional coordinates of the
// selected atoms, a linked-cell grid over them, and the list of atom pairs
// within the cutoff that the grid yields. Plain C++, built inside the workers.

#include <cstdint>
#include <vector>

#include "common/geometry/lattice_geometry.hpp"
#include "fourpoint/g4_cell_grid.hpp"

namespace halvane {

// What g4 needs of one cell matrix.
struct g4_frame_geometry {
    metric3 metric{};
    mic_mode mode = mic_scan;
    double pair_density = 0.0;  // N (N - 1) / (2 V): unordered pairs per unit volume
    image_counts3 images{0, 0, 0};
};

// Throws the metric and minimum-image errors of the cell ("metric3:
// non-positive determinant", "Degenerate periodic subspace", "r_max must be a
// finite positive float", the "G4" rho_WS refusal), then std::runtime_error
// "Encountered singular/degenerate cell in G4 kernel." for a zero, NaN or
// infinite volume.
g4_frame_geometry build_g4_frame_geometry(const double cell[9], int N, double r_max);

struct g4_frame_workspace {
    std::vector<double> sx, sy, sz;  // wrapped fractional coordinates, selection order
    g4_cell_grid grid;
    std::vector<std::int32_t> head;  // first atom of each grid cell, -1 when empty
    std::vector<std::int32_t> next;  // next atom of the same cell, -1 at the end
    std::vector<std::int32_t> cell_x, cell_y, cell_z;
    g4_frame_geometry geometry;
};

// Sizes head/next/cell_* for the built grid and links every atom into its
// cell's list (each list runs from its highest atom index down).
void link_g4_cells(g4_frame_workspace& ws);

// Fills ws for the N atoms of one frame of `pos` (N x 3 coordinates) with the
// given geometry. float32 coordinates are widened before wrapping.
template <class Element>
void build_g4_workspace(const Element* frame, int N, const g4_frame_geometry& geometry, double r_max,
                        g4_frame_workspace& ws) {
    const auto n = static_cast<std::size_t>(N);
    ws.geometry = geometry;
    ws.sx.resize(n);
    ws.sy.resize(n);
    ws.sz.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        ws.sx[k] = wrap_fractional(static_cast<double>(frame[3 * k]));
        ws.sy[k] = wrap_fractional(static_cast<double>(frame[3 * k + 1]));
        ws.sz[k] = wrap_fractional(static_cast<double>(frame[3 * k + 2]));
    }
    ws.grid = build_g4_cell_grid(geometry.metric.recip_len.data(), r_max);
    link_g4_cells(ws);
}

// Unordered atom pairs of one workspace whose minimum-image distance is below
// the cutoff and whose distance bin lies in [0, nbins).
struct g4_pair_list {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
    std::vector<std::int32_t> bin;
    std::vector<std::int64_t> per_bin;  // number of pairs in each bin
};

// The atoms grouped by grid cell, cells in index order and each cell's atoms
// in its list order, with their wrapped coordinates: each cell is one range
// of slots [begin[c], begin[c + 1]).
struct g4_cell_order {
    std::vector<std::int32_t> begin;
    std::vector<std::int32_t> atom;
    std::vector<double> x, y, z;
};

void order_g4_cells(const g4_frame_workspace& ws, g4_cell_order& order);

// Visits each atom's stencil: d^2 (mic_distance_sq3 of the frame's geometry)
// < r_max2, a NaN failing, then bin = trunc(sqrt(d^2) * inv_dr), range-tested
// in double before it is converted. order is scratch.
void collect_g4_pairs(const g4_frame_workspace& ws, double r_max2, double inv_dr, int nbins, g4_pair_list& pairs,
                      g4_cell_order& order);

}  // namespace halvane

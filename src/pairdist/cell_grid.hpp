#pragma once
// Linked cells over the B atoms of one frame, in fractional coordinates of
// the selected cell rows. Cells are at least one cutoff (as a fraction of the
// lattice-plane spacing) wide per axis unless a cap applies, and a search
// visits `reach` cells on each side, so every partner within the cutoff lies
// in the stencil of an atom's cell. The atoms are kept sorted by cell
// (counting sort), so a run of neighbouring cells is one contiguous range.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/geometry/lattice_geometry.hpp"

namespace halvane {

// Cells per cutoff width along an axis (before the caps).
inline constexpr double cells_per_cutoff = 2.0;
inline constexpr std::int32_t max_cells_per_axis3 = 512;
inline constexpr std::int32_t max_cells_per_axis2 = 1024;
// Cap on the whole 3-D grid (the per-axis cap alone allows 512^3 cells).
inline constexpr std::int64_t max_grid_cells = std::int64_t{1} << 20;

struct cell_grid {
    std::int32_t dim = 0;
    std::array<std::int32_t, 3> n{1, 1, 1};      // cells per axis (1 beyond dim)
    std::array<std::int32_t, 3> reach{0, 0, 0};  // cells searched on each side
    // Atoms of flat cell f = c0 + n0*(c1 + n1*c2) are entries first[f] ..
    // first[f+1] of `atom` and `coord`, in increasing atom number.
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> atom;
    std::array<std::vector<double>, 3> coord;
    std::vector<std::int32_t> cell_of_atom;  // scratch of the sort
};

// Grids over the nb atoms whose coordinates per selected axis are coords[k]
// (wrapped into [0, 1]).
void build_cell_grid3(cell_grid& grid, std::int32_t nb, const std::array<const double*, 3>& coords,
                      const metric3& m, double rc);
void build_cell_grid2(cell_grid& grid, std::int32_t nb, const std::array<const double*, 3>& coords,
                      const metric2& m, double rc);

// Cells c-reach .. c+reach along one axis of n cells, wrapped periodically,
// each once, in that order.
void stencil_cells(std::int32_t c, std::int32_t reach, std::int32_t n, std::vector<std::int32_t>& out);

// The stencil cells sorted and merged into runs [begin, end) of consecutive
// cell indices (for the innermost axis, whose neighbouring cells are adjacent
// in memory).
void stencil_runs(std::vector<std::int32_t>& cells, std::vector<std::array<std::int32_t, 2>>& runs);

}  // namespace halvane

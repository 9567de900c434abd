#pragma once
// The linked-cell grid g4 lays over the fractional coordinates of one earlier
// frame: cells per axis, the reach of the neighbour stencil, and the cap on the
// total number of cells. Its rules differ from the pair distribution's grid
// (cutoff-wide cells, a cap that halves upward, whole-axis stencils); the
// pieces both share (wrap, cell of a coordinate, determinant, shell volumes)
// are in common/geometry. Plain C++, no Python types.

#include <cstdint>
#include <vector>

#include "common/geometry/lattice_geometry.hpp"

namespace halvane {

// Upper bound on cells[0] * cells[1] * cells[2]: keeps `head` at 4 MiB.
inline constexpr std::int64_t g4_max_grid_cells = 1048576;

struct g4_cell_grid {
    std::int32_t cells[3] = {1, 1, 1};       // grid cells along fractional axis i, >= 1
    std::int32_t reach[3] = {0, 0, 0};       // half-width of the stencil in cells
    bool full[3] = {true, true, true};       // the stencil covers the whole axis
};

// recip_len: the frame metric's reciprocal lengths. Never throws.
g4_cell_grid build_g4_cell_grid(const double recip_len[3], double r_max);

// Linear index of grid cell (ix, iy, iz).
inline std::int64_t g4_cell_index(const g4_cell_grid& grid, std::int32_t ix, std::int32_t iy, std::int32_t iz) {
    return (static_cast<std::int64_t>(ix) * grid.cells[1] + iy) * grid.cells[2] + iz;
}

// Cell indices the stencil of an atom in cell `own` visits along one axis, in
// increasing offset: every cell of a full axis, else own - reach .. own + reach
// taken periodically.
void g4_stencil_axis(const g4_cell_grid& grid, int axis, std::int32_t own, std::vector<std::int32_t>& visited);

}  // namespace halvane

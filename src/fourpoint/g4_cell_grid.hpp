#pragma once
// The linked-cell grid g4 lays over the fractional coordinates of one earlier
// frame: cells per axis, the reach of the neighbour stencil, and the cap on the
// total number of cells. Also the small cell-dependent helpers g4 needs (wrap,
// determinant, shell volumes). Plain C++, no Python types.

#include <cstdint>
#include <vector>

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

// Grid cell of a wrapped fractional coordinate along one axis: floor(cells * s)
// clamped to [0, cells - 1]; a NaN coordinate lands in cell 0. The product is
// range-tested in double before it is converted.
std::int32_t g4_axis_cell(double s, std::int32_t cells);

// Cell indices the stencil of an atom in cell `own` visits along one axis, in
// increasing offset: every cell of a full axis, else own - reach .. own + reach
// taken periodically.
void g4_stencil_axis(const g4_cell_grid& grid, int axis, std::int32_t own, std::vector<std::int32_t>& visited);

// x - floor(x), kept below 1: a tiny negative x (where x + 1 rounds to 1)
// gives the largest double below 1. NaN stays NaN; an infinite x gives NaN.
double wrap_fractional(double x);

// Signed determinant of a row-major 3x3 matrix, by first-row cofactors.
double cell_determinant(const double m[9]);

// Volumes of the spherical shells [b dr, (b + 1) dr), b = 0 .. nbins - 1.
std::vector<double> shell_measures3(int nbins, double dr);

}  // namespace halvane

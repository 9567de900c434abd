#pragma once
// A 3x3 simulation cell, rows = box vectors a, b, c (a position is s * H for
// fractional s), and its inverse.

#include <array>
#include <cstdint>

namespace halvane {

// Nine doubles, row-major: m[0..2] = a, m[3..5] = b, m[6..8] = c.
using cell_matrix = std::array<double, 9>;

// Copies cell row `t` of a C-ordered (Tc, 3, 3) float64 buffer.
cell_matrix read_cell(const double* cells, std::int64_t t);

// Inverts H into `out` by cofactors, the determinant expanded along the first
// row (invert_cell). Returns false, leaving `out` untouched, when |det| <
// 1e-18; a NaN determinant is not singular (the inverse holds NaN).
bool invert3x3(const cell_matrix& H, cell_matrix& out);

}  // namespace halvane

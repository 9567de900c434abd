/*
 * Reads cell t of a flat cell buffer and inverts it through invert_cell, expanding the determinant
 * along the first row.
 */
#include "common/arrays/cell_inversion.hpp"

#include <cstdint>

#include "common/geometry/cell_inverse.hpp"

namespace halvane {

cell_matrix read_cell(const double* cells, std::int64_t t) {
    cell_matrix H;
    // Each cell is nine doubles, so cell t = 2 starts at element 18.
    const double* row = cells + t * 9;
    for (int i = 0; i < 9; ++i) H[static_cast<std::size_t>(i)] = row[i];
    return H;
}

bool invert3x3(const cell_matrix& H, cell_matrix& out) {
    return invert_cell(H.data(), out.data(), determinant_expansion::first_row);
}

}  // namespace halvane

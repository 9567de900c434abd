#include "common/arrays/cell_inversion.hpp"

#include <cmath>
#include <cstdint>

namespace halvane {

cell_matrix read_cell(const double* cells, std::int64_t t) {
    cell_matrix H;
    const double* row = cells + t * 9;
    for (int i = 0; i < 9; ++i) H[static_cast<std::size_t>(i)] = row[i];
    return H;
}

bool invert3x3(const cell_matrix& H, cell_matrix& out) {
    const double m0 = H[0], m1 = H[1], m2 = H[2];
    const double m3 = H[3], m4 = H[4], m5 = H[5];
    const double m6 = H[6], m7 = H[7], m8 = H[8];
    const double c00 = m4 * m8 - m5 * m7;
    const double c01 = -(m3 * m8 - m5 * m6);
    const double c02 = m3 * m7 - m4 * m6;
    const double det = (m0 * c00 + m1 * c01) + m2 * c02;
    if (std::fabs(det) < 1e-18) return false;
    // One reciprocal, then products: the entries are fixed to the last bit.
    const double r = 1.0 / det;
    out[0] = c00 * r;
    out[1] = -(m1 * m8 - m2 * m7) * r;
    out[2] = (m1 * m5 - m2 * m4) * r;
    out[3] = c01 * r;
    out[4] = (m0 * m8 - m2 * m6) * r;
    out[5] = -(m0 * m5 - m2 * m3) * r;
    out[6] = c02 * r;
    out[7] = -(m0 * m7 - m1 * m6) * r;
    out[8] = (m0 * m4 - m1 * m3) * r;
    return true;
}

}  // namespace halvane

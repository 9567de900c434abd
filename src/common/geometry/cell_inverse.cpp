#include "common/geometry/cell_inverse.hpp"

#include <cmath>

namespace halvane {

namespace {

// Signed 2x2 minors C[r][c] of H, each one difference of two products,
// negated where the cofactor sign is negative.
struct cofactors3 {
    double C[3][3];
};

cofactors3 cofactors_of(const double* H) {
    return {{
        {H[4] * H[8] - H[5] * H[7], -(H[3] * H[8] - H[5] * H[6]), H[3] * H[7] - H[4] * H[6]},
        {-(H[1] * H[8] - H[2] * H[7]), H[0] * H[8] - H[2] * H[6], -(H[0] * H[7] - H[1] * H[6])},
        {H[1] * H[5] - H[2] * H[4], -(H[0] * H[5] - H[2] * H[3]), H[0] * H[4] - H[1] * H[3]},
    }};
}

// m1 * -(x) then + is m1 * x then -, bit for bit: the first-row expansion is
// cell_determinant.
double first_row_determinant(const double* H, const cofactors3& c) {
    return (H[0] * c.C[0][0] + H[1] * c.C[0][1]) + H[2] * c.C[0][2];
}

double first_column_determinant(const double* H, const cofactors3& c) {
    return (H[0] * c.C[0][0] + H[3] * c.C[1][0]) + H[6] * c.C[2][0];
}

}  // namespace

double cell_determinant(const double m[9]) {
    return (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool invert_cell(const double H[9], double out[9], determinant_expansion expansion) {
    const cofactors3 c = cofactors_of(H);
    const double det = expansion == determinant_expansion::first_row ? first_row_determinant(H, c)
                                                                     : first_column_determinant(H, c);
    if (std::fabs(det) < 1e-18) return false;
    // One reciprocal, then products: the entries are fixed to the last bit.
    const double r = 1.0 / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = c.C[j][i] * r;
    return true;
}

symmetric_cofactors3 symmetric_cofactors(const matrix3& G) {
    symmetric_cofactors3 c;
    c.C00 = G[1][1] * G[2][2] - G[1][2] * G[1][2];
    c.C01 = G[1][2] * G[0][2] - G[0][1] * G[2][2];
    c.C02 = G[0][1] * G[1][2] - G[1][1] * G[0][2];
    c.det = G[0][0] * c.C00 + G[0][1] * c.C01 + G[0][2] * c.C02;
    return c;
}

matrix3 invert_symmetric3(const matrix3& G, const symmetric_cofactors3& c) {
    const double det = c.det;
    matrix3 Gi{};
    Gi[0][0] = c.C00 / det;
    Gi[0][1] = Gi[1][0] = c.C01 / det;
    Gi[0][2] = Gi[2][0] = c.C02 / det;
    Gi[1][1] = (G[0][0] * G[2][2] - G[0][2] * G[0][2]) / det;
    Gi[1][2] = Gi[2][1] = (G[0][2] * G[0][1] - G[0][0] * G[1][2]) / det;
    Gi[2][2] = (G[0][0] * G[1][1] - G[0][1] * G[0][1]) / det;
    return Gi;
}

}  // namespace halvane

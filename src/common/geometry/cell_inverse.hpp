#pragma once
// Determinants and cofactor inverses of 3x3 matrices (row-major, nine
// doubles). Two inverses with different arithmetic live here side by side,
// because each order of operations reaches results bit for bit:
// - invert_cell, for a cell matrix: the adjugate times one reciprocal of the
//   determinant. The determinant is expanded along the first row (cell
//   inversion of the scattering and four-point modules) or the first column
//   (the varying-cell structure factor); the two round differently.
// - invert_symmetric3, for a Gram matrix: first-row cofactors written for a
//   symmetric matrix, each entry divided by the determinant.

#include <array>

namespace halvane {

using matrix3 = std::array<std::array<double, 3>, 3>;

// (m0 (m4 m8 - m5 m7) - m1 (m3 m8 - m5 m6)) + m2 (m3 m7 - m4 m6), in that
// order: the signed determinant by the first row.
double cell_determinant(const double m[9]);

enum class determinant_expansion { first_row, first_column };

// out = inverse(H): each entry one signed 2x2 minor times r = 1 / det (a
// product, not a division). Returns false, leaving `out` untouched, when
// |det| < 1e-18; a NaN determinant passes and the inverse holds NaN.
bool invert_cell(const double H[9], double out[9], determinant_expansion expansion);

// First-row cofactors and determinant of a symmetric G:
// C00 = G11 G22 - G12^2, C01 = G12 G02 - G01 G22, C02 = G01 G12 - G11 G02,
// det = G00 C00 + G01 C01 + G02 C02.
struct symmetric_cofactors3 {
    double C00 = 0.0, C01 = 0.0, C02 = 0.0, det = 0.0;
};
symmetric_cofactors3 symmetric_cofactors(const matrix3& G);

// The symmetric inverse of G from its cofactors, each entry divided by det
// (the caller has decided to accept det).
matrix3 invert_symmetric3(const matrix3& G, const symmetric_cofactors3& c);

}  // namespace halvane

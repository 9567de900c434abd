#pragma once
// Lattice metrics: distances are measured in fractional coordinates of the
// cell, and |d|^2 = ds^T G ds with G the Gram matrix of the cell rows the
// distance runs over. Builders are pure functions; a record they return has a
// positive determinant (g > 0 in 1-D).

#include <array>
#include <cstdint>

namespace halvane {

// One cell: 9 doubles, row-major; rows are the box vectors a, b, c.
using cell_rows = const double*;

// The cell rows a distance runs over, chosen by mode_int (1..7).
struct periodic_subspace {
    std::int32_t dim = 0;                    // 1, 2 or 3
    std::array<std::int32_t, 3> axis{0, 0, 0};  // selected rows, increasing; 0 beyond dim
};

struct metric3 {
    std::array<std::array<double, 3>, 3> G{};
    std::array<std::array<double, 3>, 3> Ginv{};
    std::array<double, 3> recip_len{};  // 1 / spacing of the planes spanned by the other rows
};

struct metric2 {
    std::array<std::array<double, 2>, 2> g{};
    std::array<std::array<double, 2>, 2> ginv{};
    std::array<double, 2> recip_len{};
};

struct metric1 {
    double g = 0.0;
    double ginv = 0.0;
    double recip_len = 0.0;
};

// mode_int 1..7 = abc, ab, ac, bc, a, b, c; else "mode_int must be in {1..7}."
// (std::runtime_error).
periodic_subspace select_periodic_subspace(std::int32_t mode_int);

// Metric of three rows; "Bad cell metric det<=0." when det G is not > 0 (NaN too).
metric3 build_metric3(cell_rows cell, const std::array<std::int32_t, 3>& axis);

// Metric of rows i, j (in that order); "Bad 2D metric det<=0.".
metric2 build_metric2(cell_rows cell, std::int32_t i, std::int32_t j);

// Metric of row i; "Bad 1D metric <=0.".
metric1 build_metric1(cell_rows cell, std::int32_t i);

// The four-point module's full-cell metric: rows 0, 1, 2; refuses only
// det <= 0 ("metric3: non-positive determinant"), so a NaN cell passes with
// NaN Ginv and recip_len[i] = sqrt(max(Ginv[i][i], 0)) = 0.
metric3 build_full_metric3(cell_rows cell);

}  // namespace halvane

/*
 * Builds the lattice metrics of selected cell rows (the Gram matrix of their dot products, its
 * inverse, and a reciprocal length per axis) for three, two or one rows, and maps mode_int to the
 * rows a distance runs over. Both three-row builders go through gram_of_rows and fill_inverse, so
 * the determinant that is tested and the one the inverse divides by come from the same cofactors,
 * bit for bit. Each builder refuses a bad determinant before anything is inverted.
 */
#include "common/geometry/lattice_metrics.hpp"

#include <cmath>
#include <stdexcept>

#include "common/geometry/cell_inverse.hpp"

namespace halvane {

namespace {

using row3 = std::array<double, 3>;

row3 cell_row(cell_rows cell, std::int32_t i) {
    const double* r = cell + 3 * i;
    return {r[0], r[1], r[2]};
}

double dot(const row3& a, const row3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// G of the three rows and its first-row cofactors; the inverse is filled only
// by the caller's decision to accept det.
struct gram3 {
    matrix3 G{};
    symmetric_cofactors3 cofactors;
};

gram3 gram_of_rows(const std::array<row3, 3>& r) {
    gram3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) m.G[i][j] = m.G[j][i] = dot(r[i], r[j]);
    m.cofactors = symmetric_cofactors(m.G);
    return m;
}

void fill_inverse(const gram3& m, metric3& out) {
    out.G = m.G;
    out.Ginv = invert_symmetric3(m.G, m.cofactors);
}

}  // namespace

periodic_subspace select_periodic_subspace(std::int32_t mode_int) {
    static constexpr periodic_subspace table[7] = {
        {3, {0, 1, 2}}, {2, {0, 1, 0}}, {2, {0, 2, 0}}, {2, {1, 2, 0}},
        {1, {0, 0, 0}}, {1, {1, 0, 0}}, {1, {2, 0, 0}},
    };
    // Unsigned test: negative values wrap to large ones and fail too.
    const auto index = static_cast<std::uint32_t>(mode_int) - 1u;
    // mode_int 0 wraps to the largest uint32 and is refused; mode_int 4 gives index 3, which
    // selects rows 1 and 2 with dim 2.
    if (index >= 7u) throw std::runtime_error("mode_int must be in {1..7}.");
    return table[index];
}

metric3 build_metric3(cell_rows cell, const std::array<std::int32_t, 3>& axis) {
    const std::array<row3, 3> r{cell_row(cell, axis[0]), cell_row(cell, axis[1]), cell_row(cell, axis[2])};
    const gram3 m = gram_of_rows(r);
    // The negated test refuses a NaN determinant as well as zero and negative ones.
    if (!(m.cofactors.det > 0.0)) throw std::runtime_error("Bad cell metric det<=0.");
    metric3 out;
    fill_inverse(m, out);
    // recip_len[i] is the length of the dual vector b_i = sum over j of Ginv[i][j] r_j; that
    // length is the inverse spacing of the planes spanned by the other two rows.
    for (int i = 0; i < 3; ++i) {
        row3 b{0.0, 0.0, 0.0};
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c) b[c] += out.Ginv[i][j] * r[j][c];
        out.recip_len[i] = std::sqrt(dot(b, b));
    }
    return out;
}

metric2 build_metric2(cell_rows cell, std::int32_t i, std::int32_t j) {
    const row3 r0 = cell_row(cell, i), r1 = cell_row(cell, j);
    metric2 out;
    auto& g = out.g;
    g[0][0] = dot(r0, r0);
    g[0][1] = g[1][0] = dot(r0, r1);
    g[1][1] = dot(r1, r1);
    // The 2-D determinant is formed directly rather than from cofactors. For example, rows (1,0,0)
    // and (1,1,0) give g = [[1,1],[1,2]], det 1 and ginv = [[2,-1],[-1,1]].
    const double det = g[0][0] * g[1][1] - g[0][1] * g[0][1];
    if (!(det > 0.0)) throw std::runtime_error("Bad 2D metric det<=0.");
    auto& gi = out.ginv;
    gi[0][0] = g[1][1] / det;
    gi[1][1] = g[0][0] / det;
    gi[0][1] = gi[1][0] = -g[0][1] / det;
    for (int k = 0; k < 2; ++k) {
        row3 b;
        for (int c = 0; c < 3; ++c) b[c] = gi[k][0] * r0[c] + gi[k][1] * r1[c];
        out.recip_len[k] = std::sqrt(dot(b, b));
    }
    return out;
}

metric1 build_metric1(cell_rows cell, std::int32_t i) {
    const row3 r = cell_row(cell, i);
    const double g = dot(r, r);
    if (!(g > 0.0)) throw std::runtime_error("Bad 1D metric <=0.");
    return {g, 1.0 / g, 1.0 / std::sqrt(g)};
}

metric3 build_full_metric3(cell_rows cell) {
    const std::array<row3, 3> r{cell_row(cell, 0), cell_row(cell, 1), cell_row(cell, 2)};
    const gram3 m = gram_of_rows(r);
    if (m.cofactors.det <= 0.0) throw std::runtime_error("metric3: non-positive determinant");
    metric3 out;
    fill_inverse(m, out);
    // The Ginv diagonal equals the squared dual-vector length used by build_metric3. The two agree
    // mathematically but round differently.
    for (int i = 0; i < 3; ++i) {
        const double d = out.Ginv[i][i];
        out.recip_len[i] = std::sqrt(d > 0.0 ? d : 0.0);  // NaN counts as 0
    }
    return out;
}

}  // namespace halvane

/*
 * Checks the lattice-metric builders against hand-computed values. It covers the mode table that
 * picks which cell rows are periodic, the 3-D, 2-D and 1-D metrics built from a row-major 3x3
 * cell, and the failures. Each metric carries the Gram matrix of its chosen rows, its inverse and
 * reciprocal lengths (inverse plane spacings). The tests recompute these from cross products,
 * areas and volumes. Error texts are compared exactly, so each builder's message is part of what
 * it promises.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/geometry/lattice_geometry.hpp"
#include "error_text.hpp"

namespace {

using namespace halvane;
using cell9 = std::array<double, 9>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every builder failure here is expected to be a std::runtime_error, and its text is compared.
const auto runtime_error_text = [](auto&& fn) { return error_text<std::runtime_error>(fn); };

struct subspace_case {
    std::int32_t mode_int, dim;
    std::array<std::int32_t, 3> axis;
};

class SubspaceTable : public ::testing::TestWithParam<subspace_case> {};

TEST_P(SubspaceTable, SelectsRows) {
    const auto& c = GetParam();
    const periodic_subspace s = select_periodic_subspace(c.mode_int);
    EXPECT_EQ(s.dim, c.dim);
    EXPECT_EQ(s.axis, c.axis);
}

// Mode 1 keeps all three rows, modes 2 to 4 the ab, ac and bc planes, and modes 5 to 7 the single
// row a, b or c. Unused axis slots are 0.
INSTANTIATE_TEST_SUITE_P(AllModes, SubspaceTable,
                         ::testing::Values(subspace_case{1, 3, {0, 1, 2}}, subspace_case{2, 2, {0, 1, 0}},
                                           subspace_case{3, 2, {0, 2, 0}}, subspace_case{4, 2, {1, 2, 0}},
                                           subspace_case{5, 1, {0, 0, 0}}, subspace_case{6, 1, {1, 0, 0}},
                                           subspace_case{7, 1, {2, 0, 0}}));

class SubspaceRefused : public ::testing::TestWithParam<std::int32_t> {};

// Zero, eight, minus one and both int32 extremes are all refused with the same text.
TEST_P(SubspaceRefused, OutsideOneToSeven) {
    EXPECT_EQ(runtime_error_text([&] { select_periodic_subspace(GetParam()); }), "mode_int must be in {1..7}.");
}

INSTANTIATE_TEST_SUITE_P(Values, SubspaceRefused,
                         ::testing::Values(0, 8, -1, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));

TEST(LatticeMetrics, OrthorhombicCell) {
    const cell9 cell{2, 0, 0, 0, 3, 0, 0, 0, 5};
    // Rows of length 2, 3 and 5 along the axes give G = diag(4, 9, 25) exactly. Ginv and recip_len
    // involve divisions, hence EXPECT_EQ for G but EXPECT_DOUBLE_EQ for them.
    const metric3 m = build_metric3(cell.data(), {0, 1, 2});
    const double L[3] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(m.G[i][j], i == j ? L[i] * L[i] : 0.0);
            EXPECT_DOUBLE_EQ(m.Ginv[i][j], i == j ? 1.0 / (L[i] * L[i]) : 0.0);
        }
        EXPECT_DOUBLE_EQ(m.recip_len[i], 1.0 / L[i]);
    }
    // Axes 0 and 2 pair row a with row c and skip b, giving g = diag(4, 25) and reciprocal lengths
    // 1/2 and 1/5.
    const metric2 ac = build_metric2(cell.data(), 0, 2);
    EXPECT_EQ(ac.g[0][0], 4.0);
    EXPECT_EQ(ac.g[1][1], 25.0);
    EXPECT_EQ(ac.g[0][1], 0.0);
    EXPECT_DOUBLE_EQ(ac.recip_len[0], 0.5);
    EXPECT_DOUBLE_EQ(ac.recip_len[1], 0.2);
    const metric1 b = build_metric1(cell.data(), 1);
    EXPECT_EQ(b.g, 9.0);
    EXPECT_DOUBLE_EQ(b.ginv, 1.0 / 9.0);
    EXPECT_DOUBLE_EQ(b.recip_len, 1.0 / 3.0);
}

std::array<double, 3> cross(const double* a, const double* b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// recip_len is 1 / plane spacing = |b x c| / V for row a, and likewise; the
// inverse must undo G. Left-handed cells pass: G only holds dot products.
class TriclinicMetric3 : public ::testing::TestWithParam<cell9> {};

TEST_P(TriclinicMetric3, InverseAndPlaneSpacings) {
    const cell9& cell = GetParam();
    const double* r[3] = {cell.data(), cell.data() + 3, cell.data() + 6};
    const auto bc = cross(r[1], r[2]);
    // The volume is the absolute triple product, so the left-handed case still gives a positive
    // denominator.
    const double volume = std::fabs(bc[0] * r[0][0] + bc[1] * r[0][1] + bc[2] * r[0][2]);
    // The subspace builder over all three axes and the full-cell builder must both pass the same
    // checks.
    for (const metric3& m : {build_metric3(cell.data(), {0, 1, 2}), build_full_metric3(cell.data())}) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double gg = 0.0;
                for (int k = 0; k < 3; ++k) gg += m.G[i][k] * m.Ginv[k][j];
                EXPECT_NEAR(gg, i == j ? 1.0 : 0.0, 1e-12);
                // Symmetry of G and Ginv is demanded bit for bit, not within a tolerance.
                EXPECT_EQ(m.G[i][j], m.G[j][i]);
                EXPECT_EQ(m.Ginv[i][j], m.Ginv[j][i]);
            }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m.recip_len[i], norm(cross(r[(i + 1) % 3], r[(i + 2) % 3])) / volume, 1e-13);
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, TriclinicMetric3,
                         ::testing::Values(cell9{10, 0, 0, 3, 9, 0, -2, 4, 8}, cell9{1, 0, 0, 5, 1, 0, 0, 0, 1},
                                           cell9{10, 0, 0, 0, 0, 10, 0, 10, 0},  // left-handed
                                           cell9{4, 1, 0.5, -1, 5, 0.3, 0.2, -0.7, 6}));

TEST(LatticeMetrics, TriclinicPlaneMetric) {
    // Rows a = (10, 0, 0) and b = (5, 8.66..., 0) meet at 60 degrees; c leans off the axis but
    // does not enter this 2-D metric.
    const cell9 cell{10, 0, 0, 5, 8.6602540378, 0, 1, 2, 7};
    const metric2 m = build_metric2(cell.data(), 0, 1);
    // In-plane dual vectors have lengths 1 / (in-plane row spacing).
    const double area = norm(cross(cell.data(), cell.data() + 3));
    // The in-plane reciprocal length of a is |b| divided by the area of the a-b parallelogram, and
    // that of b is |a| divided by the same area.
    EXPECT_NEAR(m.recip_len[0], std::sqrt(m.g[1][1]) / area, 1e-14);
    EXPECT_NEAR(m.recip_len[1], std::sqrt(m.g[0][0]) / area, 1e-14);
    EXPECT_NEAR(m.g[0][0] * m.ginv[0][0] + m.g[0][1] * m.ginv[1][0], 1.0, 1e-14);
    EXPECT_NEAR(m.g[0][0] * m.ginv[0][1] + m.g[0][1] * m.ginv[1][1], 0.0, 1e-14);
}

TEST(LatticeMetrics, DependentRowsFailOnlyWhereBothAreSelected) {
    // With a = b = (3, 1, 0), every builder that selects both rows fails, each with its own
    // message. Pairs or single rows that leave one of them out still succeed.
    const cell9 cell{3, 1, 0, 3, 1, 0, 0, 0, 2};  // rows a and b equal
    EXPECT_EQ(runtime_error_text([&] { build_metric3(cell.data(), {0, 1, 2}); }), "Bad cell metric det<=0.");
    EXPECT_EQ(runtime_error_text([&] { build_metric2(cell.data(), 0, 1); }), "Bad 2D metric det<=0.");
    EXPECT_EQ(runtime_error_text([&] { build_full_metric3(cell.data()); }), "metric3: non-positive determinant");
    EXPECT_NO_THROW(build_metric2(cell.data(), 0, 2));
    EXPECT_NO_THROW(build_metric2(cell.data(), 1, 2));
    EXPECT_NO_THROW(build_metric1(cell.data(), 0));
    // A zero c row breaks only the builders that use c: the 1-D metric on c and the bc plane.
    const cell9 zero_c{3, 0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(runtime_error_text([&] { build_metric1(zero_c.data(), 2); }), "Bad 1D metric <=0.");
    EXPECT_EQ(runtime_error_text([&] { build_metric2(zero_c.data(), 1, 2); }), "Bad 2D metric det<=0.");
}

TEST(LatticeMetrics, NaNCellFailsEveryBuilderButTheFullCellOne) {
    const cell9 cell{nan, 0, 0, 0, 2, 0, 0, 0, 2};
    EXPECT_EQ(runtime_error_text([&] { build_metric3(cell.data(), {0, 1, 2}); }), "Bad cell metric det<=0.");
    EXPECT_EQ(runtime_error_text([&] { build_metric2(cell.data(), 0, 1); }), "Bad 2D metric det<=0.");
    EXPECT_EQ(runtime_error_text([&] { build_metric1(cell.data(), 0); }), "Bad 1D metric <=0.");
    // Instead of throwing, the full-cell builder returns with every recip_len at zero.
    // select_mic_mode3 later refuses such a metric as degenerate, as the minimum-image tests
    // check.
    const metric3 m = build_full_metric3(cell.data());
    EXPECT_EQ(m.recip_len, (std::array<double, 3>{0.0, 0.0, 0.0}));
}

}  // namespace

/*
 * Checks minimum-image support. It covers the choice between rounding to the nearest image and
 * scanning nearby images for a given cutoff, the refusal of cutoffs above rho_WS, and the refusal
 * of degenerate or strongly sheared cells whose lattice search would be too large. It also checks
 * the squared distances each mode returns. Metrics come from the lattice builders.
 * select_mic_mode* validates the cell before the cutoff, then returns mic_round or mic_scan.
 * mic_distance_sq* takes that choice together with per-axis image counts from image_count.
 * Expected values are worked by hand from small cells.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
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
constexpr double inf = std::numeric_limits<double>::infinity();
const std::string degenerate = "Degenerate periodic subspace";
const std::string bad_cutoff = "r_max must be a finite positive float";

const auto invalid_argument_text = [](auto&& fn) { return error_text<std::invalid_argument>(fn); };

// Both cells have rows of length 10 in the ab plane. The hexagonal one has a 60-degree angle
// between a and b and a long c row of 30.
const cell9 cubic10{10, 0, 0, 0, 10, 0, 0, 0, 10};
const cell9 hexagonal{10, 0, 0, 5, 8.6602540378, 0, 0, 0, 30};

TEST(MinimumImage, CubicThresholds) {
    const metric3 m = build_metric3(cubic10.data(), {0, 1, 2});
    // G = 100 I, so the lowest eigenvalue is 100 and the search bound is ceil(sqrt(100 / 100)) =
    // 1. The shortest vector squared is 100, and the messages report rho_WS = 5.
    EXPECT_EQ(lowest_eigenvalue(m.G), 100.0);
    EXPECT_EQ(lattice_search_bound(100.0, 100.0), 1);
    EXPECT_EQ(shortest_vector_sq(m, 1), 100.0);
    // Below 5, rounding is used. An excess of 4e-12 is still accepted with a scan, while an excess
    // of 2e-11 is refused, so a small tolerance lies between those two.
    EXPECT_EQ(select_mic_mode3(m, 4.9, "RDF"), mic_round);
    EXPECT_EQ(select_mic_mode3(m, 5.0 + 4e-12, "RDF"), mic_scan);
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(m, 6.0, "RDF"); }),
              "RDF requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6.");
    // The caller's name leads the message, and r_max is printed with twelve significant digits.
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(m, 5.0 + 2e-11, "G4"); }),
              "G4 requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=5.00000000002.");
    const metric1 a = build_metric1(cubic10.data(), 0);
    EXPECT_EQ(select_mic_mode1(a, 4.9, "RDF"), mic_round);
    EXPECT_EQ(select_mic_mode1(a, 5.0 + 4e-12, "RDF"), mic_scan);
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode1(a, 6.0, "RDF"); }),
              "RDF requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6.");
}

TEST(MinimumImage, HexagonalPlane) {
    const metric2 m = build_metric2(hexagonal.data(), 0, 1);
    // ceil(sqrt(100 / 50)) = ceil(1.414...) = 2.
    EXPECT_EQ(lattice_search_bound(100.0, 50.0), 2);
    EXPECT_NEAR(shortest_vector_sq(m, 2), 100.0, 1e-8);
    // A cutoff of 4.0 may round, but 4.5 needs the scan. rho_WS prints just under 5 because b's
    // height is given to ten decimals.
    EXPECT_EQ(select_mic_mode2(m, 4.5, "RDF"), mic_scan);
    EXPECT_EQ(select_mic_mode2(m, 4.0, "RDF"), mic_round);
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(m, 5.5, "RDF"); }),
              "RDF requires r_max <= rho_WS=4.99999999998 for the selected periodic subspace; got r_max=5.5.");
}

TEST(MinimumImage, LowestEigenvalue) {
    using G3 = std::array<std::array<double, 3>, 3>;
    // The diagonal matrix gives its smallest entry. The other two have eigenvalues {1, 3, 5} and
    // {2, 2, 5}.
    EXPECT_EQ(lowest_eigenvalue(G3{{{4, 0, 0}, {0, 2, 0}, {0, 0, 9}}}), 2.0);
    EXPECT_NEAR(lowest_eigenvalue(G3{{{2, 1, 0}, {1, 2, 0}, {0, 0, 5}}}), 1.0, 1e-14);
    EXPECT_NEAR(lowest_eigenvalue(G3{{{3, 1, 1}, {1, 3, 1}, {1, 1, 3}}}), 2.0, 1e-14);
}

class CutoffRefused : public ::testing::TestWithParam<double> {};

// NaN, zero, negative and infinite cutoffs are refused with the same text for 3-D, 2-D and 1-D
// metrics built from valid cells.
TEST_P(CutoffRefused, OnValidCellsOfEveryDimension) {
    const double rc = GetParam();
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(build_metric3(cubic10.data(), {0, 1, 2}), rc, "RDF"); }),
              bad_cutoff);
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(build_metric2(hexagonal.data(), 0, 1), rc, "RDF"); }),
              bad_cutoff);
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode1(build_metric1(cubic10.data(), 2), rc, "RDF"); }),
              bad_cutoff);
}

INSTANTIATE_TEST_SUITE_P(Values, CutoffRefused, ::testing::Values(nan, 0.0, -1.0, inf));

TEST(MinimumImage, DegenerateCellComesBeforeTheCutoff) {
    // These metrics are built by hand: flat has a zero eigenvalue, flat2 a zero determinant and
    // nan2 a NaN entry. Each is refused as degenerate even though its cutoff is also invalid, so
    // the cell check comes first.
    metric3 flat;
    flat.G = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
    flat.recip_len = {1, 1, 1};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(flat, nan, "RDF"); }), degenerate);
    metric2 flat2;
    flat2.g = {{{1, 1}, {1, 1}}};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(flat2, -1.0, "RDF"); }), degenerate);
    metric2 nan2;
    nan2.g = {{{nan, 0}, {0, 1}}};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(nan2, 1.0, "RDF"); }), degenerate);
    // For a 1-D metric, a zero, negative, NaN or infinite g all count as degenerate.
    for (double g : {0.0, -1.0, nan, inf}) {
        const metric1 m{g, 1.0, 1.0};
        EXPECT_EQ(invalid_argument_text([&] { select_mic_mode1(m, nan, "RDF"); }), degenerate);
    }
    // A NaN full-cell metric: the search bound cannot be formed.
    const cell9 nan_cell{nan, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(build_full_metric3(nan_cell.data()), 0.1, "G4"); }),
              degenerate);
}

struct bound_case {
    double gmin, lambda;
};

class SearchBoundRefused : public ::testing::TestWithParam<bound_case> {};

TEST_P(SearchBoundRefused, NotFinitePositiveOrTooLarge) {
    const auto c = GetParam();
    EXPECT_EQ(invalid_argument_text([&] { lattice_search_bound(c.gmin, c.lambda); }), degenerate);
}

// 1e300 / 1e-300 overflows to infinity. 4.611686018427388e18 is 2^62, whose square root 2^31 is
// one past the int32 maximum.
INSTANTIATE_TEST_SUITE_P(Values, SearchBoundRefused,
                         ::testing::Values(bound_case{nan, 1}, bound_case{1, nan}, bound_case{0, 1}, bound_case{1, 0},
                                           bound_case{-1, 1}, bound_case{1, -1}, bound_case{inf, 1},
                                           bound_case{1, inf}, bound_case{1e300, 1e-300},
                                           bound_case{4.611686018427388e18, 1.0}));

TEST(MinimumImage, SearchBoundAtInt32Limit) {
    EXPECT_EQ(lattice_search_bound(4.0, 1.0), 2);
    EXPECT_EQ(lattice_search_bound(2.0, 1.0), 2);  // ceil(sqrt(2))
    // (2^31 - 1)² is about 4.6116860141324206e18, so the bound lands exactly on the int32 maximum
    // and is still accepted.
    EXPECT_EQ(lattice_search_bound(4.6116860141324206e18, 1.0), 2147483647);
}

struct search_size_case {
    std::int32_t N;
    int dim;
    bool refused;
};

class SearchSizeLimit : public ::testing::TestWithParam<search_size_case> {};

TEST_P(SearchSizeLimit, RefusesMoreThanTenMillionVectors) {
    const auto c = GetParam();
    if (c.refused)
        EXPECT_EQ(invalid_argument_text([&] { check_lattice_search_size(c.N, c.dim); }), degenerate);
    else
        EXPECT_NO_THROW(check_lattice_search_size(c.N, c.dim));
}

// The pairs straddle ten million when each axis spans 2N + 1 images. In 3-D, 107 gives 215³ =
// 9,938,375 and 108 gives 217³ = 10,218,313. In 2-D, 1580 gives 3161² = 9,991,921 and 1581 gives
// 3163² = 10,004,569.
INSTANTIATE_TEST_SUITE_P(BothSides, SearchSizeLimit,
                         ::testing::Values(search_size_case{107, 3, false}, search_size_case{108, 3, true},
                                           search_size_case{1580, 2, false}, search_size_case{1581, 2, true},
                                           search_size_case{2147483647, 3, true},
                                           search_size_case{2147483647, 2, true}));

// Sheared cells: the search half-width N = ceil(sqrt(gmin / lambda)) grows
// with the shear; far past the limit they are refused at once instead of
// searching for hours. The shear bound gmin * trace(G^-1) <= 107^2 is the same
// in 3-D and 2-D, so a plane sheared by 700 rows is refused too.
TEST(MinimumImage, ShearedCellsAroundTheSearchLimit) {
    // With b = (30, 1, 0) the shear is 30² + 3 = 903, well under 107² = 11449, so the scan goes
    // ahead. A shift of 1000 is far over the bound and refused.
    const cell9 mild{1, 0, 0, 30, 1, 0, 0, 0, 1};
    const metric3 m3 = build_metric3(mild.data(), {0, 1, 2});
    const auto N3 = lattice_search_bound(1.0, lowest_eigenvalue(m3.G));
    ASSERT_LE(N3, 107);
    EXPECT_EQ(select_mic_mode3(m3, 0.4, "RDF"), mic_scan);
    const cell9 steep{1, 0, 0, 1000, 1, 0, 0, 0, 1};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode3(build_metric3(steep.data(), {0, 1, 2}), 0.4, "RDF"); }),
              degenerate);
    // In the ab plane the shear is k² + 2. For k = 106 that is 11238, inside the bound; for k =
    // 700 it is 490002, refused.
    const cell9 plane_mild{1, 0, 0, 106, 1, 0, 0, 0, 1};
    const metric2 m2 = build_metric2(plane_mild.data(), 0, 1);
    EXPECT_EQ(select_mic_mode2(m2, 0.4, "RDF"), mic_scan);
    const cell9 plane_700{1, 0, 0, 700, 1, 0, 0, 0, 1};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(build_metric2(plane_700.data(), 0, 1), 0.4, "RDF"); }),
              degenerate);
    const cell9 plane_steep{1, 0, 0, 1e5, 1, 0, 0, 0, 1};
    EXPECT_EQ(invalid_argument_text([&] { select_mic_mode2(build_metric2(plane_steep.data(), 0, 1), 0.4, "RDF"); }),
              degenerate);
}

struct shear_case {
    cell9 cell;
    double shear;  // gmin * trace(G^-1), exact for these integer cells
};

class BasisShear : public ::testing::TestWithParam<shear_case> {};

// Both sides of the bound in 3-D (rdf's and g4's metric give the same bits)
// and in every 2-D subspace that contains the sheared pair.
TEST_P(BasisShear, RefusedExactlyAbove107Squared) {
    const auto c = GetParam();
    // 107² = 11449, so k = 106 (11239) is kept and k = 107 (11452) is refused.
    const bool refused = c.shear > 107.0 * 107.0;
    ASSERT_EQ(refused, c.shear - 1.0 > 107.0 * 107.0);  // the ab plane lies on the same side
    const metric3 m3 = build_metric3(c.cell.data(), {0, 1, 2});
    // These are exact comparisons. For k = 100, the ab block of G is [[1, 100], [100, 10001]] with
    // determinant 1, and the inverse trace is 10001 + 1 + 1 = 10003.
    EXPECT_EQ(basis_shear(m3), c.shear);
    EXPECT_EQ(basis_shear(build_full_metric3(c.cell.data())), c.shear);
    const metric2 m2 = build_metric2(c.cell.data(), 0, 1);
    EXPECT_EQ(basis_shear(m2), c.shear - 1.0);
    // All three selection paths must agree on refusal: the 3-D subspace metric, the full-cell
    // metric and the ab plane.
    for (const auto& run : {std::function<void()>([&] { select_mic_mode3(m3, 0.4, "RDF"); }),
                            std::function<void()>([&] { select_mic_mode3(build_full_metric3(c.cell.data()), 0.4, "G4"); }),
                            std::function<void()>([&] { select_mic_mode2(m2, 0.4, "RDF"); })}) {
        if (refused)
            EXPECT_EQ(invalid_argument_text(run), degenerate);
        else
            EXPECT_NO_THROW(run());
    }
}

// b <- b + k*a of the unit cube: shear k^2 + 3 in 3-D, k^2 + 2 in the ab plane.
INSTANTIATE_TEST_SUITE_P(UnitCube, BasisShear,
                         ::testing::Values(shear_case{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 3.0},
                                           shear_case{{1, 0, 0, 100, 1, 0, 0, 0, 1}, 10003.0},
                                           shear_case{{1, 0, 0, -106, 1, 0, 0, 0, 1}, 11239.0},
                                           shear_case{{1, 0, 0, 107, 1, 0, 0, 0, 1}, 11452.0},
                                           shear_case{{1, 0, 0, -1000, 1, 0, 0, 0, 1}, 1000003.0}));

TEST(MinimumImage, SkewedDescriptionOfUnitCubicLattice) {
    // b = (5, 1, 0) is a skewed description of the unit cubic lattice. The reciprocal length of a
    // is |b × c| / V = |(1, -5, 0)| / 1 = sqrt(26).
    const cell9 cell{1, 0, 0, 5, 1, 0, 0, 0, 1};
    const metric3 m = build_metric3(cell.data(), {0, 1, 2});
    EXPECT_NEAR(m.recip_len[0], std::sqrt(26.0), 1e-12);
    // At cutoff 0.4, sqrt(26) × 0.4 ≈ 2.04 gives 3 images along a, while 1 × 0.4 gives 1 along b
    // and c.
    const image_counts3 n{image_count(m.recip_len[0], 0.4), image_count(m.recip_len[1], 0.4),
                          image_count(m.recip_len[2], 0.4)};
    EXPECT_EQ(n, (image_counts3{3, 1, 1}));
    EXPECT_EQ(select_mic_mode3(m, 0.4, "RDF"), mic_scan);
    // Fractional (0.3, 0.2, 0.1) is Cartesian (1.3, 0.2, 0.1); its nearest
    // image (0.3, 0.2, 0.1) needs the shift i = 1 of the skewed basis.
    EXPECT_NEAR(mic_distance_sq3(0.3, 0.2, 0.1, m, n, mic_scan), 0.14, 1e-12);
    // Rounding leaves (0.3, 0.2, 0.1) unshifted and so returns the long Cartesian length 1.3² +
    // 0.2² + 0.1².
    EXPECT_NEAR(mic_distance_sq3(0.3, 0.2, 0.1, m, n, mic_round), 1.3 * 1.3 + 0.05, 1e-12);
}

TEST(MinimumImage, RoundingTiesToEvenAndWrapsNegatives) {
    // g = 4 for a row of length 2. 0.5 rounds to 0 (ties to even), giving 0.5² × 4 = 1. -0.7
    // rounds to -1, leaving 0.3, giving 0.09 × 4.
    const metric1 m{4.0, 0.25, 0.5};
    EXPECT_EQ(mic_distance_sq1(0.5, m, 1, mic_round), 0.25 * 4.0);
    EXPECT_NEAR(mic_distance_sq1(-0.7, m, 1, mic_round), 0.09 * 4.0, 1e-15);
    EXPECT_NEAR(mic_distance_sq1(-0.7, m, 1, mic_scan), 0.09 * 4.0, 1e-15);
    const metric3 c = build_metric3(cubic10.data(), {0, 1, 2});
    const image_counts3 n{1, 1, 1};
    // On the side-10 cube, rounding maps (0.9, -0.8, 0.5) to (-0.1, 0.2, 0.5), with 0.5 again
    // tying to 0, so the result is 100 × (0.01 + 0.04 + 0.25). The scan gives 1 + 4 + 16 for the
    // last component 0.4.
    EXPECT_NEAR(mic_distance_sq3(0.9, -0.8, 0.5, c, n, mic_round), 1.0 + 4.0 + 25.0, 1e-12);
    EXPECT_NEAR(mic_distance_sq3(0.9, -0.8, 0.4, c, n, mic_scan), 1.0 + 4.0 + 16.0, 1e-12);
}

TEST(MinimumImage, ScanFindsTheHexagonalNeighbour) {
    const metric2 m = build_metric2(hexagonal.data(), 0, 1);
    // Each reciprocal length is about 10 / 86.6 ≈ 0.115, so cutoff 4.5 gives one image per row.
    // That window lies inside the brute force's -3..3.
    const image_counts2 n{image_count(m.recip_len[0], 4.5), image_count(m.recip_len[1], 4.5)};
    // Brute force over Cartesian images.
    double best = inf;
    for (int i = -3; i <= 3; ++i)
        for (int k = -3; k <= 3; ++k) {
            // Cartesian coordinates of the fractional difference (0.45 - i, 0.45 - k), with a =
            // (10, 0) and b = (5, 8.66...).
            const double x = (0.45 - i) * 10 + (0.45 - k) * 5, y = (0.45 - k) * 8.6602540378;
            best = std::min(best, x * x + y * y);
        }
    EXPECT_NEAR(mic_distance_sq2(0.45, 0.45, m, n, mic_scan), best, 1e-9);
}

TEST(MinimumImage, NaNDifferenceIsNeverCounted) {
    const metric3 m = build_metric3(cubic10.data(), {0, 1, 2});
    const image_counts3 n{1, 1, 1};
    // A NaN difference never replaces the scan's starting minimum. That value is 1e300 by default
    // and infinity when the scan starts from full_cell_scan_start.
    EXPECT_EQ(mic_distance_sq3(nan, 0.1, 0.1, m, n, mic_scan), 1e300);
    EXPECT_EQ(mic_distance_sq3(nan, 0.1, 0.1, m, n, mic_scan, full_cell_scan_start), inf);
    EXPECT_EQ(mic_distance_sq2(0.1, nan, build_metric2(hexagonal.data(), 0, 1), {1, 1}, mic_scan), 1e300);
    EXPECT_EQ(mic_distance_sq1(nan, build_metric1(cubic10.data(), 0), 1, mic_scan), 1e300);
}

struct format_case {
    double rho, cutoff;
    const char* text;
};

class RhoWsMessage : public ::testing::TestWithParam<format_case> {};

// Both numbers print with twelve significant digits. Trailing zeros drop, and exponents appear as
// e-05, e+14 or e+20.
TEST_P(RhoWsMessage, TwelveSignificantDigits) {
    const auto c = GetParam();
    EXPECT_EQ(std::string(make_rho_ws_error("RDF", c.rho, c.cutoff).what()),
              std::string("RDF requires r_max <= rho_WS=") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RhoWsMessage,
    ::testing::Values(format_case{4.330127018922193, 4.5, "4.33012701892 for the selected periodic subspace; got r_max=4.5."},
                      format_case{5.0, 6.0, "5 for the selected periodic subspace; got r_max=6."},
                      format_case{1e-5, 2.5e-5, "1e-05 for the selected periodic subspace; got r_max=2.5e-05."},
                      format_case{123456789012345.0, 1e20,
                                  "1.23456789012e+14 for the selected periodic subspace; got r_max=1e+20."}));

// 0.1 × 2 and 0.1 × 4.5 stay at one image. For a zero or NaN reciprocal length,
// full_cell_image_count returns 0 instead of refusing. image_count refuses NaN and an overflowing
// product.
TEST(MinimumImage, ImageCounts) {
    EXPECT_EQ(image_count(0.1, 2.0), 1);
    EXPECT_EQ(image_count(0.1, 4.5), 1);
    EXPECT_EQ(image_count(0.1, 10.0), 2);  // 1 + 1e-12 rounds up
    EXPECT_EQ(full_cell_image_count(0.0, 2.0), 0);
    EXPECT_EQ(full_cell_image_count(nan, 2.0), 0);
    EXPECT_EQ(full_cell_image_count(0.1, 2.0), 1);
    EXPECT_EQ(invalid_argument_text([] { image_count(1e300, 1e300); }), degenerate);
    EXPECT_EQ(invalid_argument_text([] { image_count(nan, 1.0); }), degenerate);
}

}  // namespace

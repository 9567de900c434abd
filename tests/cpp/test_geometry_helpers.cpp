// The shared geometry helpers against references written out here: the
// mic_round helper of the fast paths against the scalar minimum image (bit for
// bit, also when the loop is vectorised), the cell inverses and determinant
// in their operation orders, the wraps, the grid axis cell and the shell
// measures.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/geometry/lattice_geometry.hpp"
#include "common/geometry/rounded_image.hpp"

namespace {

using namespace halvane;
using cell9 = std::array<double, 9>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const double below_one = std::nextafter(1.0, 0.0);

// Equal bits, or both NaN (a NaN payload never reaches a result).
bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

// Cells: cubic, orthorhombic, triclinic (rows a, b, c).
const cell9 cubic{3, 0, 0, 0, 3, 0, 0, 0, 3};
const cell9 orthorhombic{2, 0, 0, 0, 5, 0, 0, 0, 7.5};
const cell9 triclinic{4.1, 0, 0, 1.3, 3.7, 0, -0.9, 0.8, 5.2};

// Differences of wrapped coordinates: random ones in (-1, 1), the rounding
// ties at +-0.5 and +-1.5 (to even), zeros of both signs, the ends of the
// range, and non-finite values.
std::vector<double> differences() {
    std::vector<double> d{0.5, -0.5, 1.5, -1.5, 2.5, 0.0, -0.0, below_one, -below_one, 1.0, -1.0,
                          0.49999999999999994, -0.49999999999999994, 1e-300, nan, inf, -inf};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 4000; ++i) d.push_back(u(rng));
    return d;
}

// The scalar minimum image written out: each component less std::nearbyint,
// then d^T G d in the order of the quadratic form.
double reference_round_sq3(const metric3& m, double d0, double d1, double d2) {
    d0 -= std::nearbyint(d0);
    d1 -= std::nearbyint(d1);
    d2 -= std::nearbyint(d2);
    const auto& G = m.G;
    return d0 * d0 * G[0][0] + d1 * d1 * G[1][1] + d2 * d2 * G[2][2] + 2.0 * d0 * d1 * G[0][1] +
           2.0 * d0 * d2 * G[0][2] + 2.0 * d1 * d2 * G[1][2];
}

// The fast-path shape: a loop over candidate arrays with a local copy of the
// metric, once for the SSE2 baseline and once with AVX lanes.
void rounded_loop(const metric3& frame_metric, const double* x, const double* y, const double* z, int n,
                  double* __restrict out) {
    const metric3 metric = frame_metric;
    for (int p = 0; p < n; ++p) out[p] = rounded_image_sq3(metric, x[p], y[p], z[p]);
}

[[gnu::target("avx")]] void rounded_loop_avx(const metric3& frame_metric, const double* x, const double* y,
                                             const double* z, int n, double* __restrict out) {
    const metric3 metric = frame_metric;
    for (int p = 0; p < n; ++p) out[p] = rounded_image_sq3(metric, x[p], y[p], z[p]);
}

class RoundedImage : public ::testing::TestWithParam<cell9> {};

TEST_P(RoundedImage, LoopsEqualScalarMinimumImageBitForBit) {
    const metric3 m = build_full_metric3(GetParam().data());
    const std::vector<double> d = differences();
    const int n = static_cast<int>(d.size());
    // Three components from rotated copies, so every special value meets others.
    std::vector<double> x(d), y(d), z(d);
    std::rotate(y.begin(), y.begin() + 5, y.end());
    std::rotate(z.begin(), z.begin() + 11, z.end());
    std::vector<double> plain(d.size()), lanes(d.size());
    rounded_loop(m, x.data(), y.data(), z.data(), n, plain.data());
    const bool avx = __builtin_cpu_supports("avx");
    if (avx) rounded_loop_avx(m, x.data(), y.data(), z.data(), n, lanes.data());
    const image_counts3 images{1, 1, 1};
    for (int p = 0; p < n; ++p) {
        const auto u = static_cast<std::size_t>(p);
        SCOPED_TRACE(testing::Message() << x[u] << " " << y[u] << " " << z[u]);
        const double scalar = mic_distance_sq3(x[u], y[u], z[u], m, images, mic_round);
        EXPECT_TRUE(same_bits(scalar, reference_round_sq3(m, x[u], y[u], z[u])));
        EXPECT_TRUE(same_bits(plain[u], scalar));
        EXPECT_TRUE(same_bits(rounded_image_sq3(m, x[u], y[u], z[u]), scalar));
        if (avx) {
            EXPECT_TRUE(same_bits(lanes[u], scalar));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, RoundedImage, ::testing::Values(cubic, orthorhombic, triclinic));

// Along orthogonal rows the nearest integer is the best shift, so the scan of
// both scan starts finds the very value of the rounded helper (ties at 0.5
// give equal values); a NaN difference is left to the scan's start.
TEST(RoundedImage, ScanEqualsRoundedOnOrthogonalRows) {
    for (const cell9& cell : {cubic, orthorhombic}) {
        const metric3 m = build_full_metric3(cell.data());
        const std::vector<double> d = differences();
        for (std::size_t p = 0; p + 2 < d.size(); ++p) {
            const double d0 = d[p], d1 = d[p + 1], d2 = d[p + 2];
            if (!std::isfinite(d0) || !std::isfinite(d1) || !std::isfinite(d2)) continue;
            SCOPED_TRACE(testing::Message() << d0 << " " << d1 << " " << d2);
            const double rounded = rounded_image_sq3(m, d0, d1, d2);
            EXPECT_TRUE(same_bits(mic_distance_sq3(d0, d1, d2, m, {2, 2, 2}, mic_scan), rounded));
            EXPECT_TRUE(same_bits(mic_distance_sq3(d0, d1, d2, m, {2, 2, 2}, mic_scan, full_cell_scan_start), rounded));
        }
    }
}

// The 2-D and 1-D helpers against their scalar minimum image and the
// written-out reference.
TEST(RoundedImage, PlaneAndLineEqualScalarMinimumImage) {
    const metric2 m2 = build_metric2(triclinic.data(), 0, 1);
    const metric1 m1 = build_metric1(triclinic.data(), 2);
    const std::vector<double> d = differences();
    for (std::size_t p = 0; p + 1 < d.size(); ++p) {
        const double d0 = d[p], d1 = d[p + 1];
        SCOPED_TRACE(testing::Message() << d0 << " " << d1);
        const double r0 = d0 - std::nearbyint(d0), r1 = d1 - std::nearbyint(d1);
        const double plane = 2.0 * r0 * r1 * m2.g[0][1] + r0 * r0 * m2.g[0][0] + r1 * r1 * m2.g[1][1];
        EXPECT_TRUE(same_bits(rounded_image_sq2(m2, d0, d1), plane));
        EXPECT_TRUE(same_bits(mic_distance_sq2(d0, d1, m2, {1, 1}, mic_round), plane));
        EXPECT_TRUE(same_bits(rounded_image_sq1(m1, d0), r0 * r0 * m1.g));
        EXPECT_TRUE(same_bits(mic_distance_sq1(d0, m1, 1, mic_round), r0 * r0 * m1.g));
    }
}

// Beyond 2^52 the fast rounding is not nearbyint; the scalar minimum image
// still is (every such magnitude is integral: remainder 0, or NaN for an
// infinity).
TEST(RoundedImage, ScalarMinimumImageExactBeyondTwoTo52) {
    const metric1 m = build_metric1(cubic.data(), 0);
    for (const double d : {4503599627370496.0, 4503599627370497.0, -4503599627370497.0, 9007199254740992.0,
                           1e300, -1e300, inf, -inf}) {
        SCOPED_TRACE(d);
        const double r = d - std::nearbyint(d);
        EXPECT_TRUE(same_bits(mic_distance_sq1(d, m, 1, mic_round), r * r * m.g));
        EXPECT_TRUE(same_bits(within_rounding_range(d) - round_below_two_to_52(within_rounding_range(d)), r));
    }
}

// Cofactor inverses written out: signed minors C[r][c], C[j][i] times one
// reciprocal of the determinant, expanded along the first row or column.
struct reference_inverse {
    double det;
    cell9 inverse;
};

reference_inverse reference_invert(const cell9& H, bool first_row) {
    const double C[3][3] = {
        {H[4] * H[8] - H[5] * H[7], -(H[3] * H[8] - H[5] * H[6]), H[3] * H[7] - H[4] * H[6]},
        {-(H[1] * H[8] - H[2] * H[7]), H[0] * H[8] - H[2] * H[6], -(H[0] * H[7] - H[1] * H[6])},
        {H[1] * H[5] - H[2] * H[4], -(H[0] * H[5] - H[2] * H[3]), H[0] * H[4] - H[1] * H[3]},
    };
    const double det = first_row ? (H[0] * C[0][0] + H[1] * C[0][1]) + H[2] * C[0][2]
                                 : (H[0] * C[0][0] + H[3] * C[1][0]) + H[6] * C[2][0];
    reference_inverse out{det, {}};
    const double r = 1.0 / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.inverse[static_cast<std::size_t>(3 * i + j)] = C[j][i] * r;
    return out;
}

std::vector<cell9> random_cells(int count) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<cell9> cells{cubic, orthorhombic, triclinic};
    for (int c = 0; c < count; ++c) {
        cell9 H;
        for (double& v : H) v = u(rng);
        for (int k = 0; k < 3; ++k) H[static_cast<std::size_t>(4 * k)] += 6.0;
        cells.push_back(H);
    }
    return cells;
}

class CellInverse : public ::testing::TestWithParam<determinant_expansion> {};

TEST_P(CellInverse, EqualsTheWrittenOutOrderBitForBit) {
    const bool first_row = GetParam() == determinant_expansion::first_row;
    int determinants_differ = 0;
    for (const cell9& H : random_cells(2000)) {
        const reference_inverse ref = reference_invert(H, first_row);
        cell9 out;
        ASSERT_TRUE(invert_cell(H.data(), out.data(), GetParam()));
        for (std::size_t k = 0; k < 9; ++k) ASSERT_TRUE(same_bits(out[k], ref.inverse[k])) << k;
        determinants_differ += ref.det != reference_invert(H, !first_row).det;
    }
    // The two expansions round differently on many cells: merging them would
    // change results.
    EXPECT_GT(determinants_differ, 100);
}

TEST_P(CellInverse, SingularBelowOneEMinus18AndNaNPasses) {
    struct row {
        double scale;  // of the identity: det = scale^3
        bool inverted;
    };
    for (const row& r : {row{1.0, true}, row{1e-5, true}, row{std::cbrt(1e-19), false}, row{0.0, false},
                         row{nan, true}}) {
        SCOPED_TRACE(r.scale);
        const cell9 H{r.scale, 0, 0, 0, r.scale, 0, 0, 0, r.scale};
        cell9 out;
        out.fill(-7.0);
        EXPECT_EQ(invert_cell(H.data(), out.data(), GetParam()), r.inverted);
        if (!r.inverted) {
            for (const double v : out) EXPECT_EQ(v, -7.0);  // untouched
        } else if (std::isnan(r.scale)) {
            EXPECT_TRUE(std::isnan(out[0]));
        }
    }
    // det = 1e-18 exactly is not singular.
    const cell9 H{1e-18, 0, 0, 0, 1, 0, 0, 0, 1};
    cell9 out;
    EXPECT_TRUE(invert_cell(H.data(), out.data(), GetParam()));
    EXPECT_DOUBLE_EQ(out[0], 1e18);
}

INSTANTIATE_TEST_SUITE_P(Expansions, CellInverse,
                         ::testing::Values(determinant_expansion::first_row, determinant_expansion::first_column));

// cell_determinant, written with a subtraction, is bit for bit the inverse's
// first-row determinant written with a negated cofactor.
TEST(CellDeterminant, EqualsTheFirstRowExpansionOfTheInverse) {
    for (const cell9& H : random_cells(2000))
        ASSERT_TRUE(same_bits(cell_determinant(H.data()), reference_invert(H, true).det));
    const cell9 identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const cell9 left{0, 1, 0, 1, 0, 0, 0, 0, 2};
    EXPECT_EQ(cell_determinant(identity.data()), 1.0);
    EXPECT_EQ(cell_determinant(left.data()), -2.0);
}

// The Gram inverse divides by the determinant: not the product with one
// reciprocal of invert_cell.
TEST(SymmetricInverse, DividesByTheDeterminant) {
    for (const cell9& H : random_cells(500)) {
        matrix3 G{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c)
                    G[i][j] += H[static_cast<std::size_t>(3 * i + c)] * H[static_cast<std::size_t>(3 * j + c)];
        const symmetric_cofactors3 c = symmetric_cofactors(G);
        const double C01 = G[1][2] * G[0][2] - G[0][1] * G[2][2];
        const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[1][2]) + G[0][1] * C01 +
                           G[0][2] * (G[0][1] * G[1][2] - G[1][1] * G[0][2]);
        ASSERT_TRUE(same_bits(c.det, det));
        const matrix3 Gi = invert_symmetric3(G, c);
        ASSERT_TRUE(same_bits(Gi[0][1], C01 / det));
        ASSERT_TRUE(same_bits(Gi[1][0], C01 / det));
        ASSERT_TRUE(same_bits(Gi[1][2], (G[0][2] * G[0][1] - G[0][0] * G[1][2]) / det));
        ASSERT_TRUE(same_bits(Gi[2][2], (G[0][0] * G[1][1] - G[0][1] * G[0][1]) / det));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += Gi[i][k] * G[k][j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9);
            }
    }
}

TEST(FractionalWrap, Table) {
    struct row {
        double x, remainder, wrapped;
    };
    for (const row& r : {row{0.25, 0.25, 0.25}, row{-0.25, 0.75, 0.75}, row{1.0, 0.0, 0.0}, row{2.5, 0.5, 0.5},
                         row{-1e-20, 1.0, below_one}, row{-0.0, 0.0, 0.0}, row{below_one, below_one, below_one}}) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(floor_remainder(r.x), r.remainder);
        EXPECT_EQ(wrap_fractional(r.x), r.wrapped);
    }
    for (const double x : {nan, inf, -inf}) {
        EXPECT_TRUE(std::isnan(floor_remainder(x)));
        EXPECT_TRUE(std::isnan(wrap_fractional(x)));
    }
}

TEST(GridAxisCell, Table) {
    struct row {
        double s;
        std::int32_t cells, cell;
    };
    for (const row& r : {row{0.0, 4, 0}, row{0.5, 4, 2}, row{0.2499, 4, 0}, row{0.25, 4, 1}, row{below_one, 4, 3},
                         row{1.0, 4, 3}, row{7.0, 4, 3}, row{-0.1, 4, 0}, row{nan, 4, 0}, row{inf, 4, 3},
                         row{-inf, 4, 0}, row{0.7, 1, 0}, row{below_one, 2147483647, 2147483646}}) {
        SCOPED_TRACE(testing::Message() << r.s << " " << r.cells);
        EXPECT_EQ(grid_axis_cell(r.s, r.cells), r.cell);
    }
}

// Both measures against their written-out edges; they differ where (b + 1) dr
// and b dr + dr round apart.
TEST(ShellMeasures, EdgesOfEachRule) {
    EXPECT_EQ(four_thirds_pi, (std::acos(-1.0) * 4.0) / 3.0);
    for (const double dr : {1.0, 0.1, 0.05, 0.0375}) {
        SCOPED_TRACE(dr);
        const int nbins = 100;
        const std::vector<double> rdf3 = shell_measures(3, dr, nbins), rdf2 = shell_measures(2, dr, nbins),
                                  rdf1 = shell_measures(1, dr, nbins), g4 = shell_measures3(nbins, dr);
        ASSERT_EQ(rdf3.size(), 100u);
        ASSERT_EQ(g4.size(), 100u);
        int differ = 0;
        for (int b = 0; b < nbins; ++b) {
            const auto u = static_cast<std::size_t>(b);
            const double lo = b * dr, scaled_hi = (b + 1) * dr, stepped_hi = lo + dr;
            const double pi = 3.141592653589793;
            EXPECT_TRUE(same_bits(rdf3[u], ((scaled_hi * scaled_hi) * scaled_hi - (lo * lo) * lo) * (4.0 * pi / 3.0)));
            EXPECT_TRUE(same_bits(g4[u], ((stepped_hi * stepped_hi) * stepped_hi - (lo * lo) * lo) * (4.0 * pi / 3.0)));
            EXPECT_TRUE(same_bits(rdf2[u], (scaled_hi * scaled_hi - lo * lo) * pi));
            EXPECT_EQ(rdf1[u], 2.0 * dr);
            differ += rdf3[u] != g4[u];
        }
        if (dr != 1.0) {
            EXPECT_GT(differ, 0);
        }
    }
    const std::vector<double> g4 = shell_measures3(2, 1.0);
    EXPECT_EQ(g4[0], 4.1887902047863905);
    EXPECT_EQ(g4[1], 29.321531433504735);
    EXPECT_TRUE(shell_measures3(0, 1.0).empty());
    EXPECT_TRUE(shell_measures(3, 1.0, 0).empty());
}

}  // namespace

/*
 * Checks the cell-list neighbour search piece by piece and then end to end. The helpers come
 * first: the periodic cell stencil and its runs, the clamped per-axis cell index, and the grid
 * shape chosen from the cutoff and the cell-count caps. The full listing is then compared with a
 * brute-force minimum-image search over random positions, for several cells and periodic
 * subspaces, with one atom set or two. Last, the rounding helpers are checked against
 * std::nearbyint, and the SSE2 and AVX candidate batches against the scalar distance, bit for bit.
 */
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pairdist/candidate_distances.hpp"
#include "pairdist/neighbour_lists.hpp"

namespace {

using namespace halvane;
using cell9 = std::array<double, 9>;
using pair_set = std::set<std::pair<std::int32_t, std::int32_t>>;

TEST(StencilCells, WrapsAndKeepsEachCellOnce) {
    std::vector<std::int32_t> out;
    // Each call replaces the contents of out. The stencil of cell c with reach r is c-r through
    // c+r taken modulo n, in that order, so cell 0 with reach 1 of 5 gives {4, 0, 1}. When 2r+1
    // reaches n the window covers the ring and each cell appears once in increasing order, so cell
    // 2 with reach 2 of 3 gives {0, 1, 2}.
    stencil_cells(0, 0, 1, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0}));
    stencil_cells(1, 1, 2, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 1}));
    stencil_cells(0, 1, 5, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{4, 0, 1}));
    stencil_cells(2, 2, 3, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 1, 2}));
    stencil_cells(9, 2, 10, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{7, 8, 9, 0, 1}));
}

TEST(StencilCells, RunsOfConsecutiveCells) {
    std::vector<std::int32_t> cells{7, 8, 9, 0, 1};
    std::vector<std::array<std::int32_t, 2>> runs;
    // The wrapped stencil {7, 8, 9, 0, 1} becomes half-open ranges of consecutive cells sorted by
    // start: [0, 2) and [7, 10).
    stencil_runs(cells, runs);
    EXPECT_EQ(runs, (std::vector<std::array<std::int32_t, 2>>{{0, 2}, {7, 10}}));
}

TEST(CellIndex, ClampsInDouble) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cell is the fraction times n, clamped to 0..n-1 while still a double. So 0.999 gives
    // 9.99 and cell 9, and 1.0 gives 10, clamped to 9. Negative input, NaN and 1e300 times 512
    // also land in range.
    EXPECT_EQ(grid_axis_cell(0.0, 10), 0);
    EXPECT_EQ(grid_axis_cell(0.999, 10), 9);
    EXPECT_EQ(grid_axis_cell(1.0, 10), 9);
    EXPECT_EQ(grid_axis_cell(-0.5, 10), 0);
    EXPECT_EQ(grid_axis_cell(nan, 10), 0);
    EXPECT_EQ(grid_axis_cell(1e300, 512), 511);
}

TEST(CellGrid, ShapeFollowsTheCutoffAndTheCaps) {
    const cell9 cubic{10, 0, 0, 0, 10, 0, 0, 0, 10};
    const metric3 m = build_metric3(cubic.data(), {0, 1, 2});
    std::vector<double> x{0.05, 0.55, 0.95};
    const std::array<const double*, 3> c{x.data(), x.data(), x.data()};
    cell_grid grid;
    build_cell_grid3(grid, 3, c, m, 2.0);  // cutoff 0.2 of the cell: cells of 0.1
    // With reach 2 the axis count is about 2 divided by the cutoff fraction: a cutoff of 0.2 of
    // the cell gives 10 cells, and 4.5 gives 2 / 0.45 = 4.44, so 4 cells.
    EXPECT_EQ(grid.n, (std::array<std::int32_t, 3>{10, 10, 10}));
    EXPECT_EQ(grid.reach, (std::array<std::int32_t, 3>{2, 2, 2}));
    build_cell_grid3(grid, 3, c, m, 4.5);
    EXPECT_EQ(grid.n, (std::array<std::int32_t, 3>{4, 4, 4}));
    EXPECT_EQ(grid.reach, (std::array<std::int32_t, 3>{2, 2, 2}));
    build_cell_grid3(grid, 3, c, m, 1e-6);  // per-axis cap 512, then the total cap
    EXPECT_LE(std::int64_t{grid.n[0]} * grid.n[1] * grid.n[2], max_grid_cells);
    EXPECT_EQ(grid.n, (std::array<std::int32_t, 3>{64, 128, 128}));
    // The last entry of first equals the atom count, 3.
    EXPECT_EQ(grid.first.back(), 3);
    const metric2 m2 = build_metric2(cubic.data(), 0, 1);
    build_cell_grid2(grid, 3, c, m2, 1e-6);
    // In two dimensions the third axis is a single cell, and each in-plane axis gets 1024 cells.
    EXPECT_EQ(grid.n, (std::array<std::int32_t, 3>{1024, 1024, 1}));
    // Atoms sorted by cell, increasing within a cell.
    std::vector<double> y{0.95, 0.05, 0.06};
    // With 10 cells per axis, atoms 1 and 2 (0.05 and 0.06) share cell 0 and atom 0 (0.95) is in
    // cell 9, so the order is 1, 2, 0. The third pointer is null because the grid is
    // two-dimensional.
    build_cell_grid2(grid, 3, {y.data(), y.data(), nullptr}, m2, 2.0);
    EXPECT_EQ(grid.atom, (std::vector<std::int32_t>{1, 2, 0}));
    EXPECT_EQ(grid.coord[0], (std::vector<double>{0.05, 0.06, 0.95}));
}

// Pairs (i, j) closer than rc by brute force over every pair, with the same
// minimum-image distance.
pair_set brute_force_pairs(const std::vector<double>& A, const std::vector<double>& B, std::int32_t na,
                           std::int32_t nb, const subspace_geometry& g, double rc2, bool same) {
    pair_set out;
    const auto& s = g.subspace;
    for (std::int32_t i = 0; i < na; ++i)
        for (std::int32_t j = same ? i + 1 : 0; j < nb; ++j) {
            double d[3];
            for (int k = 0; k < s.dim; ++k) {
                const double a = A[3 * i + s.axis[k]], b = B[3 * j + s.axis[k]];
                // Each coordinate is wrapped into [0, 1) before the difference, so positions
                // outside the cell still give a difference in (-1, 1).
                d[k] = (b - std::floor(b)) - (a - std::floor(a));
            }
            double d2;
            if (s.dim == 3)
                d2 = mic_distance_sq3(d[0], d[1], d[2], g.m3, g.images, g.mode);
            else if (s.dim == 2)
                d2 = mic_distance_sq2(d[0], d[1], g.m2, {g.images[0], g.images[1]}, g.mode);
            else
                d2 = mic_distance_sq1(d[0], g.m1, g.images[0], g.mode);
            if (d2 < rc2) out.insert({i, j});
        }
    return out;
}

// The pairs listed for frame t, checking that rows come once each, in order.
template <class Element>
pair_set listed_pairs(neighbour_workspace& ws, const std::vector<Element>& A, const std::vector<Element>& B,
                      std::int64_t t, const neighbour_query& q) {
    pair_set out;
    std::int32_t next_row = 0;
    // Rows must arrive as 0, 1, 2, and so on. The insert result flags a pair already listed.
    const auto collect = [&](std::int32_t i, const std::int32_t* partners, std::int64_t n) {
        EXPECT_EQ(i, next_row++);
        for (std::int64_t p = 0; p < n; ++p) {
            const bool fresh = out.insert({i, partners[p]}).second;
            EXPECT_TRUE(fresh) << "pair listed twice";
        }
    };
    for_each_neighbour_row(ws, A.data(), B.data(), t, q, collect);
    // A callback must come for every row of A, even a row with no partners.
    EXPECT_EQ(next_row, ws.na);
    return out;
}

// One parameter set: the 3x3 cell, the integer that selects the periodic subspace, the cutoff in
// the cell's length units, and whether A and B are the same atoms.
struct list_case {
    cell9 cell;
    std::int32_t mode_int;
    double rc;
    bool same;
};

class NeighbourList : public ::testing::TestWithParam<list_case> {};

TEST_P(NeighbourList, ListsExactlyThePairsWithinTheCutoff) {
    const auto& c = GetParam();
    std::mt19937_64 rng(42);
    // Coordinates run from -1 to 2, so the search must wrap positions outside the unit cell.
    std::uniform_real_distribution<double> unit(-1.0, 2.0);  // also outside [0, 1)
    const std::int32_t na = 70, nb = c.same ? na : 55;
    std::vector<double> A(3 * na), B(3 * nb);
    for (auto& v : A) v = unit(rng);
    for (auto& v : B) v = unit(rng);
    if (c.same) B = A;
    subspace_geometry g = subspace_metric(c.cell.data(), select_periodic_subspace(c.mode_int));
    choose_minimum_image(g, c.rc);
    neighbour_workspace ws;
    init_neighbour_workspace(ws, na, nb, g.subspace.dim);
    const pair_set expected = brute_force_pairs(A, B, na, nb, g, c.rc * c.rc, c.same);
    EXPECT_FALSE(expected.empty());
    // The query carries the geometry, the same-set flag, the cutoff and its square; frame 0 is
    // read.
    EXPECT_EQ(listed_pairs(ws, A, B, 0, neighbour_query{&g, c.same, c.rc, c.rc * c.rc}), expected);
    if (c.same) {
        for (const auto& [i, j] : expected) EXPECT_LT(i, j);
    }
}

const cell9 cubic10{10, 0, 0, 0, 10, 0, 0, 0, 10};
const cell9 triclinic{10, 0, 0, 6, 9, 0, -4, 5, 8};
const cell9 skewed{1, 0, 0, 5, 1, 0, 0, 0, 1};
// Both in-plane vectors have length 10 and meet at 60 degrees; the third axis is three times
// longer.
const cell9 hexagonal{10, 0, 0, 5, 8.6602540378, 0, 0, 0, 30};

INSTANTIATE_TEST_SUITE_P(
    CellsAndSubspaces, NeighbourList,
    ::testing::Values(list_case{cubic10, 1, 2.0, true}, list_case{cubic10, 1, 2.0, false},
                      list_case{cubic10, 1, 4.5, true}, list_case{cubic10, 1, 5.0, false},
                      list_case{triclinic, 1, 3.0, true}, list_case{triclinic, 1, 4.4, false},
                      list_case{triclinic, 2, 4.5, true}, list_case{triclinic, 4, 2.0, false},
                      list_case{hexagonal, 2, 4.5, true}, list_case{skewed, 1, 0.4, true},
                      list_case{skewed, 1, 0.4, false}, list_case{triclinic, 5, 3.0, true},
                      list_case{triclinic, 7, 4.0, false}));

TEST(NeighbourList, EmptySides) {
    subspace_geometry g = subspace_metric(cubic10.data(), select_periodic_subspace(1));
    choose_minimum_image(g, 2.0);
    neighbour_workspace ws;
    std::vector<double> A{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    init_neighbour_workspace(ws, 0, 2, 3);
    EXPECT_TRUE(listed_pairs(ws, A, A, 0, neighbour_query{&g, false, 2.0, 4.0}).empty());  // no rows
    init_neighbour_workspace(ws, 2, 0, 3);
    EXPECT_TRUE(listed_pairs(ws, A, A, 0, neighbour_query{&g, false, 2.0, 4.0}).empty());  // two empty rows
}

TEST(NeighbourList, ReadsTheRequestedFrameOfFloat32Positions) {
    subspace_geometry g = subspace_metric(cubic10.data(), select_periodic_subspace(1));
    choose_minimum_image(g, 2.0);
    // Frame 0: far apart; frame 1: 1.0 apart.
    const std::vector<float> pos{0.1f, 0.1f, 0.1f, 0.6f, 0.6f, 0.6f, 0.1f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f};
    neighbour_workspace ws;
    init_neighbour_workspace(ws, 2, 2, 3);
    // Frame t begins t x 2 x 3 floats in. In frame 1 the fractional offset 0.1 along one axis
    // becomes 1.0 in the cubic cell of side 10, inside the cutoff 2.0.
    EXPECT_EQ(listed_pairs(ws, pos, pos, 1, neighbour_query{&g, true, 2.0, 4.0}), (pair_set{{0, 1}}));
    EXPECT_TRUE(listed_pairs(ws, pos, pos, 0, neighbour_query{&g, true, 2.0, 4.0}).empty());
}

TEST(CandidateDistances, RoundingMatchesNearbyint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> diff(-1.0, 1.0);
    // The ties 0.5, 1.5 and 2.5 must go to the even neighbour, as nearbyint does in the default
    // rounding mode. The infinities must pass through, and 0.49999999999999994, the largest double
    // below 0.5, must give 0.
    std::vector<double> values{0.5, -0.5, 1.5, -1.5, 2.5, 0.0, -0.0, 1.0, -1.0, 0.49999999999999994, inf, -inf};
    for (int n = 0; n < 10000; ++n) values.push_back(diff(rng));
    for (const double x : values) {
        EXPECT_EQ(round_below_two_to_52(x), std::nearbyint(x)) << x;
        EXPECT_EQ(round_to_nearest_integer(x), std::nearbyint(x)) << x;
    }
    EXPECT_TRUE(std::isnan(round_below_two_to_52(nan)));
    // Only round_to_nearest_integer is tried at or above 2^52. 4503599627370497 is 2^52 + 1, and
    // 9007199254740993 is 2^53 + 1, which is already 2^53 once stored as a double.
    for (const double x : {4503599627370497.0, -4503599627370497.0, 1e300, 9007199254740993.0})
        EXPECT_EQ(round_to_nearest_integer(x), std::nearbyint(x)) << x;
}

TEST(CandidateDistances, BatchesAreBitIdenticalToTheScalarDistance) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const std::int32_t mode_int : {1, 2, 6}) {
        subspace_geometry g = subspace_metric(triclinic.data(), select_periodic_subspace(mode_int));
        choose_minimum_image(g, 1.0);
        ASSERT_EQ(g.mode, mic_round);
        const std::int32_t n = candidate_batch;
        std::array<std::vector<double>, 3> x;
        for (auto& axis : x) {
            // The kernels are given start offset 3, so lane q reads index 3 + q and each axis
            // needs three extra leading values.
            axis.resize(n + 3);
            for (auto& v : axis) v = unit(rng);
        }
        const double a[3] = {unit(rng), unit(rng), unit(rng)};
        const std::array<const double*, 3> p{x[0].data(), x[1].data(), x[2].data()};
        std::vector<double> out(n);
        for (const bool avx : {false, true}) {
            if (avx && !cpu_has_avx()) continue;
            // The -1 prefill makes any lane the kernel leaves unwritten fail the comparison.
            std::fill(out.begin(), out.end(), -1.0);
            const auto run = [&](auto dim) {
                constexpr int D = decltype(dim)::value;
                if (avx)
                    candidate_detail::rounded_distances_sq_avx<D>(g, a, p, 3, n, out.data());
                else
                    candidate_detail::rounded_distances_sq_sse2<D>(g, a, p, 3, n, out.data());
                for (std::int32_t q = 0; q < n; ++q) {
                    double d[3];
                    for (int k = 0; k < D; ++k) d[k] = x[k][3 + q] - a[k];
                    const double expected = subspace_distance_sq<D, mic_round>(g, d);
                    // memcmp compares bit patterns, so even a last-bit difference in a lane fails.
                    EXPECT_EQ(std::memcmp(&out[q], &expected, sizeof(double)), 0) << "lane " << q;
                }
            };
            if (g.subspace.dim == 3) run(std::integral_constant<int, 3>{});
            else if (g.subspace.dim == 2) run(std::integral_constant<int, 2>{});
            else run(std::integral_constant<int, 1>{});
        }
    }
}

}  // namespace

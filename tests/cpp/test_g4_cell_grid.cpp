/*
 * Tests the cell grid behind the G4 pair search and the geometry it relies on. For each axis,
 * build_g4_cell_grid derives from reciprocal lengths and a cutoff a cell count, a stencil reach
 * and whether the stencil covers the whole axis. The total cell count is capped. The smaller
 * helpers are checked next: grid_axis_cell, g4_stencil_axis, wrap_fractional, cell_determinant,
 * shell_measures3 and build_g4_frame_geometry. The pair search collect_g4_pairs is then compared
 * pair for pair, with bins, against a brute-force double loop over the same workspace.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fourpoint/g4_cell_grid.hpp"
#include "fourpoint/g4_workspace.hpp"

namespace {

using halvane::build_g4_cell_grid;
using halvane::g4_cell_grid;

// One orthorhombic cell with its cutoff, and the expected per-axis cell count, stencil reach and
// whole-axis flag.
struct grid_case {
    const char* name;
    std::array<double, 3> edges;  // orthorhombic cell: recip_len = 1 / edge
    double r_max;
    std::array<std::int32_t, 3> cells, reach;
    std::array<bool, 3> full;
};

class G4CellGrid : public ::testing::TestWithParam<grid_case> {};

TEST_P(G4CellGrid, CellsReachAndFullAxes) {
    const auto& c = GetParam();
    const double recip[3] = {1.0 / c.edges[0], 1.0 / c.edges[1], 1.0 / c.edges[2]};
    const g4_cell_grid grid = build_g4_cell_grid(recip, c.r_max);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(grid.cells[i], c.cells[i]) << c.name << " axis " << i;
        EXPECT_EQ(grid.reach[i], c.reach[i]) << c.name << " axis " << i;
        EXPECT_EQ(grid.full[i], c.full[i]) << c.name << " axis " << i;
    }
    // The product is formed in int64 so that three int32 counts cannot overflow before the
    // comparison with the cap.
    EXPECT_LE(std::int64_t{grid.cells[0]} * grid.cells[1] * grid.cells[2], halvane::g4_max_grid_cells);
}

// Cells per axis are floor(edge / r_max): 10 / 2.5 = 4 and 30 / 2.5 = 12, while 2 / 2.5 falls
// below one and gives one cell with reach 0. In every row, full is set exactly where 2*reach + 1
// covers the cell count.
INSTANTIATE_TEST_SUITE_P(
    WorkedCases, G4CellGrid,
    ::testing::Values(
        grid_case{"cube 10, r 2.5", {10, 10, 10}, 2.5, {4, 4, 4}, {2, 2, 2}, {true, true, true}},
        grid_case{"cube 30, r 2.5", {30, 30, 30}, 2.5, {12, 12, 12}, {2, 2, 2}, {false, false, false}},
        // floor(1 / 0.001) = 1000 per axis; halved 0, 1, 2, 0, 1, 2, 0, 1, 2, 0 down to the cap.
        grid_case{"cube 1000, r 1: capped", {1000, 1000, 1000}, 1.0, {63, 125, 125}, {2, 2, 2}, {false, false, false}},
        grid_case{"edges 10, 20, 40, r 2", {10, 20, 40}, 2.0, {5, 10, 20}, {2, 2, 2}, {true, false, false}},
        grid_case{"cutoff spans an axis", {2, 30, 30}, 2.5, {1, 12, 12}, {0, 2, 2}, {true, false, false}},
        grid_case{"tiny cutoff: count beyond int", {1, 1, 1}, 1e-12, {1, 1, 1}, {0, 0, 0}, {true, true, true}},
        // 1e7 cells per axis: their product overflows 64 bits, and must still be capped.
        grid_case{"cube 1e7, r 1: product beyond 64 bits", {1e7, 1e7, 1e7}, 1.0, {77, 77, 153}, {2, 2, 2},
                  {false, false, false}},
        grid_case{"cube 1e9, r 1: product beyond 64 bits", {1e9, 1e9, 1e9}, 1.0, {60, 120, 120}, {2, 2, 2},
                  {false, false, false}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(G4CellGrid, NanReciprocalLengthGivesOneCell) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double recip[3] = {nan, 0.0, 0.1};
    // NaN gives one cell. For the third axis, 0.1 × 2.5 = 0.25, so it gets 4 cells.
    const g4_cell_grid grid = build_g4_cell_grid(recip, 2.5);
    EXPECT_EQ(grid.cells[0], 1);
    EXPECT_EQ(grid.cells[1], 1);  // 1 / 1e-16 is beyond the int range
    EXPECT_EQ(grid.cells[2], 4);
}

TEST(G4CellGrid, AxisCellClampsAndSendsNanToCellZero) {
    // Maps s in [0, 1) to floor(s * cells): 0.5 × 4 gives 2, and the largest value below one stays
    // in the last cell.
    EXPECT_EQ(halvane::grid_axis_cell(0.0, 4), 0);
    EXPECT_EQ(halvane::grid_axis_cell(0.5, 4), 2);
    EXPECT_EQ(halvane::grid_axis_cell(std::nextafter(1.0, 0.0), 4), 3);
    EXPECT_EQ(halvane::grid_axis_cell(std::numeric_limits<double>::quiet_NaN(), 4), 0);
}

// Each call is expected to replace the contents of its output vector. The test reuses visited and
// back on that basis.
TEST(G4CellGrid, StencilVisitsEachCellOnceAndIsSymmetric) {
    const double recip[3] = {1.0 / 30, 1.0 / 10, 1.0 / 30};
    const g4_cell_grid grid = build_g4_cell_grid(recip, 2.5);
    std::vector<std::int32_t> visited, back;
    for (int axis : {0, 1}) {
        const std::int32_t n = grid.cells[axis];
        for (std::int32_t own = 0; own < n; ++own) {
            halvane::g4_stencil_axis(grid, axis, own, visited);
            std::vector<int> seen(static_cast<std::size_t>(n), 0);
            for (std::int32_t c : visited) {
                ASSERT_GE(c, 0);
                ASSERT_LT(c, n);
                EXPECT_EQ(++seen[static_cast<std::size_t>(c)], 1);
                halvane::g4_stencil_axis(grid, axis, c, back);
                EXPECT_NE(std::find(back.begin(), back.end(), own), back.end());
            }
        }
    }
    // On the 12-cell axis, cell 0 wraps periodically to 10, 11, 0, 1, 2. The 4-cell axis is full,
    // so cell 3 reaches each cell once, in order.
    halvane::g4_stencil_axis(grid, 0, 0, visited);
    EXPECT_EQ(visited, (std::vector<std::int32_t>{10, 11, 0, 1, 2}));
    halvane::g4_stencil_axis(grid, 1, 3, visited);
    EXPECT_EQ(visited, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

TEST(WrapFractional, StaysBelowOne) {
    // -1e-20 + 1 rounds to 1.0, so the wrap must return the largest double below one instead.
    EXPECT_EQ(halvane::wrap_fractional(-1e-20), 0.9999999999999999);
    EXPECT_EQ(halvane::wrap_fractional(1.0), 0.0);
    EXPECT_EQ(halvane::wrap_fractional(-0.25), 0.75);
    EXPECT_EQ(halvane::wrap_fractional(2.5), 0.5);
    EXPECT_TRUE(std::isnan(halvane::wrap_fractional(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(halvane::wrap_fractional(std::numeric_limits<double>::infinity())));
}

TEST(CellDeterminant, SignedByHandedness) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Swapping the first two rows and scaling the third by 2 gives determinant -2.
    const double left[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
    EXPECT_EQ(halvane::cell_determinant(identity), 1.0);
    EXPECT_EQ(halvane::cell_determinant(left), -2.0);
}

TEST(ShellMeasures3, SphericalShellVolumes) {
    // Bin b spans radii [b, b+1) and holds 4π/3 (hi³ - lo³): that is 4π/3 for bin 0 and 7 × 4π/3
    // for bin 1.
    const std::vector<double> m = halvane::shell_measures3(2, 1.0);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], 4.1887902047863905);
    EXPECT_EQ(m[1], 29.321531433504735);
}

TEST(G4FrameGeometry, PairDensityAndImages) {
    const double cube[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
    const auto one = halvane::build_g4_frame_geometry(cube, 1, 2.5);
    EXPECT_EQ(one.pair_density, 0.0);
    const auto four = halvane::build_g4_frame_geometry(cube, 4, 2.5);
    // The expected value equals n(n-1)/(2V): 4 × 3 / (2 × 1000). A single atom gives 0.
    EXPECT_EQ(four.pair_density, 3.0 * 4.0 / 2000.0);
    EXPECT_EQ(four.mode, halvane::mic_round);
    EXPECT_EQ(four.images, (halvane::image_counts3{1, 1, 1}));
}

TEST(G4FrameGeometry, RefusesCutoffBeyondRhoWs) {
    const double cube[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
    try {
        // The cube of edge 10 reports rho_WS = 5, so r_max = 6 must throw std::invalid_argument.
        // Reaching FAIL means nothing was thrown.
        halvane::build_g4_frame_geometry(cube, 4, 6.0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "G4 requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6.");
    }
}

}  // namespace

namespace {

// Every unordered pair with its bin, from a plain double loop over k < p with
// mic_distance_sq3, as (k, p, bin) sorted.
std::vector<std::array<std::int32_t, 3>> brute_force_pairs(const halvane::g4_frame_workspace& ws, double r_max,
                                                           double dr, int nbins) {
    std::vector<std::array<std::int32_t, 3>> out;
    const auto& geo = ws.geometry;
    const auto n = static_cast<std::int32_t>(ws.sx.size());
    for (std::int32_t k = 0; k < n; ++k)
        for (std::int32_t p = k + 1; p < n; ++p) {
            const auto ku = static_cast<std::size_t>(k), pu = static_cast<std::size_t>(p);
            const double d2 = halvane::mic_distance_sq3(ws.sx[pu] - ws.sx[ku], ws.sy[pu] - ws.sy[ku],
                                                        ws.sz[pu] - ws.sz[ku], geo.metric, geo.images, geo.mode,
                                                        halvane::full_cell_scan_start);
            // The negated test also drops a NaN distance, not only a distance at or beyond the
            // cutoff.
            if (!(d2 < r_max * r_max)) continue;
            const double scaled = std::sqrt(d2) * (1.0 / dr);
            // Truncation picks the bin, and a scaled distance of nbins or more is dropped, as in
            // the search.
            if (scaled < nbins) out.push_back({k, p, static_cast<std::int32_t>(scaled)});
        }
    // Sorting makes the comparison independent of the order in which the search emits pairs.
    std::sort(out.begin(), out.end());
    return out;
}

// A cell given as three rows, its cutoff and the number of atoms placed in it.
struct pair_case {
    const char* name;
    std::array<double, 9> cell;
    double r_max;
    int atoms;
};

class G4PairSearch : public ::testing::TestWithParam<pair_case> {};

TEST_P(G4PairSearch, FindsExactlyThePairsOfAPlainDoubleLoop) {
    const auto& c = GetParam();
    std::vector<double> frame(static_cast<std::size_t>(3 * c.atoms));
    std::uint64_t state = 12345;
    for (auto& v : frame) {  // fractional coordinates in [-1, 2), so wrapping matters
        // A fixed seed and update rule make every run draw the same frame.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(state >> 11) / 9007199254740992.0 * 3.0 - 1.0;
    }
    // Two coincident atoms must give one pair at distance zero, counted in bin 0.
    frame[3] = frame[0];  // two atoms at the same position
    frame[4] = frame[1];
    frame[5] = frame[2];
    const double dr = c.r_max / 7.0;
    const int nbins = 6;  // pairs in the last seventh of the cutoff are dropped by the bin test
    const auto geometry = halvane::build_g4_frame_geometry(c.cell.data(), c.atoms, c.r_max);
    halvane::g4_frame_workspace ws;
    halvane::build_g4_workspace(frame.data(), c.atoms, geometry, c.r_max, ws);
    halvane::g4_pair_list pairs;
    halvane::g4_cell_order order;
    halvane::collect_g4_pairs(ws, c.r_max * c.r_max, 1.0 / dr, nbins, pairs, order);
    std::vector<std::array<std::int32_t, 3>> found;
    std::vector<std::int64_t> per_bin(nbins, 0);
    for (std::size_t i = 0; i < pairs.bin.size(); ++i) {
        // The search may emit a pair in either order, so each pair is put in (smaller, larger)
        // form before comparing.
        const std::int32_t k = std::min(pairs.first[i], pairs.second[i]);
        const std::int32_t p = std::max(pairs.first[i], pairs.second[i]);
        found.push_back({k, p, pairs.bin[i]});
        ++per_bin[static_cast<std::size_t>(pairs.bin[i])];
    }
    std::sort(found.begin(), found.end());
    const auto expected = brute_force_pairs(ws, c.r_max, dr, nbins);
    // Guards against a comparison that passes only because both sides are empty.
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(found, expected);
    // The search's own per-bin totals must match a recount of the pairs it returned.
    EXPECT_EQ(per_bin, pairs.per_bin);
}

// Cube 10 has 4 cells per axis, so the stencil spans the whole grid, while cube 30 has 12 cells
// and a partial stencil. The sheared cell compares a minimum over periodic images. The
// orthorhombic cell mixes full and partial axes.
INSTANTIATE_TEST_SUITE_P(
    Cells, G4PairSearch,
    ::testing::Values(pair_case{"cube, whole-grid stencil", {10, 0, 0, 0, 10, 0, 0, 0, 10}, 2.5, 150},
                      pair_case{"cube, partial stencil", {30, 0, 0, 0, 30, 0, 0, 0, 30}, 2.5, 900},
                      pair_case{"sheared, minimum over images", {10, 0, 0, 4, 9, 0, 2, 3, 9}, 4.6, 200},
                      pair_case{"orthorhombic, mixed axes", {10, 0, 0, 0, 20, 0, 0, 0, 40}, 2.0, 400}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace

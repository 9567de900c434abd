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
    EXPECT_LE(std::int64_t{grid.cells[0]} * grid.cells[1] * grid.cells[2], halvane::g4_max_grid_cells);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, G4CellGrid,
    ::testing::Values(
        grid_case{"cube 10, r 2.5", {10, 10, 10}, 2.5, {4, 4, 4}, {2, 2, 2}, {true, true, true}},
        grid_case{"cube 30, r 2.5", {30, 30, 30}, 2.5, {12, 12, 12}, {2, 2, 2}, {false, false, false}},
        // floor(1 / 0.001) = 1000 per axis; halved 0, 1, 2, 0, 1, 2, 0, 1, 2, 0 down to the cap.
        grid_case{"cube 1000, r 1: capped", {1000, 1000, 1000}, 1.0, {63, 125, 125}, {2, 2, 2}, {false, false, false}},
        grid_case{"edges 10, 20, 40, r 2", {10, 20, 40}, 2.0, {5, 10, 20}, {2, 2, 2}, {true, false, false}},
        grid_case{"cutoff spans an axis", {2, 30, 30}, 2.5, {1, 12, 12}, {0, 2, 2}, {true, false, false}},
        grid_case{"tiny cutoff: count beyond int", {1, 1, 1}, 1e-12, {1, 1, 1}, {0, 0, 0}, {true, true, true}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(G4CellGrid, NanReciprocalLengthGivesOneCell) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double recip[3] = {nan, 0.0, 0.1};
    const g4_cell_grid grid = build_g4_cell_grid(recip, 2.5);
    EXPECT_EQ(grid.cells[0], 1);
    EXPECT_EQ(grid.cells[1], 1);  // 1 / 1e-16 is beyond the int range
    EXPECT_EQ(grid.cells[2], 4);
}

TEST(G4CellGrid, AxisCellClampsAndSendsNanToCellZero) {
    EXPECT_EQ(halvane::g4_axis_cell(0.0, 4), 0);
    EXPECT_EQ(halvane::g4_axis_cell(0.5, 4), 2);
    EXPECT_EQ(halvane::g4_axis_cell(std::nextafter(1.0, 0.0), 4), 3);
    EXPECT_EQ(halvane::g4_axis_cell(std::numeric_limits<double>::quiet_NaN(), 4), 0);
}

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
    halvane::g4_stencil_axis(grid, 0, 0, visited);
    EXPECT_EQ(visited, (std::vector<std::int32_t>{10, 11, 0, 1, 2}));
    halvane::g4_stencil_axis(grid, 1, 3, visited);
    EXPECT_EQ(visited, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

TEST(WrapFractional, StaysBelowOne) {
    EXPECT_EQ(halvane::wrap_fractional(-1e-20), 0.9999999999999999);
    EXPECT_EQ(halvane::wrap_fractional(1.0), 0.0);
    EXPECT_EQ(halvane::wrap_fractional(-0.25), 0.75);
    EXPECT_EQ(halvane::wrap_fractional(2.5), 0.5);
    EXPECT_TRUE(std::isnan(halvane::wrap_fractional(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(halvane::wrap_fractional(std::numeric_limits<double>::infinity())));
}

TEST(CellDeterminant, SignedByHandedness) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double left[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
    EXPECT_EQ(halvane::cell_determinant(identity), 1.0);
    EXPECT_EQ(halvane::cell_determinant(left), -2.0);
}

TEST(ShellMeasures3, SphericalShellVolumes) {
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
    EXPECT_EQ(four.pair_density, 3.0 * 4.0 / 2000.0);
    EXPECT_EQ(four.mode, halvane::mic_round);
    EXPECT_EQ(four.images, (halvane::image_counts3{1, 1, 1}));
}

TEST(G4FrameGeometry, RefusesCutoffBeyondRhoWs) {
    const double cube[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
    try {
        halvane::build_g4_frame_geometry(cube, 4, 6.0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "G4 requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6.");
    }
}

}  // namespace

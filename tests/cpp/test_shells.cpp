/*
 * Checks the shell helpers: counting members per shell with a range check, choosing which
 * integer-triple rows of a frame fall into which |q| bins, and the fractional displacement of
 * selected atoms between two frames. The selection cases cover the origin, bin edges, a negative
 * lower bound, a singular cell, and bin quotients that cannot become an int.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/arrays/fractional_displacements.hpp"
#include "common/arrays/shells.hpp"

namespace {

using halvane::cell_matrix;

const cell_matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double two_pi = 6.283185307179586;

TEST(CountShellMembers, CountsPerShell) {
    const std::int32_t ids[] = {0, 2, 2};
    EXPECT_EQ(halvane::count_shell_members(ids, 3, 3), (std::vector<std::int64_t>{1, 0, 2}));
}

TEST(CountShellMembers, OutOfRangeIdThrows) {
    for (std::int32_t bad : {3, -1}) {
        const std::int32_t ids[] = {0, bad, 1};
        try {
            halvane::count_shell_members(ids, 3, 3);
            FAIL() << "expected an exception";
        } catch (const std::invalid_argument& e) {
            // An id equal to the shell count and a negative id both raise this message.
            EXPECT_STREQ(e.what(), "shell_id contains out-of-range values");
        }
    }
}

TEST(SelectFrameShells, OriginIsExcludedAndBinsCountFromZero) {
    const std::int32_t n[] = {0, 0, 0, 1, 0, 0};
    halvane::frame_shells fs;
    // The row (1, 0, 0) with the identity cell has |q| = 2 pi, about 6.28, so with width 1 its bin
    // is 6, the last of seven. The origin row is left out. fs.inverse is the cell's inverse, here
    // again the identity.
    ASSERT_TRUE(halvane::select_frame_shells(n, 2, identity, 0.0, two_pi, 1.0, 7, fs));
    EXPECT_EQ(fs.rows, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(fs.bins, (std::vector<std::int32_t>{6}));
    EXPECT_EQ(fs.counts, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(fs.inverse, identity);

    // With six bins the same row falls outside and is dropped.
    ASSERT_TRUE(halvane::select_frame_shells(n, 2, identity, 0.0, two_pi, 1.0, 6, fs));
    // Bin 6 is past the last of six bins, so the row is dropped and every count stays 0.
    EXPECT_TRUE(fs.rows.empty());
    EXPECT_EQ(fs.counts, std::vector<std::int64_t>(6, 0));
}

TEST(SelectFrameShells, NegativeQMinActsThroughItsSquare) {
    // q_min = -1 keeps only |q|^2 > (1 - 1e-12)^2, not every row. With the
    // cell 4*pi*I, |q| = |n| / 2.
    const double s = 2.0 * two_pi;
    const cell_matrix cell{s, 0, 0, 0, s, 0, 0, 0, s};
    const std::int32_t n[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    halvane::frame_shells fs;
    ASSERT_TRUE(halvane::select_frame_shells(n, 4, cell, -1.0, 5.0, 1.0, 5, fs));
    // The rows have |q| of 0, 0.5, 1 and 1.5, and only 1 and 1.5 pass the lower bound.
    EXPECT_EQ(fs.rows, (std::vector<std::int32_t>{2, 3}));
}

TEST(SelectFrameShells, SingularCellSelectsNothing) {
    const cell_matrix flat{1, 0, 0, 0, 1, 0, 0, 0, 0};
    const std::int32_t n[] = {1, 0, 0};
    halvane::frame_shells fs;
    fs.rows = {5};
    fs.bins = {1};
    // A singular cell returns false and still resets the output. Earlier rows and bins are
    // cleared, and counts become nbins zeros.
    EXPECT_FALSE(halvane::select_frame_shells(n, 1, flat, 0.0, 10.0, 1.0, 4, fs));
    EXPECT_TRUE(fs.rows.empty());
    EXPECT_TRUE(fs.bins.empty());
    EXPECT_EQ(fs.counts, std::vector<std::int64_t>(4, 0));
}

TEST(SelectFrameShells, HugeOrNaNBinProductsAreDroppedNotConverted) {
    // A tiny width makes |q| / width far beyond the int range; a NaN width
    // makes it NaN. Both rows must be dropped (the conversion would be UB).
    const std::int32_t n[] = {1, 0, 0};
    halvane::frame_shells fs;
    ASSERT_TRUE(halvane::select_frame_shells(n, 1, identity, 0.0, 10.0, 1e-300, 4, fs));
    EXPECT_TRUE(fs.rows.empty());
    ASSERT_TRUE(halvane::select_frame_shells(n, 1, identity, 0.0, 10.0, std::nan(""), 4, fs));
    EXPECT_TRUE(fs.rows.empty());
    // A negative width makes the quotient negative, and that row is dropped too.
    ASSERT_TRUE(halvane::select_frame_shells(n, 1, identity, 0.0, 10.0, -1.0, 4, fs));
    EXPECT_TRUE(fs.rows.empty());
}

TEST(FractionalDisplacements, IndexAndRangeFormsAgree) {
    // Two frames of 5 atoms; the inverse is a generic matrix.
    std::vector<float> f0(15), f1(15);
    for (int i = 0; i < 15; ++i) {
        f0[i] = 1000.0f + 0.37f * static_cast<float>(i);
        f1[i] = 1000.0f + 0.41f * static_cast<float>(i * i % 7);
    }
    // inv is applied as a row vector times the matrix: component c is dx inv[c] + dy inv[3 + c] +
    // dz inv[6 + c], summed left to right. The exact equality checks pin that order.
    const cell_matrix inv{0.25, 0.01, -0.02, 0.03, 0.2, 0.05, -0.04, 0.06, 0.125};
    halvane::atom_selection contiguous;
    // A range starting at atom 1 with 4 atoms must give the same results as the index list 1, 2,
    // 3, 4.
    contiguous.start = 1;
    contiguous.count = 4;
    halvane::atom_selection listed;
    listed.use_indices = true;
    listed.indices = {1, 2, 3, 4};
    listed.count = 4;
    double a[3][4], b[3][4];
    halvane::fractional_displacements(f1.data(), f0.data(), contiguous, 4, inv, a[0], a[1], a[2]);
    halvane::fractional_displacements(f1.data(), f0.data(), listed, 4, inv, b[0], b[1], b[2]);
    for (int k = 0; k < 4; ++k) {
        const int atom = k + 1;
        // Widened before the difference: the full difference of the stored floats.
        const double dx = static_cast<double>(f1[3 * atom]) - static_cast<double>(f0[3 * atom]);
        const double dy = static_cast<double>(f1[3 * atom + 1]) - static_cast<double>(f0[3 * atom + 1]);
        const double dz = static_cast<double>(f1[3 * atom + 2]) - static_cast<double>(f0[3 * atom + 2]);
        EXPECT_EQ(a[0][k], (dx * inv[0] + dy * inv[3]) + dz * inv[6]);
        EXPECT_EQ(a[1][k], (dx * inv[1] + dy * inv[4]) + dz * inv[7]);
        EXPECT_EQ(a[2][k], (dx * inv[2] + dy * inv[5]) + dz * inv[8]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c][k], b[c][k]);
    }
}

}  // namespace

/*
 * Tests the 3x3 cell inverse, including its singularity threshold and NaN behaviour, the 2π-scaled
 * wave-vector table, and the inclusive int limit of size_to_int. Floating results are compared
 * exactly wherever the arithmetic is exact.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/size_checks.hpp"
#include "common/arrays/wave_vectors.hpp"

namespace {

using halvane::cell_matrix;

TEST(Invert3x3, IdentityInvertsToIdentity) {
    const cell_matrix I{1, 0, 0, 0, 1, 0, 0, 0, 1};
    cell_matrix out{};
    ASSERT_TRUE(halvane::invert3x3(I, out));
    EXPECT_EQ(out, I);
}

TEST(Invert3x3, TriclinicProductIsIdentity) {
    // The matrices are row-major, element (i, k) at index i*3+k. The product H times inv must
    // match the identity to 1e-14.
    const cell_matrix H{4.0, 0.0, 0.0, 1.5, 3.5, 0.0, -0.7, 0.9, 5.2};
    cell_matrix inv{};
    ASSERT_TRUE(halvane::invert3x3(H, inv));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += H[i * 3 + k] * inv[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
        }
}

TEST(Invert3x3, SingularBelowThresholdLeavesOutputUntouched) {
    // Diagonal 1e-19, 1, 1: det = 1e-19 < 1e-18.
    const cell_matrix H{1e-19, 0, 0, 0, 1, 0, 0, 0, 1};
    cell_matrix out{7, 7, 7, 7, 7, 7, 7, 7, 7};
    const cell_matrix before = out;
    // On failure, out keeps its previous contents, so a caller must test the return value rather
    // than read out.
    EXPECT_FALSE(halvane::invert3x3(H, out));
    EXPECT_EQ(out, before);
}

// The threshold comparison is not strict: a determinant equal to 1e-18 still inverts.
TEST(Invert3x3, DeterminantExactlyAtThresholdIsRegular) {
    const cell_matrix H{1e-18, 0, 0, 0, 1, 0, 0, 0, 1};
    cell_matrix out{};
    EXPECT_TRUE(halvane::invert3x3(H, out));
    EXPECT_EQ(out[0], 1.0 / 1e-18);
}

// A NaN determinant fails the below-threshold comparison, so true is returned and the NaN
// propagates into the inverse instead of being flagged.
TEST(Invert3x3, NaNCellIsNotSingularAndGivesNaN) {
    const cell_matrix H{NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    cell_matrix out{};
    EXPECT_TRUE(halvane::invert3x3(H, out));
    EXPECT_TRUE(std::isnan(out[0]));
}

// The integers are read in rows of three, one vector per row: (1, 0, -2) and (3, 5, 7). Each
// component is scaled by 2π, so qz[1] is 7·2π.
TEST(WaveVectorTable, TwoPiTimesIntegers) {
    const std::int32_t n[] = {1, 0, -2, 3, 5, 7};
    const auto table = halvane::build_wave_vector_table(n, 2);
    ASSERT_EQ(table.qx.size(), 2u);
    EXPECT_EQ(table.qx[0], 6.283185307179586);
    EXPECT_EQ(table.qy[0], 0.0);
    EXPECT_EQ(table.qz[0], -12.566370614359172);
    EXPECT_EQ(table.qz[1], 7.0 * 6.283185307179586);
}

// 2^31 − 1 converts, and one more throws invalid_argument with this exact message.
TEST(SizeToInt, LimitIsInclusive) {
    EXPECT_EQ(halvane::size_to_int(2147483647ULL), 2147483647);
    EXPECT_EQ(halvane::size_to_int(0), 0);
    try {
        halvane::size_to_int(2147483648ULL);
        FAIL() << "expected an exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "size exceeds int range");
    }
}

}  // namespace

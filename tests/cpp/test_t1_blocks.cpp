/*
 * Checks how partition_t1_blocks cuts the frames [0, T) into contiguous blocks, how walk_t1_block
 * reports the range of lag indices that fit each frame t1 of a block, and how visit_lag_groups
 * splits a lag range into fixed-size groups plus a remainder. The worked table pins exact bounds,
 * in which blocks shrink toward the end (1000 frames over 8 blocks run from 353 frames down to
 * 65). The sweep checks only coverage and block count.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/t1_blocks.hpp"

namespace {

using halvane::partition_t1_blocks;
using blocks_t = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Turns blocks into (begin, end) pairs so EXPECT_EQ can compare and print whole partitions.
blocks_t as_pairs(const std::vector<halvane::t1_block>& blocks) {
    blocks_t out;
    for (const auto& b : blocks) out.emplace_back(b.begin, b.end);
    return out;
}

struct partition_case {
    std::int64_t T, n;
    blocks_t expected;
};

class PartitionT1Blocks : public ::testing::TestWithParam<partition_case> {};

TEST_P(PartitionT1Blocks, MatchesWorkedTable) {
    const auto& c = GetParam();
    EXPECT_EQ(as_pairs(partition_t1_blocks(c.T, c.n)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedTable, PartitionT1Blocks,
    ::testing::Values(
        partition_case{10, 3, {{0, 6}, {6, 8}, {8, 10}}},
        partition_case{100, 4, {{0, 50}, {50, 70}, {70, 86}, {86, 100}}},
        partition_case{1000, 8,
                       {{0, 353}, {353, 500}, {500, 612}, {612, 707}, {707, 790}, {790, 866}, {866, 935}, {935, 1000}}},
        partition_case{12, 6, {{0, 5}, {5, 7}, {7, 8}, {8, 9}, {9, 11}, {11, 12}}},
        partition_case{3, 3, {{0, 1}, {1, 2}, {2, 3}}},
        partition_case{7, 1, {{0, 7}}},
        // More workers than frames: one block per frame.
        partition_case{4, 100, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        // Fewer than two frames or workers: the single block [0, T).
        partition_case{1, 5, {{0, 1}}},
        partition_case{9, 0, {{0, 9}}},
        partition_case{9, -3, {{0, 9}}}));

// Sweeps T from 2 to 200 with n kept at most T, so every block can hold at least one frame; blocks
// must start at 0, follow on without gaps, be non-empty and end at T.
TEST(PartitionT1Blocks, CoversEveryFrameWithExactlyNBlocks) {
    for (std::int64_t T = 2; T <= 200; T += 7) {
        for (std::int64_t n = 2; n <= T; n += 3) {
            const auto blocks = partition_t1_blocks(T, n);
            ASSERT_EQ(static_cast<std::int64_t>(blocks.size()), n) << "T=" << T << " n=" << n;
            std::int64_t next = 0;
            for (const auto& b : blocks) {
                ASSERT_EQ(b.begin, next);
                ASSERT_LT(b.begin, b.end);
                next = b.end;
            }
            ASSERT_EQ(next, T);
        }
    }
}

// With T = 10 and n = 3 the blocks are [0,6), [6,8) and [8,10), so t1 covers 0 to 9 once. Lag
// index 0 (lag 0) is never reported, and k_end is the first lag above t1: lag 2 fits t1 = 2..9 (8
// times), lag 3 fits 3..9 (7) and lag 7 fits 7..9 (3).
TEST(WalkT1Block, VisitsEachNonZeroLagOncePerFittingT1) {
    const std::vector<std::int32_t> lags{0, 2, 3, 7};
    std::vector<std::int64_t> pairs_per_lag(lags.size(), 0);
    for (const auto& block : partition_t1_blocks(10, 3)) {
        halvane::walk_t1_block(block, lags.data(), static_cast<std::int64_t>(lags.size()),
                               [&](std::int64_t t1, std::int64_t k_begin, std::int64_t k_end) {
                                   EXPECT_EQ(k_begin, 1);
                                   for (std::int64_t k = k_begin; k < k_end; ++k) {
                                       EXPECT_LE(lags[k], t1);
                                       ++pairs_per_lag[k];
                                   }
                                   if (k_end < static_cast<std::int64_t>(lags.size())) {
                                       EXPECT_GT(lags[k_end], t1);
                                   }
                               });
    }
    EXPECT_EQ(pairs_per_lag, (std::vector<std::int64_t>{0, 8, 7, 3}));
}

TEST(VisitLagGroups, SplitsIntoFullGroupsThenTheRest) {
    std::vector<std::pair<int, std::int64_t>> seen;
    // Range [1, 12) holds 11 lags: two groups of 4 starting at 1 and 5, then a group of 3 at 9;
    // group.value carries the group size.
    halvane::visit_lag_groups<4>(1, 12, [&](auto group, std::int64_t k) { seen.emplace_back(group.value, k); });
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::int64_t>>{{4, 1}, {4, 5}, {3, 9}}));
}

}  // namespace

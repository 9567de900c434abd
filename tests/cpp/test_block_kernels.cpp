/*
 * Checks the thread-count and work-splitting helpers used by the displacement kernels, plus the
 * block index map and lag validation. Results are compared exactly, either against tables or
 * against the hardware thread count where the answer depends on the machine. The invalid_argument
 * messages are compared as full strings.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/worker_threads.hpp"
#include "displacement/block_edges.hpp"
#include "displacement/lag_range_threads.hpp"

namespace {

using halvane::auto_thread_count;
using halvane::block_edges;
using halvane::hardware_thread_count;
using halvane::index_range;

struct thread_count_case {
    std::int64_t n_threads, n_items, expected;  // expected < 0: min(hardware threads, n_items)
};

class AutoThreadCount : public ::testing::TestWithParam<thread_count_case> {};

TEST_P(AutoThreadCount, TakesPositiveRequestsElseHardwareConcurrency) {
    const auto& c = GetParam();
    const std::int64_t expected = c.expected >= 0 ? c.expected : std::min(hardware_thread_count(), c.n_items);
    EXPECT_EQ(auto_thread_count(c.n_threads, c.n_items), expected);
}

// Positive requests are capped by n_items (100 over 3 gives 3). Zero items still give one thread.
// Zero, negative and the int64 minimum fall back to the hardware count capped by n_items.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoThreadCount,
    ::testing::Values(thread_count_case{100, 3, 3}, thread_count_case{2, 3, 2}, thread_count_case{5, 1, 1},
                      thread_count_case{7, 0, 1}, thread_count_case{0, 1000, -1}, thread_count_case{-4, 1000, -1},
                      thread_count_case{std::numeric_limits<std::int64_t>::min(), 1, 1}));

// With at least four hardware threads, 10 lags split into lengths 3, 3, 2, 2, longer pieces first.
// A request far above the hardware count is capped at it, provided hw does not exceed 100000 lags.
// A single lag gives one piece.
TEST(LagRangePieces, SplitsLagsBalancedAndNeverBeyondTheHardwareThreads) {
    const auto hw = hardware_thread_count();
    if (hw >= 4) {
        EXPECT_EQ(halvane::lag_range_pieces(4, 10), (std::vector<index_range>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    }
    EXPECT_EQ(halvane::lag_range_pieces(1000000, 100000).size(), static_cast<std::size_t>(hw));
    EXPECT_EQ(halvane::lag_range_pieces(1000000, 1).size(), 1u);
}

// The block count is set to the number of edge values, and the values are stored in owned.
block_edges owned_edges(std::vector<std::int64_t> values) {
    block_edges edges;
    edges.count = static_cast<std::int64_t>(values.size());
    edges.owned = std::move(values);
    return edges;
}

// Returns what() of an invalid_argument, or "no error" when fn returns normally. Other exception
// types propagate out of the test.
std::string invalid_argument_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(BlockIndexMap, MapsOriginsToBlocksAndMarksTheRest) {
    // With edges {2, 5, 6} over 8 origins, origins 2 to 4 fall in block 0 and origin 5 in block 1.
    // Origins before the first edge and from the last edge on are -1.
    EXPECT_EQ(halvane::block_index_map(owned_edges({2, 5, 6}), 8), (std::vector<std::int64_t>{-1, -1, 0, 0, 0, 1, -1, -1}));
    EXPECT_EQ(halvane::block_index_map(owned_edges({0, 3, 6}), 6), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
}

TEST(BlockIndexMap, RefusesTheFirstEmptyBlock) {
    // Each list repeats an edge value, giving a zero-length block: the second block of {0, 3, 3,
    // 6} and the first of {2, 2, 6}.
    for (const auto& values : {std::vector<std::int64_t>{0, 3, 3, 6}, std::vector<std::int64_t>{2, 2, 6}})
        EXPECT_EQ(invalid_argument_text([&] { halvane::block_index_map(owned_edges(values), 6); }),
                  "empty block in edges");
}

TEST(CheckedMaxLag, NegativeBeforeTooLargeAndValuesReadUnaligned) {
    // int32 values one byte into a buffer.
    const std::int32_t lags[] = {2, 9, -1, 7};
    // The extra leading byte puts the int32 values off their natural alignment, so the view has to
    // read them without assuming aligned loads.
    unsigned char bytes[sizeof(lags) + 1];
    std::memcpy(bytes + 1, lags, sizeof(lags));
    const halvane::unaligned_array<std::int32_t> view{bytes + 1};
    // With four values, the -1 is reported even though 9 also exceeds T = 5. With two values, only
    // 2 and 9 are read, so 9 fails against T = 9 and passes against T = 10, returning 9.
    EXPECT_EQ(invalid_argument_text([&] { halvane::checked_max_lag(view, 4, 5); }), "lags must be non-negative");
    EXPECT_EQ(invalid_argument_text([&] { halvane::checked_max_lag(view, 2, 9); }), "max(lags) must be < T");
    EXPECT_EQ(halvane::checked_max_lag(view, 2, 10), 9);
}

}  // namespace

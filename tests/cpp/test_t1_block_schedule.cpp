/*
 * Checks the t1 block schedule, whose totals must not depend on thread count or window size. The
 * reference walks each block in increasing t1 into its own partial per lag and component, then
 * adds the partials in block order from 0.0. run_t1_block_schedule must match it bit for bit
 * across several block counts, OS thread counts and window sizes. The pair offsets, the window
 * edges and the passing of a worker's exception to the caller are checked too.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/t1_block_schedule.hpp"

namespace {

using halvane::t1_schedule_input;

// Number of components summed per lag.
constexpr std::int64_t C = 3;

// Local sums that differ per pair and component and do not add associatively,
// so any change in which values meet in which order shows in the last bits.
double local_sum(std::int64_t t1, std::int32_t lag, std::int64_t c) {
    // A sine is scaled by a power of ten from 1e-4 to 1e4, chosen by (7 t1 + 3 lag + c) mod 9.
    // Values of very different size meet, so the rounding depends on order.
    return std::sin(0.37 * static_cast<double>(t1) + 1.3 * lag + 0.11 * static_cast<double>(c)) *
           std::pow(10.0, static_cast<double>((t1 * 7 + lag * 3 + c) % 9) - 4.0);
}

// The documented result: one partial per block, walked in increasing t1,
// then the partials added in block order starting from 0.0.
std::vector<double> direct_walk(const t1_schedule_input& in, const std::vector<halvane::t1_block>& blocks) {
    std::vector<double> partials(blocks.size() * in.J * C, 0.0);
    for (std::size_t t = 0; t < blocks.size(); ++t) {
        // For each t1 of the block, the walk reports the half-open range [kb, ke) of lag indices
        // to add.
        halvane::walk_t1_block(blocks[t], in.lags, in.J, [&](std::int64_t t1, std::int64_t kb, std::int64_t ke) {
            for (std::int64_t k = kb; k < ke; ++k)
                for (std::int64_t c = 0; c < C; ++c)
                    partials[(t * in.J + k) * C + c] += local_sum(t1, in.lags[k], c);
        });
    }
    std::vector<double> totals(in.J * C, 0.0);
    for (std::size_t t = 0; t < blocks.size(); ++t)
        for (std::int64_t s = 0; s < in.J * C; ++s) totals[s] += partials[t * in.J * C + s];
    return totals;
}

std::vector<double> scheduled(const t1_schedule_input& in, const std::vector<halvane::t1_block>& blocks,
                              std::int64_t os_threads, std::int64_t window_doubles) {
    std::vector<double> totals(in.J * C, 0.0);
    halvane::run_t1_block_schedule<3>(
        in, blocks, totals,
        [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
            // The kernel fills group.value consecutive lags starting at index k, with C values per
            // lag.
            for (int q = 0; q < group.value; ++q)
                for (std::int64_t c = 0; c < C; ++c) out[q * C + c] = local_sum(t1, in.lags[k + q], c);
        },
        os_threads, window_doubles);
    return totals;
}

struct schedule_case {
    std::int64_t T;
    std::vector<std::int32_t> lags;
};

class T1BlockSchedule : public ::testing::TestWithParam<schedule_case> {};

TEST_P(T1BlockSchedule, TotalsBitIdenticalToBlockOrderedPartials) {
    const auto& p = GetParam();
    const t1_schedule_input in{p.T, p.lags.data(), static_cast<std::int64_t>(p.lags.size()), C};
    for (std::int64_t blocks_asked : {1, 2, 3, 5, 8, 40}) {
        // More blocks than time origins is not tried.
        if (blocks_asked > p.T) continue;
        const auto blocks = halvane::partition_t1_blocks(p.T, blocks_asked);
        const auto expected = direct_walk(in, blocks);
        // Fewer OS threads than blocks, as many, and more (capped at the blocks).
        for (std::int64_t os_threads : {std::int64_t{1}, std::int64_t{3}, blocks_asked, std::int64_t{64}}) {
            // From one window per pair up to a single window for everything.
            for (std::int64_t window_doubles : {std::int64_t{1}, 2 * C, 7 * C, std::int64_t{1} << 20}) {
                const auto got = scheduled(in, blocks, os_threads, window_doubles);
                ASSERT_EQ(got.size(), expected.size());
                // Bit patterns are compared, so any change in summation order shows up.
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(expected[i])) << "blocks=" << blocks_asked << " os_threads=" << os_threads
                                                   << " window=" << window_doubles << " slot=" << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LagLists, T1BlockSchedule,
                         ::testing::Values(schedule_case{40, {0, 1, 2, 3, 5, 8, 13, 21, 34}},
                                           schedule_case{40, {1, 39}},
                                           schedule_case{25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                              17, 18, 19, 20, 21, 22, 23, 24}},
                                           schedule_case{6, {0}},
                                           schedule_case{3, {0, 2}},
                                           schedule_case{2, {0, 1}}));

TEST(T1PairOffsets, CountsNonZeroLagsThatFit) {
    const std::vector<std::int32_t> lags{0, 2, 3};
    const t1_schedule_input in{6, lags.data(), 3, C};
    // Entry t + 1 minus entry t counts the nonzero lags no greater than t: none at t = 0 and 1,
    // lag 2 at t = 2, and lags 2 and 3 from t = 3 on, 7 in all.
    EXPECT_EQ(halvane::t1_pair_offsets(in), (std::vector<std::int64_t>{0, 0, 0, 1, 3, 5, 7}));
    // The edges are t1 boundaries from 0 to T = 6. By the offsets, the three windows [0, 4), [4,
    // 5) and [5, 6) hold 3, 2 and 2 pairs.
    EXPECT_EQ(halvane::t1_window_edges(halvane::t1_pair_offsets(in), 3), (std::vector<std::int64_t>{0, 4, 5, 6}));
}

TEST(T1BlockSchedule, WorkerErrorReachesCallerWithoutDeadlock) {
    const std::vector<std::int32_t> lags{0, 1, 2, 3};
    const t1_schedule_input in{30, lags.data(), 4, C};
    const auto blocks = halvane::partition_t1_blocks(30, 4);
    std::vector<double> totals(4 * C, 0.0);
    // The exception thrown at t1 = 17 must reach the caller; a deadlock would hang the test
    // instead of failing it.
    EXPECT_THROW(halvane::run_t1_block_schedule<2>(
                     in, blocks, totals,
                     [&](auto, std::int64_t t1, std::int64_t, double*) {
                         if (t1 == 17) throw std::runtime_error("boom");
                     },
                     4, 8 * C),
                 std::runtime_error);
}

}  // namespace

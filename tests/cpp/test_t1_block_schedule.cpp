#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/t1_block_schedule.hpp"

namespace {

using halvane::t1_schedule_input;

constexpr std::int64_t C = 3;

// Local sums that differ per pair and component and do not add associatively,
// so any change in which values meet in which order shows in the last bits.
double local_sum(std::int64_t t1, std::int32_t lag, std::int64_t c) {
    return std::sin(0.37 * static_cast<double>(t1) + 1.3 * lag + 0.11 * static_cast<double>(c)) *
           std::pow(10.0, static_cast<double>((t1 * 7 + lag * 3 + c) % 9) - 4.0);
}

std::vector<double> direct_walk(const t1_schedule_input& in, const std::vector<halvane::t1_block>& blocks) {
    std::vector<double> partials(blocks.size() * in.J * C, 0.0);
    for (std::size_t t = 0; t < blocks.size(); ++t) {
        halvane::walk_t1_block(blocks[t], in.lags, in.J, [&](std::int64_t t1, std::int64_t kb, std::int64_t ke) {
            for (std::int64_t k = kb; k < ke; ++k)
                for (std::int64_t c = 0; c < C; ++c)
                    partials[(t * in.J + k) * C + c] += local_sum(t1, in.lags[k], c);
        });
    }
    return partials;
}

std::vector<double> scheduled(const t1_schedule_input& in, const std::vector<halvane::t1_block>& blocks,
                              std::int64_t window_doubles) {
    std::vector<double> partials(blocks.size() * in.J * C, 0.0);
    halvane::run_t1_block_schedule<3>(
        in, blocks, partials,
        [&](auto group, std::int64_t t1, std::int64_t k, double* out) {
            for (int q = 0; q < group.value; ++q)
                for (std::int64_t c = 0; c < C; ++c) out[q * C + c] = local_sum(t1, in.lags[k + q], c);
        },
        window_doubles);
    return partials;
}

struct schedule_case {
    std::int64_t T;
    std::vector<std::int32_t> lags;
};

class T1BlockSchedule : public ::testing::TestWithParam<schedule_case> {};

TEST_P(T1BlockSchedule, PartialsBitIdenticalToDirectWalk) {
    const auto& p = GetParam();
    const t1_schedule_input in{p.T, p.lags.data(), static_cast<std::int64_t>(p.lags.size()), C};
    for (std::int64_t threads : {1, 2, 3, 5, 8}) {
        if (threads > p.T) continue;
        const auto blocks = halvane::partition_t1_blocks(p.T, threads);
        const auto expected = direct_walk(in, blocks);
        // From one window per pair up to a single window for everything.
        for (std::int64_t window_doubles : {std::int64_t{1}, 2 * C, 7 * C, std::int64_t{1} << 20}) {
            const auto got = scheduled(in, blocks, window_doubles);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << "threads=" << threads << " window=" << window_doubles << " slot=" << i;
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
    EXPECT_EQ(halvane::t1_pair_offsets(in), (std::vector<std::int64_t>{0, 0, 0, 1, 3, 5, 7}));
    EXPECT_EQ(halvane::t1_window_edges(halvane::t1_pair_offsets(in), 3), (std::vector<std::int64_t>{0, 4, 5, 6}));
}

TEST(T1BlockSchedule, WorkerErrorReachesCallerWithoutDeadlock) {
    const std::vector<std::int32_t> lags{0, 1, 2, 3};
    const t1_schedule_input in{30, lags.data(), 4, C};
    const auto blocks = halvane::partition_t1_blocks(30, 4);
    std::vector<double> partials(blocks.size() * 4 * C, 0.0);
    EXPECT_THROW(halvane::run_t1_block_schedule<2>(
                     in, blocks, partials,
                     [&](auto, std::int64_t t1, std::int64_t, double*) {
                         if (t1 == 17) throw std::runtime_error("boom");
                     },
                     8 * C),
                 std::runtime_error);
}

}  // namespace

/*
 * Tests the helpers that turn a requested frame selection into per-worker work. In the worked
 * example the steps run in order: normalise_frame_range clips [start, stop) to a trajectory of T
 * frames; count_strided_frames counts the selected frames; split_balanced_ranges cuts that count
 * into near-equal index pieces; piece_frame_ranges maps each piece back to a frame range; and
 * for_each_strided_frame walks one range. Parameterised tables pin the worked values, the error
 * texts and their order, and cases at the int64 limits where a careless product or step would
 * overflow.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/frame_ranges.hpp"

namespace {

using halvane::count_strided_frames;
using halvane::for_each_strided_frame;
using halvane::frame_range;
using halvane::index_range;
using halvane::normalise_frame_range;
using halvane::piece_frame_ranges;
using halvane::split_balanced_ranges;
using ranges_t = std::vector<index_range>;
using frames_t = std::vector<std::int64_t>;

// These limits drive the overflow rows: a stride of int64_max, or a span from int64_min to
// int64_max, cannot be formed as a plain signed difference or product.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

template <class Fn>
std::string runtime_error_text(Fn&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Records every frame the walk hands to the callback, in call order, so a walk can be compared
// with an expected list.
frames_t visited(const index_range& frames, std::int64_t stride) {
    frames_t out;
    for_each_strided_frame(frames, stride, [&](std::int64_t t) { out.push_back(t); });
    return out;
}

// A half-open [start, stop) walked from start in steps of stride, with the number of frames that
// fall below stop.
struct count_case {
    std::int64_t start, stop, stride, expected;
};

class CountStridedFrames : public ::testing::TestWithParam<count_case> {};

TEST_P(CountStridedFrames, CountsFramesBelowStop) {
    const auto& c = GetParam();
    EXPECT_EQ(count_strided_frames(c.start, c.stop, c.stride), c.expected);
}

// Worked rows: {2, 20, 3} visits 2, 5, 8, 11, 14, 17, which is 6 frames; {0, 10, 9} visits 0 and
// 9, which is 2; stop at or below start gives 0; the last row visits int64_min, -1 and int64_max -
// 1, which is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, CountStridedFrames,
    ::testing::Values(count_case{2, 20, 3, 6}, count_case{0, 10, 1, 10}, count_case{5, 5, 1, 0},
                      count_case{7, 3, 1, 0}, count_case{0, 10, 20, 1}, count_case{0, 10, 10, 1},
                      count_case{0, 10, 9, 2}, count_case{0, 1, int64_max, 1},
                      // The distance exceeds INT64_MAX; it must not be formed in signed arithmetic.
                      count_case{int64_min, int64_max, int64_max, 3}));

TEST(CountStridedFrames, RefusesStrideBelowOne) {
    // Zero, a negative stride and the most negative stride all raise the same message.
    for (const std::int64_t stride : {std::int64_t{0}, std::int64_t{-1}, int64_min})
        EXPECT_EQ(runtime_error_text([&] { count_strided_frames(0, 10, stride); }), "frame_stride must be >= 1.");
}

// n items to be split into k pieces; expected lists each piece as an index range.
struct split_case {
    std::int64_t n, k;
    ranges_t expected;
};

class SplitBalancedRanges : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitBalancedRanges, MatchesWorkedTable) {
    const auto& c = GetParam();
    const auto pieces = split_balanced_ranges(c.n, c.k);
    EXPECT_EQ(pieces, c.expected);
    EXPECT_EQ(pieces.capacity(), pieces.size());  // sized once, up front
}

// Rows: 7 into 3 is 2 remainder 1, so the first piece is one longer (3, 2, 2). For 6 into 4 the
// sizes are 2, 2, 1, 1. k = 0 gives one piece. A negative k, or k above n, gives n one-item
// pieces. n <= 0 gives none. The last row puts the odd item of int64_max in the first half.
INSTANTIATE_TEST_SUITE_P(
    WorkedTable, SplitBalancedRanges,
    ::testing::Values(split_case{7, 3, {{0, 3}, {3, 5}, {5, 7}}},
                      split_case{6, 4, {{0, 2}, {2, 4}, {4, 5}, {5, 6}}}, split_case{2, 8, {{0, 1}, {1, 2}}},
                      split_case{5, 0, {{0, 5}}}, split_case{5, -1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
                      split_case{5, int64_min, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
                      split_case{0, 4, {}}, split_case{-3, 4, {}}, split_case{1, 1, {{0, 1}}},
                      split_case{int64_max, 2, {{0, int64_max / 2 + 1}, {int64_max / 2 + 1, int64_max}}}));

TEST(SplitBalancedRanges, PiecesAreConsecutiveAndBalanced) {
    for (std::int64_t n = 1; n <= 40; ++n) {
        for (std::int64_t k = -2; k <= 45; ++k) {
            const auto pieces = split_balanced_ranges(n, k);
            // Expected piece count: n pieces when k is negative or exceeds n, one piece when k is
            // zero, otherwise k.
            const std::int64_t m = (k < 0 || k > n) ? n : (k == 0 ? 1 : k);
            ASSERT_EQ(static_cast<std::int64_t>(pieces.size()), m) << n << " " << k;
            std::int64_t b = 0;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const auto len = pieces[i].end - pieces[i].begin;
                EXPECT_EQ(pieces[i].begin, b);
                // The first n % m pieces carry one extra item; for n = 6, m = 4 the lengths are 2,
                // 2, 1, 1.
                EXPECT_EQ(len, n / m + (static_cast<std::int64_t>(i) < n % m ? 1 : 0));
                b = pieces[i].end;
            }
            // The pieces must tile [0, n) with no gap or overlap.
            EXPECT_EQ(b, n);
        }
    }
}

struct normalise_case {
    std::int64_t start, stop, stride, T;
    std::int64_t first, last;
};

class NormaliseFrameRange : public ::testing::TestWithParam<normalise_case> {};

// The returned range keeps the caller's stride unchanged and only clips start and stop.
TEST_P(NormaliseFrameRange, ClipsToTrajectory) {
    const auto& c = GetParam();
    const frame_range r = normalise_frame_range(c.start, c.stop, c.stride, c.T, "Invalid frame range.");
    EXPECT_EQ(r.start, c.first);
    EXPECT_EQ(r.stop, c.last);
    EXPECT_EQ(r.stride, c.stride);
}

// Rows: start -5 is clipped to 0 and stop 1e9 to T = 12. A stride of 7 over [11, 12) leaves the
// range as it is. The extreme bounds clip to [0, 5).
INSTANTIATE_TEST_SUITE_P(Table, NormaliseFrameRange,
                         ::testing::Values(normalise_case{-5, 1000000000, 1, 12, 0, 12},
                                           normalise_case{2, 20, 3, 30, 2, 20}, normalise_case{11, 12, 7, 12, 11, 12},
                                           normalise_case{int64_min, int64_max, int64_max, 5, 0, 5}));

struct refused_range_case {
    std::int64_t start, stop, stride, T;
    const char* empty_message;  // the caller's text for an empty range
    const char* message;
};

class RefusedFrameRange : public ::testing::TestWithParam<refused_range_case> {};

// Only the message text is compared, so these rows fix which check fires first.
TEST_P(RefusedFrameRange, RaisesInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(runtime_error_text([&] { normalise_frame_range(c.start, c.stop, c.stride, c.T, c.empty_message); }),
              c.message);
}

constexpr const char* ssf_empty = "Invalid frame range.";
constexpr const char* rdf_empty = "Empty [start,stop).";

// The empty-range text is raised when start is at or past T, when the clipped range is empty, when
// T is 0, and when start > stop. Only a non-empty range reaches the stride check.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFrameRange,
    ::testing::Values(refused_range_case{12, 20, 1, 12, ssf_empty, "Invalid frame range."},
                      refused_range_case{0, 0, 1, 12, ssf_empty, "Invalid frame range."},
                      refused_range_case{0, -4, 1, 12, ssf_empty, "Invalid frame range."},
                      refused_range_case{0, 5, 1, 0, ssf_empty, "Invalid frame range."},
                      refused_range_case{5, 3, 1, 12, ssf_empty, "Invalid frame range."},
                      // The range is tested before the stride.
                      refused_range_case{12, 20, 0, 12, ssf_empty, "Invalid frame range."},
                      refused_range_case{0, 12, 0, 12, ssf_empty, "frame_stride must be >= 1."},
                      refused_range_case{0, 12, -3, 12, ssf_empty, "frame_stride must be >= 1."},
                      // The empty-range text is the caller's; the stride text is shared.
                      refused_range_case{12, 20, 0, 12, rdf_empty, "Empty [start,stop)."},
                      refused_range_case{-9, 0, 1, 12, rdf_empty, "Empty [start,stop)."},
                      refused_range_case{0, 12, 0, 12, rdf_empty, "frame_stride must be >= 1."}));

// Frames 2, 5, 8, 11, 14, 17 are split 2, 2, 1, 1. Piece {0, 2} maps to {2 + 0*3, 2 + 2*3} = {2,
// 8}. The last piece ends at stop (20). Each walk stops below its end, so frame 8 belongs to the
// second piece.
TEST(PieceFrameRanges, WorkedExample) {
    const frame_range r = normalise_frame_range(2, 20, 3, 30, "Invalid frame range.");
    const std::int64_t n_sel = count_strided_frames(r.start, r.stop, r.stride);
    ASSERT_EQ(n_sel, 6);
    const auto pieces = split_balanced_ranges(n_sel, 4);
    ASSERT_EQ(pieces, (ranges_t{{0, 2}, {2, 4}, {4, 5}, {5, 6}}));
    const auto frames = piece_frame_ranges(pieces, r);
    ASSERT_EQ(frames, (ranges_t{{2, 8}, {8, 14}, {14, 17}, {17, 20}}));
    const std::vector<frames_t> expected{{2, 5}, {8, 11}, {14}, {17}};
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(visited(frames[i], r.stride), expected[i]);
}

// Every (range, worker count): the pieces' walks together visit exactly the
// selected frames, in increasing order, each piece its own share.
using cover_case = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

class PieceFrameRangesCover : public ::testing::TestWithParam<cover_case> {};

TEST_P(PieceFrameRangesCover, VisitEverySelectedFrameOnce) {
    const auto [start, stop, stride, workers] = GetParam();
    const frame_range r{start, stop, stride};
    frames_t expected;
    // Builds the expected frames directly as start + j * stride, independently of the helpers
    // under test.
    for (std::int64_t j = 0; j < count_strided_frames(start, stop, stride); ++j) expected.push_back(start + j * stride);

    const auto pieces = split_balanced_ranges(static_cast<std::int64_t>(expected.size()), workers);
    const auto frames = piece_frame_ranges(pieces, r);
    ASSERT_EQ(frames.size(), pieces.size());
    frames_t all;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto mine = visited(frames[i], stride);
        // Each piece's walk visits exactly as many frames as its index piece holds.
        EXPECT_EQ(static_cast<std::int64_t>(mine.size()), pieces[i].end - pieces[i].begin);
        all.insert(all.end(), mine.begin(), mine.end());
    }
    EXPECT_EQ(all, expected);
    // The last frame range ends at stop itself, not at the next stride multiple.
    EXPECT_EQ(frames.back().end, stop);
}

// 2 × 3 × 5 × 4 combinations. Workers -1 gives one piece per frame, and stride 100 selects a
// single frame.
INSTANTIATE_TEST_SUITE_P(Grid, PieceFrameRangesCover,
                         ::testing::Combine(::testing::Values(0, 3), ::testing::Values(4, 17, 64),
                                            ::testing::Values(1, 2, 5, 13, 100), ::testing::Values(1, 3, 8, -1)));

// A stride near INT64_MAX, or frames near INT64_MAX, must neither form an
// overflowing product in the mapping nor step past INT64_MAX in the walk
// (the sanitizer run turns such an overflow into a failure).
struct huge_case {
    std::int64_t start, stop, stride, workers;
    ranges_t frames;
    frames_t visits;
};

class HugeStride : public ::testing::TestWithParam<huge_case> {};

TEST_P(HugeStride, NeverOverflows) {
    const auto& c = GetParam();
    const frame_range r{c.start, c.stop, c.stride};
    const auto pieces = split_balanced_ranges(count_strided_frames(c.start, c.stop, c.stride), c.workers);
    const auto frames = piece_frame_ranges(pieces, r);
    EXPECT_EQ(frames, c.frames);
    frames_t all;
    for (const auto& f : frames)
        for (const auto t : visited(f, c.stride)) all.push_back(t);
    EXPECT_EQ(all, c.visits);
}

// In {3, 12, int64_max, 4} one frame gives one piece whose range ends at stop. In {int64_max - 10,
// int64_max, 4, 2} frames max-10, max-6 and max-2 split 2 + 1, and the first range ends at max-10
// + 2*4 = max-2. The walk from max-2 must stop without adding 4.
INSTANTIATE_TEST_SUITE_P(
    Table, HugeStride,
    ::testing::Values(huge_case{3, 12, int64_max, 4, {{3, 12}}, {3}},
                      huge_case{0, 12, int64_max - 5, 1, {{0, 12}}, {0}},
                      huge_case{int64_max - 10, int64_max, 4, 2,
                                {{int64_max - 10, int64_max - 2}, {int64_max - 2, int64_max}},
                                {int64_max - 10, int64_max - 6, int64_max - 2}},
                      huge_case{int64_max - 10, int64_max, int64_max, 8, {{int64_max - 10, int64_max}}, {int64_max - 10}},
                      huge_case{5, int64_max, int64_max / 2, 3,
                                {{5, 5 + int64_max / 2}, {5 + int64_max / 2, int64_max}},
                                {5, 5 + int64_max / 2}}));

TEST(ForEachStridedFrame, EmptyRangeVisitsNothing) {
    // An empty range and a reversed range both give an empty walk.
    EXPECT_TRUE(visited({4, 4}, 1).empty());
    EXPECT_TRUE(visited({5, 4}, 1).empty());
}

}  // namespace

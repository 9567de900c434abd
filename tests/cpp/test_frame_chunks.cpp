#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/frame_ranges.hpp"
#include "common/frame_chunks.hpp"
#include "error_text.hpp"

namespace {

using halvane::frame_chunk_plan;
using halvane::frame_range;
using halvane::index_range;
using ranges_t = std::vector<index_range>;
using frames_t = std::vector<std::int64_t>;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

frames_t walk(const index_range& r, std::int64_t stride) {
    frames_t out;
    halvane::for_each_strided_frame(r, stride, [&](std::int64_t t) { out.push_back(t); });
    return out;
}

// --- the plan ------------------------------------------------------------

struct plan_case {
    frame_range frames;
    std::int64_t n_threads;
    std::int64_t n_sel, chunk_count;
    ranges_t chunks;
};

class FrameChunkPlan : public ::testing::TestWithParam<plan_case> {};

TEST_P(FrameChunkPlan, CountsOnceAndCutsBalancedChunks) {
    const auto& c = GetParam();
    const frame_chunk_plan plan = halvane::plan_frame_chunks(c.frames, c.n_threads);
    EXPECT_EQ(plan.n_sel, c.n_sel);
    EXPECT_EQ(plan.chunk_count, c.chunk_count);
    EXPECT_EQ(plan.frames.start, c.frames.start);
    EXPECT_EQ(plan.frames.stop, c.frames.stop);
    EXPECT_EQ(plan.frames.stride, c.frames.stride);
    const ranges_t chunks = halvane::frame_chunk_ranges(plan);
    EXPECT_EQ(chunks, c.chunks);
    // Together the chunks walk every selected frame once, in increasing order,
    // and their lengths differ by at most one, the longer ones first.
    frames_t all, expected;
    for (std::int64_t t = c.frames.start;; t += c.frames.stride) {  // no step past stop: huge strides
        expected.push_back(t);
        if (c.frames.stride >= c.frames.stop - t) break;
    }
    std::int64_t previous = int64_max;
    for (const auto& chunk : chunks) {
        const frames_t mine = walk(chunk, c.frames.stride);
        ASSERT_FALSE(mine.empty());
        const auto length = static_cast<std::int64_t>(mine.size());
        EXPECT_LE(length, previous);
        EXPECT_GE(length, c.n_sel / c.chunk_count);
        previous = length;
        all.insert(all.end(), mine.begin(), mine.end());
    }
    EXPECT_EQ(all, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameChunkPlan,
    ::testing::Values(
        // One thread: the whole selection as one chunk, ending at stop.
        plan_case{{2, 20, 3}, 1, 6, 1, {{2, 20}}},
        // Worked example: frames {2, 5}, {8, 11}, {14}, {17}.
        plan_case{{2, 20, 3}, 4, 6, 4, {{2, 8}, {8, 14}, {14, 17}, {17, 20}}},
        // More threads than frames: one frame per chunk.
        plan_case{{0, 3, 1}, 64, 3, 3, {{0, 1}, {1, 2}, {2, 3}}},
        plan_case{{0, 5, 1}, int64_max, 5, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        // A stride past the range: only the first frame, one chunk.
        plan_case{{4, 12, 100}, 8, 1, 1, {{4, 12}}},
        // 7 frames over 3 chunks: 3, 2, 2.
        plan_case{{0, 7, 1}, 3, 7, 3, {{0, 3}, {3, 5}, {5, 7}}},
        // A huge stride never forms an overflowing frame index.
        plan_case{{5, int64_max, int64_max / 2}, 3, 2, 2, {{5, 5 + int64_max / 2}, {5 + int64_max / 2, int64_max}}}));

// Chunks are capped by the selected frames (3, 7, ..., 39: ten), not by the
// length of the range; n_threads below 1 is refused.
TEST(FrameChunkPlan, CappedBySelectedFramesAndRefusesNoThreads) {
    EXPECT_EQ(halvane::plan_frame_chunks(frame_range{3, 40, 4}, 9).chunk_count, 9);
    EXPECT_EQ(halvane::plan_frame_chunks(frame_range{3, 40, 4}, 12).chunk_count, 10);
    for (const std::int64_t n_threads : {0, -5})
        EXPECT_EQ(error_text<std::invalid_argument>([&] {
                      halvane::plan_frame_chunks(frame_range{0, 4, 1}, n_threads);
                  }),
                  "n_threads must be >= 1");
}

// --- the runner ----------------------------------------------------------

std::vector<index_range> chunks_of(std::int64_t frames, std::int64_t n_threads) {
    return halvane::frame_chunk_ranges(halvane::plan_frame_chunks(frame_range{0, frames, 1}, n_threads));
}

// A single unit runs in place on the calling thread: no partial, no fold, and
// its error leaves as it was thrown.
TEST(RunFrameChunks, SingleUnitRunsInPlaceOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran;
    int partial_work = 0;
    halvane::run_frame_chunks<std::vector<int>>(
        1, 8, [&] { ran = std::this_thread::get_id(); }, [&](std::int64_t, std::vector<int>&) { ++partial_work; },
        [&](std::int64_t, std::vector<int>&) { ++partial_work; });
    EXPECT_EQ(ran, caller);
    EXPECT_EQ(partial_work, 0);
    EXPECT_EQ(error_text<std::invalid_argument>([] {
                  halvane::run_frame_chunks<int>(
                      1, 1, [] { throw std::invalid_argument("chunk 0"); }, [](std::int64_t, int&) {},
                      [](std::int64_t, int&) {});
              }),
              "chunk 0");
}

// Many more units than threads: every unit is worked once on an empty
// partial and folded in unit order, so an order-sensitive fold sees the
// frames in increasing order.
TEST(RunFrameChunks, FoldsInUnitOrder) {
    const auto chunks = chunks_of(1000, 1 << 30);
    ASSERT_EQ(chunks.size(), 1000u);
    std::vector<std::int64_t> frames;
    halvane::run_frame_chunks<std::vector<std::int64_t>>(
        1000, 1000, [] { FAIL() << "more than one unit never runs in place"; },
        [&](std::int64_t i, std::vector<std::int64_t>& partial) {
            EXPECT_TRUE(partial.empty());
            const auto& r = chunks[static_cast<std::size_t>(i)];
            for (std::int64_t t = r.begin; t < r.end; ++t) partial.push_back(t);
        },
        [&](std::int64_t, std::vector<std::int64_t>& partial) {
            frames.insert(frames.end(), partial.begin(), partial.end());
        });
    ASSERT_EQ(frames.size(), 1000u);
    for (std::int64_t t = 0; t < 1000; ++t) EXPECT_EQ(frames[static_cast<std::size_t>(t)], t);
}

// Units outnumbering max_threads share that many threads (a caller may split
// its chunks into more units than it lets run at once).
TEST(RunFrameChunks, AtMostMaxThreadsRun) {
    for (const std::int64_t max_threads : {1, 2, 3}) {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::int64_t folded = 0;
        halvane::run_frame_chunks<int>(
            60, max_threads, [] {},
            [&](std::int64_t, int&) {
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            },
            [&](std::int64_t u, int&) { EXPECT_EQ(u, folded++); });
        EXPECT_EQ(folded, 60);
        EXPECT_GE(threads.size(), 1u);
        EXPECT_LE(static_cast<std::int64_t>(threads.size()), max_threads);
    }
}

// The first failing unit in unit order is reported, whichever fails first in
// time; no unit from the first failure on is folded, every one before it is.
struct failure_case {
    std::int64_t units;
    std::vector<std::int64_t> failing;
};

class RunFrameChunksFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(RunFrameChunksFailure, FirstErrorInUnitOrder) {
    const auto& c = GetParam();
    const std::int64_t first = *std::min_element(c.failing.begin(), c.failing.end());
    std::vector<std::int64_t> folded;
    EXPECT_EQ(error_text<std::runtime_error>([&] {
                  halvane::run_frame_chunks<int>(
                      c.units, c.units, [] {},
                      [&](std::int64_t u, int&) {
                          if (std::find(c.failing.begin(), c.failing.end(), u) != c.failing.end())
                              throw std::runtime_error("unit " + std::to_string(u));
                      },
                      [&](std::int64_t u, int&) { folded.push_back(u); });
              }),
              "unit " + std::to_string(first));
    ASSERT_EQ(static_cast<std::int64_t>(folded.size()), first);
    for (std::int64_t u = 0; u < first; ++u) EXPECT_EQ(folded[static_cast<std::size_t>(u)], u);
}

INSTANTIATE_TEST_SUITE_P(Table, RunFrameChunksFailure,
                         ::testing::Values(failure_case{20, {17, 3}}, failure_case{20, {0}}, failure_case{20, {19}},
                                           failure_case{2, {1, 0}}, failure_case{500, {250, 499, 251}}));

}  // namespace

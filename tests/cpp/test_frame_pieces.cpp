#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/frame_ranges.hpp"
#include "common/frame_pieces.hpp"
#include "error_text.hpp"

namespace {

std::vector<halvane::index_range> pieces_of(std::int64_t frames, std::int64_t workers) {
    return halvane::piece_frame_ranges(halvane::split_balanced_ranges(frames, workers),
                                       halvane::frame_range{0, frames, 1});
}

// A single piece runs on the calling thread, and its error leaves as it was thrown.
TEST(FramePieces, SinglePieceRunsOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worked, folded;
    halvane::run_frame_pieces<std::vector<int>>(
        pieces_of(5, 1), [&](std::int64_t, std::vector<int>&) { worked = std::this_thread::get_id(); },
        [&](std::int64_t, std::vector<int>&) { folded = std::this_thread::get_id(); });
    EXPECT_EQ(worked, caller);
    EXPECT_EQ(folded, caller);
    EXPECT_EQ(error_text<std::invalid_argument>([] {
                  halvane::run_frame_pieces<int>(
                      pieces_of(5, 1), [](std::int64_t, int&) { throw std::invalid_argument("piece 0"); },
                      [](std::int64_t, int&) {});
              }),
              "piece 0");
}

// Many more pieces than threads: every piece is worked once on its own fresh
// partial and folded in piece order, so an order-sensitive fold sees the
// frames in increasing order.
TEST(FramePieces, FoldsInPieceOrder) {
    const auto ranges = pieces_of(1000, 1 << 30);
    ASSERT_EQ(ranges.size(), 1000u);
    std::vector<std::int64_t> frames;
    halvane::run_frame_pieces<std::vector<std::int64_t>>(
        ranges,
        [&](std::int64_t i, std::vector<std::int64_t>& partial) {
            EXPECT_TRUE(partial.empty());
            const auto& r = ranges[static_cast<std::size_t>(i)];
            for (std::int64_t t = r.begin; t < r.end; ++t) partial.push_back(t);
        },
        [&](std::int64_t, std::vector<std::int64_t>& partial) {
            frames.insert(frames.end(), partial.begin(), partial.end());
        });
    ASSERT_EQ(frames.size(), 1000u);
    for (std::int64_t t = 0; t < 1000; ++t) EXPECT_EQ(frames[static_cast<std::size_t>(t)], t);
}

// The first failing piece in piece order is reported; failed pieces are never folded.
TEST(FramePieces, FirstErrorInPieceOrder) {
    std::vector<std::int64_t> folded;
    EXPECT_EQ(error_text<std::runtime_error>([&] {
                  halvane::run_frame_pieces<int>(
                      pieces_of(40, 20),
                      [](std::int64_t i, int&) {
                          if (i == 17 || i == 3) throw std::runtime_error("piece " + std::to_string(i));
                      },
                      [&](std::int64_t i, int&) { folded.push_back(i); });
              }),
              "piece 3");
    EXPECT_EQ(folded.size(), 18u);
    for (const std::int64_t i : folded) EXPECT_TRUE(i != 3 && i != 17);
}

}  // namespace

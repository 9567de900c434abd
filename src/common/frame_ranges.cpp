/*
 * Clips start/stop/stride frame selections to a trajectory, counts their strided frames without
 * overflow, splits a count into balanced contiguous pieces, and maps pieces of selected-frame
 * numbers back to frame-index ranges. Callers clip first, count the clipped range, split that
 * count, then map the pieces; every failure is a std::runtime_error.
 */
#include "common/frame_ranges.hpp"

#include <algorithm>
#include <stdexcept>

namespace halvane {

namespace {

void check_frame_stride(std::int64_t frame_stride) {
    if (frame_stride < 1) throw std::runtime_error("frame_stride must be >= 1.");
}

}  // namespace

frame_range normalise_frame_range(std::int64_t start, std::int64_t stop, std::int64_t frame_stride, std::int64_t T,
                                  const char* empty_message) {
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t last = std::min(stop, T);
    // The empty test comes before the stride check, so a selection that is both empty and badly
    // strided reports empty_message.
    if (last <= first) throw std::runtime_error(empty_message);
    check_frame_stride(frame_stride);
    return {first, last, frame_stride};
}

std::int64_t count_strided_frames(std::int64_t start, std::int64_t stop, std::int64_t frame_stride) {
    check_frame_stride(frame_stride);
    if (stop <= start) return 0;
    // The distance in unsigned arithmetic: stop - start may exceed INT64_MAX
    // for unclipped arguments.
    const auto distance = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
    // Ceiling division of the distance by the stride: start 2, stop 10, stride 3 gives distance 8,
    // then (8 - 1) / 3 + 1 = 3 frames, namely 2, 5 and 8.
    return static_cast<std::int64_t>((distance - 1) / static_cast<std::uint64_t>(frame_stride) + 1);
}

std::vector<index_range> split_balanced_ranges(std::int64_t n, std::int64_t k) {
    std::vector<index_range> pieces;
    if (n <= 0) return pieces;
    // As unsigned, a negative k is huge, so m becomes n and each piece holds one item; k = 0 gives
    // m = 0, which the next line raises to 1.
    std::int64_t m = static_cast<std::uint64_t>(k) < static_cast<std::uint64_t>(n) ? k : n;
    m = std::max<std::int64_t>(m, 1);
    const std::int64_t q = n / m, r = n % m;
    pieces.reserve(static_cast<std::size_t>(m));
    std::int64_t b = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        // Example n = 10, m = 3: q = 3, r = 1, giving pieces [0,4), [4,7) and [7,10).
        const std::int64_t e = b + q + (i < r ? 1 : 0);
        pieces.push_back({b, e});
        b = e;
    }
    return pieces;
}

std::vector<index_range> piece_frame_ranges(const std::vector<index_range>& pieces, const frame_range& range) {
    const std::int64_t n_sel = count_strided_frames(range.start, range.stop, range.stride);
    // Selected frame j < n_sel lies below stop, so start + stride * j cannot
    // overflow; numbers at or past n_sel map to stop itself.
    const auto frame_of = [&](std::int64_t j) { return j < n_sel ? range.start + range.stride * j : range.stop; };
    std::vector<index_range> frames;
    frames.reserve(pieces.size());
    for (const auto& piece : pieces) {
        const std::int64_t f0 = frame_of(std::max<std::int64_t>(piece.begin, 0));
        const std::int64_t f1 = frame_of(std::max<std::int64_t>(piece.end, 0));
        // A piece whose ends map to the same frame is dropped, so the result can be shorter than
        // `pieces`.
        if (f0 < f1) frames.push_back({f0, f1});
    }
    return frames;
}

}  // namespace halvane

#pragma once
// Frame selections given as start/stop/frame_stride, and the balanced split of
// a count of items into contiguous pieces, one per worker thread.

#include <cstdint>
#include <vector>

namespace halvane {

// Half-open (begin, end) pair of item or frame indices.
struct index_range {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const index_range&, const index_range&) = default;
};

// A frame selection clipped to a trajectory: frames start, start + stride, ...
// below stop, with 0 <= start < stop <= T and stride >= 1.
struct frame_range {
    std::int64_t start = 0;
    std::int64_t stop = 0;
    std::int64_t stride = 1;
};

// Clips [start, stop) to [0, T) and checks it, in this order: empty_message
// (each module has its own text) when nothing is left, then
// "frame_stride must be >= 1." (both std::runtime_error).
frame_range normalise_frame_range(std::int64_t start, std::int64_t stop, std::int64_t frame_stride, std::int64_t T,
                                  const char* empty_message);

// Number of frames start, start + frame_stride, ... below stop; 0 when
// stop <= start. Throws std::runtime_error "frame_stride must be >= 1.".
std::int64_t count_strided_frames(std::int64_t start, std::int64_t stop, std::int64_t frame_stride);

// min(n, k) consecutive non-empty pieces covering [0, n), the first n % pieces
// one item longer. k is compared as unsigned (a negative k asks for as many
// pieces as items) and k = 0 gives one piece. Empty when n <= 0.
std::vector<index_range> split_balanced_ranges(std::int64_t n, std::int64_t k);

// Maps pieces of selected-frame numbers (from split_balanced_ranges of the
// range's frame count) to half-open frame-index ranges, one per non-empty
// result, in piece order. No product stride * number is formed unless it lies
// inside the range, so any stride is safe; the last piece ends at range.stop.
std::vector<index_range> piece_frame_ranges(const std::vector<index_range>& pieces, const frame_range& range);

// Calls visit(t) for t = frames.begin, frames.begin + stride, ... below
// frames.end (frames within [0, INT64_MAX], stride >= 1). The walk advances
// only while the stride is smaller than the distance left, so a huge stride
// never overflows the frame index.
template <class Visit>
void for_each_strided_frame(const index_range& frames, std::int64_t stride, Visit&& visit) {
    if (frames.begin >= frames.end) return;
    for (std::int64_t t = frames.begin;; t += stride) {
        visit(t);
        if (stride >= frames.end - t) break;
    }
}

}  // namespace halvane

#pragma once
// The frame-piece workers of the structure-factor functions: one worker per
// frame range, each adding into buffers of its own, reduced afterwards in
// range order. Plain C++: the caller releases the interpreter lock around
// run_frame_pieces.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/arrays/frame_ranges.hpp"
#include "common/worker_threads.hpp"

namespace halvane {

// Runs kernel(i) for every range i. A single range runs on the calling thread
// (its error leaves directly); otherwise the ranges run as work units on at
// most the machine's hardware threads, and the first error in range order is
// rethrown after all joins.
template <class Kernel>
void run_frame_pieces(const std::vector<index_range>& ranges, const Kernel& kernel) {
    if (ranges.size() == 1) {
        kernel(std::int64_t{0});
        return;
    }
    run_work_units(static_cast<std::int64_t>(ranges.size()), kernel);
}

// One zero-filled buffer of `bins` values per range.
template <class Value>
std::vector<std::vector<Value>> piece_buffers(std::size_t ranges, std::int32_t bins) {
    return std::vector<std::vector<Value>>(ranges, std::vector<Value>(static_cast<std::size_t>(bins), Value{}));
}

// out[b] += buffers[i][b], ranges i in order, so the sums depend only on the
// number of ranges, never on the scheduling of their workers.
template <class Value>
void add_piece_buffers(const std::vector<std::vector<Value>>& buffers, Value* out) {
    for (const auto& buffer : buffers)
        for (std::size_t b = 0; b < buffer.size(); ++b) out[b] += buffer[b];
}

}  // namespace halvane

#pragma once
// Frame chunks: the selected frames of a call (start, start + stride, ...
// below stop, clipped to the trajectory once) cut into contiguous, balanced
// chunks, and the runner that works a call's units (one per chunk, or more
// when a caller splits chunks further) into partial results folded into the
// call's result in unit order. Only a window of partials is alive at any time,
// so memory follows the threads that run, not the number of units, while every
// result element is still ((0 + p_0) + p_1) + ... over the units in order, the
// same for any scheduling. Plain C++: the caller releases the interpreter lock
// around run_frame_chunks.

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/frame_ranges.hpp"
#include "common/ordered_fold.hpp"
#include "common/thread_counts.hpp"

namespace halvane {

// A checked frame selection and the number of chunks it is cut into.
struct frame_chunk_plan {
    frame_range frames;            // clipped: start < stop, stride >= 1
    std::int64_t n_sel = 0;        // frames selected, at least 1
    std::int64_t chunk_count = 1;  // 1 .. n_sel
};

// The plan of a clipped selection: its frames counted once, and one chunk per
// thread, min(n_threads, n_sel) (the frame-chunk rule of thread_counts.hpp:
// "n_threads must be >= 1" below 1).
inline frame_chunk_plan plan_frame_chunks(const frame_range& frames, std::int64_t n_threads) {
    frame_chunk_plan plan;
    plan.frames = frames;
    plan.n_sel = count_strided_frames(frames.start, frames.stop, frames.stride);
    plan.chunk_count = effective_thread_count(n_threads, plan.n_sel);
    return plan;
}

// The chunks as frame-index ranges, in chunk order: chunk i walks the selected
// frames of piece i of split_balanced_ranges(n_sel, chunk_count), the first
// n_sel % chunk_count chunks one frame longer. The list grows with the chunk
// count, so callers build it once every check has passed.
inline std::vector<index_range> frame_chunk_ranges(const frame_chunk_plan& plan) {
    return piece_frame_ranges(split_balanced_ranges(plan.n_sel, plan.chunk_count), plan.frames);
}

// Runs `units` work units and folds their results in unit order.
//
// A single unit runs on the calling thread as in_place(), which works straight
// into the call's result (no partial, no thread), and its error leaves as
// thrown. Otherwise work(u, partial) fills an empty Partial per unit (a fresh
// one, or a folded one after clear(), which may keep its capacity: work must
// size what it fills) on at most max_threads threads (and never more than the
// machine's hardware threads), and fold(u, partial) adds it into the result in
// increasing u. Once a unit has failed, later units are neither worked nor
// folded: none of their errors could come first, and the result is dropped.
// The first error in unit order is rethrown after all joins.
template <class Partial, class InPlace, class Work, class Fold>
void run_frame_chunks(std::int64_t units, std::int64_t max_threads, const InPlace& in_place, const Work& work,
                      const Fold& fold) {
    if (units == 1) {
        in_place();
        return;
    }
    std::atomic<std::int64_t> first_failed{std::numeric_limits<std::int64_t>::max()};
    run_units_folding_in_order<Partial>(
        units, max_threads,
        [&](std::int64_t u, Partial& partial) {
            if (u > first_failed.load(std::memory_order_relaxed)) return;
            try {
                work(u, partial);
            } catch (...) {
                std::int64_t seen = first_failed.load(std::memory_order_relaxed);
                while (u < seen && !first_failed.compare_exchange_weak(seen, u, std::memory_order_relaxed)) {
                }
                throw;
            }
        },
        // A failed unit lowered first_failed before its error was stored, and
        // folds follow that store under the fold lock, so no unit after it is
        // folded.
        [&](std::int64_t u, Partial& partial) {
            if (u < first_failed.load(std::memory_order_relaxed)) fold(u, partial);
        });
}

}  // namespace halvane

#pragma once
// Frame pieces: the selected frames of a call cut into contiguous ranges (one
// per requested worker), each worked into a partial result of its own and
// folded into the call's result in piece order as soon as the piece and every
// piece before it are done. Only a window of partials is alive at any time, so
// memory follows the threads that run, not the number of pieces, while every
// result element is still ((0 + p_0) + p_1) + ... over the pieces in order,
// the same for any scheduling. Plain C++: the caller releases the interpreter
// lock around run_frame_pieces.

#include <cstdint>
#include <vector>

#include "common/frame_ranges.hpp"
#include "common/ordered_fold.hpp"

namespace halvane {

// Calls work(i, partial) for every piece i of `ranges`, each into an empty
// Partial (a fresh one, or a folded one after clear(), which may keep its
// capacity: work must size what it fills), and fold(i, partial) for the pieces in
// increasing i. A single piece runs on the calling thread and its error leaves
// directly; otherwise the pieces run as units of run_units_folding_in_order on
// at most hardware_thread_count() threads, and the first error in piece order
// is rethrown after all joins (a failed piece is never folded, so the result
// must then be discarded).
template <class Partial, class Work, class Fold>
void run_frame_pieces(const std::vector<index_range>& ranges, const Work& work, const Fold& fold) {
    const auto count = static_cast<std::int64_t>(ranges.size());
    if (count == 1) {
        Partial partial{};
        work(std::int64_t{0}, partial);
        fold(std::int64_t{0}, partial);
        return;
    }
    run_units_folding_in_order<Partial>(count, count, work, fold);
}

}  // namespace halvane

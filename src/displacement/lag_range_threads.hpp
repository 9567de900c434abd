#pragma once
// Work division of the block kernels: each worker owns a contiguous range of
// lag indices and writes those result rows completely, so the result does not
// depend on the number of workers. Plain C++; callers release the
// interpreter lock around run_lag_range_threads.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/frame_ranges.hpp"
#include "common/thread_counts.hpp"
#include "common/worker_threads.hpp"

namespace halvane {

// The lag pieces of a call. Beyond the CPUs this process may use, more
// workers only cost memory and start-up (a plain n_threads = 10**6 would ask
// for a million threads), and each row is computed alone whoever owns it, so
// the count is also capped there without changing a bit of the result.
inline std::vector<index_range> lag_range_pieces(std::int64_t n_threads, std::int64_t n_lag) {
    const std::int64_t k = std::min(auto_thread_count(n_threads, n_lag), hardware_thread_count());
    return split_balanced_ranges(n_lag, k);
}

// Runs work(piece) for every piece, each on its own new thread (also a
// single piece), joins them in order and rethrows the first stored error.
template <class Work>
void run_lag_range_threads(const std::vector<index_range>& pieces, const Work& work) {
    run_worker_threads(static_cast<std::int64_t>(pieces.size()),
                       [&](std::int64_t t) { work(pieces[static_cast<std::size_t>(t)]); });
}

}  // namespace halvane

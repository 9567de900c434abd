#pragma once
// How a caller's `n_threads` becomes a number of work units, side by side: the
// three rules differ by family and are part of each function's contract, and
// the cap that decides how many OS threads run those units whatever the rule
// gave. Plain C++.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "common/usable_cpus.hpp"

namespace halvane {

// The OS-thread cap: the CPUs this process may use (its affinity mask), else
// the machine's hardware threads, at least 1. More OS threads than that only
// cost memory and start-up time. Read at every call, so a change of the
// affinity mask between calls is followed.
inline std::int64_t hardware_thread_count() {
    const std::int64_t usable = usable_cpu_count();
    if (usable > 0) return usable;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<std::int64_t>(n);
}

// t1 blocks (msd_tensor, cmsd_tensor, alpha2, kappa4) and frame chunks (rdf,
// ssf_shell_static, ssf_shell_varcell): n_threads is the number of units,
// capped at `limit`, at least 1; "n_threads must be >= 1" below 1. The unit
// count sets the sum order, so it may change the last bits.
inline std::int64_t effective_thread_count(std::int64_t n_threads, std::int64_t limit) {
    if (n_threads < 1) throw std::invalid_argument("n_threads must be >= 1");
    const std::int64_t n = n_threads < limit ? n_threads : limit;
    return n < 1 ? 1 : n;
}

// t1-slice rows (isf_self, isf_distinct, chi4, g4, s4): max(1, min(n_threads,
// S)) workers over the S rows; n_threads <= 0 means one and is never an error.
// Rows carry the sums, so the count never changes a bit.
inline int slice_worker_count(int n_threads, int S) { return std::max(1, std::min(n_threads, S)); }

// Lag ranges (msd_block_tensor, cmsd_block_tensor): n_threads when positive,
// else the CPUs this process may use; capped at n_items, at least 1. No value
// is an error, and each lag row is computed alone, so the count never changes
// a bit.
inline std::int64_t auto_thread_count(std::int64_t n_threads, std::int64_t n_items) {
    const std::int64_t taken = n_threads > 0 ? n_threads : hardware_thread_count();
    return std::max<std::int64_t>(1, std::min(taken, n_items));
}

}  // namespace halvane

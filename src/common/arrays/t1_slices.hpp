#pragma once
// The t1-slice scheme: the caller's `t1_slices` rows (S half-open ranges of the
// later frame t1) are the work units, each with an accumulator of its own.
// Workers take rows round-robin; afterwards the calling thread adds the rows'
// accumulators in row order. The sum order thus depends on the rows alone, and
// results are bit-identical for every thread count. Plain C++, run without the
// interpreter lock.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "common/ordered_fold.hpp"
#include "common/worker_threads.hpp"

namespace halvane {

// Row s of a (S, 2) int32 slice array clamped to [0, T); empty when begin >= end.
struct t1_range {
    int begin = 0;
    int end = 0;
    bool empty() const { return begin >= end; }
};

inline t1_range clamp_t1_slice(const std::int32_t* slices, int s, int T) {
    const std::int32_t* row = slices + 2 * static_cast<std::int64_t>(s);
    return {std::max<int>(row[0], 0), std::min<int>(row[1], T)};
}

// max(1, min(n_threads, S)): n_threads <= 0 means one worker, never an error.
inline int slice_worker_count(int n_threads, int S) { return std::max(1, std::min(n_threads, S)); }

// Number of lags <= t1 in a strictly increasing list (upper bound).
inline int lags_up_to(const std::int32_t* lags, int K, int t1) {
    return static_cast<int>(std::upper_bound(lags, lags + K, t1) - lags);
}

// Runs process_row(s) for s = 0 .. S-1 on slice_worker_count workers, worker j
// taking rows j, j + n, j + 2n, ... (one worker runs even for S = 0); workers
// share the machine's hardware threads (run_work_units). A
// row's exception ends that row only: the worker keeps its latest one and goes
// on. After all joins the first worker (in worker order) holding an error
// rethrows it.
template <class ProcessRow>
void run_t1_slice_workers(int S, int n_threads, const ProcessRow& process_row) {
    const int n = slice_worker_count(n_threads, S);
    run_work_units(n, [&](std::int64_t j) {
        std::exception_ptr latest;
        for (std::int64_t s = j; s < S; s += n) {
            try {
                process_row(static_cast<int>(s));
            } catch (...) {
                latest = std::current_exception();
            }
        }
        if (latest) std::rethrow_exception(latest);
    });
}

// The rows of t1_slices as units folded in row order: process_row(s, acc)
// fills the accumulator of row s, a fresh Accumulator{} (left empty for an
// empty clamped row), and fold(acc) adds it into the results once row s and
// every row before it are done; it is then freed. So only about twice as many
// accumulators as running threads are alive, and the sums are those of a
// reduction over all rows in row order. Errors are reported as by
// run_t1_slice_workers: worker j = s mod slice_worker_count owns row s, and the
// latest failing row of the first worker that failed is rethrown after all
// joins.
template <class Accumulator, class ProcessRow, class Fold>
void run_t1_slice_rows(int S, int n_threads, const ProcessRow& process_row, const Fold& fold) {
    const int n = slice_worker_count(n_threads, S);
    std::vector<std::exception_ptr> row_errors(static_cast<std::size_t>(S));
    run_units_folding_in_order<Accumulator>(
        S, n, row_errors, [&](std::int64_t s, Accumulator& acc) { process_row(static_cast<int>(s), acc); },
        [&](std::int64_t, Accumulator& acc) { fold(acc); });
    for (int j = 0; j < n; ++j)
        for (int s = j + ((S - 1 - j) / n) * n; s >= j; s -= n)
            if (row_errors[static_cast<std::size_t>(s)]) std::rethrow_exception(row_errors[static_cast<std::size_t>(s)]);
}

// The per-row partial of isf_self and isf_distinct: sums and counts indexed
// [lag k][shell b], pair counts per lag. Empty until its row is opened.
struct slice_accumulator {
    std::vector<double> sums;           // K * nbins
    std::vector<std::int64_t> counts;   // K * nbins, with a changing cell only
    std::vector<std::int64_t> n_pairs;  // K

    bool empty() const { return n_pairs.empty(); }
    // Sizes and zero-fills the members; called by the row's worker when the
    // clamped range is not empty.
    void open(int K, int nbins, bool with_counts) {
        const std::size_t cells = static_cast<std::size_t>(K) * static_cast<std::size_t>(nbins);
        sums.assign(cells, 0.0);
        if (with_counts) counts.assign(cells, 0);
        n_pairs.assign(static_cast<std::size_t>(K), 0);
    }
};

// Adds the non-empty accumulators, in row order, into sums (K * nbins),
// counts (K * nbins; may be null, then not read) and n_pairs (K), which start
// zero-filled: each element is ((0 + a_first) + a_second) + ...
void reduce_slice_accumulators(const std::vector<slice_accumulator>& accumulators, double* sums,
                               std::int64_t* counts, std::int64_t* n_pairs);

}  // namespace halvane

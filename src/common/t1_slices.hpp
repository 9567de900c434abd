#pragma once
// The t1-slice scheme: the caller's `t1_slices` rows (S half-open ranges of the
// later frame t1) are the work units, each with an accumulator of its own.
// Rows are folded into the results in row order as soon as a row and every row
// before it are done, so the sum order depends on the rows alone (results are
// bit-identical for every thread count) while only about twice as many
// accumulators as running threads are alive. Plain C++, run without the
// interpreter lock.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "common/ordered_fold.hpp"
#include "common/thread_counts.hpp"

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


// Number of lags <= t1 in a strictly increasing list (upper bound).
inline int lags_up_to(const std::int32_t* lags, int K, int t1) {
    return static_cast<int>(std::upper_bound(lags, lags + K, t1) - lags);
}

// The rows of t1_slices as units folded in row order: process_row(s, acc)
// fills the accumulator of row s, which comes empty (a fresh Accumulator, or
// a used one after its clear(), buffers kept) and stays so for an empty
// clamped row, and fold(acc) adds it into the results once row s and every
// row before it are done. So only about twice as many accumulators as running
// threads exist, and the sums are those of a reduction over all rows in row
// order. A row's exception ends that row only (it is not folded) and the other
// rows go on. Rows belong to slice workers for the error report: worker
// j = s mod slice_worker_count owns row s, and after all joins the latest
// failing row of the first worker that failed is rethrown. Workers share
// hardware_thread_count() OS threads (the CPUs this process may use).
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
    // Empty again for a later row, keeping the buffers.
    void clear() {
        sums.clear();
        counts.clear();
        n_pairs.clear();
    }
    // Sizes and zero-fills the members; called by the row's worker when the
    // clamped range is not empty.
    void open(int K, int nbins, bool with_counts) {
        const std::size_t cells = static_cast<std::size_t>(K) * static_cast<std::size_t>(nbins);
        sums.assign(cells, 0.0);
        if (with_counts) counts.assign(cells, 0);
        n_pairs.assign(static_cast<std::size_t>(K), 0);
    }
};

// Adds one row's accumulator, unless it is empty, into sums (K * nbins),
// counts (K * nbins; may be null, then not read) and n_pairs (K). Folded in row
// order into zero-filled buffers, each element is ((0 + a_first) + a_second) + ...
void fold_slice_accumulator(const slice_accumulator& acc, double* sums, std::int64_t* counts,
                            std::int64_t* n_pairs);

}  // namespace halvane

/*
 * Covers the helpers behind per-slice work over t1: how many slice workers to start, clamping a
 * slice's frame bounds, counting lags up to a frame, running every slice row across workers with
 * per-worker state, and folding per-row accumulators into shared totals. The run tests lock their
 * shared records because rows run concurrently. They check that failures neither stop other rows
 * nor lose the chosen error.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/t1_slices.hpp"

namespace {

// The result is the thread request clamped to [1, S]: non-positive requests and zero slices give
// 1, and 64 requests over 3 slices give 3.
TEST(SliceWorkerCount, AtLeastOneAtMostS) {
    EXPECT_EQ(halvane::slice_worker_count(0, 5), 1);
    EXPECT_EQ(halvane::slice_worker_count(-7, 5), 1);
    EXPECT_EQ(halvane::slice_worker_count(4, 0), 1);
    EXPECT_EQ(halvane::slice_worker_count(64, 3), 3);
    EXPECT_EQ(halvane::slice_worker_count(2, 3), 2);
}

TEST(ClampT1Slice, ClampsToFrames) {
    // Flat begin/end pairs: slice s reads entries 2s and 2s+1, so slice 0 is (-3, 2), clamped to
    // [0, 2), and slice 4 is (2, 9).
    const std::int32_t rows[] = {-3, 2, 7, 3, 10, 15, -10, 0, 2, 9};
    const int T = 10;
    auto r = halvane::clamp_t1_slice(rows, 0, T);
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.end, 2);
    EXPECT_TRUE(halvane::clamp_t1_slice(rows, 1, T).empty());  // reversed
    EXPECT_TRUE(halvane::clamp_t1_slice(rows, 2, T).empty());  // past T
    EXPECT_TRUE(halvane::clamp_t1_slice(rows, 3, T).empty());  // before 0
    r = halvane::clamp_t1_slice(rows, 4, T);
    EXPECT_EQ(r.begin, 2);
    EXPECT_EQ(r.end, 9);
}

TEST(LagsUpTo, UpperBound) {
    const std::int32_t lags[] = {0, 1, 4, 9};
    // Counts the lags not above the given frame in the ascending list: frame 3 admits 0 and 1 (2),
    // and frame 4 also admits 4 (3).
    EXPECT_EQ(halvane::lags_up_to(lags, 4, 0), 1);
    EXPECT_EQ(halvane::lags_up_to(lags, 4, 3), 2);
    EXPECT_EQ(halvane::lags_up_to(lags, 4, 4), 3);
    EXPECT_EQ(halvane::lags_up_to(lags, 4, 100), 4);
}

// Every row runs once, whatever n_threads, on at most as many OS threads as
// the slice workers or the machine allow.
TEST(RunT1SliceRows, EveryRowOnceOnBoundedThreads) {
    // Negative, zero and oversized requests all pass through slice_worker_count, so the bound
    // below uses the same clamp.
    for (int n_threads : {-2, 0, 1, 3, 4, 50}) {
        const int S = 11;
        std::mutex m;
        std::vector<int> runs(S, 0);
        std::set<std::thread::id> threads;
        halvane::run_t1_slice_rows<std::vector<int>>(
            S, n_threads,
            [&](int s, std::vector<int>&) {
                std::lock_guard<std::mutex> lock(m);
                ++runs[static_cast<std::size_t>(s)];
                threads.insert(std::this_thread::get_id());
            },
            [](std::vector<int>&) {});
        const int n = halvane::slice_worker_count(n_threads, S);
        EXPECT_LE(static_cast<std::int64_t>(threads.size()), std::min<std::int64_t>(n, halvane::hardware_thread_count()));
        for (int s = 0; s < S; ++s) EXPECT_EQ(runs[static_cast<std::size_t>(s)], 1) << "row " << s;
    }
}

TEST(RunT1SliceRows, NoRowsStillRuns) {
    int calls = 0;
    halvane::run_t1_slice_rows<int>(0, 8, [&](int, int&) { ++calls; }, [&](int&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(RunT1SliceRows, LatestErrorOfFirstFailingWorkerAfterAllRows) {
    // Three workers: worker 1 owns rows 1, 4, 7 and fails at 1 and 4; worker 2
    // fails at 5. Every row still runs, and worker 1's latest error wins.
    std::mutex m;
    std::set<int> done;
    try {
        // The handler catches only std::out_of_range, so a std::runtime_error from row 1 or 5
        // escaping instead would fail the test as uncaught.
        halvane::run_t1_slice_rows<int>(
            9, 3,
            [&](int s, int&) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    done.insert(s);
                }
                if (s == 1) throw std::runtime_error("row 1");
                if (s == 4) throw std::out_of_range("row 4");
                if (s == 5) throw std::runtime_error("row 5");
            },
            [](int&) {});
        FAIL() << "expected an exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "row 4");
    }
    // All nine rows being recorded shows that rows after a worker's failure still ran.
    EXPECT_EQ(done.size(), 9u);
}

TEST(FoldSliceAccumulator, RowOrderSkippingEmpty) {
    // accs[1] is never opened and stays empty, so folding it adds nothing. accs[2] keeps its
    // counts as opened and accs[3] its pair counts, and those add zero. Counts become 1+5 = 6 and
    // 2+7 = 9, pairs 4+6 = 10, and sums[1] 1+2+3 = 6.
    std::vector<halvane::slice_accumulator> accs(4);
    accs[0].open(1, 2, true);
    accs[2].open(1, 2, true);
    accs[3].open(1, 2, true);
    // 1e16 + 1 - 1e16 depends on the order: row order gives 0 + 1e16 + 1 - 1e16.
    accs[0].sums = {1e16, 1.0};
    accs[2].sums = {1.0, 2.0};
    accs[3].sums = {-1e16, 3.0};
    accs[0].counts = {1, 2};
    accs[3].counts = {5, 7};
    accs[0].n_pairs = {4};
    accs[2].n_pairs = {6};
    double sums[2] = {0.0, 0.0};
    std::int64_t counts[2] = {0, 0};
    std::int64_t n_pairs[1] = {0};
    for (const auto& acc : accs) halvane::fold_slice_accumulator(acc, sums, counts, n_pairs);
    // Written as the left-to-right sum in row order, so exact equality holds only when rows are
    // folded in that order.
    EXPECT_EQ(sums[0], ((0.0 + 1e16) + 1.0) + -1e16);
    EXPECT_EQ(sums[1], 6.0);
    EXPECT_EQ(counts[0], 6);
    EXPECT_EQ(counts[1], 9);
    EXPECT_EQ(n_pairs[0], 10);
    EXPECT_TRUE(accs[1].empty());
}

// Without counts (a fixed cell) only the sums and pair counts are read.
TEST(FoldSliceAccumulator, CountsMayBeAbsent) {
    // Folding adds to the totals already present rather than overwriting them: 1.0 + 0.5, 1.0 +
    // 0.25 and 1 + 3.
    halvane::slice_accumulator acc;
    acc.open(1, 2, false);
    acc.sums = {0.5, 0.25};
    acc.n_pairs = {3};
    double sums[2] = {1.0, 1.0};
    std::int64_t n_pairs[1] = {1};
    halvane::fold_slice_accumulator(acc, sums, nullptr, n_pairs);
    EXPECT_EQ(sums[0], 1.5);
    EXPECT_EQ(sums[1], 1.25);
    EXPECT_EQ(n_pairs[0], 4);
}

}  // namespace

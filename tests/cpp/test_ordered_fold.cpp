#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/t1_slices.hpp"
#include "common/ordered_fold.hpp"

namespace {

// Units finish out of order (later units are quicker); folds must still come
// in unit order, and no more partials than the window may be alive at once.
TEST(OrderedFold, FoldsInUnitOrderWithBoundedPartials) {
    const std::int64_t count = 200;
    std::atomic<int> alive{0}, most_alive{0};
    struct partial {
        std::vector<std::int64_t> values;
        std::atomic<int>* alive = nullptr;
        partial() = default;
        partial(partial&& other) noexcept : values(std::move(other.values)), alive(other.alive) { other.alive = nullptr; }
        partial& operator=(partial&& other) noexcept {
            if (alive) alive->fetch_sub(1);
            values = std::move(other.values);
            alive = other.alive;
            other.alive = nullptr;
            return *this;
        }
        ~partial() {
            if (alive) alive->fetch_sub(1);
        }
    };
    std::vector<std::int64_t> order;
    halvane::run_units_folding_in_order<partial>(
        count, 1000,
        [&](std::int64_t u, partial& p) {
            p.alive = &alive;
            const int now = alive.fetch_add(1) + 1;
            int seen = most_alive.load();
            while (now > seen && !most_alive.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds((count - u) % 7 * 50));
            p.values.assign(3, u);
        },
        [&](std::int64_t u, partial& p) {
            ASSERT_EQ(p.values.size(), 3u);
            EXPECT_EQ(p.values[0], u);
            order.push_back(u);
        });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
    for (std::int64_t u = 0; u < count; ++u) EXPECT_EQ(order[static_cast<std::size_t>(u)], u);
    // Units in flight and finished but unfolded never exceed the window, and
    // kept partials are only made while all others are in use.
    const std::int64_t threads = std::min<std::int64_t>(count, halvane::hardware_thread_count());
    EXPECT_LE(most_alive.load(), halvane::fold_window_per_thread * threads);
    EXPECT_EQ(alive.load(), 0);
}

// A partial with clear() comes back empty for later units with its buffer
// kept: buffers are allocated at most once per window place, not per unit.
TEST(OrderedFold, ClearablePartialsAreReusedEmpty) {
    const std::int64_t count = 300;
    std::atomic<int> allocated{0}, not_empty{0};
    std::vector<std::int64_t> sums;
    halvane::run_units_folding_in_order<std::vector<std::int64_t>>(
        count, 4,
        [&](std::int64_t u, std::vector<std::int64_t>& p) {
            if (!p.empty()) ++not_empty;
            if (p.capacity() == 0) ++allocated;
            p.assign(1000, u);
        },
        [&](std::int64_t, std::vector<std::int64_t>& p) { sums.push_back(p[999]); });
    EXPECT_EQ(not_empty.load(), 0);
    const std::int64_t threads = std::min<std::int64_t>(4, halvane::hardware_thread_count());
    EXPECT_LE(allocated.load(), halvane::fold_window_per_thread * threads);
    ASSERT_EQ(sums.size(), static_cast<std::size_t>(count));
    for (std::int64_t u = 0; u < count; ++u) EXPECT_EQ(sums[static_cast<std::size_t>(u)], u);
}

TEST(OrderedFold, FailedUnitsAreNotFoldedAndFirstErrorWins) {
    std::vector<std::int64_t> folded;
    try {
        halvane::run_units_folding_in_order<std::vector<int>>(
            10, 3,
            [](std::int64_t u, std::vector<int>& p) {
                if (u == 4 || u == 7) throw std::runtime_error("unit " + std::to_string(u));
                p.push_back(1);
            },
            [&](std::int64_t u, std::vector<int>&) { folded.push_back(u); });
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unit 4");
    }
    EXPECT_EQ(folded, (std::vector<std::int64_t>{0, 1, 2, 3, 5, 6, 8, 9}));
}

TEST(OrderedFold, NoUnitsStillStartsOneThread) {
    std::atomic<int> calls{0};
    halvane::run_units_folding_in_order<int>(
        0, 4, [&](std::int64_t, int&) { ++calls; }, [&](std::int64_t, int&) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
}

// Worker j = s mod n owns row s; the latest failing row of the first failing
// worker is the one rethrown.
TEST(T1SliceRows, ErrorOfLowestWorkerLatestRow) {
    const int S = 11, n_threads = 3;
    try {
        halvane::run_t1_slice_rows<std::vector<int>>(
            S, n_threads,
            [](int s, std::vector<int>&) {
                if (s == 2 || s == 5 || s == 8 || s == 4) throw std::runtime_error("row " + std::to_string(s));
            },
            [](std::vector<int>&) {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // worker 1 owns rows 1, 4, 7, 10 (fails at 4); worker 2 owns 2, 5, 8.
        EXPECT_STREQ(e.what(), "row 4");
    }
}

TEST(T1SliceRows, FoldsNonEmptyRowsInRowOrder) {
    std::vector<int> seen;
    halvane::run_t1_slice_rows<std::vector<int>>(
        9, 4,
        [](int s, std::vector<int>& acc) {
            if (s % 3 != 1) acc.push_back(s);
        },
        [&](std::vector<int>& acc) {
            if (!acc.empty()) seen.push_back(acc[0]);
        });
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 3, 5, 6, 8}));
}

}  // namespace

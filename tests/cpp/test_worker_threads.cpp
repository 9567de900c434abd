/*
 * Checks the two thread runners: run_worker_threads gives each index its own call, and
 * run_work_units spreads units over at most hardware_thread_count threads. In both, every call
 * still runs when some throw, and once all finish the error from the lowest index or unit is
 * rethrown.
 */
#include <atomic>
#include <set>
#include <thread>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/worker_threads.hpp"

namespace {

TEST(RunWorkerThreads, EveryWorkerRunsOnceWithItsIndex) {
    std::vector<int> hits(16, 0);
    // Each worker writes only its own slot, so a count of 1 everywhere shows every index from 0 to
    // 15 ran exactly once.
    halvane::run_worker_threads(16, [&](std::int64_t t) { hits[static_cast<std::size_t>(t)] += 1; });
    EXPECT_EQ(hits, std::vector<int>(16, 1));
}

TEST(RunWorkerThreads, RethrowsFirstErrorInWorkerOrderAfterAllJoined) {
    std::atomic<int> finished{0};
    try {
        // Worker 4 throws std::out_of_range and worker 2 throws std::runtime_error. The handler
        // accepts only the latter, so worker order rather than timing must decide.
        halvane::run_worker_threads(6, [&](std::int64_t t) {
            finished += 1;
            if (t == 4) throw std::out_of_range("four");
            if (t == 2) throw std::runtime_error("two");
        });
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "two");
    }
    EXPECT_EQ(finished.load(), 6);
}

TEST(RunWorkUnits, ManyUnitsShareAtMostTheHardwareThreads) {
    // Four units per hardware thread plus three forces threads to take several units each.
    const std::int64_t units = 4 * halvane::hardware_thread_count() + 3;
    std::vector<int> hits(static_cast<std::size_t>(units), 0);
    std::vector<std::thread::id> owner(static_cast<std::size_t>(units));
    halvane::run_work_units(units, [&](std::int64_t u) {
        hits[static_cast<std::size_t>(u)] += 1;
        owner[static_cast<std::size_t>(u)] = std::this_thread::get_id();
    });
    EXPECT_EQ(hits, std::vector<int>(static_cast<std::size_t>(units), 1));
    const std::set<std::thread::id> distinct(owner.begin(), owner.end());
    EXPECT_LE(static_cast<std::int64_t>(distinct.size()), halvane::hardware_thread_count());
}

TEST(RunWorkUnits, RethrowsFirstErrorInUnitOrderAfterAllUnitsRan) {
    const std::int64_t units = 3 * halvane::hardware_thread_count() + 1;
    std::atomic<std::int64_t> ran{0};
    try {
        // Whichever thread runs them and whenever, unit 1 comes first in unit order.
        halvane::run_work_units(units, [&](std::int64_t u) {
            ran += 1;
            // The last unit throws a different type that the handler would not catch, so only unit
            // order picks the rethrown error.
            if (u == units - 1) throw std::out_of_range("last");
            if (u == 1) throw std::runtime_error("one");
        });
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "one");
    }
    EXPECT_EQ(ran.load(), units);
}

TEST(RunWorkUnits, NoUnitsRunsNothing) {
    int calls = 0;
    halvane::run_work_units(0, [&](std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(HardwareThreadCount, AtLeastOne) { EXPECT_GE(halvane::hardware_thread_count(), 1); }

}  // namespace

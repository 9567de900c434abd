#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/worker_threads.hpp"

namespace {

TEST(RunWorkerThreads, EveryWorkerRunsOnceWithItsIndex) {
    std::vector<int> hits(16, 0);
    halvane::run_worker_threads(16, [&](std::int64_t t) { hits[static_cast<std::size_t>(t)] += 1; });
    EXPECT_EQ(hits, std::vector<int>(16, 1));
}

TEST(RunWorkerThreads, RethrowsFirstErrorInWorkerOrderAfterAllJoined) {
    std::atomic<int> finished{0};
    try {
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

TEST(HardwareThreadCount, AtLeastOne) { EXPECT_GE(halvane::hardware_thread_count(), 1); }

}  // namespace

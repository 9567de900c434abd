/*
 * Checks on Linux that usable_cpu_count and hardware_thread_count equal the size of the calling
 * thread's CPU affinity mask. It also checks that run_work_units starts no more distinct threads
 * than that mask holds, and that a narrowed mask is seen on the next call. Each mask change
 * happens on a spawned thread, so the test runner's own mask stays as it was.
 */
#include <sched.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/usable_cpus.hpp"
#include "common/worker_threads.hpp"

namespace {

// The first `count` CPUs of the calling thread's mask (fewer when it has fewer).
std::vector<int> first_cpus(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    // Scans CPU numbers upward and stops once count are found, so the chosen CPUs are the lowest
    // ones in the mask.
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

struct pinned_counts {
    std::int64_t usable = 0, hardware = 0, worker_threads = 0;
};

// On a new thread pinned to `cpus` (the test's own thread keeps its mask):
// the counts seen there, and the distinct threads running 64 work units.
pinned_counts counts_pinned_to(const std::vector<int>& cpus) {
    pinned_counts seen;
    // A failing ASSERT returns only from this lambda, which leaves the remaining counts at zero so
    // the caller's checks fail.
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        seen.usable = halvane::usable_cpu_count();
        seen.hardware = halvane::hardware_thread_count();
        std::mutex lock;
        std::set<std::thread::id> ids;
        // With 64 units, far more than one or two CPUs, the caller expects exactly as many
        // distinct threads as pinned CPUs.
        halvane::run_work_units(64, [&](std::int64_t) {
            const std::lock_guard<std::mutex> held(lock);
            ids.insert(std::this_thread::get_id());
        });
        seen.worker_threads = static_cast<std::int64_t>(ids.size());
    });
    pinned.join();
    return seen;
}

TEST(UsableCpus, CountsTheCallingThreadsAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(halvane::usable_cpu_count(), CPU_COUNT(&set));
    EXPECT_EQ(halvane::hardware_thread_count(), CPU_COUNT(&set));
}

class PinnedThread : public ::testing::TestWithParam<int> {};

TEST_P(PinnedThread, CapsWorkUnitThreadsAtTheMask) {
    const std::vector<int> cpus = first_cpus(GetParam());
    if (static_cast<int>(cpus.size()) < GetParam()) GTEST_SKIP() << "fewer CPUs in the mask than asked for";
    const pinned_counts seen = counts_pinned_to(cpus);
    EXPECT_EQ(seen.usable, GetParam());
    EXPECT_EQ(seen.hardware, GetParam());
    EXPECT_EQ(seen.worker_threads, GetParam());
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoCpus, PinnedThread, ::testing::Values(1, 2));

TEST(UsableCpus, FollowsAChangeOfTheMaskBetweenCalls) {
    const std::vector<int> cpus = first_cpus(2);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs in the mask";
    std::int64_t before = 0, after = 0;
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpus[0], &set);
        CPU_SET(cpus[1], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        // Reading the count before and after narrowing the mask on the same thread shows it is
        // taken from the current mask on each call: 2, then 1.
        before = halvane::hardware_thread_count();
        CPU_CLR(cpus[1], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        after = halvane::hardware_thread_count();
    });
    pinned.join();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 1);
}

}  // namespace

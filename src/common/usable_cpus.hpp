#pragma once
// The CPUs the calling thread may run on: its affinity mask, which taskset,
// a container's CPU set or os.sched_setaffinity narrow below the machine's
// count. Threads a call starts inherit that mask, so more of them than its
// CPUs only take turns.

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvane {

// Number of CPUs in a mask of cpus CPUs, or 0 when the mask does not fit
// (EINVAL) or cannot be read.
inline std::int64_t count_affinity_cpus(std::size_t cpus, int& error) {
    struct free_set {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    const std::unique_ptr<cpu_set_t, free_set> set(CPU_ALLOC(cpus));
    if (!set) {
        error = ENOMEM;
        return 0;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) != 0) {
        error = errno;
        return 0;
    }
    error = 0;
    return CPU_COUNT_S(bytes, set.get());
}

// CPUs in the calling thread's affinity mask, or 0 when it cannot be read.
// The kernel refuses a set smaller than its own CPU count (EINVAL), so the set
// grows until it fits: machines with more than 1024 CPUs are counted too.
inline std::int64_t usable_cpu_count() {
    for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 22); cpus *= 2) {
        int error = 0;
        const std::int64_t n = count_affinity_cpus(cpus, error);
        if (error != EINVAL) return n;
    }
    return 0;
}

}  // namespace halvane

#pragma once
// The threaded part shared by the t1-block statistics: the interpreter lock is
// released just before the workers start and retaken, by the guard, after the
// joins and the error scan, on the normal path and on a rethrow alike.

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/t1_blocks.hpp"
#include "common/worker_threads.hpp"

namespace halvane {

// Runs worker(t, blocks[t]) on one thread per block.
template <class Worker>
void run_t1_block_threads(const std::vector<t1_block>& blocks, const Worker& worker) {
    pybind11::gil_scoped_release unlocked;
    run_worker_threads(static_cast<std::int64_t>(blocks.size()),
                       [&](std::int64_t t) { worker(t, blocks[static_cast<std::size_t>(t)]); });
}

}  // namespace halvane

#pragma once
// Per-call worker threads: start one standard thread per work unit, join them
// all in order, then rethrow the first error a worker stored. There is no pool;
// threads live for one call only. Callers release the interpreter lock around
// run_worker_threads, so nothing here may touch Python.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "common/thread_counts.hpp"

namespace halvane {

// Joins every thread started so far when it goes out of scope, so a failure to
// start a later thread never leaves earlier ones running against the call's
// buffers (nor a joinable handle that would end the process).
class join_started_threads {
public:
    explicit join_started_threads(std::vector<std::thread>& threads) : threads_(threads) {}
    join_started_threads(const join_started_threads&) = delete;
    join_started_threads& operator=(const join_started_threads&) = delete;
    ~join_started_threads() { join_all(); }
    void join_all() {
        for (auto& th : threads_)
            if (th.joinable()) th.join();
    }

private:
    std::vector<std::thread>& threads_;
};

// Runs work(t) for t = 0 .. count-1, each on its own thread. A worker's
// exception is kept in its own slot (thread_errors) and the first one in
// worker order is rethrown after all joins.
//
// Workers wait at a start gate until every thread exists, so work that
// synchronises the workers with each other never waits for a thread that
// could not be started: if starting one fails, the gate opens with "abort",
// the started threads return at once, and the start error propagates.
template <class Work>
void run_worker_threads(std::int64_t count, const Work& work) {
    const auto n = static_cast<std::size_t>(count);
    std::vector<std::exception_ptr> thread_errors(n);
    std::vector<std::thread> threads;
    threads.reserve(n);
    enum : int { gate_closed, gate_open, gate_abort };
    std::atomic<int> gate{gate_closed};
    {
        join_started_threads guard(threads);
        struct open_gate_on_exit {
            std::atomic<int>& gate;
            int state = gate_abort;
            ~open_gate_on_exit() {
                gate.store(state);
                gate.notify_all();
            }
        } opener{gate};
        for (std::size_t t = 0; t < n; ++t) {
            threads.emplace_back([&work, &thread_errors, &gate, t] {
                gate.wait(gate_closed);
                if (gate.load() != gate_open) return;
                try {
                    work(static_cast<std::int64_t>(t));
                } catch (...) {
                    thread_errors[t] = std::current_exception();
                }
            });
        }
        opener.state = gate_open;
    }
    for (const auto& error : thread_errors)
        if (error) std::rethrow_exception(error);
}

// Runs work(u) for u = 0 .. count-1 on at most hardware_thread_count() threads,
// thread w taking units w, w + W, w + 2W, ... A caller's thread count is a
// number of work units, and can be any size: more OS threads than the machine
// runs at once would only cost memory and start-up time. Units must therefore
// never wait for each other. Each unit's exception is kept in its own slot, and
// the first in unit order is rethrown after all joins, as for one thread per unit.
template <class Work>
void run_work_units(std::int64_t count, const Work& work) {
    const std::int64_t threads = std::clamp<std::int64_t>(count, 1, hardware_thread_count());
    std::vector<std::exception_ptr> unit_errors(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    run_worker_threads(threads, [&](std::int64_t w) {
        for (std::int64_t u = w; u < count; u += threads) {
            try {
                work(u);
            } catch (...) {
                unit_errors[static_cast<std::size_t>(u)] = std::current_exception();
            }
        }
    });
    for (const auto& error : unit_errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace halvane

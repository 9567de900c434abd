#pragma once
// Work units whose partial results are folded into the result in unit order as
// soon as a unit and every unit before it are done. Only a bounded window of
// partials is alive at any time, so memory follows the threads that run, not
// the number of units, while every result element is still
// ((0 + p_0) + p_1) + ... over the units in order. Plain C++, run without the
// interpreter lock.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "common/worker_threads.hpp"

namespace halvane {

// Units a thread may run ahead of the oldest unit not yet folded, per thread.
inline constexpr std::int64_t fold_window_per_thread = 2;

// Makes a folded partial ready for a later unit: clear() when Partial has one,
// which keeps its buffers, else a fresh Partial.
template <class Partial>
void reuse_partial(Partial& partial) {
    if constexpr (requires { partial.clear(); }) partial.clear();
    else partial = Partial{};
}

// Runs work(u, partial) for u = 0 .. count-1 on max(1, min(count, max_threads,
// hardware_thread_count())) threads (at least one starts, also for no unit),
// and calls fold(u, partial) for every unit that did not throw, in increasing
// u, one at a time. Threads claim units in increasing order and never run more
// than fold_window_per_thread * threads units ahead of the oldest unfolded
// one. A unit's partial is default-constructed, or one an earlier unit used
// after reuse_partial: folded partials are kept for later units instead of
// freed, so buffers are allocated only while every partial made so far is in
// use, at most once per window place. (Freed and allocated anew on every
// thread, their memory would stay with each thread's allocator arena and add
// up to far more than the window.)
// A unit's exception is kept in unit_errors[u] (count slots, empty on entry)
// and the unit is not folded; the caller decides which error to rethrow. A
// failure to start a thread propagates after the started ones are joined.
template <class Partial, class Work, class Fold>
void run_units_folding_in_order(std::int64_t count, std::int64_t max_threads,
                                std::vector<std::exception_ptr>& unit_errors, const Work& work, const Fold& fold) {
    const std::int64_t threads = std::clamp<std::int64_t>(std::min(count, max_threads), 1, hardware_thread_count());
    const std::int64_t window = fold_window_per_thread * threads;
    std::vector<Partial> slots(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, window)));
    std::vector<char> done(slots.size(), 0);
    std::vector<Partial> spare;  // folded partials, ready for reuse
    spare.reserve(slots.size());  // never more partials than places: push_back cannot throw
    std::mutex mutex;
    std::condition_variable progress;
    std::int64_t next_unit = 0;  // the next unit to claim
    std::int64_t folded = 0;     // units 0 .. folded-1 are folded
    std::exception_ptr fold_error;

    run_worker_threads(threads, [&](std::int64_t) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            progress.wait(lock, [&] { return next_unit >= count || next_unit < folded + window || fold_error; });
            if (next_unit >= count || fold_error) return;
            const std::int64_t u = next_unit++;
            const auto slot = static_cast<std::size_t>(u % window);
            Partial partial{};
            if (!spare.empty()) {
                partial = std::move(spare.back());
                spare.pop_back();
            }
            lock.unlock();
            try {
                reuse_partial(partial);
                work(u, partial);
            } catch (...) {
                unit_errors[static_cast<std::size_t>(u)] = std::current_exception();
            }
            lock.lock();
            slots[slot] = std::move(partial);
            done[slot] = 1;
            // Whoever completes the oldest unfolded unit folds the finished
            // prefix; the lock keeps the folds in unit order.
            while (folded < count && !fold_error) {
                const auto oldest = static_cast<std::size_t>(folded % window);
                if (!done[oldest]) break;
                try {
                    if (!unit_errors[static_cast<std::size_t>(folded)]) fold(folded, slots[oldest]);
                } catch (...) {
                    fold_error = std::current_exception();
                }
                spare.push_back(std::move(slots[oldest]));
                done[oldest] = 0;
                ++folded;
            }
            progress.notify_all();
        }
    });
    if (fold_error) std::rethrow_exception(fold_error);
}

// As above, and rethrows the first unit error in unit order after all joins.
template <class Partial, class Work, class Fold>
void run_units_folding_in_order(std::int64_t count, std::int64_t max_threads, const Work& work, const Fold& fold) {
    std::vector<std::exception_ptr> unit_errors(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    run_units_folding_in_order<Partial>(count, max_threads, unit_errors, work, fold);
    for (const auto& error : unit_errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace halvane

#pragma once
// Parallel schedule of the t1-block statistics that keeps their documented
// result while balancing the work and bounding its cost.
//
// The result is defined by M t1 blocks: block b adds, for every frame pair
// (t1 - lags[k], t1) with t1 in the block, the pair's local sums into its own
// partial, in increasing t1; the partials are then added in block order,
// starting from 0.0. M may be as large as T, so the blocks are not threads
// here: at most one OS thread per hardware thread runs, and each block's
// partial is folded into the running totals as soon as the block ends. Blocks
// end in block order, so the totals receive the same additions in the same
// order as the M-partials reduction, and memory does not grow with M.
//
// The local sums of every pair, which are independent of each other, are
// computed by all threads on equal shares of the pairs, window by window into
// a buffer. Then each thread walks the window's t1 in order for its own range
// of lag indices, adding into the open block partial of those lags and folding
// it into the totals at each block end. Two buffers alternate, so one barrier
// per window separates computing a window from adding it up.

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <vector>

#include "common/t1_blocks.hpp"
#include "common/worker_threads.hpp"

namespace halvane {

struct t1_schedule_input {
    std::int64_t T = 0;
    const std::int32_t* lags = nullptr;  // strictly increasing, each in [0, T)
    std::int64_t J = 0;
    std::int64_t components = 0;         // C: local sums per frame pair
};

// Doubles per window buffer: large enough that a window's work dwarfs one
// barrier, small enough to stay in the last-level cache.
inline constexpr std::int64_t t1_window_doubles = std::int64_t{1} << 19;

// pair_offset[t1] = number of frame pairs (non-zero lags) with a later frame
// below t1; pair_offset[T] is the total. Pairs are numbered by t1, then lag.
std::vector<std::int64_t> t1_pair_offsets(const t1_schedule_input& in);

// Window edges in t1: consecutive ranges holding at most max_pairs pairs each
// (at least one t1 each), covering [0, T).
std::vector<std::int64_t> t1_window_edges(const std::vector<std::int64_t>& pair_offset, std::int64_t max_pairs);

// Fills totals (J * C) with the block-ordered sum
// of the block partials, bit for bit what M workers each walking one block and
// a reduction over them in block order would give. group_sums(G, t1, k, out)
// must write the C local sums of each of the pairs (t1 - lags[k + q], t1),
// q < G, to out[q * C .. q * C + C). It runs on the worker threads, of which
// at most max_threads (and at most M) run; it must not throw.
template <int MaxGroup, class GroupSums>
void run_t1_block_schedule(const t1_schedule_input& in, const std::vector<t1_block>& blocks,
                           std::vector<double>& totals, const GroupSums& group_sums,
                           std::int64_t max_threads = hardware_thread_count(),
                           std::int64_t window_doubles = t1_window_doubles) {
    const std::int64_t C = in.components;
    const std::int64_t c0 = (in.J > 0 && in.lags[0] == 0) ? 1 : 0;
    const std::int64_t threads = std::clamp<std::int64_t>(max_threads, 1, static_cast<std::int64_t>(blocks.size()));
    const std::vector<std::int64_t> offset = t1_pair_offsets(in);
    const std::vector<std::int64_t> edges = t1_window_edges(offset, std::max<std::int64_t>(1, window_doubles / C));

    std::int64_t widest = 0;
    for (std::size_t w = 0; w + 1 < edges.size(); ++w)
        widest = std::max(widest, offset[static_cast<std::size_t>(edges[w + 1])] - offset[static_cast<std::size_t>(edges[w])]);
    std::vector<double> buffers[2] = {std::vector<double>(static_cast<std::size_t>(widest * C)),
                                      std::vector<double>(static_cast<std::size_t>(widest * C))};
    // Per thread, for its own slots: the partial of the block now open, then
    // the running totals. Slices are padded to whole cache lines (and one
    // more), so threads adding to them never share a line.
    const std::int64_t slots_per_thread = (in.J + threads - 1) / threads * C;
    const std::int64_t slice = (slots_per_thread + 7) / 8 * 8 + 8;
    std::vector<double> own_slices(static_cast<std::size_t>(threads * 2 * slice), 0.0);
    std::barrier<> window_done(threads);
    const auto at = [&](std::int64_t t1) { return offset[static_cast<std::size_t>(t1)]; };

    // Local sums of pairs [p_begin, p_end) into out, which holds pair p at (p - p_first) * C.
    const auto compute = [&](std::int64_t p_begin, std::int64_t p_end, std::int64_t p_first, double* out) {
        if (p_begin >= p_end) return;
        std::int64_t t1 = std::upper_bound(offset.begin(), offset.end(), p_begin) - offset.begin() - 1;
        for (std::int64_t p = p_begin; p < p_end; p = at(++t1)) {
            const std::int64_t k_begin = c0 + (p - at(t1));
            const std::int64_t k_end = c0 + (std::min(p_end, at(t1 + 1)) - at(t1));
            visit_lag_groups<MaxGroup>(k_begin, k_end, [&](auto group, std::int64_t k) {
                group_sums(group, t1, k, out + (at(t1) + (k - c0) - p_first) * C);
            });
        }
    };

    const auto worker = [&](std::int64_t t) {
        // This thread's slots: lag indices [k_first, k_last), all C components.
        const std::int64_t k_first = in.J * t / threads, k_last = in.J * (t + 1) / threads;
        const std::int64_t own = (k_last - k_first) * C;
        double* open = own_slices.data() + t * 2 * slice;  // slot (k - k_first) * C + c
        double* total = open + slice;
        std::size_t block = 0;
        try {
            for (std::size_t w = 0; w + 1 < edges.size(); ++w) {
                const std::int64_t w_begin = edges[w], w_end = edges[w + 1];
                const std::int64_t p_first = at(w_begin), pairs = at(w_end) - p_first;
                double* buffer = buffers[w % 2].data();
                compute(p_first + pairs * t / threads, p_first + pairs * (t + 1) / threads, p_first, buffer);
                window_done.arrive_and_wait();
                for (std::int64_t t1 = w_begin; t1 < w_end; ++t1) {
                    const std::int64_t k_end = std::min(k_last, c0 + (at(t1 + 1) - at(t1)));
                    const double* sums = buffer + (at(t1) - p_first) * C;
                    for (std::int64_t k = std::max(k_first, c0); k < k_end; ++k)
                        for (std::int64_t c = 0; c < C; ++c) open[(k - k_first) * C + c] += sums[(k - c0) * C + c];
                    if (t1 + 1 == blocks[block].end) {
                        for (std::int64_t s = 0; s < own; ++s) {
                            total[s] += open[s];
                            open[s] = 0.0;
                        }
                        ++block;
                    }
                }
            }
            std::copy(total, total + own, totals.begin() + k_first * C);
        } catch (...) {
            // Let the other workers pass the barriers; the error is rethrown after the joins.
            window_done.arrive_and_drop();
            throw;
        }
    };
    run_worker_threads(threads, worker);
}

}  // namespace halvane

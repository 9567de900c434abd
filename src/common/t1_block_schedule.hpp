#pragma once
// Parallel schedule of the t1-block statistics that keeps their documented
// result while balancing the work.
//
// The result is defined by M t1 blocks: worker t adds, for every frame pair
// (t1 - lags[k], t1) with t1 in block t, the pair's local sums into its own
// partial slice, in increasing t1. The blocks balance the pairs of a full lag
// list, but a sparse (say log-spaced) lag list puts most pairs in the first
// block, so walking the blocks directly leaves most threads idle.
//
// Here the local sums of every pair, which are independent of each other, are
// computed by all M threads on equal shares of the pairs, window by window
// into a buffer; then each thread adds its own block's local sums of the
// window into its slice, in increasing t1. Every slot receives exactly the
// same additions in the same order as in the direct walk, so the partials are
// bit-identical to it. Two buffers alternate, so one barrier per window
// separates computing a window from adding it up.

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

// Fills thread_partials (blocks.size() * J * C, zero-filled by the caller)
// exactly as the direct walk of the blocks would. group_sums(G, t1, k, out)
// must write the C local sums of each of the pairs (t1 - lags[k + q], t1),
// q < G, to out[q * C .. q * C + C). It runs on the worker threads and must
// not throw.
template <int MaxGroup, class GroupSums>
void run_t1_block_schedule(const t1_schedule_input& in, const std::vector<t1_block>& blocks,
                           std::vector<double>& thread_partials, const GroupSums& group_sums,
                           std::int64_t window_doubles = t1_window_doubles) {
    const std::int64_t C = in.components;
    const std::int64_t c0 = (in.J > 0 && in.lags[0] == 0) ? 1 : 0;
    const auto threads = static_cast<std::int64_t>(blocks.size());
    const std::vector<std::int64_t> offset = t1_pair_offsets(in);
    const std::vector<std::int64_t> edges = t1_window_edges(offset, std::max<std::int64_t>(1, window_doubles / C));

    std::int64_t widest = 0;
    for (std::size_t w = 0; w + 1 < edges.size(); ++w)
        widest = std::max(widest, offset[static_cast<std::size_t>(edges[w + 1])] - offset[static_cast<std::size_t>(edges[w])]);
    std::vector<double> buffers[2] = {std::vector<double>(static_cast<std::size_t>(widest * C)),
                                      std::vector<double>(static_cast<std::size_t>(widest * C))};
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
        const t1_block& block = blocks[static_cast<std::size_t>(t)];
        double* partial = thread_partials.data() + t * in.J * C;
        try {
            for (std::size_t w = 0; w + 1 < edges.size(); ++w) {
                const std::int64_t w_begin = edges[w], w_end = edges[w + 1];
                const std::int64_t p_first = at(w_begin), pairs = at(w_end) - p_first;
                double* buffer = buffers[w % 2].data();
                compute(p_first + pairs * t / threads, p_first + pairs * (t + 1) / threads, p_first, buffer);
                window_done.arrive_and_wait();
                for (std::int64_t t1 = std::max(block.begin, w_begin); t1 < std::min(block.end, w_end); ++t1) {
                    const double* sums = buffer + (at(t1) - p_first) * C;
                    for (std::int64_t k = c0; k < c0 + (at(t1 + 1) - at(t1)); ++k, sums += C)
                        for (std::int64_t c = 0; c < C; ++c) partial[k * C + c] += sums[c];
                }
            }
        } catch (...) {
            // Let the other workers pass the barriers; the error is rethrown after the joins.
            window_done.arrive_and_drop();
            throw;
        }
    };
    run_worker_threads(threads, worker);
}

}  // namespace halvane

#pragma once
// Work division by the later frame t1 of every frame pair (t0 < t1): each
// worker owns one contiguous block of t1 values holding about the same number
// of pairs as the others.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvane {

struct t1_block {
    std::int64_t begin = 0;  // half-open range of t1
    std::int64_t end = 0;
};

// Exactly n non-empty blocks covering [0, T) when 2 <= n <= T; the single block
// [0, T) when n < 2 or T < 2.
std::vector<t1_block> partition_t1_blocks(std::int64_t T, std::int64_t n);

// Walks one block. For every t1 with at least one non-zero lag <= t1, calls
// visit(t1, k_begin, k_end) where lag indices [k_begin, k_end) are exactly the
// non-zero lags that fit before t1. Lags are strictly increasing, so only
// lags[0] can be zero.
template <class Visit>
void walk_t1_block(const t1_block& block, const std::int32_t* lags, std::int64_t J, Visit&& visit) {
    const std::int64_t c0 = (J > 0 && lags[0] == 0) ? 1 : 0;
    std::int64_t i = c0;
    for (std::int64_t t1 = block.begin; t1 < block.end; ++t1) {
        if (t1 == 0) continue;
        while (i < J && lags[i] <= t1) ++i;
        if (i <= c0) continue;
        visit(t1, c0, i);
    }
}

// Splits the lag indices [k_begin, k_end) into consecutive groups of at most
// MaxGroup and calls visit(std::integral_constant<int, G>, k) for each, in
// increasing k. Kernels handle a group's lags side by side, sharing the loads
// of frame t1, while each lag keeps its own sums in the order it would have
// alone.
template <int MaxGroup, class Visit>
void visit_lag_groups(std::int64_t k_begin, std::int64_t k_end, Visit&& visit) {
    std::int64_t k = k_begin;
    for (; k_end - k >= MaxGroup; k += MaxGroup) visit(std::integral_constant<int, MaxGroup>{}, k);
    const std::int64_t rest = k_end - k;
    if constexpr (MaxGroup > 1) {
        [&]<int... G>(std::integer_sequence<int, G...>) {
            ((rest == G + 1 ? (visit(std::integral_constant<int, G + 1>{}, k), 0) : 0), ...);
        }(std::make_integer_sequence<int, MaxGroup - 1>{});
    }
}

}  // namespace halvane

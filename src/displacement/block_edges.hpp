#pragma once
// The block kernels' own lag rule and their blocks of time origins. Plain
// C++; every failure is a std::invalid_argument.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/unaligned_array.hpp"

namespace halvane {

// The largest of n lags (read in order, from 0 up): "lags must be
// non-negative" at the first negative value, then "max(lags) must be < T".
template <class Lag>
std::int64_t checked_max_lag(unaligned_array<Lag> values, std::int64_t n, std::int64_t T) {
    std::int64_t max_lag = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const auto lag = static_cast<std::int64_t>(values[j]);
        if (lag < 0) throw std::invalid_argument("lags must be non-negative");
        if (lag > max_lag) max_lag = lag;
    }
    if (max_lag >= T) throw std::invalid_argument("max(lags) must be < T");
    return max_lag;
}

// Parsed edges e[0] <= ... <= e[count - 1] within [0, origin_count]: block b
// holds the origins [e[b], e[b + 1]). The values are the caller's int64 array
// read in place, or int32 ones widened into `owned`.
struct block_edges {
    unaligned_array<std::int64_t> in_place;  // null data when the values are owned
    std::vector<std::int64_t> owned;
    std::int64_t count = 0;

    std::int64_t operator[](std::int64_t i) const {
        return in_place.data ? in_place[i] : owned[static_cast<std::size_t>(i)];
    }
    std::int64_t blocks() const { return count - 1; }
    std::int64_t last() const { return (*this)[count - 1]; }
};

// Range and order of the values, element by element: e[0]'s range, then for
// each later edge its order before its range.
inline void check_edge_values(const block_edges& edges, std::int64_t origin_count) {
    const auto out_of_range = [&](std::int64_t e) { return e < 0 || e > origin_count; };
    const char* range_message = "edges out of range [0, origin_count]";
    if (out_of_range(edges[0])) throw std::invalid_argument(range_message);
    for (std::int64_t j = 1; j < edges.count; ++j) {
        if (edges[j] < edges[j - 1]) throw std::invalid_argument("edges must be non-decreasing");
        if (out_of_range(edges[j])) throw std::invalid_argument(range_message);
    }
}

// Block of every origin 0 .. origin_count - 1, or -1 outside all blocks;
// "empty block in edges" at the first empty block.
inline std::vector<std::int64_t> block_index_map(const block_edges& edges, std::int64_t origin_count) {
    std::vector<std::int64_t> block_of(static_cast<std::size_t>(origin_count), -1);
    for (std::int64_t b = 0; b < edges.blocks(); ++b) {
        const std::int64_t lo = edges[b], hi = edges[b + 1];
        if (hi <= lo) throw std::invalid_argument("empty block in edges");
        for (std::int64_t t0 = lo; t0 < hi; ++t0) block_of[static_cast<std::size_t>(t0)] = b;
    }
    return block_of;
}

}  // namespace halvane

/*
 * Counts the frame pairs of each later frame t1 as running totals, then cuts [0, T) into
 * consecutive windows whose pair totals, read from those counts, stay within a bound.
 */
#include "common/t1_block_schedule.hpp"

namespace halvane {

std::vector<std::int64_t> t1_pair_offsets(const t1_schedule_input& in) {
    std::vector<std::int64_t> offset(static_cast<std::size_t>(in.T) + 1, 0);
    const std::int64_t c0 = (in.J > 0 && in.lags[0] == 0) ? 1 : 0;
    std::int64_t i = c0;
    for (std::int64_t t1 = 0; t1 < in.T; ++t1) {
        while (i < in.J && in.lags[i] <= t1) ++i;
        // The zero lag is skipped through c0; for example, lags {0, 2, 5} with T = 6 give offsets
        // {0, 0, 0, 1, 2, 3, 5}.
        const std::int64_t pairs = t1 == 0 ? 0 : i - c0;
        offset[static_cast<std::size_t>(t1 + 1)] = offset[static_cast<std::size_t>(t1)] + pairs;
    }
    return offset;
}

std::vector<std::int64_t> t1_window_edges(const std::vector<std::int64_t>& pair_offset, std::int64_t max_pairs) {
    const auto T = static_cast<std::int64_t>(pair_offset.size()) - 1;
    std::vector<std::int64_t> edges{0};
    std::int64_t begin = 0;
    while (begin < T) {
        // Starting at begin + 1 takes one t1 even when that t1 alone exceeds max_pairs.
        std::int64_t end = begin + 1;
        while (end < T && pair_offset[static_cast<std::size_t>(end + 1)] - pair_offset[static_cast<std::size_t>(begin)] <= max_pairs)
            ++end;
        edges.push_back(end);
        begin = end;
    }
    return edges;
}

}  // namespace halvane

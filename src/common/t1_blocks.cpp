#include "common/t1_blocks.hpp"

#include <algorithm>
#include <cmath>

namespace halvane {

std::vector<t1_block> partition_t1_blocks(std::int64_t T, std::int64_t n) {
    n = std::min(n, std::max<std::int64_t>(T, 1));
    if (n < 2 || T < 2) return {t1_block{0, T}};

    // Total number of frame pairs t0 < t1; cut d lies where the first k frames
    // hold d/n of them, k(k-1)/2 <= d*P/n.
    const double P = ((static_cast<double>(T) - 1.0) * static_cast<double>(T)) * 0.5;
    std::vector<std::int64_t> cuts(static_cast<std::size_t>(n) + 1, 0);
    for (std::int64_t d = 1; d < n; ++d) {
        const std::int64_t prev = cuts[static_cast<std::size_t>(d - 1)];
        double x = ((static_cast<double>(d) * P) / static_cast<double>(n)) * 8.0 + 1.0;
        if (x < 0.0) x = 0.0;
        auto k = static_cast<std::int64_t>(std::floor((std::sqrt(x) + 1.0) * 0.5));
        k = std::max(k, prev + 1);      // strictly increasing cuts
        k = std::min(k, T - n + d);     // room for the blocks after this one
        cuts[static_cast<std::size_t>(d)] = k;
    }
    cuts[static_cast<std::size_t>(n)] = T;

    std::vector<t1_block> blocks;
    blocks.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto b = cuts[static_cast<std::size_t>(i)], e = cuts[static_cast<std::size_t>(i + 1)];
        if (b < e) blocks.push_back({b, e});
    }
    return blocks;
}

}  // namespace halvane

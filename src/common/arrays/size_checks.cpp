#include "common/arrays/size_checks.hpp"

#include <stdexcept>

namespace halvane {

int size_to_int(std::uint64_t size) {
    if (size > 2147483647ULL) throw std::invalid_argument("size exceeds int range");
    return static_cast<int>(size);
}

void check_lags(const std::int32_t* lags, int K, int T) {
    if (K < 1) throw std::invalid_argument("lags must be non-empty");
    std::int32_t prev = -1;
    for (int k = 0; k < K; ++k) {
        const std::int32_t v = lags[k];
        if (v < 0 || v >= T) throw std::invalid_argument("lags must satisfy 0 <= lag < T");
        if (v <= prev) throw std::invalid_argument("lags must be strictly increasing");
        prev = v;
    }
}

std::vector<std::int32_t> checked_lag_copy(const std::int32_t* lags, int K, int T) {
    std::vector<std::int32_t> copy(lags, lags + (K > 0 ? K : 0));
    check_lags(copy.data(), K, T);
    return copy;
}

}  // namespace halvane

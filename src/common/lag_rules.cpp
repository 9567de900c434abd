/*
 * Checks lag lists in one forward pass and validates a private copy rather than the caller's
 * array.
 */
#include "common/lag_rules.hpp"

#include <cstring>
#include <stdexcept>

namespace halvane {

void check_lags(const std::int32_t* lags, std::int64_t K, std::int64_t T) {
    if (K < 1) throw std::invalid_argument("lags must be non-empty");
    // Starting below every valid lag lets a first lag of 0 pass the increasing test.
    std::int64_t prev = -1;
    for (std::int64_t k = 0; k < K; ++k) {
        const std::int64_t lag = lags[k];
        if (lag < 0 || lag >= T) throw std::invalid_argument("lags must satisfy 0 <= lag < T");
        if (lag <= prev) throw std::invalid_argument("lags must be strictly increasing");
        prev = lag;
    }
}

std::vector<std::int32_t> checked_lag_copy(const std::int32_t* lags, std::int64_t K, std::int64_t T) {
    // A K below 1 gives an empty copy, and check_lags then throws the non-empty message.
    std::vector<std::int32_t> copy(static_cast<std::size_t>(K > 0 ? K : 0));
    if (!copy.empty()) std::memcpy(copy.data(), lags, copy.size() * sizeof(std::int32_t));
    check_lags(copy.data(), K, T);
    return copy;
}

}  // namespace halvane

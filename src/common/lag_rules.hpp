#pragma once
// The rule for int32 lag lists that must be strictly increasing (the
// displacement statistics, isf_self, isf_distinct, chi4, g4 and s4), and the
// one way those functions take their lags: a copy, checked. Plain C++;
// failures are std::invalid_argument. The block functions' lags (int32 or
// int64, any order, repeats allowed) follow their own rule in
// displacement/block_edges.hpp.

#include <cstdint>
#include <vector>

namespace halvane {

// "lags must be non-empty" for K < 1; then element by element from the first,
// "lags must satisfy 0 <= lag < T" before "lags must be strictly increasing",
// so the first failing element decides the message.
void check_lags(const std::int32_t* lags, std::int64_t K, std::int64_t T);

// The K lags copied, then checked as check_lags. Workers run without the
// interpreter lock, when another Python thread may store into the caller's
// array; they read this copy, so every lag they use is one that was checked.
// The source is read bytewise: numpy passes int32 views that are not aligned
// for int32 through unchanged.
std::vector<std::int32_t> checked_lag_copy(const std::int32_t* lags, std::int64_t K, std::int64_t T);

}  // namespace halvane

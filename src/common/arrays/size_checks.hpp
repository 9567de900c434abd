#pragma once
// Narrowing of array extents to int and the lag-list check, shared by the
// array-argument bindings. Plain C++; failures are std::invalid_argument.

#include <cstdint>
#include <vector>

namespace halvane {

// "size exceeds int range" above 2147483647.
int size_to_int(std::uint64_t size);

// Non-empty, each lag in [0, T), strictly increasing; the first failing
// element decides the message, the range test before the order test.
void check_lags(const std::int32_t* lags, int K, int T);

// The K lags copied, then checked as check_lags. Workers run without the
// interpreter lock, when another Python thread may store into the caller's
// array; they read this copy, so every lag they use is one that was checked.
std::vector<std::int32_t> checked_lag_copy(const std::int32_t* lags, int K, int T);

}  // namespace halvane

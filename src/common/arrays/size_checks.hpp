#pragma once
// Narrowing of array extents to int, shared by the array-argument bindings.
// Plain C++; failures are std::invalid_argument.

#include <cstdint>

namespace halvane {

// "size exceeds int range" above 2147483647.
int size_to_int(std::uint64_t size);

}  // namespace halvane

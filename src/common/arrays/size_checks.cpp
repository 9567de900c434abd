/*
 * Narrows an unsigned extent to int, throwing std::invalid_argument above 2147483647.
 */
#include "common/arrays/size_checks.hpp"

#include <stdexcept>

namespace halvane {

int size_to_int(std::uint64_t size) {
    if (size > 2147483647ULL) throw std::invalid_argument("size exceeds int range");
    return static_cast<int>(size);
}

}  // namespace halvane

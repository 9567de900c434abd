#pragma once
// Read-only view of a caller's integer array that may not be aligned for its
// element type (numpy allows such views). Every element is loaded with
// std::memcpy, which compilers turn into one plain load, so reading is sound
// whatever the address and costs nothing when it is aligned.

#include <cstdint>
#include <cstring>

namespace halvane {

template <class T>
struct unaligned_array {
    const void* data = nullptr;

    T operator[](std::int64_t i) const {
        T value;
        std::memcpy(&value, static_cast<const unsigned char*>(data) + i * static_cast<std::int64_t>(sizeof(T)),
                    sizeof(T));
        return value;
    }
};

}  // namespace halvane

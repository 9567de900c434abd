#pragma once
// Read-only view of a caller's integer array that may not be aligned for its
// element type (numpy allows such views). Every element is loaded with
// std::memcpy, which compilers turn into one plain load, so reading is sound
// whatever the address and costs nothing when it is aligned.

#include <cstdint>
#include <cstring>
#include <vector>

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

// The `count` elements of T at `data`: data itself when it is aligned for T,
// else an aligned copy of the same bytes held in `copy` (kernels that load
// whole arrays through T pointers need the alignment).
template <class T>
const T* aligned_elements(const void* data, std::int64_t count, std::vector<T>& copy) {
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) return static_cast<const T*>(data);
    copy.resize(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(copy.data(), data, static_cast<std::size_t>(count) * sizeof(T));
    return copy.data();
}

}  // namespace halvane

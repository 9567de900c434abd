#pragma once
// Frame t of a (T, N, 3) position array. The element offset is formed in 64
// bits: T * N * 3 passes 2**31 in ordinary trajectories.

#include <cstdint>

namespace halvane {

template <class Element>
inline const Element* frame_at(const Element* base, std::int64_t t, std::int64_t N) {
    return base + t * N * 3;
}

}  // namespace halvane

#pragma once
// Vector lanes of doubles and the run-time choice of their width. Two lanes
// (SSE2) are part of every x86-64 CPU; where the CPU has AVX, kernels also
// have a four-lane instance, compiled for AVX and chosen at run time. Each
// lane is its own IEEE operation, and no fused multiply-add is used in
// either instance, so results do not depend on the width.

#include <type_traits>

namespace halvane {

using double_pair = double __attribute__((vector_size(16)));
using double_quad = double __attribute__((vector_size(32)));

template <int W>
struct lane_vector_of;
template <>
struct lane_vector_of<2> {
    using type = double_pair;
};
template <>
struct lane_vector_of<4> {
    using type = double_quad;
};

// W doubles side by side, one value per lane.
template <int W>
using lane_vector = typename lane_vector_of<W>::type;

// True when the CPU and the operating system support AVX registers.
inline bool cpu_has_avx() {
    static const bool has_avx = __builtin_cpu_supports("avx");
    return has_avx;
}

// Calls body(lanes) once, lanes being std::integral_constant<int, 4> where
// the CPU has AVX and std::integral_constant<int, 2> elsewhere.
template <class Body>
decltype(auto) with_lane_width(Body&& body) {
    if (cpu_has_avx()) return body(std::integral_constant<int, 4>{});
    return body(std::integral_constant<int, 2>{});
}

template <class Kernel>
[[gnu::noinline]] void run_two_lane_instance(const Kernel& kernel) {
    kernel();
}

template <class Kernel>
[[gnu::target("avx"), gnu::noinline]] void run_four_lane_instance(const Kernel& kernel) {
    kernel();
}

// Runs kernel() in the instance for W lanes: a function of its own, compiled
// for AVX when W = 4. The kernel, and all it calls, must be always-inline, so
// that its whole body is compiled in that instance.
template <int W, class Kernel>
[[gnu::always_inline]] inline void run_lane_instance(const Kernel& kernel) {
    static_assert(W == 2 || W == 4);
    if constexpr (W == 4) {
        run_four_lane_instance(kernel);
    } else {
        run_two_lane_instance(kernel);
    }
}

}  // namespace halvane

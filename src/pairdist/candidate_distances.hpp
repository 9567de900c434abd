#pragma once
// Squared minimum-image distances of a run of candidate partners in mic_round
// mode, several candidates per instruction: two per SSE2 register, four per
// AVX register where the CPU has it (chosen at run time). Each lane runs
// rounded_image_sq*, the arithmetic mic_distance_sq* runs in mic_round, without
// fused multiply-add, so every distance comes out bit for bit as it gives it.

#include <array>
#include <cmath>
#include <cstdint>

#include "common/lane_vectors.hpp"
#include "pairdist/subspace_geometry.hpp"

namespace halvane {

// Candidates handled per call.
inline constexpr std::int32_t candidate_batch = 256;

namespace candidate_detail {

template <int Dim>
[[gnu::always_inline]] inline void rounded_batch(const subspace_geometry& g, const double* a,
                                                 const std::array<const double*, 3>& x, std::int32_t begin,
                                                 std::int32_t count, double* out) {
    if constexpr (Dim == 3) {
        const double* x0 = x[0] + begin;
        const double* x1 = x[1] + begin;
        const double* x2 = x[2] + begin;
        for (std::int32_t p = 0; p < count; ++p) out[p] = rounded_image_sq3(g.m3, x0[p] - a[0], x1[p] - a[1], x2[p] - a[2]);
    } else if constexpr (Dim == 2) {
        const double* x0 = x[0] + begin;
        const double* x1 = x[1] + begin;
        for (std::int32_t p = 0; p < count; ++p) out[p] = rounded_image_sq2(g.m2, x0[p] - a[0], x1[p] - a[1]);
    } else {
        const double* x0 = x[0] + begin;
        const metric1 m1 = g.m1;  // a local copy, so the loop keeps it in a register
        for (std::int32_t p = 0; p < count; ++p) out[p] = rounded_image_sq1(m1, x0[p] - a[0]);
    }
}

// The two instances take their arguments directly (not through a closure as
// run_lane_instance does): the loop then vectorises measurably better.
template <int Dim>
void rounded_distances_sq_sse2(const subspace_geometry& g, const double* a, const std::array<const double*, 3>& x,
                               std::int32_t begin, std::int32_t count, double* out) {
    rounded_batch<Dim>(g, a, x, begin, count, out);
}

template <int Dim>
[[gnu::target("avx")]] void rounded_distances_sq_avx(const subspace_geometry& g, const double* a,
                                                     const std::array<const double*, 3>& x, std::int32_t begin,
                                                     std::int32_t count, double* out) {
    rounded_batch<Dim>(g, a, x, begin, count, out);
}

}  // namespace candidate_detail

// out[p] = squared mic_round distance from the atom at a (Dim fractional
// coordinates) to candidate begin + p of the coordinate arrays x, for
// p < count <= candidate_batch.
template <int Dim>
inline void rounded_distances_sq(const subspace_geometry& g, const double* a, const std::array<const double*, 3>& x,
                                 std::int32_t begin, std::int32_t count, double* out) {
    if (cpu_has_avx())
        candidate_detail::rounded_distances_sq_avx<Dim>(g, a, x, begin, count, out);
    else
        candidate_detail::rounded_distances_sq_sse2<Dim>(g, a, x, begin, count, out);
}

}  // namespace halvane

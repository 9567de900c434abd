#pragma once
// The mic_round minimum image of one fractional difference, in one place:
// the scalar minimum image (minimum_image.hpp) and the vectorised fast paths
// that compute it for a run of candidates all call rounded_image_sq*, so they
// agree bit for bit. Everything here is branch-free straight-line arithmetic
// on doubles (no library call, no fused multiply-add), so a loop over
// candidates calling it vectorises: each lane is the same IEEE operations in
// the same order as the scalar call.

#include <cmath>

#include "common/geometry/lattice_metrics.hpp"

namespace halvane {

inline constexpr double two_to_52 = 4503599627370496.0;

// nearbyint in the default rounding mode (ties to even) for |x| < 2^52, without
// a library call or a branch (baseline x86-64 has no rounding instruction, and
// this runs once per candidate pair): adding and removing 2^52 leaves the
// nearest integer. NaN and infinity come out as nearbyint gives them; a
// difference of two wrapped fractional coordinates always qualifies.
[[gnu::always_inline]] inline double round_below_two_to_52(double x) {
    const double shift = std::copysign(two_to_52, x);
    return (x + shift) - shift;
}

// nearbyint for every x: magnitudes from 2^52 up are integral already.
inline double round_to_nearest_integer(double x) { return std::fabs(x) < two_to_52 ? round_below_two_to_52(x) : x; }

[[gnu::always_inline]] inline double quadratic_form3(const metric3& m, double d0, double d1, double d2) {
    const auto& G = m.G;
    return d0 * d0 * G[0][0] + d1 * d1 * G[1][1] + d2 * d2 * G[2][2] + 2.0 * d0 * d1 * G[0][1] +
           2.0 * d0 * d2 * G[0][2] + 2.0 * d1 * d2 * G[1][2];
}

[[gnu::always_inline]] inline double quadratic_form2(const metric2& m, double d0, double d1) {
    const auto& g = m.g;
    return 2.0 * d0 * d1 * g[0][1] + d0 * d0 * g[0][0] + d1 * d1 * g[1][1];
}

// Squared mic_round distance of the fractional difference d: each component
// less its nearest integer (ties to even), then d^T G d. Exact for |d_k| <
// 2^52, which every difference of wrapped coordinates satisfies; a NaN or
// infinite component gives NaN. A fast path over candidates passes a local
// copy of the metric, so that its stores cannot alias it.
[[gnu::always_inline]] inline double rounded_image_sq3(const metric3& m, double d0, double d1, double d2) {
    d0 -= round_below_two_to_52(d0);
    d1 -= round_below_two_to_52(d1);
    d2 -= round_below_two_to_52(d2);
    return quadratic_form3(m, d0, d1, d2);
}

[[gnu::always_inline]] inline double rounded_image_sq2(const metric2& m, double d0, double d1) {
    d0 -= round_below_two_to_52(d0);
    d1 -= round_below_two_to_52(d1);
    return quadratic_form2(m, d0, d1);
}

[[gnu::always_inline]] inline double rounded_image_sq1(const metric1& m, double d) {
    d -= round_below_two_to_52(d);
    return d * d * m.g;
}

// Brings any difference into the range rounded_image_sq* is exact for,
// keeping its remainder d - nearbyint(d): magnitudes from 2^52 up are
// integral, so they become d - d (0, or NaN for an infinity, as nearbyint
// would leave them); smaller ones pass unchanged.
inline double within_rounding_range(double d) { return std::fabs(d) < two_to_52 ? d : d - d; }

}  // namespace halvane

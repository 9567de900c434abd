#pragma once
// Fractional coordinates brought into the unit cell. Both wraps take
// x - floor(x); they differ only in what a tiny negative x gives, where x + 1
// rounds to 1 in double: the pair distribution's grid clamps such a
// coordinate into its last cell and measures the difference from 1.0, the
// four-point grid lowers it below 1 first. The distances differ in the last
// bits, so each keeps its rule.

#include <cmath>
#include <cstdint>

namespace halvane {

// x - floor(x), in [0, 1]: exactly 1 for a tiny negative x. NaN stays NaN; an
// infinite x gives NaN. Wrapped input is unchanged.
inline double floor_remainder(double x) { return x - std::floor(x); }

// floor_remainder kept below 1: 1 becomes the largest double below 1, so
// every finite x lands in [0, 1).
inline double wrap_fractional(double x) {
    double s = floor_remainder(x);
    if (s >= 1.0) s = std::nextafter(1.0, 0.0);
    return s;
}

// Grid cell of a wrapped fractional coordinate along an axis of `cells`
// cells: floor(cells * s) clamped to [0, cells - 1], range-tested in double
// before it is converted; a NaN coordinate lands in cell 0.
inline std::int32_t grid_axis_cell(double s, std::int32_t cells) {
    const double v = std::floor(static_cast<double>(cells) * s);
    if (!(v >= 0.0)) return 0;
    if (v >= static_cast<double>(cells - 1)) return cells - 1;
    return static_cast<std::int32_t>(v);
}

}  // namespace halvane

#pragma once
// One frame of a (T, N, 3) position array as three double columns, so the
// phase loops stream through contiguous data. float32 is widened on load.

#include <cstdint>
#include <vector>

#include "common/arrays/cell_inversion.hpp"
#include "common/frame_offset.hpp"

namespace halvane {

struct frame_columns {
    std::vector<double> x, y, z;

    explicit frame_columns(int n) : x(static_cast<std::size_t>(n)), y(x.size()), z(x.size()) {}

    // Atoms 0 .. n-1 of `frame` as they are.
    template <class Element>
    void load(const Element* frame, int n) {
        for (std::int64_t j = 0; j < n; ++j) {
            x[j] = static_cast<double>(frame[3 * j]);
            y[j] = static_cast<double>(frame[3 * j + 1]);
            z[j] = static_cast<double>(frame[3 * j + 2]);
        }
    }

    // Atoms 0 .. n-1 of `frame` as row vectors times M: component c of s . M
    // is (s_x M[0][c] + s_y M[1][c]) + s_z M[2][c].
    template <class Element>
    void load_mapped(const Element* frame, int n, const cell_matrix& M) {
        for (std::int64_t j = 0; j < n; ++j) {
            const double sx = static_cast<double>(frame[3 * j]);
            const double sy = static_cast<double>(frame[3 * j + 1]);
            const double sz = static_cast<double>(frame[3 * j + 2]);
            x[j] = (sx * M[0] + sy * M[3]) + sz * M[6];
            y[j] = (sx * M[1] + sy * M[4]) + sz * M[7];
            z[j] = (sx * M[2] + sy * M[5]) + sz * M[8];
        }
    }
};

}  // namespace halvane

#pragma once
// Sums of exp(i phi) over the atoms of one frame for a few wave vectors at
// once: phi = (kx * x + ky * y) + kz * z with the coordinates widened to
// double, cos and sin from the sine/cosine backend, atoms in index order.

#include <cstdint>

#include "common/arrays/sincos_backend.hpp"

namespace halvane {

// Adds, for rows i < rows (rows <= MaxRows), the cosines of the atoms' phases
// to cos_sum[i] and the sines to sin_sum[i]. `frame` points at N atoms of
// three coordinates. Each row's sums run over the atoms in index order, so the
// grouping of rows never changes a result.
template <int MaxRows, class Element>
inline void add_plane_wave_sums(const Element* frame, std::int64_t N, const double* kx, const double* ky,
                                const double* kz, int rows, double* cos_sum, double* sin_sum) {
    if (rows == MaxRows) {
        // The full group has a constant trip count, so the phases vectorise.
        for (std::int64_t a = 0; a < N; ++a) {
            const double x = frame[a * 3], y = frame[a * 3 + 1], z = frame[a * 3 + 2];
            double phase[MaxRows];
            for (int i = 0; i < MaxRows; ++i) phase[i] = (kx[i] * x + ky[i] * y) + kz[i] * z;
            for (int i = 0; i < MaxRows; ++i) {
                cos_sum[i] += evaluate_cos(phase[i]);
                sin_sum[i] += evaluate_sin(phase[i]);
            }
        }
        return;
    }
    for (std::int64_t a = 0; a < N; ++a) {
        const double x = frame[a * 3], y = frame[a * 3 + 1], z = frame[a * 3 + 2];
        for (int i = 0; i < rows; ++i) {
            const double phase = (kx[i] * x + ky[i] * y) + kz[i] * z;
            cos_sum[i] += evaluate_cos(phase);
            sin_sum[i] += evaluate_sin(phase);
        }
    }
}

}  // namespace halvane

#pragma once
// Per-frame vector sum of the selected atoms' positions. Plain C++, run
// without the interpreter lock.

#include <cstdint>

#include "common/atom_selection.hpp"
#include "common/frame_offset.hpp"

namespace halvane {

// Frames summed side by side: each frame keeps its own three running sums in
// selection order, so the results are those of one frame at a time, while the
// CPU works on independent sums instead of waiting on one chain.
inline constexpr int summed_frame_group = 4;

// out[(t + f) * 3 + c] for the F frames t .. t + F - 1.
template <int F, bool UseIndices, class Element>
void sum_frame_group(const Element* pos, std::int64_t t, std::int64_t N, const atom_selection& sel,
                     double* out) {
    double s[F][3] = {};
    for (std::int64_t m = 0; m < sel.count; ++m) {
        const std::int64_t a = selected_atom<UseIndices>(sel, m) * 3;
        for (int f = 0; f < F; ++f) {
            const Element* frame = frame_at(pos, t + f, N);
            for (int c = 0; c < 3; ++c) s[f][c] += static_cast<double>(frame[a + c]);
        }
    }
    for (int f = 0; f < F; ++f)
        for (int c = 0; c < 3; ++c) out[(t + f) * 3 + c] = s[f][c];
}

// out[t*3 + c] = sum over the selected atoms, in selection order, of
// pos[t, a, c], each coordinate widened to double before it is added.
template <class Element>
void sum_positions_per_frame(const Element* pos, std::int64_t T, std::int64_t N,
                             const atom_selection& sel, double* out) {
    with_selection_kind(sel, [&](auto use_indices) {
        std::int64_t t = 0;
        for (; T - t >= summed_frame_group; t += summed_frame_group)
            sum_frame_group<summed_frame_group, use_indices.value>(pos, t, N, sel, out);
        for (; t < T; ++t) sum_frame_group<1, use_indices.value>(pos, t, N, sel, out);
    });
}

}  // namespace halvane

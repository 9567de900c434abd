#pragma once
// Per-frame vector sum of the selected atoms' positions. Plain C++, run
// without the interpreter lock.

#include <cstdint>

#include "common/atom_selection.hpp"

namespace halvane {

// out[t*3 + c] = sum over the selected atoms, in selection order, of
// pos[t, a, c], each coordinate widened to double before it is added.
template <class Element>
void sum_positions_per_frame(const Element* pos, std::int64_t T, std::int64_t frame_stride,
                             const atom_selection& sel, double* out) {
    with_selection_kind(sel, [&](auto use_indices) {
        for (std::int64_t t = 0; t < T; ++t) {
            const Element* frame = pos + t * frame_stride;
            double sx = 0.0, sy = 0.0, sz = 0.0;
            for (std::int64_t m = 0; m < sel.count; ++m) {
                const std::int64_t a = selected_atom<use_indices.value>(sel, m) * 3;
                sx += static_cast<double>(frame[a]);
                sy += static_cast<double>(frame[a + 1]);
                sz += static_cast<double>(frame[a + 2]);
            }
            out[t * 3] = sx;
            out[t * 3 + 1] = sy;
            out[t * 3 + 2] = sz;
        }
    });
}

}  // namespace halvane

#pragma once
// Displacements of the selected atoms between two frames, in fractional
// coordinates of a cell: ds = (r(t1) - r(t0)) * inverse(H), written as three
// structure-of-arrays buffers so phase loops stream through them. float32
// coordinates are widened to double before the difference.

#include <cstdint>

#include "common/arrays/cell_inversion.hpp"
#include "common/atom_selection.hpp"

namespace halvane {

// Component j of d * inverse: (dx*inv[0][j] + dy*inv[1][j]) + dz*inv[2][j].
struct fractional_transform {
    double m[9];
    explicit fractional_transform(const cell_matrix& inverse) {
        for (int i = 0; i < 9; ++i) m[i] = inverse[static_cast<std::size_t>(i)];
    }
    // Atom a1 (frame t1) minus atom a0 (frame t0), widened first, into slot k.
    template <class Element>
    void apply(const Element* a1, const Element* a0, double* dsx, double* dsy, double* dsz, std::int64_t k) const {
        const double dx = static_cast<double>(a1[0]) - static_cast<double>(a0[0]);
        const double dy = static_cast<double>(a1[1]) - static_cast<double>(a0[1]);
        const double dz = static_cast<double>(a1[2]) - static_cast<double>(a0[2]);
        dsx[k] = (dx * m[0] + dy * m[3]) + dz * m[6];
        dsy[k] = (dx * m[1] + dy * m[4]) + dz * m[7];
        dsz[k] = (dx * m[2] + dy * m[5]) + dz * m[8];
    }
};

// Atoms 0 .. n_sel-1 of the frames, both pointers already advanced to the
// first selected atom.
template <class Element>
void fractional_displacements_range(const Element* frame1, const Element* frame0, int n_sel,
                                    const cell_matrix& inverse, double* dsx, double* dsy, double* dsz) {
    const fractional_transform f(inverse);
    for (std::int64_t k = 0; k < n_sel; ++k) f.apply(frame1 + 3 * k, frame0 + 3 * k, dsx, dsy, dsz, k);
}

// Frames t1 and t0 of a (T, N_all, 3) array; atoms from the selection.
template <class Element>
void fractional_displacements(const Element* frame1, const Element* frame0, const atom_selection& sel, int n_sel,
                              const cell_matrix& inverse, double* dsx, double* dsy, double* dsz) {
    if (!sel.use_indices) {
        fractional_displacements_range(frame1 + 3 * sel.start, frame0 + 3 * sel.start, n_sel, inverse, dsx, dsy,
                                       dsz);
        return;
    }
    const fractional_transform f(inverse);
    for (std::int64_t k = 0; k < n_sel; ++k) {
        const std::int64_t a = sel.indices[static_cast<std::size_t>(k)];
        f.apply(frame1 + 3 * a, frame0 + 3 * a, dsx, dsy, dsz, k);
    }
}

}  // namespace halvane

#pragma once
// The two species of a partial structure factor, as both structure-factor
// kernels read them, the normalisations 1/NA and 1/sqrt(NA NB), and the self
// term |rho_A|^2 / NA (A and B one species). Plain C++: no Python types.

#include <cmath>
#include <cstdint>

#include "common/frame_offset.hpp"

namespace halvane {

template <class Element>
struct ssf_species {
    const Element* posA = nullptr;  // (T, NA, 3), fractional
    const Element* posB = nullptr;  // (T, NB, 3); not read when `same`
    std::int64_t NA = 0;
    std::int64_t NB = 0;
    bool same = true;
    std::int64_t frame_stride = 1;

    const Element* frame_a(std::int64_t t) const { return frame_at(posA, t, NA); }
    const Element* frame_b(std::int64_t t) const { return same ? nullptr : frame_at(posB, t, NB); }
    double inv_na() const { return 1.0 / static_cast<double>(NA); }
    double inv_ab() const { return 1.0 / std::sqrt(static_cast<double>(NA) * static_cast<double>(NB)); }
};

// The self term from the cosine and sine sums of A. (The cross term keeps
// each kernel's own operand order: with two NaN products of different
// payloads, the order picks the NaN that comes out.)
inline double ssf_self_term(double ca, double sa, double inv_na) { return (sa * sa + ca * ca) * inv_na; }

}  // namespace halvane

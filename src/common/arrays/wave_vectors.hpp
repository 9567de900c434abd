#pragma once
// The 2*pi*n table of integer wave-vector triples, used with a fixed cell: the
// phase of a fractional displacement ds is then (qx*dsx + qy*dsy) + qz*dsz.

#include <cstdint>
#include <vector>

namespace halvane {

// The double nearest 2*pi.
inline constexpr double two_pi = 6.283185307179586;

struct wave_vector_table {
    std::vector<double> qx, qy, qz;  // entry i belongs to q_int row i
};

// `n` points at NQ int32 triples (C-ordered (NQ, 3)).
wave_vector_table build_wave_vector_table(const std::int32_t* n, int NQ);

}  // namespace halvane

#pragma once
// Shells of wave-vector magnitude |q|: bin b holds b*width <= |q| < (b+1)*width.
// A fixed cell takes the caller's shell of each row (count_shell_members); a
// changing cell selects and bins the rows afresh per frame (select_frame_shells).

#include <cstdint>
#include <vector>

#include "common/arrays/cell_inversion.hpp"

namespace halvane {

// Number of rows per shell. Throws std::invalid_argument
// "shell_id contains out-of-range values" at the first id outside [0, nbins).
std::vector<std::int64_t> count_shell_members(const std::int32_t* shell_id, int NQ, int nbins);

// One frame's selection, owned by one worker and reused from frame to frame
// (the lists keep their capacity, so the steady state allocates nothing).
struct frame_shells {
    cell_matrix inverse{};             // of the frame's cell
    std::vector<std::int32_t> rows;    // kept q_int rows, in row order
    std::vector<std::int32_t> bins;    // shell of each kept row
    std::vector<std::int64_t> counts;  // kept rows per shell, nbins entries
};

// Keeps the rows n with (q_min + 1e-12)^2 < |q|^2 <= (q_max + 1e-12)^2, where
// q = 2*pi * inverse(H) * n, and bins them by trunc(|q| * (1 / dq_shell)),
// dropping bins outside [0, nbins). Returns false for a singular H (lists
// empty, counts zero).
bool select_frame_shells(const std::int32_t* n, int NQ, const cell_matrix& H, double q_min, double q_max,
                         double dq_shell, int nbins, frame_shells& out);

}  // namespace halvane

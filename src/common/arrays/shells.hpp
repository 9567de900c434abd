#pragma once
// Shells of wave-vector magnitude |q|: bin b holds b*width <= |q| < (b+1)*width.
// A fixed cell takes the caller's shell of each row (count_shell_members); a
// changing cell selects and bins the rows afresh per frame (select_frame_shells).

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/arrays/cell_inversion.hpp"

namespace halvane {

// The n caller-assigned shell ids, copied and then checked: the workers index
// the shells with the copy, since another Python thread may store into the
// caller's array while the interpreter lock is released, and an id stored
// after its check would send a worker outside its buffer. The first copied id
// outside [0, nbins), in row order, throws Error(message): the callers differ
// in both. Nothing here grows with nbins.
template <class Error>
std::vector<std::int32_t> copy_checked_shell_ids(const std::int32_t* shell_id, std::int64_t n, std::int64_t nbins,
                                                 const char* message) {
    std::vector<std::int32_t> ids(shell_id, shell_id + n);
    for (const std::int32_t v : ids)
        if (v < 0 || v >= nbins) throw Error(message);
    return ids;
}

// counts[id] += weight for each of the ids (all in range).
inline void add_shell_members(const std::vector<std::int32_t>& ids, std::int64_t weight, std::int64_t* counts) {
    for (const std::int32_t v : ids) counts[v] += weight;
}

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

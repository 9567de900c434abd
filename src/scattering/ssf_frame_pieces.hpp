#pragma once
// The partial results of the structure-factor frame pieces: one piece's shell
// sums (and, in a changing cell, its number of terms per shell), filled by one
// worker and added into the result arrays in piece order by run_frame_chunks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvane {

// Shell sums and per-shell term counts of one frame piece in a changing cell
// (with fixed shells a piece's sums alone are its partial).
struct ssf_piece_sums {
    std::vector<double> sums;
    std::vector<std::int64_t> counts;
};

// out[b] += piece[b] for every bin b in order.
template <class Value>
void add_piece_into(const std::vector<Value>& piece, Value* out) {
    for (std::size_t b = 0; b < piece.size(); ++b) out[b] += piece[b];
}

}  // namespace halvane

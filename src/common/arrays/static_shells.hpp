#pragma once
// The fixed-cell shells of isf_self, isf_distinct and s4, read and checked in
// one fixed order with shared messages: shell_id present, an int32 array of
// one id per q_int row, the cell[0] inverse, the ids in range, then the
// members per shell and the 2*pi*n table.

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/wave_vectors.hpp"

namespace halvane {

struct static_shells {
    std::vector<std::int32_t> shell_id;  // the checked copy the workers read
    cell_matrix inverse{};               // of cell[0], the only cell read
    std::vector<std::int64_t> counts;    // rows per shell, nbins entries
    wave_vector_table table;
    const std::int32_t* ids() const { return shell_id.data(); }
};

// q_rows: the NQ int32 triples of q_int; cell: the (*, 3, 3) float64 cells.
// "shell_id must be provided when cell_static=True", shell_id's getter
// messages, "shell_id must be (NQ,) and match q_int", then
// std::runtime_error(singular) for a singular cell[0], then "shell_id
// contains out-of-range values".
static_shells read_static_shells(const pybind11::object& shell_id, const std::int32_t* q_rows, int NQ, int nbins,
                                 const double* cell, const char* singular);

}  // namespace halvane

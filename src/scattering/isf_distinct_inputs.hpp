#pragma once
// What every isf_distinct worker reads: the call's sizes, borrowed buffer
// pointers and set-up, filled by the driver with the interpreter lock held
// and read-only from then on, but for the fixed-cell table of density modes,
// which guards itself. Plain data, so workers never touch Python.

#include <cstdint>
#include <vector>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/atom_selection.hpp"
#include "scattering/rho_mode_cache.hpp"

namespace halvane {

template <class Element>
struct isf_distinct_inputs {
    int T = 0;
    int NA = 0;
    int NB = 0;
    int NQ = 0;
    int K = 0;
    int nbins = 0;
    int N_all = 0;
    bool same = false;

    const Element* posA = nullptr;         // (T, NA, 3) fractional, read at t0
    const Element* posB = nullptr;         // (T, NB, 3) fractional, read at t1
    const Element* posA_unwrap = nullptr;  // (T, N_all, 3) Cartesian, read only when `same`
    const std::int32_t* lags = nullptr;    // K, strictly increasing
    const std::int32_t* t1_slices = nullptr;  // S rows (start, stop)
    const atom_selection* selection = nullptr;  // the A atoms in posA_unwrap, only when `same`

    // Fixed cell.
    const std::int32_t* shell_id = nullptr;
    const wave_vector_table* table = nullptr;
    cell_matrix inverse{};  // of cell[0]
    rho_mode_cache* modes = nullptr;  // the modes of A per frame, shared by the rows

    // Varying cell.
    const std::int32_t* q_int = nullptr;  // NQ triples
    const double* cells = nullptr;        // T matrices of 9
    double q_min = 0.0;
    double q_max = 0.0;
    double dq_shell = 0.0;
};

}  // namespace halvane

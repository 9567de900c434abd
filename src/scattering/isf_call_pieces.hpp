#pragma once
// What the isf_self and isf_distinct calls share on the binding side: two
// argument checks, the result arrays with the reduction that folds the rows
// into them, and the cell part of a worker's inputs.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/static_shells.hpp"
#include "common/input_checks.hpp"
#include "scattering/isf_reduction.hpp"

namespace halvane {

// "nbins, dq_shell and q_max must be positive"; written as x <= 0, so a NaN
// width or bound passes.
inline void check_shell_window(int nbins, double dq_shell, double q_max) {
    if (nbins < 1 || dq_shell <= 0 || q_max <= 0)
        throw std::invalid_argument("nbins, dq_shell and q_max must be positive");
}

// With cell_static one cell frame or T, else T (`mismatch` otherwise).
inline void check_cell_count(bool cell_static, int Tc, int T, const char* mismatch) {
    if (cell_static) {
        if (Tc != 1 && Tc != T) throw std::invalid_argument("cell_static requires cell.shape(0) == 1 or T");
    } else if (Tc != T) {
        throw std::invalid_argument(mismatch);
    }
}

inline const std::int32_t* int32_data(const py::buffer_info& b) { return static_cast<const std::int32_t*>(b.ptr); }

inline int extent_of(const py::buffer_info& b, int axis) {
    return size_to_int(static_cast<std::uint64_t>(b.shape[static_cast<std::size_t>(axis)]));
}

// F (K, nbins) float64, counts (K, nbins) int64 and n_pairs (K,) int64, zero,
// and the reduction that folds the rows into them.
struct isf_results {
    py::array_t<double> F;
    py::array_t<std::int64_t> counts;
    py::array_t<std::int64_t> n_pairs;
    isf_reduction reduction;

    isf_results(int K, int nbins, const std::vector<std::int64_t>* shell_counts)
        : F(zero_filled_array({K, nbins})), counts({K, nbins}), n_pairs(py::ssize_t{K}) {
        std::fill_n(counts.mutable_data(), counts.size(), std::int64_t{0});
        std::fill_n(n_pairs.mutable_data(), n_pairs.size(), std::int64_t{0});
        reduction = {F.mutable_data(), counts.mutable_data(), n_pairs.mutable_data(), K, nbins, shell_counts};
    }
    // F normalised by `atoms`, with the lock held.
    py::tuple normalised(std::int64_t atoms) {
        normalise_isf(F.mutable_data(), counts.data(), F.size(), atoms);
        return py::make_tuple(F, counts, n_pairs);
    }
};

// The cell part of a worker's inputs: with a fixed cell the shells read from
// shell_id, the inverse of cell[0] and the 2*pi*n table; with a changing cell
// the triples, the cells and the window the workers select shells from.
template <class Inputs>
void set_cell_inputs(Inputs& in, bool cell_static, const static_shells& shells, const py::buffer_info& q_int,
                     const py::buffer_info& cell, double q_min, double q_max, double dq_shell) {
    if (cell_static) {
        in.inverse = shells.inverse;
        in.table = &shells.table;
        in.shell_id = shells.ids();
    } else {
        in.q_int = int32_data(q_int);
        in.cells = static_cast<const double*>(cell.ptr);
        in.q_min = q_min;
        in.q_max = q_max;
        in.dq_shell = dq_shell;
    }
}

}  // namespace halvane

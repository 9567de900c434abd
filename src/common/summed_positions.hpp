#pragma once
// sum_pos, the per-frame sum of the selected atoms' positions that the
// collective statistics difference: the caller's array when given (checked,
// never copied), else computed from pos over the same atom selection.

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/atom_selection.hpp"

namespace halvane {

namespace py = pybind11;

// The view of the sum_pos to use: the given one after its checks, or a newly
// computed (T, 3) array. Holding the view keeps the rows in place for the
// workers (and a computed array alive).
py::buffer_info resolve_sum_pos(const py::array& pos, const py::object& sum_pos, std::int64_t T,
                                std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices);

// The checks of a given sum_pos (dtype, layout, leading dimension T); the
// returned view holds its rows in place.
py::buffer_info check_sum_pos(const py::object& sum_pos, std::int64_t T);

// New (T, 3) float64 sums of the selected atoms of positions already checked
// (T, N, 3), summed without the interpreter lock on the calling thread.
template <class Element>
py::array_t<double> sum_selected_positions(const Element* pos, std::int64_t T, std::int64_t N,
                                           const atom_selection& sel);

// New (T, 3) float64 sums, for a float32 or float64 pos.
py::array_t<double> compute_sum_pos(const py::array& pos, std::int64_t atom_start, std::int64_t atom_count,
                                    const py::object& atom_indices);

// The same for a pos of the given element type: checks pos and the selection
// again, then sums without the interpreter lock on the calling thread.
template <class Element>
py::array_t<double> sum_selected_positions(const py::array& pos, std::int64_t atom_start, std::int64_t atom_count,
                                           const py::object& atom_indices);

}  // namespace halvane

#pragma once
// The argument checks the four-point bindings share: the element-type
// dispatch of the position arrays, the getters in their fixed order, the
// threshold length and the shape checks. Every failure is a
// std::invalid_argument (ValueError) with the argument's own name.

#include <cstdint>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/atom_selection.hpp"

namespace halvane {

namespace py = pybind11;

// The arrays of g4 and s4, taken without conversion. q_int only for s4.
struct fourpoint_arrays {
    bool single = false;  // float32 positions
    py::array t1_slices, lags, q_int, cell, pos_unwrap, pos;
};

// The ndarray tests of pos and pos_unwrap, the element type from pos (which
// pos_unwrap must share), then the getters: t1_slices, lags, q_int (when
// given), cell, pos_unwrap, pos.
fourpoint_arrays take_fourpoint_arrays(const py::object& pos, const py::object& pos_unwrap, const py::object& cell,
                                       const py::object& lags, const py::object& t1_slices,
                                       const py::object* q_int);

// Extent of `axis` as an int ("size exceeds int range" above int's range).
int array_extent(const py::array& a, py::ssize_t axis);

// "a must be a finite positive float" unless 0 < a < infinity.
void check_threshold_length(double a);

// "lags must be (K,)" and "t1_slices must be (S,2)".
void check_lag_and_slice_shapes(const py::array& lags, const py::array& t1_slices);

// pos (T,N,3), pos_unwrap (T,N_all,3), cell (*,3,3): the shape checks g4 and s4
// share, in that order.
void check_position_and_cell_shapes(const fourpoint_arrays& in);

// The selected atoms of pos_unwrap that pos holds: resolves the selection and
// requires pos.shape[1] to match its count.
atom_selection resolve_fourpoint_selection(const fourpoint_arrays& in, const py::object& atom_indices,
                                           std::int64_t atom_start, std::int64_t atom_count);

// With cell_static one cell frame, else one per pos frame.
void check_cell_frames(const fourpoint_arrays& in, bool cell_static);

}  // namespace halvane

#pragma once
// The shared input layer: every check that a module's binding runs on its
// arguments before any work starts. Each check throws std::invalid_argument
// (ValueError in Python) with a fixed text naming the argument; numpy's and
// the buffer protocol's own errors pass through unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/atom_selection.hpp"
#include "common/thread_counts.hpp"

namespace halvane {

namespace py = pybind11;

// int32 lags, C-contiguous; converted with numpy's safe casting (no forcecast).
using lag_array = py::array_t<std::int32_t, py::array::c_style>;

// True exactly for the native float64 buffer format "d".
bool is_float64_format(const py::buffer_info& buffer);

// Element size of a positions buffer: 4 for "f", 8 for "d", else
// "pos dtype must be float32 or float64".
py::ssize_t position_element_size(const py::buffer_info& pos);

// Layout of a (T, N, 3) positions buffer with the given element size.
void validate_positions(const py::buffer_info& pos, py::ssize_t element_size);

// Builds the atom selection from atom_indices (which decides alone when not
// None) or from atom_start/atom_count (a negative count means "to the end").
atom_selection resolve_atom_selection(const py::object& atom_indices, std::int64_t atom_start,
                                      std::int64_t atom_count, std::int64_t N);

// `lags` converted to a C-contiguous int32 array; numpy decides what converts.
// The result may be the caller's own array: read it with checked_lag_copy.
lag_array convert_lags(const py::object& lags);

// 0, 1, ..., T-1 as int32.
lag_array make_default_lags(std::int64_t T);

// "lags must be a 1D int32 array".
void check_lags_dimension(const lag_array& lags);

// A (T, 3) float64 per-frame vector array, C-contiguous; messages start with
// `name`. The element type is checked by the caller.
void validate_frame_vectors(const py::buffer_info& buffer, const std::string& name);

// The drift_center checks. Returns its buffer view (an empty one, with a null
// pointer, for None); holding the view keeps the data in place for the workers.
py::buffer_info check_drift_center(const py::object& drift_center, std::int64_t T);

// A new float64 array of the given shape, filled with zeros.
py::array_t<double> zero_filled_array(std::vector<py::ssize_t> shape);

// A new int64 array of the given shape, filled with zeros (term counts).
py::array_t<std::int64_t> zero_filled_int64_array(std::vector<py::ssize_t> shape);


}  // namespace halvane

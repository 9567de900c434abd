#pragma once
// Strict array getters: an argument must already be a numpy ndarray (or a
// subclass such as a memmap) of exactly the required element type and a
// strictly C-ordered layout. Nothing is converted, cast or copied, so the
// kernels read the caller's memory in place. Every failure is a
// std::invalid_argument (ValueError) whose message starts with the argument's
// Python name. Extents are the callers' to check, with their own messages.
//
// The chief header of the shared scattering pieces: it also brings the plain
// C++ ones (sizes and lags, frame ranges, cells, wave vectors, shells,
// slices, backend).

#include <string>
#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/fractional_displacements.hpp"
#include "common/frame_ranges.hpp"
#include "common/arrays/shells.hpp"
#include "common/arrays/sincos_backend.hpp"
#include "common/arrays/size_checks.hpp"
#include "common/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/lag_rules.hpp"

namespace halvane {

namespace py = pybind11;

// Dtype words used inside messages.
inline const char* dtype_name_float32() { return "float32"; }
inline const char* dtype_name_float64() { return "float64"; }
inline const char* dtype_name_int32() { return "int32"; }

// The object itself when it is an ndarray or subclass, else
// name + " must be a NumPy ndarray/memmap; implicit array conversion is not allowed.".
py::array require_ndarray(const py::object& object, const std::string& name);

// Strides of a freshly allocated C-ordered array, on every axis (extent 0 or 1
// included): "... must be C-contiguous (last stride mismatch)." for the
// innermost axis, "... (stride mismatch)." for an outer one. 0-d passes.
void check_c_contiguous(const py::buffer_info& buffer, const std::string& name);

// ndarray, then format exactly "f" / "d" / int32 ("i" or "l", item size 4),
// then layout. The dtype message is name + " dtype must be " + word + ".".
py::array get_float32_array(const py::object& object, const std::string& name);
py::array get_float64_array(const py::object& object, const std::string& name);
py::array get_int32_array(const py::object& object, const std::string& name);

// get_float32_array or get_float64_array, for the kernel's element type.
template <class Element>
py::array get_element_array(const py::object& object, const std::string& name) {
    if constexpr (std::is_same_v<Element, float>) return get_float32_array(object, name);
    else return get_float64_array(object, name);
}

// For a buffer the caller has already requested: format exactly "d" / "f",
// then layout.
void check_float64_buffer(const py::buffer_info& buffer, const std::string& name);
void check_float32_buffer(const py::buffer_info& buffer, const std::string& name);

// The float32/float64 decision on a requested positions buffer: true for
// format exactly "f", false for "d", else
// name + " dtype must be float32 or float64" (no closing period).
bool is_float32_positions(const py::buffer_info& buffer, const std::string& name);

}  // namespace halvane

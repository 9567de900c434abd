/*
 * Implements the strict array getters. Each typed getter goes through get_typed_array, which first
 * requires an ndarray with no conversion, then requests its buffer, tests the format and then the
 * C-order strides, and returns the caller's own array object. The check_*_buffer functions repeat
 * the format and layout tests on buffers a caller already holds. is_float32_positions decides the
 * element type of a positions buffer.
 */
#include "common/arrays/array_getters.hpp"

#include <stdexcept>

#include "common/input_checks.hpp"

namespace halvane {

namespace {

// Builds the shared message "<name> dtype must be <word>." and always throws.
void throw_dtype(const std::string& name, const char* word) {
    throw std::invalid_argument(name + " dtype must be " + word + ".");
}

// Both "i" and "l" are accepted, but only with a 4-byte item, so a platform whose int32 reports as
// "l" still passes while an 8-byte long is rejected.
bool is_int32_buffer(const py::buffer_info& buffer) {
    return buffer.itemsize == 4 && (buffer.format == "i" || buffer.format == "l");
}

// The shared getter pattern. The buffer view (read-only, with strides and
// format) is released when `buffer` leaves scope, on every path.
template <class FormatTest>
py::array get_typed_array(const py::object& object, const std::string& name, const char* word,
                          FormatTest&& format_ok) {
    // The checks run in a fixed order: ndarray, then dtype, then layout. A wrong-typed array
    // therefore reports its dtype before any stride mismatch.
    py::array array = require_ndarray(object, name);
    const py::buffer_info buffer = array.request();
    if (!format_ok(buffer)) throw_dtype(name, word);
    check_c_contiguous(buffer, name);
    return array;
}

}  // namespace

py::array require_ndarray(const py::object& object, const std::string& name) {
    if (!object || !py::isinstance<py::array>(object))
        throw std::invalid_argument(name + " must be a NumPy ndarray/memmap; implicit array conversion is not allowed.");
    // The result is a borrowed reference to the same object, so no copy or cast is made.
    return py::reinterpret_borrow<py::array>(object);
}

void check_c_contiguous(const py::buffer_info& buffer, const std::string& name) {
    const py::ssize_t ndim = buffer.ndim;
    // A 0-d buffer has no strides to test and passes.
    if (ndim < 1) return;
    // The innermost axis must step exactly one item.
    if (buffer.strides[static_cast<std::size_t>(ndim - 1)] != buffer.itemsize)
        throw std::invalid_argument(name + " must be C-contiguous (last stride mismatch).");
    for (py::ssize_t i = ndim - 2; i >= 0; --i) {
        const auto u = static_cast<std::size_t>(i);
        // Each outer stride must equal the next extent times the next stride, for extents 0 and 1
        // as well. For a float32 array of shape (4, 5, 3), the strides must be (60, 12, 4).
        if (buffer.strides[u] != buffer.shape[u + 1] * buffer.strides[u + 1])
            throw std::invalid_argument(name + " must be C-contiguous (stride mismatch).");
    }
}

py::array get_float32_array(const py::object& object, const std::string& name) {
    return get_typed_array(object, name, dtype_name_float32(),
                           [](const py::buffer_info& b) { return b.format == "f"; });
}

py::array get_float64_array(const py::object& object, const std::string& name) {
    return get_typed_array(object, name, dtype_name_float64(),
                           [](const py::buffer_info& b) { return is_float64_format(b); });
}

py::array get_int32_array(const py::object& object, const std::string& name) {
    return get_typed_array(object, name, dtype_name_int32(), is_int32_buffer);
}

void check_float64_buffer(const py::buffer_info& buffer, const std::string& name) {
    if (!is_float64_format(buffer)) throw_dtype(name, dtype_name_float64());
    check_c_contiguous(buffer, name);
}

void check_float32_buffer(const py::buffer_info& buffer, const std::string& name) {
    if (buffer.format != "f") throw_dtype(name, dtype_name_float32());
    check_c_contiguous(buffer, name);
}

// Any format other than "f" or "d" throws, so a caller never receives a third answer.
bool is_float32_positions(const py::buffer_info& buffer, const std::string& name) {
    if (buffer.format == "f") return true;
    if (is_float64_format(buffer)) return false;
    throw std::invalid_argument(name + " dtype must be float32 or float64");
}

}  // namespace halvane

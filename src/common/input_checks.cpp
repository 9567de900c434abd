/*
 * Carries out the argument checks and small array builders that module bindings apply to Python
 * arguments. Positions and per-frame vectors must match dtype, shape and exact packed strides, so
 * their data can be read as packed rows. An atom selection becomes either a start/count range or a
 * copied, range-checked list of indices. The lag helpers only convert, generate or check
 * dimension; ordering is left to lag_rules.
 */
#include "common/input_checks.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace halvane {

bool is_float64_format(const py::buffer_info& buffer) { return buffer.format == "d"; }

py::ssize_t position_element_size(const py::buffer_info& pos) {
    if (pos.format == "f") return 4;
    if (is_float64_format(pos)) return 8;
    throw std::invalid_argument("pos dtype must be float32 or float64");
}

void validate_positions(const py::buffer_info& pos, py::ssize_t element_size) {
    if (pos.ndim != 3) throw std::invalid_argument("pos must be a 3D array (T,N,3)");
    if (pos.shape[2] != 3) throw std::invalid_argument("pos.shape[2] must be 3");
    if (pos.shape[0] <= 0 || pos.shape[1] <= 0) throw std::invalid_argument("pos has empty dimensions");
    // Strides are compared with the exact packed values, not merely tested for contiguity: for
    // float32 with N = 10 they must be 120, 12 and 4 bytes.
    if (pos.strides[2] != element_size || pos.strides[1] != 3 * element_size ||
        pos.strides[0] != pos.shape[1] * 3 * element_size)
        throw std::invalid_argument("pos must be C-contiguous with shape (T,N,3)");
}

namespace {

// numpy allows views that are not aligned for their element type, so each
// index is loaded with memcpy (a plain load when it is aligned).
template <class Index>
void copy_atom_indices(const py::buffer_info& buffer, std::int64_t N, std::vector<std::int64_t>& out) {
    const auto* bytes = static_cast<const unsigned char*>(buffer.ptr);
    out.reserve(static_cast<std::size_t>(buffer.shape[0]));
    for (py::ssize_t m = 0; m < buffer.shape[0]; ++m) {
        Index value;
        std::memcpy(&value, bytes + m * static_cast<py::ssize_t>(sizeof(Index)), sizeof(Index));
        const auto a = static_cast<std::int64_t>(value);
        if (a < 0 || a >= N) throw std::invalid_argument("atom_indices out of range");
        out.push_back(a);
    }
}

}  // namespace

atom_selection resolve_atom_selection(const py::object& atom_indices, std::int64_t atom_start,
                                      std::int64_t atom_count, std::int64_t N) {
    if (N <= 0) throw std::invalid_argument("pos has empty atom dimension");
    atom_selection sel;
    if (atom_indices.is_none()) {
        // atom_start is tested before N - atom_start is formed, which would
        // overflow for a start near the int64 minimum.
        if (atom_start < 0 || atom_start > N) throw std::invalid_argument("atom_start/atom_count out of range");
        // A negative count selects through the last atom: N = 10 and atom_start = 3 give
        // atom_count = 7, while atom_start = N gives 0, which is rejected below.
        if (atom_count < 0) atom_count = N - atom_start;
        if (atom_count <= 0 || atom_count > N - atom_start)
            throw std::invalid_argument("atom_start/atom_count out of range");
        sel.start = atom_start;
        sel.count = atom_count;
        return sel;
    }

    // The buffer is requested before the dtype check, so an object that cannot give a buffer fails
    // here, before any message of this file.
    const py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(atom_indices).request();
    if (buffer.ndim != 1) throw std::invalid_argument("atom_indices must be a 1D integer array");
    if (buffer.shape[0] <= 0) throw std::invalid_argument("atom_indices must be non-empty");
    bool is_int64 = false;
    // Only a numpy array carries a dtype to compare; any other buffer object, even one of
    // integers, gets the dtype message.
    if (py::isinstance<py::array>(atom_indices)) {
        const py::dtype dtype = py::reinterpret_borrow<py::array>(atom_indices).dtype();
        if (dtype.equal(py::dtype::of<std::int64_t>())) {
            is_int64 = true;
        } else if (!dtype.equal(py::dtype::of<std::int32_t>())) {
            throw std::invalid_argument("atom_indices must have dtype int64 or int32");
        }
    } else {
        throw std::invalid_argument("atom_indices must have dtype int64 or int32");
    }
    // Exactly one element per stride, so strided or reversed views are refused and the indices can
    // be read from consecutive bytes.
    if (buffer.strides[0] != (is_int64 ? 8 : 4)) throw std::invalid_argument("atom_indices must be C-contiguous");

    if (is_int64) {
        copy_atom_indices<std::int64_t>(buffer, N, sel.indices);
    } else {
        copy_atom_indices<std::int32_t>(buffer, N, sel.indices);
    }
    // Indices keep their given order, repeats included; start is 0 and count is their number.
    sel.start = 0;
    sel.count = buffer.shape[0];
    sel.use_indices = true;
    return sel;
}

// Conversion and its failures are left to the lag_array constructor, so a list or another dtype is
// accepted whenever numpy casts it safely.
lag_array convert_lags(const py::object& lags) { return lag_array(lags); }

lag_array make_default_lags(std::int64_t T) {
    lag_array lags(static_cast<py::ssize_t>(T));
    auto* values = lags.mutable_data();
    for (std::int64_t t = 0; t < T; ++t) values[t] = static_cast<std::int32_t>(t);
    return lags;
}

void check_lags_dimension(const lag_array& lags) {
    if (lags.ndim() != 1) throw std::invalid_argument("lags must be a 1D int32 array");
}

void validate_frame_vectors(const py::buffer_info& buffer, const std::string& name) {
    if (buffer.ndim != 2) throw std::invalid_argument(name + " must be a 2D array (T,3)");
    if (buffer.shape[1] != 3) throw std::invalid_argument(name + ".shape[1] must be 3");
    if (buffer.shape[0] <= 0) throw std::invalid_argument(name + " has empty dimensions");
    // 24 bytes per row and 8 per element describe packed float64 rows, which is why the element
    // type must already be float64 here.
    if (buffer.strides[0] != 24 || buffer.strides[1] != 8)
        throw std::invalid_argument(name + " must be C-contiguous with shape (T,3)");
}

py::buffer_info check_drift_center(const py::object& drift_center, std::int64_t T) {
    // None gives a default-constructed buffer_info, whose ptr is null and whose shape is empty.
    if (drift_center.is_none()) return {};
    py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(drift_center).request();
    if (!is_float64_format(buffer)) throw std::invalid_argument("drift_center dtype must be float64");
    validate_frame_vectors(buffer, "drift_center");
    if (buffer.shape[0] != T) throw std::invalid_argument("drift_center must have the same leading dimension as pos");
    return buffer;
}

py::array_t<double> zero_filled_array(std::vector<py::ssize_t> shape) {
    py::array_t<double> a(std::move(shape));
    // The constructor does not zero its storage, so every element is set here.
    std::fill_n(a.mutable_data(), a.size(), 0.0);
    return a;
}

py::array_t<std::int64_t> zero_filled_int64_array(std::vector<py::ssize_t> shape) {
    py::array_t<std::int64_t> a(std::move(shape));
    std::fill_n(a.mutable_data(), a.size(), std::int64_t{0});
    return a;
}

}  // namespace halvane

/*
 * Turns the Python arguments of the block kernels into one block_inputs record. It picks the lag
 * and position element types by exact dtype, then checks positions, atom selection, lag count and
 * drift. From the largest lag it derives origin_count, and only then parses edges against that
 * count. parse_block_edges either points at the caller's int64 buffer or widens int32 values into
 * owned storage, and both paths end in the same range and order check. Every failure is a
 * std::invalid_argument, and because the checks run in a fixed order, the first one that fails
 * decides the message.
 */
#include "displacement/block_inputs.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace halvane {

namespace {

// Numpy's own dtype equality with the built-in native type: another integer
// type of the same width or a byte-swapped one is not equal.
template <class T>
bool has_dtype(const py::array& a) {
    return a.dtype().equal(py::dtype::of<T>());
}

// True for a 1-D array of T whose stride is the element size.
template <class T>
bool is_dense_vector(const py::array& a, const py::buffer_info& buffer) {
    // A stride equal to sizeof(T) rules out reversed and strided views: an int64 view a[::2] has
    // stride 16 and is rejected. That lets the values be read as consecutive elements.
    return buffer.ndim == 1 && has_dtype<T>(a) && buffer.strides[0] == static_cast<py::ssize_t>(sizeof(T));
}

}  // namespace

block_edges parse_block_edges(const py::array& edges, std::int64_t origin_count) {
    const py::buffer_info buffer = edges.request();
    if (buffer.ndim != 1) throw std::invalid_argument("edges must be 1D");
    // n edges bound n - 1 blocks, so two edges, the minimum, give one block.
    if (buffer.shape[0] < 2) throw std::invalid_argument("edges must have length >= 2");
    block_edges parsed;
    parsed.count = buffer.shape[0];
    if (is_dense_vector<std::int64_t>(edges, buffer)) {
        // The caller's int64 buffer is read directly and owned stays empty;
        // block_edges::operator[] picks its source by whether this pointer is non-null.
        parsed.in_place.data = buffer.ptr;
    } else if (is_dense_vector<std::int32_t>(edges, buffer)) {
        const unaligned_array<std::int32_t> values{buffer.ptr};
        parsed.owned.reserve(static_cast<std::size_t>(parsed.count));
        for (std::int64_t i = 0; i < parsed.count; ++i) parsed.owned.push_back(values[i]);
    } else {
        throw std::invalid_argument("edges must be int64 or int32 and 1D C-contiguous");
    }
    // Runs on either source, once the values can be read through operator[].
    check_edge_values(parsed, origin_count);
    return parsed;
}

block_inputs read_block_inputs(const py::array& pos, const py::array& lags, const py::array& edges,
                               const py::object& drift_center, std::int64_t atom_start, std::int64_t atom_count,
                               const py::object& atom_indices) {
    block_inputs in;
    const py::buffer_info lag_buffer = lags.request();
    if (is_dense_vector<std::int64_t>(lags, lag_buffer)) in.lags64 = true;
    else if (!is_dense_vector<std::int32_t>(lags, lag_buffer))
        throw std::invalid_argument("lags must be int32 or int64 and 1D C-contiguous");
    if (has_dtype<float>(pos)) in.element_size = 4;
    else if (has_dtype<double>(pos)) in.element_size = 8;
    else throw std::invalid_argument("pos must be float32 or float64");

    in.pos = pos.request();
    validate_positions(in.pos, in.element_size);
    in.T = in.pos.shape[0];
    in.N = in.pos.shape[1];
    in.selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N);
    in.n_lag = lag_buffer.shape[0];
    if (in.n_lag < 1) throw std::invalid_argument("lags must be non-empty");
    in.drift = check_drift_center(drift_center, in.T);

    in.lag_data = lag_buffer.ptr;
    // The lags are checked with their own element type, since they stay in the caller's buffer for
    // the kernels to read.
    const std::int64_t max_lag = in.lags64 ? checked_max_lag(in.lags<std::int64_t>(), in.n_lag, in.T)
                                           : checked_max_lag(in.lags<std::int32_t>(), in.n_lag, in.T);
    // Example: T = 10 and lags {0, 3, 7} give max_lag 7 and origin_count 3. Origins 0..2 then all
    // have a partner frame, at most 2 + 7 = 9.
    in.origin_count = in.T - max_lag;
    in.edges = parse_block_edges(edges, in.origin_count);

    // The dtype test lets a misaligned view through (numpy allows them);
    // such positions are read from an aligned copy of the same bytes.
    if (reinterpret_cast<std::uintptr_t>(in.pos.ptr) % static_cast<std::uintptr_t>(in.element_size) != 0) {
        // For example, 5 float32 values are 20 bytes and round up to 3 doubles. The copy sits in a
        // vector<double>, whose storage is aligned for double and so also for float.
        const auto bytes = static_cast<std::size_t>(in.T * in.N * 3 * in.element_size);
        in.aligned_pos.resize((bytes + sizeof(double) - 1) / sizeof(double));
        std::memcpy(in.aligned_pos.data(), in.pos.ptr, bytes);
    }
    return in;
}

}  // namespace halvane

/*
 * Implements the argument checks the four-point bindings share. take_fourpoint_arrays confirms pos
 * and pos_unwrap are ndarrays, takes the float32/float64 choice from pos, holds pos_unwrap to it,
 * and then fetches the remaining arrays. Each other function tests one rule and throws
 * std::invalid_argument. g4_call calls them in a fixed order: shapes, then frame length and
 * extents, then the selection, then the cell frames.
 */
#include "fourpoint/fourpoint_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/arrays/array_getters.hpp"
#include "common/element_type.hpp"
#include "common/input_checks.hpp"

namespace halvane {

fourpoint_arrays take_fourpoint_arrays(const py::object& pos, const py::object& pos_unwrap, const py::object& cell,
                                       const py::object& lags, const py::object& t1_slices,
                                       const py::object* q_int) {
    fourpoint_arrays in;
    const py::array pos_array = require_ndarray(pos, "pos");
    const py::array unwrap_array = require_ndarray(pos_unwrap, "pos_unwrap");
    {
        const py::buffer_info pos_buffer = pos_array.request();
        const py::buffer_info unwrap_buffer = unwrap_array.request();
        in.single = is_float32_positions(pos_buffer, "pos");
        if (in.single) check_float32_buffer(unwrap_buffer, "pos_unwrap");
        else check_float64_buffer(unwrap_buffer, "pos_unwrap");
    }
    in.t1_slices = get_int32_array(t1_slices, "t1_slices");
    in.lags = get_int32_array(lags, "lags");
    // q_int is fetched only when a pointer is given, so for g4 the member stays a default
    // py::array.
    if (q_int) in.q_int = get_int32_array(*q_int, "q_int");
    in.cell = get_float64_array(cell, "cell");
    // pos_unwrap is fetched before pos, so if both fail, pos_unwrap's error is raised.
    with_element_type(in.single, [&](auto element) {
        in.pos_unwrap = get_element_array<decltype(element)>(pos_unwrap, "pos_unwrap");
        in.pos = get_element_array<decltype(element)>(pos, "pos");
    });
    return in;
}

int array_extent(const py::array& a, py::ssize_t axis) {
    return size_to_int(static_cast<std::uint64_t>(a.shape(axis)));
}

void check_threshold_length(double a) {
    // The negated comparison also rejects NaN, since NaN > 0.0 is false; for example 0, -1 and NaN
    // fail the first test and +inf fails isinf.
    if (!(a > 0.0) || std::isinf(a)) throw std::invalid_argument("a must be a finite positive float");
}

void check_lag_and_slice_shapes(const py::array& lags, const py::array& t1_slices) {
    if (lags.ndim() != 1) throw std::invalid_argument("lags must be (K,)");
    // Only the second axis is fixed at 2; S, the number of rows, may be zero.
    if (t1_slices.ndim() != 2 || t1_slices.shape(1) != 2) throw std::invalid_argument("t1_slices must be (S,2)");
}

void check_position_and_cell_shapes(const fourpoint_arrays& in) {
    if (in.pos.ndim() != 3 || in.pos.shape(2) != 3) throw std::invalid_argument("pos must be (T,N,3)");
    if (in.pos_unwrap.ndim() != 3 || in.pos_unwrap.shape(2) != 3)
        throw std::invalid_argument("pos_unwrap must be (T,N_all,3)");
    if (in.cell.ndim() != 3 || in.cell.shape(1) != 3 || in.cell.shape(2) != 3)
        throw std::invalid_argument("cell must be (*,3,3)");
}

atom_selection resolve_fourpoint_selection(const fourpoint_arrays& in, const py::object& atom_indices,
                                           std::int64_t atom_start, std::int64_t atom_count) {
    // pos_unwrap's atom axis is the total that atoms are selected from, and pos must then hold
    // exactly the selected atoms: a selection of 40 of 100 atoms needs pos shaped (T, 40, 3).
    atom_selection sel = resolve_atom_selection(atom_indices, atom_start, atom_count, in.pos_unwrap.shape(1));
    if (in.pos.shape(1) != sel.count)
        throw std::invalid_argument("pos atom count must match selected pos_unwrap atom count");
    return sel;
}

void check_cell_frames(const fourpoint_arrays& in, bool cell_static) {
    // A fixed cell needs exactly one cell frame; otherwise cell needs one frame per pos frame, so
    // (T,3,3) with the same T as pos.
    if (cell_static) {
        if (in.cell.shape(0) != 1) throw std::invalid_argument("cell_static requires cell.shape(0) == 1");
    } else if (in.cell.shape(0) != in.pos.shape(0)) {
        throw std::invalid_argument("frame length mismatch");
    }
}

}  // namespace halvane

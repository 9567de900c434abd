#pragma once
// The argument checks the four-point bindings share: the element-type
// dispatch of the position arrays, the getters in their fixed order, the
// threshold length and the shape checks; and the one place the workers'
// shared record is filled. Every failure is a std::invalid_argument
// (ValueError) with the argument's own name.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/atom_selection.hpp"
#include "common/lag_rules.hpp"
#include "fourpoint/fourpoint_frames.hpp"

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

// What a call owns for the record its workers share: the resolved selection,
// and the checked copy of the lags the workers read (another Python thread may
// store into the caller's array while the lock is released).
struct fourpoint_frame_storage {
    atom_selection selection;
    std::vector<std::int32_t> lag_copy;
};

// The extents a call has checked, each at its own point of the check order.
struct fourpoint_extents {
    int T;
    int N;  // selected atoms
    int N_all;
    int K;
};

// The record of chi4, g4 and s4, filled in one place once the call has put
// the selection into storage: the lags are copied and checked against T (the
// last check the three share), then the record points at the caller's arrays
// and at storage. pos and cell are g4's and s4's, null for chi4.
template <class Element>
fourpoint_frames<Element> take_fourpoint_frames(fourpoint_frame_storage& storage, const fourpoint_extents& n,
                                                const py::array& pos_unwrap, const py::array& lags, double a,
                                                const py::array* pos, const py::array* cell, bool cell_static) {
    storage.lag_copy = checked_lag_copy(static_cast<const std::int32_t*>(lags.data()), n.K, n.T);
    return {static_cast<const Element*>(pos_unwrap.data()),
            pos ? static_cast<const Element*>(pos->data()) : nullptr,
            cell ? static_cast<const double*>(cell->data()) : nullptr,
            cell_static,
            n.T,
            n.N,
            n.N_all,
            &storage.selection,
            storage.lag_copy.data(),
            n.K,
            a * a};
}

}  // namespace halvane

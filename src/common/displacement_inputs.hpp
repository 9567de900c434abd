#pragma once
// The checked inputs of the displacement statistics (msd, cmsd, alpha2,
// kappa4): one routine runs their common checks in their fixed order, so every
// binding reports the same first failure for the same arguments.

#include <cstdint>
#include <vector>

#include "common/element_type.hpp"
#include "common/input_checks.hpp"
#include "common/lag_rules.hpp"

namespace halvane {

struct displacement_inputs {
    py::buffer_info pos;        // the positions view, held for the whole call
    py::ssize_t element_size = 0;  // of pos: 4 (float32) or 8 (float64)
    std::int64_t T = 0;         // frames
    std::int64_t N = 0;         // atoms per frame
    std::vector<std::int32_t> lags;  // checked copy of the given or default lags
    std::int64_t J = 0;         // number of lags
    atom_selection selection;
    py::buffer_info drift;      // empty (null ptr) when drift_center is None

    const std::int32_t* lag_values() const { return lags.data(); }
    const double* drift_values() const { return static_cast<const double*>(drift.ptr); }
    template <class Element>
    const Element* positions() const { return static_cast<const Element*>(pos.ptr); }
};

// Buffer of pos, lag conversion, element type, positions layout, default lags,
// lag dimension, atom selection, lag values (on the copy the kernels read),
// then drift_center.
displacement_inputs read_displacement_inputs(const py::array& pos, const py::object& drift_center,
                                             const py::object& lags, std::int64_t atom_start,
                                             std::int64_t atom_count, const py::object& atom_indices);

// Calls body(Element{}) with float or double as the positions' element type.
template <class Body>
decltype(auto) with_position_type(const displacement_inputs& in, Body&& body) {
    return with_element_type(in.element_size == 4, static_cast<Body&&>(body));
}

}  // namespace halvane

#pragma once
// The checked inputs of the block kernels (msd_block_tensor,
// cmsd_block_tensor): one routine runs their common checks in their fixed
// order, from the choice of the kernel instance to the parsing of edges.

#include <cstdint>
#include <vector>

#include "common/element_type.hpp"
#include "common/input_checks.hpp"
#include "common/unaligned_array.hpp"
#include "displacement/block_edges.hpp"

namespace halvane {

struct block_inputs {
    py::ssize_t element_size = 0;  // of pos: 4 (float32) or 8 (float64)
    bool lags64 = false;        // element type of lags
    py::buffer_info pos;        // the positions view, held for the whole call
    std::vector<double> aligned_pos;  // a copy only when pos is misaligned
    std::int64_t T = 0;
    std::int64_t N = 0;
    const void* lag_data = nullptr;  // the caller's lags, read in place
    std::int64_t n_lag = 0;
    atom_selection selection;
    py::buffer_info drift;      // empty (null ptr) when drift_center is None
    std::int64_t origin_count = 0;
    block_edges edges;

    template <class Element>
    const Element* positions() const {
        return static_cast<const Element*>(aligned_pos.empty() ? pos.ptr : aligned_pos.data());
    }
    template <class Lag>
    unaligned_array<Lag> lags() const { return {lag_data}; }
    const double* drift_values() const { return static_cast<const double*>(drift.ptr); }
};

// "edges must be 1D", "edges must have length >= 2", its dtype, then the
// range and order of its values within [0, origin_count].
block_edges parse_block_edges(const py::array& edges, std::int64_t origin_count);

// Instance choice (lags, then pos), positions, atom selection, "lags must be
// non-empty", drift_center, the lag values and origin_count, then edges.
block_inputs read_block_inputs(const py::array& pos, const py::array& lags, const py::array& edges,
                               const py::object& drift_center, std::int64_t atom_start, std::int64_t atom_count,
                               const py::object& atom_indices);

// Calls body(Element{}, Lag{}) with the instance's element types.
template <class Body>
decltype(auto) with_block_instance(const block_inputs& in, Body&& body) {
    const auto with_lag = [&](auto element) -> decltype(auto) {
        if (in.lags64) return body(element, std::int64_t{});
        return body(element, std::int32_t{});
    };
    return with_element_type(in.element_size == 4, with_lag);
}

}  // namespace halvane

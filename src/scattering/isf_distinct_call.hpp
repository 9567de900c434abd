#pragma once
// One isf_distinct call after its arguments are converted: the checks in
// their fixed order, then the inputs the row workers read (a checked lag copy,
// the A atoms' selection in posA_unwrap, the fixed-cell shells and the density
// modes), owned here for the whole call. The workers hold pointers into it, so
// it is neither copied nor moved.

#include <cstdint>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/static_shells.hpp"
#include "common/input_checks.hpp"
#include "scattering/isf_call_pieces.hpp"
#include "scattering/isf_distinct_inputs.hpp"
#include "scattering/isf_distinct_static_kernel.hpp"
#include "scattering/isf_distinct_varcell_kernel.hpp"
#include "scattering/rho_mode_cache.hpp"

namespace halvane {

// The converted arguments: posA and posB with their dtype and layout
// checked, posA_unwrap (when given) from the getter of their dtype.
struct isf_distinct_arrays {
    py::buffer_info posA, posB;
    py::object posA_unwrap;  // None, or an array of posA's dtype
    py::array cell, q_int, lags, t1_slices;
};

template <class Element>
struct isf_distinct_call {
    bool cell_static = false;
    int S = 0;
    atom_selection selection;
    std::vector<std::int32_t> lag_values;
    py::buffer_info unwrap_b;
    static_shells shells;
    isf_distinct_inputs<Element> in;
    std::optional<rho_mode_cache> modes;

    isf_distinct_call(const isf_distinct_arrays& arrays, const py::object& shell_id, double q_min, double q_max,
                      double dq_shell, int nbins, bool same, bool static_cell, std::int64_t atom_start,
                      std::int64_t atom_count, const py::object& atom_indices)
        : cell_static(static_cell) {
        check_shell_window(nbins, dq_shell, q_max);
        const py::buffer_info& posA_b = arrays.posA;
        const py::buffer_info& posB_b = arrays.posB;
        const py::buffer_info cell_b = arrays.cell.request();
        const py::buffer_info q_b = arrays.q_int.request();
        const py::buffer_info lags_b = arrays.lags.request();
        const py::buffer_info slices_b = arrays.t1_slices.request();
        if (posA_b.ndim != 3 || posA_b.shape[2] != 3) throw std::invalid_argument("posA must be (T, NA, 3)");
        if (posB_b.ndim != 3 || posB_b.shape[2] != 3) throw std::invalid_argument("posB must be (T, NB, 3)");
        if (cell_b.ndim != 3 || cell_b.shape[1] != 3 || cell_b.shape[2] != 3)
            throw std::invalid_argument("cell must be (T, 3, 3)");
        if (q_b.ndim != 2 || q_b.shape[1] != 3) throw std::invalid_argument("q_int must be (NQ, 3)");
        if (lags_b.ndim != 1) throw std::invalid_argument("lags must be (K,)");
        if (slices_b.ndim != 2 || slices_b.shape[1] != 2) throw std::invalid_argument("t1_slices must be (S, 2)");
        if (posA_b.shape[0] != posB_b.shape[0]) throw std::invalid_argument("frame length mismatch");

        in.T = extent_of(posA_b, 0);
        in.NA = extent_of(posA_b, 1);
        in.NB = extent_of(posB_b, 1);
        const int Tc = extent_of(cell_b, 0);
        in.NQ = extent_of(q_b, 0);
        in.K = extent_of(lags_b, 0);
        S = extent_of(slices_b, 0);
        if (in.T < 1 || in.NA < 1 || in.NB < 1 || in.NQ < 1 || in.K < 1) throw std::invalid_argument("empty input");
        if (same && in.NB != in.NA)
            throw std::invalid_argument("same=True requires posA and posB to have the same atom count");
        check_cell_count(cell_static, Tc, in.T, "frame length mismatch");
        lag_values = checked_lag_copy(int32_data(lags_b), in.K, in.T);
        if (same) read_unwrapped(arrays, atom_start, atom_count, atom_indices);

        in.nbins = nbins;
        in.same = same;
        in.posA = static_cast<const Element*>(posA_b.ptr);
        in.posB = static_cast<const Element*>(posB_b.ptr);
        in.lags = lag_values.data();
        in.t1_slices = int32_data(slices_b);
        if (cell_static)
            shells = read_static_shells(shell_id, int32_data(q_b), in.NQ, nbins, static_cast<const double*>(cell_b.ptr),
                                        "Singular cell encountered in static distinct ISF.");
        set_cell_inputs(in, cell_static, shells, q_b, cell_b, q_min, q_max, dq_shell);
        // Slots are sized when first used, so only the frames the rows reach take memory.
        in.modes = &modes.emplace(cell_static ? in.T : 1, in.NQ);
    }
    isf_distinct_call(const isf_distinct_call&) = delete;
    isf_distinct_call& operator=(const isf_distinct_call&) = delete;

    // The fixed cell's members per shell, or none.
    const std::vector<std::int64_t>* shell_counts() const { return cell_static ? &shells.counts : nullptr; }

    void row(int s, slice_accumulator& acc) const {
        if (cell_static) isf_distinct_static_worker(s, in, acc);
        else isf_distinct_varcell_worker(s, in, acc);
    }

private:
    // With `same`: posA_unwrap given, (T, N_all, 3) over posA's frames, and
    // its selected atoms as many as posA holds.
    void read_unwrapped(const isf_distinct_arrays& arrays, std::int64_t atom_start, std::int64_t atom_count,
                        const py::object& atom_indices) {
        if (arrays.posA_unwrap.is_none()) throw std::invalid_argument("same=True requires posA_unwrap");
        unwrap_b = py::reinterpret_borrow<py::array>(arrays.posA_unwrap).request();
        if (unwrap_b.ndim != 3 || unwrap_b.shape[2] != 3)
            throw std::invalid_argument("posA_unwrap must be (T, N_all, 3)");
        if (unwrap_b.shape[0] != arrays.posA.shape[0])
            throw std::invalid_argument("posA and posA_unwrap frame lengths must match");
        in.N_all = extent_of(unwrap_b, 1);
        selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N_all);
        if (selection.count != in.NA)
            throw std::invalid_argument("posA atom count must match selected posA_unwrap atom count");
        in.posA_unwrap = static_cast<const Element*>(unwrap_b.ptr);
        in.selection = &selection;
    }
};

}  // namespace halvane

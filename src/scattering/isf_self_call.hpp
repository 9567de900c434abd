#pragma once
// One isf_self call after its arguments are converted: the checks in their
// fixed order, then the inputs the row workers read (a checked lag copy, the
// atom selection, the fixed-cell shells), owned here for the whole call. The
// workers hold pointers into it, so it is neither copied nor moved.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/static_shells.hpp"
#include "common/input_checks.hpp"
#include "scattering/isf_call_pieces.hpp"
#include "scattering/isf_self_kernel.hpp"

namespace halvane {

template <class Element>
struct isf_self_call {
    bool cell_static = false;
    int S = 0;
    atom_selection selection;
    std::vector<std::int32_t> lag_values;
    static_shells shells;
    isf_self_inputs<Element> in;

    // pos: posA_unwrap's buffer, its dtype and layout already checked.
    isf_self_call(const py::buffer_info& pos_b, const py::array& cell, const py::array& q_int,
                  const py::object& shell_id, double q_min, double q_max, double dq_shell, int nbins,
                  const py::array& lags, const py::array& t1_slices, bool static_cell, std::int64_t atom_start,
                  std::int64_t atom_count, const py::object& atom_indices)
        : cell_static(static_cell) {
        check_shell_window(nbins, dq_shell, q_max);
        const py::buffer_info cell_b = cell.request();
        const py::buffer_info q_b = q_int.request();
        const py::buffer_info lags_b = lags.request();
        const py::buffer_info slices_b = t1_slices.request();
        if (pos_b.ndim != 3 || pos_b.shape[2] != 3) throw std::invalid_argument("posA_unwrap must be (T, N_all, 3)");
        if (cell_b.ndim != 3 || cell_b.shape[1] != 3 || cell_b.shape[2] != 3)
            throw std::invalid_argument("cell must be (T, 3, 3)");
        if (q_b.ndim != 2 || q_b.shape[1] != 3) throw std::invalid_argument("q_int must be (NQ, 3)");
        if (lags_b.ndim != 1) throw std::invalid_argument("lags must be (K,)");
        if (slices_b.ndim != 2 || slices_b.shape[1] != 2) throw std::invalid_argument("t1_slices must be (S, 2)");

        in.T = extent_of(pos_b, 0);
        in.N_all = extent_of(pos_b, 1);
        selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N_all);
        in.N_sel = size_to_int(static_cast<std::uint64_t>(selection.count));
        const int Tc = extent_of(cell_b, 0);
        in.NQ = extent_of(q_b, 0);
        in.K = extent_of(lags_b, 0);
        S = extent_of(slices_b, 0);
        if (in.T < 1 || in.NQ < 1 || in.K < 1) throw std::invalid_argument("empty input");
        check_cell_count(cell_static, Tc, in.T, "cell length mismatch");
        lag_values = checked_lag_copy(int32_data(lags_b), in.K, in.T);

        in.nbins = nbins;
        in.pos = static_cast<const Element*>(pos_b.ptr);
        in.lags = lag_values.data();
        in.slices = int32_data(slices_b);
        in.selection = &selection;
        if (cell_static)
            shells = read_static_shells(shell_id, int32_data(q_b), in.NQ, nbins, static_cast<const double*>(cell_b.ptr),
                                        "Singular cell encountered in static self ISF.");
        set_cell_inputs(in, cell_static, shells, q_b, cell_b, q_min, q_max, dq_shell);
    }
    isf_self_call(const isf_self_call&) = delete;
    isf_self_call& operator=(const isf_self_call&) = delete;

    // The fixed cell's members per shell, or none.
    const std::vector<std::int64_t>* shell_counts() const { return cell_static ? &shells.counts : nullptr; }

    void row(int s, slice_accumulator& acc) const {
        if (cell_static) isf_self_static_worker(s, in, acc);
        else isf_self_varcell_worker(s, in, acc);
    }
};

}  // namespace halvane

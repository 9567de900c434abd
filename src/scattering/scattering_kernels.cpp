// Python module scattering_kernels: self and distinct intermediate scattering
// functions over the shells of integer wave vectors, one accumulator per
// t1_slices row, folded into the results in row order.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/arrays/t1_slice_call.hpp"
#include "common/input_checks.hpp"
#include "scattering/isf_distinct_static_worker.hpp"
#include "scattering/isf_distinct_varcell_worker.hpp"
#include "scattering/isf_reduction.hpp"
#include "scattering/isf_self_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// --- checks and set-up shared by the scattering functions ---------------------

void check_shell_window(int nbins, double dq_shell, double q_max) {
    // Written as x <= 0, so a NaN width or bound passes.
    if (nbins < 1 || dq_shell <= 0 || q_max <= 0)
        throw std::invalid_argument("nbins, dq_shell and q_max must be positive");
}

void check_cell_count(bool cell_static, int Tc, int T, const char* mismatch) {
    if (cell_static) {
        if (Tc != 1 && Tc != T) throw std::invalid_argument("cell_static requires cell.shape(0) == 1 or T");
    } else if (Tc != T) {
        throw std::invalid_argument(mismatch);
    }
}

// The fixed-cell set-up: the shell of each row, the inverse of cell[0] (the
// only cell read), the members per shell and the 2*pi*n table. The shell ids
// are copied before they are checked: the workers index the shells with them
// while another Python thread may store into the caller's array.
struct static_shells {
    std::vector<std::int32_t> shell_id;
    cell_matrix inverse{};
    std::vector<std::int64_t> counts;
    wave_vector_table table;
    const std::int32_t* ids() const { return shell_id.data(); }
};

static_shells read_static_shells(const py::object& shell_id, const py::buffer_info& q_int, int NQ, int nbins,
                                 const py::buffer_info& cell, const char* singular) {
    if (shell_id.is_none()) throw std::invalid_argument("shell_id must be provided when cell_static=True");
    static_shells out;
    const py::array ids = get_int32_array(shell_id, "shell_id");
    if (ids.ndim() != 1 || ids.shape(0) != NQ) throw std::invalid_argument("shell_id must be (NQ,) and match q_int");
    const auto* first = static_cast<const std::int32_t*>(ids.data());
    out.shell_id.assign(first, first + NQ);
    if (!invert3x3(read_cell(static_cast<const double*>(cell.ptr), 0), out.inverse)) throw std::runtime_error(singular);
    out.counts = count_shell_members(out.ids(), NQ, nbins);
    out.table = build_wave_vector_table(static_cast<const std::int32_t*>(q_int.ptr), NQ);
    return out;
}

// F (K, nbins) float64, counts (K, nbins) int64 and n_pairs (K,) int64, zero,
// and the reduction that folds the rows into them.
struct isf_results {
    py::array_t<double> F;
    py::array_t<std::int64_t> counts;
    py::array_t<std::int64_t> n_pairs;
    isf_reduction reduction;

    isf_results(int K, int nbins, const std::vector<std::int64_t>* shell_counts)
        : F(zero_filled_array({K, nbins})), counts({K, nbins}), n_pairs(py::ssize_t{K}) {
        std::fill_n(counts.mutable_data(), counts.size(), std::int64_t{0});
        std::fill_n(n_pairs.mutable_data(), n_pairs.size(), std::int64_t{0});
        reduction = {F.mutable_data(), counts.mutable_data(), n_pairs.mutable_data(), K, nbins, shell_counts};
    }
    py::tuple normalised(std::int64_t atoms) {
        normalise_isf(F.mutable_data(), counts.data(), F.size(), atoms);
        return py::make_tuple(F, counts, n_pairs);
    }
};

const std::int32_t* int32_data(const py::buffer_info& b) { return static_cast<const std::int32_t*>(b.ptr); }

// The cell part of a worker's inputs: with a fixed cell the shells read from
// shell_id, the inverse of cell[0] and the 2*pi*n table; with a changing cell
// the triples, the cells and the window the workers select shells from.
template <class Inputs>
void set_cell_inputs(Inputs& in, bool cell_static, const static_shells& shells, const py::buffer_info& q_int,
                     const py::buffer_info& cell, double q_min, double q_max, double dq_shell) {
    if (cell_static) {
        in.inverse = shells.inverse;
        in.table = &shells.table;
        in.shell_id = shells.ids();
    } else {
        in.q_int = int32_data(q_int);
        in.cells = static_cast<const double*>(cell.ptr);
        in.q_min = q_min;
        in.q_max = q_max;
        in.dq_shell = dq_shell;
    }
}

// Runs row_worker(s, accumulator of row s) for the S rows of t1_slices,
// folding them in row order into the results, which are normalised by `atoms`
// once the lock is held again.
template <class RowWorker>
py::tuple run_isf_rows(int S, int n_threads, const std::vector<std::int64_t>* shell_counts, int K, int nbins,
                       std::int64_t atoms, const RowWorker& row_worker) {
    isf_results results(K, nbins, shell_counts);
    return run_t1_slice_call<slice_accumulator>(S, n_threads, results.reduction, row_worker,
                                                [&] { return results.normalised(atoms); });
}

// --- isf_self -----------------------------------------------------------------

template <class Element>
py::tuple isf_self_impl(const py::array& posA_unwrap, const py::array& cell, const py::array& q_int,
                        const py::object& shell_id, double q_min, double q_max, double dq_shell, int nbins,
                        const py::array& lags, int n_threads, const py::array& t1_slices, bool cell_static,
                        std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    check_shell_window(nbins, dq_shell, q_max);
    const py::buffer_info pos_b = posA_unwrap.request();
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

    const int T = size_to_int(static_cast<std::uint64_t>(pos_b.shape[0]));
    const int N_all = size_to_int(static_cast<std::uint64_t>(pos_b.shape[1]));
    const atom_selection selection = resolve_atom_selection(atom_indices, atom_start, atom_count, N_all);
    const int N_sel = size_to_int(static_cast<std::uint64_t>(selection.count));
    const int Tc = size_to_int(static_cast<std::uint64_t>(cell_b.shape[0]));
    const int NQ = size_to_int(static_cast<std::uint64_t>(q_b.shape[0]));
    const int K = size_to_int(static_cast<std::uint64_t>(lags_b.shape[0]));
    const int S = size_to_int(static_cast<std::uint64_t>(slices_b.shape[0]));
    if (T < 1 || NQ < 1 || K < 1) throw std::invalid_argument("empty input");
    check_cell_count(cell_static, Tc, T, "cell length mismatch");
    const std::vector<std::int32_t> lag_values = checked_lag_copy(int32_data(lags_b), K, T);

    isf_self_inputs<Element> in;
    in.T = T;
    in.N_all = N_all;
    in.N_sel = N_sel;
    in.K = K;
    in.nbins = nbins;
    in.NQ = NQ;
    in.pos = static_cast<const Element*>(pos_b.ptr);
    in.lags = lag_values.data();
    in.slices = int32_data(slices_b);
    in.selection = &selection;
    static_shells shells;
    if (cell_static)
        shells = read_static_shells(shell_id, q_b, NQ, nbins, cell_b, "Singular cell encountered in static self ISF.");
    set_cell_inputs(in, cell_static, shells, q_b, cell_b, q_min, q_max, dq_shell);

    return run_isf_rows(S, n_threads, cell_static ? &shells.counts : nullptr, K, nbins, N_sel,
                        [&](int s, slice_accumulator& acc) {
                            if (cell_static) isf_self_static_worker(s, in, acc);
                            else isf_self_varcell_worker(s, in, acc);
                        });
}

py::tuple isf_self(const py::object& posA_unwrap, const py::object& cell, const py::object& q_int,
                   const py::object& shell_id, double q_min, double q_max, double dq_shell, std::int32_t nbins,
                   const py::object& lags, std::int32_t n_threads, const py::object& t1_slices, bool cell_static,
                   std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    const py::buffer_info pos = require_ndarray(posA_unwrap, "posA_unwrap").request();
    const auto run = [&](auto element, auto get_positions) {
        using Element = decltype(element);
        const py::array slices = get_int32_array(t1_slices, "t1_slices");
        const py::array lag_array = get_int32_array(lags, "lags");
        const py::array q = get_int32_array(q_int, "q_int");
        const py::array cells = get_float64_array(cell, "cell");
        const py::array positions = get_positions(posA_unwrap, "posA_unwrap");
        return isf_self_impl<Element>(positions, cells, q, shell_id, q_min, q_max, dq_shell, nbins, lag_array, n_threads,
                                      slices, cell_static, atom_start, atom_count, atom_indices);
    };
    if (pos.format == "f") return run(float{}, get_float32_array);
    if (is_float64_format(pos)) return run(double{}, get_float64_array);
    throw std::invalid_argument("posA_unwrap dtype must be float32 or float64");
}

// --- isf_distinct -------------------------------------------------------------

// The array arguments as the dispatch's getters returned them.
struct distinct_arrays {
    py::array posA, posB, cell, q_int, lags, t1_slices;
    py::object posA_unwrap;  // None, or an array of posA's dtype
};

template <class Element>
py::tuple isf_distinct_impl(const distinct_arrays& arrays, const py::object& shell_id, double q_min, double q_max,
                            double dq_shell, int nbins, bool same, int n_threads, bool cell_static,
                            std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    check_shell_window(nbins, dq_shell, q_max);
    const py::buffer_info posA_b = arrays.posA.request();
    const py::buffer_info posB_b = arrays.posB.request();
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

    isf_distinct_inputs<Element> in;
    in.T = size_to_int(static_cast<std::uint64_t>(posA_b.shape[0]));
    in.NA = size_to_int(static_cast<std::uint64_t>(posA_b.shape[1]));
    in.NB = size_to_int(static_cast<std::uint64_t>(posB_b.shape[1]));
    const int Tc = size_to_int(static_cast<std::uint64_t>(cell_b.shape[0]));
    in.NQ = size_to_int(static_cast<std::uint64_t>(q_b.shape[0]));
    in.K = size_to_int(static_cast<std::uint64_t>(lags_b.shape[0]));
    const int S = size_to_int(static_cast<std::uint64_t>(slices_b.shape[0]));
    if (in.T < 1 || in.NA < 1 || in.NB < 1 || in.NQ < 1 || in.K < 1) throw std::invalid_argument("empty input");
    if (same && in.NB != in.NA)
        throw std::invalid_argument("same=True requires posA and posB to have the same atom count");
    check_cell_count(cell_static, Tc, in.T, "frame length mismatch");
    const std::vector<std::int32_t> lag_values = checked_lag_copy(int32_data(lags_b), in.K, in.T);

    atom_selection selection;
    py::buffer_info unwrap_b;
    if (same) {
        if (arrays.posA_unwrap.is_none()) throw std::invalid_argument("same=True requires posA_unwrap");
        unwrap_b = (std::is_same_v<Element, float> ? get_float32_array(arrays.posA_unwrap, "posA_unwrap")
                                                   : get_float64_array(arrays.posA_unwrap, "posA_unwrap"))
                       .request();
        if (unwrap_b.ndim != 3 || unwrap_b.shape[2] != 3)
            throw std::invalid_argument("posA_unwrap must be (T, N_all, 3)");
        if (unwrap_b.shape[0] != posA_b.shape[0])
            throw std::invalid_argument("posA and posA_unwrap frame lengths must match");
        in.N_all = size_to_int(static_cast<std::uint64_t>(unwrap_b.shape[1]));
        selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N_all);
        if (selection.count != in.NA)
            throw std::invalid_argument("posA atom count must match selected posA_unwrap atom count");
        in.posA_unwrap = static_cast<const Element*>(unwrap_b.ptr);
        in.selection = &selection;
    }

    in.nbins = nbins;
    in.same = same;
    in.posA = static_cast<const Element*>(posA_b.ptr);
    in.posB = static_cast<const Element*>(posB_b.ptr);
    in.lags = lag_values.data();
    in.t1_slices = int32_data(slices_b);
    static_shells shells;
    if (cell_static)
        shells =
            read_static_shells(shell_id, q_b, in.NQ, nbins, cell_b, "Singular cell encountered in static distinct ISF.");
    set_cell_inputs(in, cell_static, shells, q_b, cell_b, q_min, q_max, dq_shell);
    // Slots are sized when first used, so only the frames the rows reach take memory.
    rho_mode_cache modes(cell_static ? in.T : 1, in.NQ);
    in.modes = &modes;

    // Normalised by the A atom count alone.
    return run_isf_rows(S, n_threads, cell_static ? &shells.counts : nullptr, in.K, nbins, in.NA,
                        [&](int s, slice_accumulator& acc) {
                            if (cell_static) isf_distinct_static_worker(s, in, acc);
                            else isf_distinct_varcell_worker(s, in, acc);
                        });
}

py::tuple isf_distinct(const py::object& posA, const py::object& posB, const py::object& posA_unwrap,
                       const py::object& cell, const py::object& q_int, const py::object& shell_id, double q_min,
                       double q_max, double dq_shell, std::int32_t nbins, bool same, const py::object& lags,
                       std::int32_t n_threads, const py::object& t1_slices, bool cell_static, std::int64_t atom_start,
                       std::int64_t atom_count, const py::object& atom_indices) {
    distinct_arrays arrays;
    arrays.posA = require_ndarray(posA, "posA");
    arrays.posB = require_ndarray(posB, "posB");
    const py::buffer_info a = arrays.posA.request();
    const py::buffer_info b = arrays.posB.request();
    const auto run = [&](auto element, auto get_positions) {
        using Element = decltype(element);
        // posA_unwrap is tested whenever it is given, even when `same` is false.
        arrays.posA_unwrap = posA_unwrap.is_none() ? py::object(py::none()) : get_positions(posA_unwrap, "posA_unwrap");
        arrays.t1_slices = get_int32_array(t1_slices, "t1_slices");
        arrays.lags = get_int32_array(lags, "lags");
        arrays.q_int = get_int32_array(q_int, "q_int");
        arrays.cell = get_float64_array(cell, "cell");
        arrays.posB = get_positions(posB, "posB");
        arrays.posA = get_positions(posA, "posA");
        return isf_distinct_impl<Element>(arrays, shell_id, q_min, q_max, dq_shell, nbins, same, n_threads,
                                          cell_static, atom_start, atom_count, atom_indices);
    };
    if (a.format == "f") {
        if (b.format != "f")
            throw std::invalid_argument(std::string("posB") + " dtype must be " + dtype_name_float32() + ".");
        check_c_contiguous(b, "posB");
        return run(float{}, get_float32_array);
    }
    if (is_float64_format(a)) {
        check_float64_buffer(b, "posB");
        return run(double{}, get_float64_array);
    }
    throw std::invalid_argument("posA dtype must be float32 or float64");
}

}  // namespace

PYBIND11_MODULE(scattering_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Intermediate scattering function kernels for Halvane";
    m.def("isf_self", &isf_self, py::arg("posA_unwrap"), py::arg("cell"), py::arg("q_int"), py::arg("shell_id"),
          py::arg("q_min"), py::arg("q_max"), py::arg("dq_shell"), py::arg("nbins"), py::arg("lags"),
          py::arg("n_threads"), py::arg("t1_slices"), py::arg("cell_static"), py::arg("atom_start") = 0,
          py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
    m.def("isf_distinct", &isf_distinct, py::arg("posA"), py::arg("posB"), py::arg("posA_unwrap") = py::none(),
          py::arg("cell"), py::arg("q_int"), py::arg("shell_id"), py::arg("q_min"), py::arg("q_max"),
          py::arg("dq_shell"), py::arg("nbins"), py::arg("same"), py::arg("lags"), py::arg("n_threads"),
          py::arg("t1_slices"), py::arg("cell_static"), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
}

// Python module scattering_kernels: self and distinct intermediate scattering
// functions over the shells of integer wave vectors, one accumulator per
// t1_slices row, folded into the results in row order.

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/t1_slice_call.hpp"
#include "common/element_type.hpp"
#include "common/input_checks.hpp"
#include "scattering/isf_call_pieces.hpp"
#include "scattering/isf_distinct_call.hpp"
#include "scattering/isf_self_call.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// Folds the call's rows into fresh results, normalised by `atoms`.
template <class Call>
py::tuple run_isf_rows(const Call& call, int n_threads, int nbins, std::int64_t atoms) {
    // The results are built before any row runs, so their reduction object exists for
    // run_t1_slice_call to fold each row's slice_accumulator into. The last lambda gives the
    // returned tuple from results.normalised(atoms).
    isf_results results(call.in.K, nbins, call.shell_counts());
    // Row s fills the accumulator it is handed by calling call.row. Both lambdas capture call and
    // results by reference, and both are locals that live until this function returns.
    return run_t1_slice_call<slice_accumulator>(
        call.S, n_threads, results.reduction, [&](int s, slice_accumulator& acc) { call.row(s, acc); },
        [&] { return results.normalised(atoms); });
}

py::tuple isf_self(const py::object& posA_unwrap, const py::object& cell, const py::object& q_int,
                   const py::object& shell_id, double q_min, double q_max, double dq_shell, std::int32_t nbins,
                   const py::object& lags, std::int32_t n_threads, const py::object& t1_slices, bool cell_static,
                   std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    // posA_unwrap must be a numpy array before its buffer is requested; its dtype alone sets
    // `single`, which chooses the element type of the whole call.
    const py::buffer_info pos = require_ndarray(posA_unwrap, "posA_unwrap").request();
    const bool single = is_float32_positions(pos, "posA_unwrap");
    const py::array slices = get_int32_array(t1_slices, "t1_slices");
    const py::array lag_array = get_int32_array(lags, "lags");
    const py::array q = get_int32_array(q_int, "q_int");
    const py::array cells = get_float64_array(cell, "cell");
    // The layout test comes after the dtype and array getters, so an input that fails several
    // checks reports the earlier one.
    check_c_contiguous(pos, "posA_unwrap");
    // with_element_type turns the runtime flag into a tag value whose type instantiates
    // isf_self_call for the positions' element type.
    return with_element_type(single, [&](auto element) {
        const isf_self_call<decltype(element)> call(pos, cells, q, shell_id, q_min, q_max, dq_shell, nbins, lag_array,
                                                    slices, cell_static, atom_start, atom_count, atom_indices);
        // Self terms are normalised by the selected atom count N_sel.
        return run_isf_rows(call, n_threads, nbins, call.in.N_sel);
    });
}

py::tuple isf_distinct(const py::object& posA, const py::object& posB, const py::object& posA_unwrap,
                       const py::object& cell, const py::object& q_int, const py::object& shell_id, double q_min,
                       double q_max, double dq_shell, std::int32_t nbins, bool same, const py::object& lags,
                       std::int32_t n_threads, const py::object& t1_slices, bool cell_static, std::int64_t atom_start,
                       std::int64_t atom_count, const py::object& atom_indices) {
    isf_distinct_arrays arrays;
    arrays.posA = require_ndarray(posA, "posA").request();
    arrays.posB = require_ndarray(posB, "posB").request();
    // posB is held to posA's element type: float32 posA needs a float32 posB, and otherwise a
    // float64 one.
    const bool single = is_float32_positions(arrays.posA, "posA");
    if (single) check_float32_buffer(arrays.posB, "posB");
    else check_float64_buffer(arrays.posB, "posB");
    return with_element_type(single, [&](auto element) {
        using Element = decltype(element);
        // posA_unwrap is tested whenever it is given, even when `same` is false.
        arrays.posA_unwrap =
            posA_unwrap.is_none() ? py::object(py::none()) : get_element_array<Element>(posA_unwrap, "posA_unwrap");
        // The remaining arrays are fetched inside the typed lambda, after posA_unwrap, so their
        // errors come after its dtype check.
        arrays.t1_slices = get_int32_array(t1_slices, "t1_slices");
        arrays.lags = get_int32_array(lags, "lags");
        arrays.q_int = get_int32_array(q_int, "q_int");
        arrays.cell = get_float64_array(cell, "cell");
        check_c_contiguous(arrays.posA, "posA");
        const isf_distinct_call<Element> call(arrays, shell_id, q_min, q_max, dq_shell, nbins, same, cell_static,
                                              atom_start, atom_count, atom_indices);
        // Normalised by the A atom count alone.
        return run_isf_rows(call, n_threads, nbins, call.in.NA);
    });
}

}  // namespace

// Declared unsupported in sub-interpreters, so the module is only imported in the main
// interpreter.
PYBIND11_MODULE(scattering_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Intermediate scattering function kernels for Halvane";
    // atom_start, atom_count and atom_indices have defaults, so callers may leave out the atom
    // selection.
    m.def("isf_self", &isf_self, py::arg("posA_unwrap"), py::arg("cell"), py::arg("q_int"), py::arg("shell_id"),
          py::arg("q_min"), py::arg("q_max"), py::arg("dq_shell"), py::arg("nbins"), py::arg("lags"),
          py::arg("n_threads"), py::arg("t1_slices"), py::arg("cell_static"), py::arg("atom_start") = 0,
          py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
    // posA_unwrap defaults to None and may be left out.
    m.def("isf_distinct", &isf_distinct, py::arg("posA"), py::arg("posB"), py::arg("posA_unwrap") = py::none(),
          py::arg("cell"), py::arg("q_int"), py::arg("shell_id"), py::arg("q_min"), py::arg("q_max"),
          py::arg("dq_shell"), py::arg("nbins"), py::arg("same"), py::arg("lags"), py::arg("n_threads"),
          py::arg("t1_slices"), py::arg("cell_static"), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
}

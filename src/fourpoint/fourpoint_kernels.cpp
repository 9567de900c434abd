// Python module fourpoint_kernels: mobility-based four-point correlations
// (chi4, g4, s4) on the t1-slice rows, folded into the results in row order.
// The interpreter lock is released after the checks and set-up, and retaken
// only once the results are normalised; the result tuple is built with it
// held.

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/t1_slice_call.hpp"
#include "common/element_type.hpp"
#include "common/input_checks.hpp"
#include "fourpoint/chi4_call.hpp"
#include "fourpoint/fourpoint_inputs.hpp"
#include "fourpoint/g4_call.hpp"
#include "fourpoint/s4_call.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// Runs the call's rows into its results and returns them.
template <class Record, class Call>
py::tuple run_call_rows(Call& call, int n_threads) {
    // Gives the row count, thread count and reduction to run_t1_slice_call. The row callback fills
    // each record through call.row, and the last callback returns the call's result arrays.
    // call.reduction is dereferenced here, so it must already hold a reduction; g4_call emplaces
    // its reduction at the end of its constructor.
    return run_t1_slice_call<Record>(
        call.S, n_threads, *call.reduction, [&](int s, Record& record) { call.row(s, record); },
        [&] { return call.results(); });
}

py::tuple chi4(const py::object& pos_unwrap, double a, const py::object& lags, int n_threads,
               const py::object& t1_slices, std::int64_t atom_start, std::int64_t atom_count,
               const py::object& atom_indices) {
    // chi4 takes no pos or cell, so it fetches its own arrays instead of using
    // take_fourpoint_arrays, and reads the element type from pos_unwrap itself.
    const py::buffer_info buffer = require_ndarray(pos_unwrap, "pos_unwrap").request();
    const bool single = is_float32_positions(buffer, "pos_unwrap");
    // t1_slices is fetched before lags and both before pos_unwrap, the same order
    // take_fourpoint_arrays uses.
    const py::array slices = get_int32_array(t1_slices, "t1_slices");
    const py::array lag_array = get_int32_array(lags, "lags");
    // with_element_type runs the lambda with a float32 or float64 element type; both branches
    // return the same py::tuple type.
    return with_element_type(single, [&](auto element) {
        using Element = decltype(element);
        const py::array positions = get_element_array<Element>(pos_unwrap, "pos_unwrap");
        chi4_call<Element> call(positions, a, lag_array, slices, atom_start, atom_count, atom_indices);
        // chi4_slice_sums is the per-row record type that chi4_reduction::fold takes.
        return run_call_rows<chi4_slice_sums>(call, n_threads);
    });
}

py::tuple g4(const py::object& pos, const py::object& pos_unwrap, const py::object& cell, double a, double r_max,
             double dr, int nbins, const py::object& lags, int n_threads, const py::object& t1_slices,
             bool cell_static, std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    // nullptr leaves q_int unfetched, since g4 takes none.
    const fourpoint_arrays in = take_fourpoint_arrays(pos, pos_unwrap, cell, lags, t1_slices, nullptr);
    return with_element_type(in.single, [&](auto element) {
        // g4_call deletes its copy operations, so it is built in place here and run_call_rows
        // takes it by reference.
        g4_call<decltype(element)> call(in, a, r_max, dr, nbins, cell_static, atom_start, atom_count, atom_indices);
        return run_call_rows<g4_slice_sums>(call, n_threads);
    });
}

py::tuple s4(const py::object& pos, const py::object& pos_unwrap, const py::object& cell, const py::object& q_int,
             const py::object& shell_id, double q_min, double q_max, double dq_shell, int nbins, double a,
             const py::object& lags, int n_threads, const py::object& t1_slices, bool cell_static,
             std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    // Passing q_int makes it fetched between lags and cell.
    const fourpoint_arrays in = take_fourpoint_arrays(pos, pos_unwrap, cell, lags, t1_slices, &q_int);
    return with_element_type(in.single, [&](auto element) {
        // shell_id is not converted by take_fourpoint_arrays; it reaches s4_call as a plain Python
        // object.
        s4_call<decltype(element)> call(in, shell_id, q_min, q_max, dq_shell, nbins, a, cell_static, atom_start,
                                        atom_count, atom_indices);
        return run_call_rows<s4_slice_sums>(call, n_threads);
    });
}

}  // namespace

// The module declares that it does not support multiple interpreters.
PYBIND11_MODULE(fourpoint_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Mobility-based four-point correlation kernels for Halvane";
    // The argument names follow the C++ parameter order, so Python callers may pass arguments by
    // position or by keyword; atom_start, atom_count and atom_indices have the same defaults in
    // all three functions.
    m.def("chi4", &chi4, py::arg("pos_unwrap"), py::arg("a"), py::arg("lags"), py::arg("n_threads"),
          py::arg("t1_slices"), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
    m.def("g4", &g4, py::arg("pos"), py::arg("pos_unwrap"), py::arg("cell"), py::arg("a"), py::arg("r_max"),
          py::arg("dr"), py::arg("nbins"), py::arg("lags"), py::arg("n_threads"), py::arg("t1_slices"),
          py::arg("cell_static"), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
    m.def("s4", &s4, py::arg("pos"), py::arg("pos_unwrap"), py::arg("cell"), py::arg("q_int"), py::arg("shell_id"),
          py::arg("q_min"), py::arg("q_max"), py::arg("dq_shell"), py::arg("nbins"), py::arg("a"), py::arg("lags"),
          py::arg("n_threads"), py::arg("t1_slices"), py::arg("cell_static"), py::arg("atom_start") = 0,
          py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
}

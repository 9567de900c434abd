// Python module fourpoint_kernels: mobility-based four-point correlations
// (chi4, g4, s4) on the t1-slice rows, folded into the results in row order.
// The interpreter lock is released after the checks and set-up, and retaken
// only once the results are normalised; the result tuple is built with it
// held.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/arrays/t1_slice_call.hpp"
#include "common/input_checks.hpp"
#include "fourpoint/chi4_kernel.hpp"
#include "fourpoint/fourpoint_inputs.hpp"
#include "fourpoint/g4_kernel.hpp"
#include "fourpoint/s4_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

int extent(const py::array& a, py::ssize_t axis) { return size_to_int(static_cast<std::uint64_t>(a.shape(axis))); }

template <class Element>
py::tuple chi4_impl(const py::array& pos_unwrap, double a, const py::array& lags, int n_threads,
                    const py::array& t1_slices, std::int64_t atom_start, std::int64_t atom_count,
                    const py::object& atom_indices) {
    check_threshold_length(a);
    if (pos_unwrap.ndim() != 3 || pos_unwrap.shape(2) != 3) throw std::invalid_argument("pos_unwrap must be (T,N,3)");
    check_lag_and_slice_shapes(lags, t1_slices);
    const int T = extent(pos_unwrap, 0);
    const int N_all = extent(pos_unwrap, 1);
    const atom_selection selection = resolve_atom_selection(atom_indices, atom_start, atom_count, N_all);
    const int N = size_to_int(static_cast<std::uint64_t>(selection.count));
    const int K = extent(lags, 0);
    const int S = extent(t1_slices, 0);
    if (T < 1 || N < 1 || K < 1) throw std::invalid_argument("empty input");
    // Workers read this checked copy: another Python thread may store into
    // the caller's array while the lock is released.
    const std::vector<std::int32_t> lag_copy =
        checked_lag_copy(static_cast<const std::int32_t*>(lags.data()), K, T);
    const std::int32_t* lag_values = lag_copy.data();

    py::array_t<double> chi4 = zero_filled_array({K});
    py::array_t<double> q_mean = zero_filled_array({K});
    py::array_t<std::int64_t> samples = zero_filled_int64_array({K});
    double* chi4_out = chi4.mutable_data();
    double* q_mean_out = q_mean.mutable_data();
    std::int64_t* samples_out = samples.mutable_data();
    chi4_reduction reduction(K, N, chi4_out, q_mean_out, samples_out);
    const chi4_job<Element> job{static_cast<const Element*>(pos_unwrap.data()), T, N_all, &selection, N, lag_values,
                                K, a * a};
    const auto* slices = static_cast<const std::int32_t*>(t1_slices.data());
    return run_t1_slice_call<chi4_slice_sums>(
        S, n_threads, reduction,
        [&](int s, chi4_slice_sums& record) {
            const t1_range range = clamp_t1_slice(slices, s, T);
            if (range.empty()) return;
            chi4_row(job, range.begin, range.end, record);
        },
        [&] { return py::make_tuple(chi4, q_mean, samples); });
}

py::tuple chi4(const py::object& pos_unwrap, double a, const py::object& lags, int n_threads,
               const py::object& t1_slices, std::int64_t atom_start, std::int64_t atom_count,
               const py::object& atom_indices) {
    const py::array unwrap_array = require_ndarray(pos_unwrap, "pos_unwrap");
    bool single = false;
    {
        const py::buffer_info buffer = unwrap_array.request();
        if (buffer.format == "f") single = true;
        else if (!is_float64_format(buffer))
            throw std::invalid_argument("pos_unwrap dtype must be float32 or float64");
    }
    const py::array slices = get_int32_array(t1_slices, "t1_slices");
    const py::array lag_array = get_int32_array(lags, "lags");
    if (single) {
        const py::array positions = get_float32_array(pos_unwrap, "pos_unwrap");
        return chi4_impl<float>(positions, a, lag_array, n_threads, slices, atom_start, atom_count, atom_indices);
    }
    const py::array positions = get_float64_array(pos_unwrap, "pos_unwrap");
    return chi4_impl<double>(positions, a, lag_array, n_threads, slices, atom_start, atom_count, atom_indices);
}

template <class Element>
py::tuple g4_impl(const fourpoint_arrays& in, double a, double r_max, double dr, int nbins, int n_threads,
                  bool cell_static, std::int64_t atom_start, std::int64_t atom_count,
                  const py::object& atom_indices) {
    check_threshold_length(a);
    if (nbins <= 0 || dr <= 0.0 || r_max <= 0.0) throw std::invalid_argument("nbins, dr and r_max must be positive");
    check_position_and_cell_shapes(in);
    check_lag_and_slice_shapes(in.lags, in.t1_slices);
    if (in.pos_unwrap.shape(0) != in.pos.shape(0)) throw std::invalid_argument("frame length mismatch");
    const int T = extent(in.pos, 0);
    const int N = extent(in.pos, 1);
    const int N_all = extent(in.pos_unwrap, 1);
    const int K = extent(in.lags, 0);
    const int S = extent(in.t1_slices, 0);
    if (T < 1 || N < 1 || K < 1) throw std::invalid_argument("empty input");
    const atom_selection selection = resolve_fourpoint_selection(in, atom_indices, atom_start, atom_count);
    check_cell_frames(in, cell_static);
    const std::vector<std::int32_t> lag_copy =
        checked_lag_copy(static_cast<const std::int32_t*>(in.lags.data()), K, T);
    const std::int32_t* lag_values = lag_copy.data();

    py::array_t<double> g4 = zero_filled_array({K, nbins});
    py::array_t<double> ideal = zero_filled_array({K, nbins});
    py::array_t<std::int64_t> pair_count = zero_filled_int64_array({K, nbins});
    py::array_t<std::int64_t> samples = zero_filled_int64_array({K});
    py::array_t<double> q_mean = zero_filled_array({K});
    py::array_t<double> q_variance = zero_filled_array({K});
    const std::vector<double> measure = shell_measures3(nbins, dr);
    const auto* cell = static_cast<const double*>(in.cell.data());
    g4_frame_geometry static_geometry;
    if (cell_static) static_geometry = build_g4_frame_geometry(cell, N, r_max);
    const g4_job<Element> job{static_cast<const Element*>(in.pos.data()),
                              static_cast<const Element*>(in.pos_unwrap.data()),
                              T, N, N_all, &selection, lag_values, K, nbins, a * a, cell_static, cell,
                              &static_geometry, measure.data(), r_max, r_max * r_max, 1.0 / dr};
    const auto* slices = static_cast<const std::int32_t*>(in.t1_slices.data());
    double* g4_out = g4.mutable_data();
    double* ideal_out = ideal.mutable_data();
    std::int64_t* pair_count_out = pair_count.mutable_data();
    std::int64_t* samples_out = samples.mutable_data();
    double* q_mean_out = q_mean.mutable_data();
    double* q_variance_out = q_variance.mutable_data();
    g4_reduction reduction(K, nbins, N, cell_static, static_geometry.pair_density, measure.data(), g4_out, ideal_out,
                           pair_count_out, samples_out, q_mean_out, q_variance_out);
    return run_t1_slice_call<g4_slice_sums>(
        S, n_threads, reduction,
        [&](int s, g4_slice_sums& record) {
            const t1_range range = clamp_t1_slice(slices, s, T);
            if (range.empty()) return;
            g4_row(job, range.begin, range.end, record);
        },
        [&] { return py::make_tuple(g4, ideal, pair_count, samples, q_mean, q_variance); });
}

py::tuple g4(const py::object& pos, const py::object& pos_unwrap, const py::object& cell, double a, double r_max,
             double dr, int nbins, const py::object& lags, int n_threads, const py::object& t1_slices,
             bool cell_static, std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    const fourpoint_arrays in = take_fourpoint_arrays(pos, pos_unwrap, cell, lags, t1_slices, nullptr);
    return with_fourpoint_element(in, [&](auto element) {
        return g4_impl<decltype(element)>(in, a, r_max, dr, nbins, n_threads, cell_static, atom_start, atom_count,
                                          atom_indices);
    });
}

template <class Element>
py::tuple s4_impl(const fourpoint_arrays& in, const py::object& shell_id, double q_min, double q_max,
                  double dq_shell, int nbins, double a, int n_threads, bool cell_static, std::int64_t atom_start,
                  std::int64_t atom_count, const py::object& atom_indices) {
    check_threshold_length(a);
    if (nbins <= 0 || dq_shell <= 0.0 || q_max <= 0.0)
        throw std::invalid_argument("nbins, dq_shell and q_max must be positive");
    check_position_and_cell_shapes(in);
    if (in.q_int.ndim() != 2 || in.q_int.shape(1) != 3) throw std::invalid_argument("q_int must be (NQ,3)");
    check_lag_and_slice_shapes(in.lags, in.t1_slices);
    if (in.pos_unwrap.shape(0) != in.pos.shape(0)) throw std::invalid_argument("frame length mismatch");
    const int T = extent(in.pos, 0);
    const int N = extent(in.pos, 1);
    const int N_all = extent(in.pos_unwrap, 1);
    const int NQ = extent(in.q_int, 0);
    const int K = extent(in.lags, 0);
    const int S = extent(in.t1_slices, 0);
    if (T < 1 || N < 1 || NQ < 1 || K < 1) throw std::invalid_argument("empty input");
    const atom_selection selection = resolve_fourpoint_selection(in, atom_indices, atom_start, atom_count);
    check_cell_frames(in, cell_static);
    const std::vector<std::int32_t> lag_copy =
        checked_lag_copy(static_cast<const std::int32_t*>(in.lags.data()), K, T);
    const std::int32_t* lag_values = lag_copy.data();
    const auto* q_rows = static_cast<const std::int32_t*>(in.q_int.data());
    const auto* cell = static_cast<const double*>(in.cell.data());

    std::vector<std::int32_t> shell_ids;  // a copy: the workers index the shells with them
    std::vector<std::int64_t> shell_counts;
    wave_vector_table table;
    if (cell_static) {
        if (shell_id.is_none()) throw std::invalid_argument("shell_id must be provided when cell_static=True");
        const py::array shell_array = get_int32_array(shell_id, "shell_id");
        if (shell_array.ndim() != 1 || shell_array.shape(0) != NQ)
            throw std::invalid_argument("shell_id must be (NQ,) and match q_int");
        const auto* first = static_cast<const std::int32_t*>(shell_array.data());
        shell_ids.assign(first, first + NQ);
        cell_matrix inverse;
        if (!invert3x3(read_cell(cell, 0), inverse))
            throw std::runtime_error("Singular cell encountered in static S4 kernel.");
        shell_counts = count_shell_members(shell_ids.data(), NQ, nbins);
        table = build_wave_vector_table(q_rows, NQ);
    }

    py::array_t<double> s4 = zero_filled_array({K, nbins});
    py::array_t<std::int64_t> q_count = zero_filled_int64_array({K, nbins});
    py::array_t<std::int64_t> samples = zero_filled_int64_array({K});
    py::array_t<double> q_mean = zero_filled_array({K});
    const s4_job<Element> job{static_cast<const Element*>(in.pos.data()),
                              static_cast<const Element*>(in.pos_unwrap.data()),
                              T,
                              N,
                              N_all,
                              &selection,
                              lag_values,
                              K,
                              nbins,
                              a * a,
                              cell_static,
                              cell,
                              table.qx.data(),
                              table.qy.data(),
                              table.qz.data(),
                              cell_static ? shell_ids.data() : nullptr,
                              q_rows,
                              NQ,
                              q_min,
                              q_max,
                              dq_shell};
    const auto* slices = static_cast<const std::int32_t*>(in.t1_slices.data());
    double* s4_out = s4.mutable_data();
    std::int64_t* q_count_out = q_count.mutable_data();
    std::int64_t* samples_out = samples.mutable_data();
    double* q_mean_out = q_mean.mutable_data();
    s4_reduction reduction(K, nbins, N, cell_static, &shell_counts, s4_out, q_count_out, samples_out, q_mean_out);
    return run_t1_slice_call<s4_slice_sums>(
        S, n_threads, reduction,
        [&](int s, s4_slice_sums& record) {
            const t1_range range = clamp_t1_slice(slices, s, T);
            if (range.empty()) return;
            if (cell_static) s4_static_row(job, range.begin, range.end, record);
            else s4_varying_row(job, range.begin, range.end, record);
        },
        [&] { return py::make_tuple(s4, q_count, samples, q_mean); });
}

py::tuple s4(const py::object& pos, const py::object& pos_unwrap, const py::object& cell, const py::object& q_int,
             const py::object& shell_id, double q_min, double q_max, double dq_shell, int nbins, double a,
             const py::object& lags, int n_threads, const py::object& t1_slices, bool cell_static,
             std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    const fourpoint_arrays in = take_fourpoint_arrays(pos, pos_unwrap, cell, lags, t1_slices, &q_int);
    return with_fourpoint_element(in, [&](auto element) {
        return s4_impl<decltype(element)>(in, shell_id, q_min, q_max, dq_shell, nbins, a, n_threads, cell_static,
                                          atom_start, atom_count, atom_indices);
    });
}

}  // namespace

PYBIND11_MODULE(fourpoint_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Mobility-based four-point correlation kernels for Halvane";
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

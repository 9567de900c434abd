// Python module structfactor_kernels: shell-accumulated partial static
// structure factors, in a fixed cell with caller-assigned shells and in a cell
// that changes from frame to frame. Every own check raises RuntimeError except
// the thread count (ValueError).

#include <cstdint>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/shells.hpp"
#include "common/input_checks.hpp"
#include "scattering/ssf_inputs.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// Every input is read and checked by read_ssf_static_inputs before either output array is
// allocated. The per-shell counts are filled by add_shell_members from the caller's shell ids and
// the plan's n_sel before any threaded work starts, so the pieces only add into the sums. The
// function returns a (sums, counts) tuple, each of length nbins.
py::tuple ssf_shell_static(const py::array& posA, const py::array& posB, const py::array& k_int,
                           const py::array& shell_id, bool same, std::int64_t start, std::int64_t stop,
                           std::int32_t nbins, std::int64_t n_threads, std::int64_t frame_stride) {
    const ssf_static_inputs in =
        read_ssf_static_inputs(posA, posB, k_int, shell_id, same, start, stop, nbins, n_threads, frame_stride);
    // Every check is behind us: only now does memory grow with nbins.
    py::array_t<double> sums = zero_filled_array({nbins});
    py::array_t<std::int64_t> counts = zero_filled_int64_array({nbins});
    double* sum_values = sums.mutable_data();
    add_shell_members(in.shell_ids, in.plan.n_sel, counts.mutable_data());
    // The GIL is released only inside the callback, after with_ssf_static_job has built the job,
    // so building the job runs with the GIL held. sum_values stays valid during the released
    // section because sums lives in this frame until the return.
    with_ssf_static_job(in, [&](const auto& job) {
        py::gil_scoped_release unlocked;
        ssf_static_pieces(job, in.chunks, nbins, sum_values);
    });
    return py::make_tuple(std::move(sums), std::move(counts));
}

// Unlike the static kernel, counts are not filled beforehand: ssf_varcell_pieces writes both sums
// and counts. Shell binning is set by k_min, k_max, dk_shell and nbins, which are handed to the
// job rather than supplied by the caller.
py::tuple ssf_shell_varcell(const py::array& posA, const py::array& posB, const py::array& cell,
                            const py::array& k_int, double k_min, double k_max, double dk_shell, bool same,
                            std::int64_t start, std::int64_t stop, std::int32_t nbins, std::int64_t n_threads,
                            std::int64_t frame_stride) {
    const ssf_varcell_inputs in = read_ssf_varcell_inputs(posA, posB, cell, k_int, k_min, k_max, dk_shell, same,
                                                          start, stop, nbins, n_threads, frame_stride);
    // The job receives only the raw data pointers of these two wrappers, so they must outlive the
    // job. As locals declared before the callback, they do.
    const aligned_input<double> cell_values(in.cell);
    const aligned_input<std::int32_t> k_rows(in.k);
    // Every check is behind us: only now does memory grow with nbins.
    py::array_t<double> sums = zero_filled_array({nbins});
    py::array_t<std::int64_t> counts = zero_filled_int64_array({nbins});
    double* sum_values = sums.mutable_data();
    std::int64_t* count_values = counts.mutable_data();
    with_ssf_varcell_job(in, cell_values.data, k_rows.data, k_min, k_max, dk_shell, nbins, [&](const auto& job) {
        py::gil_scoped_release unlocked;
        ssf_varcell_pieces(job, in.chunks, sum_values, count_values);
    });
    return py::make_tuple(std::move(sums), std::move(counts));
}

}  // namespace

// The module refuses multiple interpreters. n_threads and frame_stride default to 1 in both
// bindings, and every other argument is required.
PYBIND11_MODULE(structfactor_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Halvane SSF extension: shell-accumulated partial SSF. Provides static-cell and variable-cell kernels.";
    m.def("ssf_shell_static", &ssf_shell_static, py::arg("posA"), py::arg("posB"), py::arg("k_int"),
          py::arg("shell_id"), py::arg("same"), py::arg("start"), py::arg("stop"), py::arg("nbins"),
          py::arg("n_threads") = 1, py::arg("frame_stride") = 1);
    m.def("ssf_shell_varcell", &ssf_shell_varcell, py::arg("posA"), py::arg("posB"), py::arg("cell"),
          py::arg("k_int"), py::arg("k_min"), py::arg("k_max"), py::arg("dk_shell"), py::arg("same"),
          py::arg("start"), py::arg("stop"), py::arg("nbins"), py::arg("n_threads") = 1,
          py::arg("frame_stride") = 1);
}

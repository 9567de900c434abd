// Python module cumulant_kernels: the fourth-order displacement cumulant with
// the mean displacement and the second central moments.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/displacement_inputs.hpp"
#include "common/summed_positions.hpp"
#include "displacement/job_from_inputs.hpp"
#include "displacement/kappa4_kernel.hpp"
#include "displacement/kappa4_reduction.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

py::tuple kappa4(const py::array& pos, std::int64_t n_threads, const py::object& drift_center, const py::object& lags,
                 const py::object& sum_pos, std::int64_t atom_start, std::int64_t atom_count,
                 const py::object& atom_indices) {
    const displacement_inputs in =
        read_displacement_inputs(pos, drift_center, lags, atom_start, atom_count, atom_indices);
    py::array_t<double> kappa = zero_filled_array({in.J, 3, 3, 3, 3});
    py::array_t<double> m2 = zero_filled_array({in.J, 3, 3});
    // One frame: only lag 0, nothing to compute; sum_pos and n_threads are not looked at.
    if (in.T <= 1) return py::make_tuple(kappa, zero_filled_array({in.J, 3}), m2);

    const py::buffer_info sums = resolve_sum_pos(pos, sum_pos, in.T, atom_start, atom_count, atom_indices);
    py::array_t<double> mean = zero_filled_array({in.J, 3});
    mean_displacement(static_cast<const double*>(sums.ptr), in.drift_values(), in.T, in.lag_values(), in.J,
                      in.selection.count, mean.mutable_data());

    // Checked only now, after sum_pos and the mean. At most T - 1 blocks:
    // only the T - 1 frames t1 >= 1 end a pair.
    const std::int64_t block_count = effective_thread_count(n_threads, in.T - 1);
    const std::vector<t1_block> blocks = partition_t1_blocks(in.T, block_count);
    std::vector<double> totals(static_cast<std::size_t>(in.J * kappa4_components), 0.0);
    const double* mean_values = mean.data();
    with_displacement_job(in, [&](const auto& job) {
        py::gil_scoped_release unlocked;
        kappa4_totals(job, mean_values, in.T, blocks, totals);
    });
    finish_kappa4_lags(totals, in.lag_values(), in.J, in.T, in.selection.count, kappa.mutable_data(),
                       m2.mutable_data());
    return py::make_tuple(kappa, mean, m2);
}

}  // namespace

PYBIND11_MODULE(cumulant_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Fourth-order cumulant tensor kernel for Halvane";
    m.def("kappa4", &kappa4, "Compute the fourth-order cumulant analysis for selected lags.", py::arg("pos"),
          py::arg("n_threads"), py::arg("drift_center") = py::none(), py::arg("lags") = py::none(),
          py::arg("sum_pos") = py::none(), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
}

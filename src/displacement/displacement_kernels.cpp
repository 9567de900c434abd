// Python module displacement_kernels: the single-atom MSD tensor.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/displacement_inputs.hpp"
#include "displacement/job_from_inputs.hpp"
#include "displacement/lag_reduction.hpp"
#include "displacement/msd_tensor_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

py::array_t<double> msd_tensor(const py::array& pos, std::int64_t n_threads, const py::object& drift_center,
                               const py::object& lags, std::int64_t atom_start, std::int64_t atom_count,
                               const py::object& atom_indices) {
    const displacement_inputs in =
        read_displacement_inputs(pos, drift_center, lags, atom_start, atom_count, atom_indices);
    // (J, 3, 3) zeros; with T < 2 this is returned as is, without building a job or starting a
    // thread.
    py::array_t<double> result = zero_filled_array({in.J, 3, 3});
    if (in.T < 2) return result;

    const std::int64_t block_count = effective_thread_count(n_threads, in.T);
    const std::vector<t1_block> blocks = partition_t1_blocks(in.T, block_count);
    // Six sums per lag, filled by msd_tensor_totals across the t1 blocks.
    std::vector<double> totals(static_cast<std::size_t>(in.J * tensor_components), 0.0);
    // with_displacement_job builds the job for the element type of pos; the lock is released only
    // inside the lambda, for the threaded sums.
    with_displacement_job(in, [&](const auto& job) {
        py::gil_scoped_release unlocked;
        msd_tensor_totals(job, in.T, blocks, totals);
    });
    // Runs with the lock held again, after the lambda ends, and reduces the totals into result.
    finish_tensor_lags(totals, in.lag_values(), in.J, in.T, in.selection.count, result.mutable_data());
    return result;
}

}  // namespace

PYBIND11_MODULE(displacement_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "MSD tensor kernels";
    // atom_count = -1 and atom_indices = None are the defaults passed on to the atom selection;
    // lags = None is handled by read_displacement_inputs.
    m.def("msd_tensor", &msd_tensor,
          "Compute the MSD tensor curve for selected lags using t1-block parallel direct differences.",
          py::arg("pos"), py::arg("n_threads"), py::arg("drift_center") = py::none(), py::arg("lags") = py::none(),
          py::arg("atom_start") = 0, py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
}

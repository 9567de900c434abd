// Python module collective_kernels: the collective MSD tensor.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/displacement_inputs.hpp"
#include "common/summed_positions.hpp"
#include "displacement/lag_reduction.hpp"
#include "displacement/cmsd_tensor_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

py::array_t<double> cmsd_tensor(const py::array& pos, std::int64_t n_threads, const py::object& drift_center,
                                const py::object& lags, const py::object& sum_pos, std::int64_t atom_start,
                                std::int64_t atom_count, const py::object& atom_indices) {
    // Every argument check runs first, with the lock held, so errors are raised before any work is
    // done.
    const displacement_inputs in =
        read_displacement_inputs(pos, drift_center, lags, atom_start, atom_count, atom_indices);
    // Resolved before the one-frame exit, so a malformed sum_pos is always reported.
    const py::buffer_info sums = resolve_sum_pos(pos, sum_pos, in.T, atom_start, atom_count, atom_indices);
    // With fewer than two frames, this zero-filled array is the whole answer and no thread is
    // started.
    py::array_t<double> result = zero_filled_array({in.J, 3, 3});
    if (in.T < 2) return result;

    const std::int64_t block_count = effective_thread_count(n_threads, in.T);
    const std::vector<t1_block> blocks = partition_t1_blocks(in.T, block_count);
    // Six sums per lag in the order cmsd_tensor_pair_sums writes them: xx, yy, zz, xy, xz, yz.
    std::vector<double> totals(static_cast<std::size_t>(in.J * tensor_components), 0.0);
    // count is a double because each pair's drift displacement is multiplied by it once per
    // selected atom.
    const cmsd_tensor_job job{static_cast<const double*>(sums.ptr), in.drift_values(),
                              static_cast<double>(in.selection.count), in.lag_values(), in.J};
    {
        // This scope limits the release to the threaded block sums, since nothing in it touches a
        // Python object.
        py::gil_scoped_release unlocked;
        cmsd_tensor_totals(job, in.T, blocks, totals);
    }
    // Runs with the lock back and turns the block sums of each lag into the (J, 3, 3) tensors
    // written into result.
    finish_tensor_lags(totals, in.lag_values(), in.J, in.T, in.selection.count, result.mutable_data());
    return result;
}

}  // namespace

PYBIND11_MODULE(collective_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Collective MSD tensor kernels";
    m.def("cmsd_tensor", &cmsd_tensor,
          "Compute the cMSD tensor curve for selected lags using t1-block parallel direct differences.",
          py::arg("pos"), py::arg("n_threads"), py::arg("drift_center") = py::none(), py::arg("lags") = py::none(),
          py::arg("sum_pos") = py::none(), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
}

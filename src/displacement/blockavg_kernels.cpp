// Python module blockavg_kernels: block-averaged single-atom and collective
// MSD tensors, one row of blocks per lag, for a block covariance analysis.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/summed_positions.hpp"
#include "displacement/block_inputs.hpp"
#include "displacement/cmsd_block_kernel.hpp"
#include "displacement/lag_range_threads.hpp"
#include "displacement/msd_block_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// Zero-filled, so that rows a worker does not write stay zero; the cMSD worker skips every row
// whose lag is 0.
py::array_t<double> block_result(const block_inputs& in) {
    return zero_filled_array({in.n_lag, in.edges.blocks(), 3, 3});
}

py::array_t<double> msd_block_tensor(const py::array& pos, const py::array& lags, const py::array& edges,
                                     std::int64_t n_threads, const py::object& drift_center, std::int64_t atom_start,
                                     std::int64_t atom_count, const py::object& atom_indices) {
    // All argument checks, and so every exception they raise, happen here while the interpreter
    // lock is held and before the result array exists.
    const block_inputs in = read_block_inputs(pos, lags, edges, drift_center, atom_start, atom_count, atom_indices);
    py::array_t<double> result = block_result(in);
    // Built while the lock is still held, so an empty block raises "empty block in edges" here.
    // Origins outside every block map to -1.
    const std::vector<std::int64_t> block_of = block_index_map(in.edges, in.origin_count);
    // Each piece is a range [begin, end) of lag rows, handed to one worker call.
    const std::vector<index_range> pieces = lag_range_pieces(n_threads, in.n_lag);
    double* out = result.mutable_data();
    with_block_instance(in, [&](auto element, auto lag) {
        using Element = decltype(element);
        using Lag = decltype(lag);
        // positions() picks the aligned copy when pos was misaligned. The job holds pointers into
        // in, block_of and result, which all live until the function returns.
        const msd_block_job<Element, Lag> job{in.positions<Element>(), in.T, in.N, in.drift_values(),
                                              &in.selection, in.lags<Lag>(), block_of.data(), in.edges.last(),
                                              in.edges.blocks(), out};
        // The release lasts to the end of this lambda, so normalise_msd_blocks also runs without
        // the lock.
        py::gil_scoped_release unlocked;
        run_lag_range_threads(pieces, [&](const index_range& piece) { msd_block_worker(job, piece); });
        // Runs after all the pieces and divides using the block bounds in edges and the selected
        // atom count.
        normalise_msd_blocks(out, job.lags, in.n_lag, in.edges, in.selection.count);
    });
    return result;
}

py::array_t<double> cmsd_block_tensor(const py::array& pos, const py::array& lags, const py::array& edges,
                                      std::int64_t n_threads, const py::object& drift_center,
                                      const py::object& sum_pos, std::int64_t atom_start, std::int64_t atom_count,
                                      const py::object& atom_indices) {
    const block_inputs in = read_block_inputs(pos, lags, edges, drift_center, atom_start, atom_count, atom_indices);
    py::array_t<double> result = block_result(in);
    // No block_index_map here: the cMSD worker walks each block's origins straight from edges. An
    // empty block therefore passes the checks and gives a NaN row, as that worker states.
    const std::vector<index_range> pieces = lag_range_pieces(n_threads, in.n_lag);
    double* out = result.mutable_data();
    with_block_instance(in, [&](auto element, auto lag) {
        using Element = decltype(element);
        using Lag = decltype(lag);
        // Summed from the checked positions (an aligned copy where needed).
        const py::buffer_info sums =
            sum_pos.is_none() ? sum_selected_positions(in.positions<Element>(), in.T, in.N, in.selection).request()
                              : check_sum_pos(sum_pos, in.T);
        // The worker scales the drift displacement by count, because S is a sum over count atoms.
        const cmsd_block_job<Lag> job{static_cast<const double*>(sums.ptr), in.T, in.drift_values(), in.selection.count,
                                      in.lags<Lag>(), &in.edges, out};
        py::gil_scoped_release unlocked;
        run_lag_range_threads(pieces, [&](const index_range& piece) { cmsd_block_worker(job, piece); });
    });
    return result;
}

}  // namespace

// not_supported marks the module as importable only in the main interpreter.
PYBIND11_MODULE(blockavg_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Block-averaged MSD/cMSD tensor curves for GLS block covariance (origin_count = T - lag_max).";
    // With n_threads = 0, lag_range_pieces chooses the split. atom_count = -1 and atom_indices =
    // None are passed on to the atom selection.
    m.def("msd_block_tensor", &msd_block_tensor,
          "Return (n_lag, n_block, 3, 3) float64 block-averaged MSD tensor.\n"
          "Assumes edges are defined on origin_count = T - max(lags), so no tail-branching occurs.",
          py::arg("pos"), py::arg("lags"), py::arg("edges"), py::arg("n_threads") = 0,
          py::arg("drift_center") = py::none(), py::arg("atom_start") = 0, py::arg("atom_count") = -1,
          py::arg("atom_indices") = py::none());
    m.def("cmsd_block_tensor", &cmsd_block_tensor,
          "Return (n_lag, n_block, 3, 3) float64 block-averaged cMSD tensor.\n"
          "pos must be (T,N,3) C-contiguous positions for the selected atoms.",
          py::arg("pos"), py::arg("lags"), py::arg("edges"), py::arg("n_threads") = 0,
          py::arg("drift_center") = py::none(), py::arg("sum_pos") = py::none(), py::arg("atom_start") = 0,
          py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
}

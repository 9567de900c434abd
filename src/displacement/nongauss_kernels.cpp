// Python module nongauss_kernels: the non-Gaussian parameter alpha2 with the
// second and fourth moments of the displacement length.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/displacement_inputs.hpp"
#include "displacement/alpha2_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

py::tuple alpha2(const py::array& pos, std::int64_t n_threads, const py::object& drift_center, const py::object& lags,
                 std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    const displacement_inputs in =
        read_displacement_inputs(pos, drift_center, lags, atom_start, atom_count, atom_indices);
    py::array_t<double> alpha2_values = zero_filled_array({in.J}), m2 = zero_filled_array({in.J}), m4 = zero_filled_array({in.J});
    if (in.T < 2) return py::make_tuple(alpha2_values, m2, m4);

    // At most T - 1 threads: only the T - 1 frames t1 >= 1 end a pair.
    const std::int64_t threads = effective_thread_count(n_threads, in.T - 1);
    const std::vector<t1_block> blocks = partition_t1_blocks(in.T, threads);
    std::vector<double> thread_partials(static_cast<std::size_t>(threads * in.J * alpha2_components), 0.0);
    with_position_type(in, [&](auto element) {
        using Element = decltype(element);
        const displacement_job<Element> job{in.positions<Element>(), in.N * 3, in.drift_values(), &in.selection,
                                            in.lag_values(), in.J};
        py::gil_scoped_release unlocked;
        alpha2_thread_partials(job, in.T, blocks, thread_partials);
    });
    reduce_alpha2_partials(thread_partials, threads, in.lag_values(), in.J, in.T, in.selection.count,
                           alpha2_values.mutable_data(), m2.mutable_data(), m4.mutable_data());
    return py::make_tuple(alpha2_values, m2, m4);
}

}  // namespace

PYBIND11_MODULE(nongauss_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Alpha2 kernel for Halvane";
    m.def("alpha2", &alpha2, "Compute alpha2(t) for selected lags together with m2 and m4.", py::arg("pos"),
          py::arg("n_threads"), py::arg("drift_center") = py::none(), py::arg("lags") = py::none(),
          py::arg("atom_start") = 0, py::arg("atom_count") = -1, py::arg("atom_indices") = py::none());
}

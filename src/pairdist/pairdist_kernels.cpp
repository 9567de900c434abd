// Python module pairdist_kernels: radial distribution histograms over the 3-D
// cell or a 2-D or 1-D lattice subspace of it, with their ideal-gas
// denominators. The checks, set-up and work units are in rdf_call.hpp.

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/element_type.hpp"
#include "common/frame_chunks.hpp"
#include "common/frame_ranges.hpp"
#include "pairdist/rdf_call.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

py::tuple rdf(const py::object& posA, const py::object& posB, const py::object& cell, bool cell_static, bool same,
              std::int64_t start, std::int64_t stop, double r_max, double dr, std::int32_t nbins,
              std::int32_t mode_int, std::int64_t n_threads, std::int64_t frame_stride) {
    const rdf_arguments arg{cell_static, same, frame_stride, r_max, dr, nbins, mode_int};
    const bool single = is_float32_positions(require_ndarray(posA, "posA").request(), "posA");
    return with_element_type(single, [&](auto element) {
        using Element = decltype(element);
        const py::array cells = get_float64_array(cell, "cell");
        const py::array b = get_element_array<Element>(posB, "posB");
        const py::array a = get_element_array<Element>(posA, "posA");
        const frame_range frames = normalise_frame_range(start, stop, frame_stride, a.shape(0), "Empty [start,stop).");
        // n_threads is checked here, before the histogram's own checks: one
        // chunk per thread, min(n_threads, selected frames).
        const frame_chunk_plan selection = plan_frame_chunks(frames, n_threads);
        return rdf_histogram<Element>(a, b, cells, arg, selection, n_threads);
    });
}

}  // namespace

PYBIND11_MODULE(pairdist_kernels, m, py::multiple_interpreters::not_supported()) {
    // No module docstring: __doc__ stays None.
    m.def("rdf", &rdf,
          "RDF kernel: returns (counts_sum, denom_sum). mode_int: abc=1, ab=2, ac=3, bc=4, a=5, b=6, c=7. "
          "ab/ac/bc are 2D lattice-subspace projection distances. Uses threaded chunk reduction, per-frame "
          "neighbor lists, and MIC selection for triclinic cells.",
          py::arg("posA"), py::arg("posB"), py::arg("cell"), py::arg("cell_static"), py::arg("same"), py::arg("start"),
          py::arg("stop"), py::arg("r_max"), py::arg("dr"), py::arg("nbins"), py::arg("mode_int"),
          py::arg("n_threads") = 1, py::arg("frame_stride") = 1);
}

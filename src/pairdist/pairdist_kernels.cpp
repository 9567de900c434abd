// Python module pairdist_kernels: radial distribution histograms over the 3-D
// cell or a 2-D or 1-D lattice subspace of it, with their ideal-gas
// denominators. Frame chunks run on threads that each call the whole
// frame-range kernel, which checks and sets up with the interpreter lock held
// and histograms without it.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/input_checks.hpp"
#include "common/worker_threads.hpp"
#include "pairdist/rdf_frame_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

// The arguments every frame-range kernel call shares.
struct rdf_arguments {
    bool cell_static = false;
    bool same = false;
    std::int64_t frame_stride = 1;
    double r_max = 0.0;
    double dr = 0.0;
    std::int32_t nbins = 0;
    std::int32_t mode_int = 0;
};

void require_three_dimensions(const py::array& a) {
    if (a.ndim() != 3)
        throw std::domain_error("array has incorrect number of dimensions: " + std::to_string(a.ndim()) +
                                "; expected 3");
}

// Clipped [start, stop) of T frames; "Empty [start,stop)." when nothing is left.
index_range clip_frames(std::int64_t start, std::int64_t stop, std::int64_t T) {
    const index_range frames{std::max<std::int64_t>(start, 0), std::min(stop, T)};
    if (frames.begin >= frames.end) throw std::runtime_error("Empty [start,stop).");
    return frames;
}

void check_frame_stride(std::int64_t frame_stride) {
    if (frame_stride < 1) throw std::runtime_error("frame_stride must be >= 1.");
}

// Checks, set-up and the histogram of frames [start, stop) (clipped), stride
// apart. Entered and left with the interpreter lock held.
template <class Element>
py::tuple rdf_kernel(const py::array& posA, const py::array& posB, const py::array& cell, const rdf_arguments& arg,
                     std::int64_t start, std::int64_t stop) {
    require_three_dimensions(posA);
    require_three_dimensions(posB);
    require_three_dimensions(cell);
    const std::int64_t T = posA.shape(0);
    if (posB.shape(0) != T) throw std::runtime_error("T dimension mismatch.");
    if (posA.shape(2) != 3 || posB.shape(2) != 3 || cell.shape(1) != 3 || cell.shape(2) != 3)
        throw std::runtime_error("Bad trailing dimensions.");
    if (arg.cell_static) {
        if (cell.shape(0) != 1 && cell.shape(0) != T)
            throw std::runtime_error("cell_static requires cell.shape(0) == 1 or T.");
    } else if (cell.shape(0) != T) {
        throw std::runtime_error("T dimension mismatch.");
    }
    if (arg.same && posA.shape(1) != posB.shape(1))
        throw std::runtime_error("same=True requires identical A/B selection sizes.");
    const index_range frames = clip_frames(start, stop, T);
    check_frame_stride(arg.frame_stride);
    if (!(arg.r_max > 0.0 && arg.dr > 0.0)) throw std::runtime_error("r_max/dr must be positive.");
    if (arg.nbins < 1) throw std::runtime_error("nbins < 1.");
    // The cutoff in force is nbins bins of width dr; r_max is only checked.
    const double rc = arg.dr * static_cast<double>(arg.nbins);
    const double rc2 = rc * rc;
    const periodic_subspace subspace = select_periodic_subspace(arg.mode_int);

    rdf_frames<Element> job;
    job.na = size_to_int(static_cast<std::uint64_t>(posA.shape(1)));
    job.nb = size_to_int(static_cast<std::uint64_t>(posB.shape(1)));
    job.posA = static_cast<const Element*>(posA.data());
    job.posB = static_cast<const Element*>(posB.data());
    job.cells = static_cast<const double*>(cell.data());
    job.subspace = subspace;
    job.same = arg.same;
    job.rc = rc;
    job.rc2 = rc2;
    job.dr = arg.dr;
    job.nbins = arg.nbins;
    job.npairs = pair_count(arg.same, job.na, job.nb);

    py::array_t<double> counts = zero_filled_array({arg.nbins});
    py::array_t<double> denominators = zero_filled_array({arg.nbins});
    const std::vector<double> shells = shell_measures(subspace.dim, arg.dr, arg.nbins);
    job.shells = shells.data();
    neighbour_workspace workspace;
    init_neighbour_workspace(workspace, job.na, job.nb, subspace.dim);

    subspace_geometry fixed;
    double* denominator = denominators.mutable_data();
    if (arg.cell_static) {
        // cell[0] serves every frame, also when the array holds T cells.
        fixed = subspace_metric(job.cells, subspace);
        const double measure = subspace_measure(job.cells, subspace);
        if (subspace.dim == 3 && !(measure > 0.0)) throw std::runtime_error("vol<=0 in cell_static.");
        if (subspace.dim == 2 && !(measure > 0.0)) throw std::runtime_error("area<=0 in cell_static.");
        choose_minimum_image(fixed, rc);
        const auto nframes = static_cast<double>(count_strided_frames(frames.begin, frames.end, arg.frame_stride));
        for (std::int32_t k = 0; k < arg.nbins; ++k) denominator[k] = ((job.npairs / measure) * shells[k]) * nframes;
        job.fixed = &fixed;
    }
    double* count = counts.mutable_data();
    {
        py::gil_scoped_release unlocked;
        histogram_frames(job, frames, arg.frame_stride, workspace, count, denominator);
    }
    return py::make_tuple(counts, denominators);
}

// Each frame chunk calls the whole kernel, as a work unit on at most the
// machine's hardware threads; the chunk results are added in chunk order.
template <class Element>
py::tuple rdf_in_chunks(const py::array& posA, const py::array& posB, const py::array& cell, const rdf_arguments& arg,
                        const std::vector<index_range>& chunks) {
    std::vector<py::object> results(chunks.size());
    {
        py::gil_scoped_release unlocked;
        run_work_units(static_cast<std::int64_t>(chunks.size()), [&](std::int64_t c) {
            py::gil_scoped_acquire locked;
            const py::array a = posA, b = posB, cells = cell;  // this thread's own references
            const index_range& chunk = chunks[static_cast<std::size_t>(c)];
            results[static_cast<std::size_t>(c)] = rdf_kernel<Element>(a, b, cells, arg, chunk.begin, chunk.end);
        });
    }
    py::array_t<double> counts_sum = zero_filled_array({arg.nbins});
    py::array_t<double> denom_sum = zero_filled_array({arg.nbins});
    double* counts = counts_sum.mutable_data();
    double* denominators = denom_sum.mutable_data();
    for (const py::object& result : results) {
        const auto items = result.cast<py::tuple>();
        const auto chunk_counts = items[0].cast<py::array_t<double>>();
        const auto chunk_denominators = items[1].cast<py::array_t<double>>();
        for (std::int32_t k = 0; k < arg.nbins; ++k) {
            counts[k] += chunk_counts.data()[k];
            denominators[k] += chunk_denominators.data()[k];
        }
    }
    return py::make_tuple(counts_sum, denom_sum);
}

template <class Element>
py::tuple rdf_typed(const py::object& posA_obj, const py::object& posB_obj, const py::object& cell_obj,
                    const rdf_arguments& arg, std::int64_t start, std::int64_t stop, std::int64_t n_threads) {
    constexpr bool single = std::is_same_v<Element, float>;
    const py::array cell = get_float64_array(cell_obj, "cell");
    const py::array posB = single ? get_float32_array(posB_obj, "posB") : get_float64_array(posB_obj, "posB");
    const py::array posA = single ? get_float32_array(posA_obj, "posA") : get_float64_array(posA_obj, "posA");
    const std::int64_t T = posA.shape(0);
    const index_range frames = clip_frames(start, stop, T);
    check_frame_stride(arg.frame_stride);
    const std::int64_t nframes = count_strided_frames(frames.begin, frames.end, arg.frame_stride);
    const std::int64_t nchunks = effective_thread_count(n_threads, nframes);
    if (nchunks < 2) return rdf_kernel<Element>(posA, posB, cell, arg, frames.begin, frames.end);
    const std::vector<index_range> chunks = piece_frame_ranges(
        split_balanced_ranges(nframes, nchunks), frame_range{frames.begin, frames.end, arg.frame_stride});
    return rdf_in_chunks<Element>(posA, posB, cell, arg, chunks);
}

py::tuple rdf(const py::object& posA, const py::object& posB, const py::object& cell, bool cell_static, bool same,
              std::int64_t start, std::int64_t stop, double r_max, double dr, std::int32_t nbins,
              std::int32_t mode_int, std::int64_t n_threads, std::int64_t frame_stride) {
    const rdf_arguments arg{cell_static, same, frame_stride, r_max, dr, nbins, mode_int};
    const std::string format = require_ndarray(posA, "posA").request().format;
    if (format == "f") return rdf_typed<float>(posA, posB, cell, arg, start, stop, n_threads);
    if (format == "d") return rdf_typed<double>(posA, posB, cell, arg, start, stop, n_threads);
    throw std::invalid_argument("posA dtype must be float32 or float64");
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

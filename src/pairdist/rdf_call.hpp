#pragma once
// One rdf call after its arrays are taken: the checks in their fixed order,
// the job they describe, and the histogram of the selected frames as work
// units (frame chunks, and parts of their A rows when the chunks are fewer
// than the threads), run without the interpreter lock. Every check runs
// before anything that grows with nbins is allocated.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/frame_chunks.hpp"
#include "common/frame_ranges.hpp"
#include "common/input_checks.hpp"
#include "common/worker_threads.hpp"
#include "pairdist/rdf_work_units.hpp"

namespace halvane {

namespace py = pybind11;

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

inline void require_three_dimensions(const py::array& a) {
    if (a.ndim() != 3)
        throw std::domain_error("array has incorrect number of dimensions: " + std::to_string(a.ndim()) +
                                "; expected 3");
}

// The checks of one frame-range histogram, in their order, and the job they
// describe (its pointers into the arrays, which the caller keeps alive). The
// frame range and stride were checked before, against the same T.
template <class Element>
rdf_frames<Element> checked_job(const py::array& posA, const py::array& posB, const py::array& cell,
                                const rdf_arguments& arg) {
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
    if (!(arg.r_max > 0.0 && arg.dr > 0.0)) throw std::runtime_error("r_max/dr must be positive.");
    if (arg.nbins < 1) throw std::runtime_error("nbins < 1.");
    // The cutoff in force is nbins bins of width dr; r_max is only checked.
    const double rc = arg.dr * static_cast<double>(arg.nbins);

    rdf_frames<Element> job;
    job.subspace = select_periodic_subspace(arg.mode_int);
    job.na = size_to_int(static_cast<std::uint64_t>(posA.shape(1)));
    job.nb = size_to_int(static_cast<std::uint64_t>(posB.shape(1)));
    job.posA = static_cast<const Element*>(posA.data());
    job.posB = static_cast<const Element*>(posB.data());
    job.cells = static_cast<const double*>(cell.data());
    job.same = arg.same;
    job.rc = rc;
    job.rc2 = rc * rc;
    job.dr = arg.dr;
    job.nbins = arg.nbins;
    job.npairs = pair_count(arg.same, job.na, job.nb);
    return job;
}

// Fixed cell: cell[0] serves every frame, also when the array holds T cells.
// Returns its measure after the metric, measure and cutoff checks.
template <class Element>
double check_fixed_cell(const rdf_frames<Element>& job, subspace_geometry& fixed) {
    fixed = subspace_metric(job.cells, job.subspace);
    const double measure = subspace_measure(job.cells, job.subspace);
    if (job.subspace.dim == 3 && !(measure > 0.0)) throw std::runtime_error("vol<=0 in cell_static.");
    if (job.subspace.dim == 2 && !(measure > 0.0)) throw std::runtime_error("area<=0 in cell_static.");
    choose_minimum_image(fixed, job.rc);
    return measure;
}

// Varying cell: the geometry of the first frame that is used (positive
// measure). No frame before it can fail, so its error, if any, is the one the
// frame loop would raise first; raising it here spares the bins.
template <class Element>
void check_first_used_frame(const rdf_frames<Element>& job, const frame_range& frames) {
    const std::int64_t stride = frames.stride;
    for (std::int64_t t = frames.start;; t += stride) {
        const double* cell = job.cells + t * 9;
        if (subspace_measure(cell, job.subspace) > 0.0) {
            subspace_geometry g = subspace_metric(cell, job.subspace);
            choose_minimum_image(g, job.rc);
            return;
        }
        if (stride >= frames.stop - t) return;
    }
}

// Checks, set-up and the histogram of the selected frames, as the frame
// chunks of `selection` (parts of their A rows when the chunks are fewer than
// the threads), or in one unit for n_threads = 1.
template <class Element>
py::tuple rdf_histogram(const py::array& posA, const py::array& posB, const py::array& cell,
                        const rdf_arguments& arg, const frame_chunk_plan& selection, std::int64_t n_threads) {
    rdf_frames<Element> job = checked_job<Element>(posA, posB, cell, arg);
    rdf_plan plan;
    plan.stride = selection.frames.stride;
    subspace_geometry fixed;
    if (arg.cell_static) {
        plan.fixed_measure = check_fixed_cell(job, fixed);
        job.fixed = &fixed;
    } else {
        py::gil_scoped_release unlocked;
        check_first_used_frame(job, selection.frames);
    }

    plan.chunks = frame_chunk_ranges(selection);
    plan.threads = std::clamp<std::int64_t>(n_threads, 1, hardware_thread_count());
    const std::int64_t parts = rdf_row_parts(static_cast<std::int64_t>(plan.chunks.size()), plan.threads, job.na);
    plan.rows = parts < 2 ? std::vector<index_range>{index_range{0, job.na}} : split_balanced_ranges(job.na, parts);

    const std::vector<double> shells = shell_measures(job.subspace.dim, arg.dr, arg.nbins);
    job.shells = shells.data();
    py::array_t<double> counts = zero_filled_array({arg.nbins});
    py::array_t<double> denominators = zero_filled_array({arg.nbins});
    double* count = counts.mutable_data();
    double* denominator = denominators.mutable_data();
    {
        py::gil_scoped_release unlocked;
        histogram_in_units(job, plan, count, denominator);
    }
    return py::make_tuple(counts, denominators);
}

}  // namespace halvane

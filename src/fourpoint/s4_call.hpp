/*
 * Sets up and runs one s4 computation. The constructor checks the inputs, takes the frames into
 * its own storage, reads the shells when the cell is fixed, zero-fills the four result arrays, and
 * then builds the job and the reduction over them. Row workers call row for each t1_slices row to
 * fill a per-row record. The job points into shells.table, and the reduction points into
 * shells.counts and the result arrays, so the object must stay where it was built. results hands
 * back s4, q_count, samples and q_mean in that order.
 */
#pragma once
// One s4 call after its arguments are converted: the checks in their fixed
// order, the job the row workers read (the shared four-point record and s4's
// own pieces, over the storage and the fixed cell's shells owned here) and the
// zero-filled results with their reduction. The workers hold pointers into
// it, so it is neither copied nor moved.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/size_checks.hpp"
#include "common/arrays/static_shells.hpp"
#include "common/t1_slices.hpp"
#include "common/input_checks.hpp"
#include "fourpoint/fourpoint_inputs.hpp"
#include "fourpoint/s4_kernel.hpp"

namespace halvane {

template <class Element>
struct s4_call {
    int S = 0;
    const std::int32_t* slices = nullptr;
    fourpoint_frame_storage storage;
    // Empty for a varying cell: the job's wave-vector pointers then refer to empty tables, and its
    // shell_id is null.
    static_shells shells;                // fixed cell only
    s4_job<Element> job{};
    py::array_t<double> s4;
    py::array_t<std::int64_t> q_count, samples;
    py::array_t<double> q_mean;
    // Optional because s4_reduction has no default constructor; it is emplaced last, once the
    // result arrays whose data it holds exist.
    std::optional<s4_reduction> reduction;

    s4_call(const fourpoint_arrays& in, const py::object& shell_id, double q_min, double q_max, double dq_shell,
            int nbins, double a, bool cell_static, std::int64_t atom_start, std::int64_t atom_count,
            const py::object& atom_indices) {
        check_threshold_length(a);
        if (nbins <= 0 || dq_shell <= 0.0 || q_max <= 0.0)
            throw std::invalid_argument("nbins, dq_shell and q_max must be positive");
        check_position_and_cell_shapes(in);
        if (in.q_int.ndim() != 2 || in.q_int.shape(1) != 3) throw std::invalid_argument("q_int must be (NQ,3)");
        check_lag_and_slice_shapes(in.lags, in.t1_slices);
        if (in.pos_unwrap.shape(0) != in.pos.shape(0)) throw std::invalid_argument("frame length mismatch");
        const int T = array_extent(in.pos, 0);
        const int N = array_extent(in.pos, 1);
        const int N_all = array_extent(in.pos_unwrap, 1);
        const int NQ = array_extent(in.q_int, 0);
        const int K = array_extent(in.lags, 0);
        S = array_extent(in.t1_slices, 0);
        // S is not checked here and may be zero.
        if (T < 1 || N < 1 || NQ < 1 || K < 1) throw std::invalid_argument("empty input");
        // Resolved into storage before take_fourpoint_frames, which receives that storage.
        storage.selection = resolve_fourpoint_selection(in, atom_indices, atom_start, atom_count);
        check_cell_frames(in, cell_static);
        const fourpoint_frames<Element> frames = take_fourpoint_frames<Element>(
            storage, {T, N, N_all, K}, in.pos_unwrap, in.lags, a, &in.pos, &in.cell, cell_static);
        const auto* q_rows = static_cast<const std::int32_t*>(in.q_int.data());
        if (cell_static)
            shells = read_static_shells(shell_id, q_rows, NQ, nbins, frames.cell,
                                        "Singular cell encountered in static S4 kernel.");

        // Zero-filled because the reduction adds every row into these arrays and normalises s4 in
        // place.
        s4 = zero_filled_array({K, nbins});
        q_count = zero_filled_int64_array({K, nbins});
        samples = zero_filled_int64_array({K});
        q_mean = zero_filled_array({K});
        job = {frames,
               nbins,
               shells.table.qx.data(),
               shells.table.qy.data(),
               shells.table.qz.data(),
               cell_static ? shells.ids() : nullptr,
               q_rows,
               NQ,
               q_min,
               q_max,
               dq_shell};
        slices = static_cast<const std::int32_t*>(in.t1_slices.data());
        // shells.counts is what finish multiplies by each lag's samples to get a static cell's
        // q_count.
        reduction.emplace(K, nbins, N, cell_static, &shells.counts, s4.mutable_data(), q_count.mutable_data(),
                          samples.mutable_data(), q_mean.mutable_data());
    }
    s4_call(const s4_call&) = delete;
    s4_call& operator=(const s4_call&) = delete;

    void row(int s, s4_slice_sums& record) const {
        // An empty range leaves the record untouched; a cleared record is skipped by
        // s4_reduction::fold.
        const t1_range range = clamp_t1_slice(slices, s, job.frames.T);
        if (range.empty()) return;
        if (job.frames.cell_static) s4_static_row(job, range.begin, range.end, record);
        else s4_varying_row(job, range.begin, range.end, record);
    }
    py::tuple results() const { return py::make_tuple(s4, q_count, samples, q_mean); }
};

}  // namespace halvane

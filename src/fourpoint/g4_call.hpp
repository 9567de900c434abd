#pragma once
// One g4 call after its arguments are converted: the checks in their fixed
// order, the job the row workers read (the shared four-point record and g4's
// own pieces, over the storage, shell measures and fixed cell's geometry
// owned here) and the zero-filled results with their reduction. The workers
// hold pointers into it, so it is neither copied nor moved.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/size_checks.hpp"
#include "common/t1_slices.hpp"
#include "common/input_checks.hpp"
#include "fourpoint/fourpoint_inputs.hpp"
#include "fourpoint/g4_kernel.hpp"

namespace halvane {

template <class Element>
struct g4_call {
    int S = 0;
    const std::int32_t* slices = nullptr;
    fourpoint_frame_storage storage;
    std::vector<double> measure;         // nbins shell volumes
    g4_frame_geometry static_geometry;   // fixed cell only
    g4_job<Element> job{};
    py::array_t<double> g4, ideal;
    py::array_t<std::int64_t> pair_count, samples;
    py::array_t<double> q_mean, q_variance;
    std::optional<g4_reduction> reduction;

    g4_call(const fourpoint_arrays& in, double a, double r_max, double dr, int nbins, bool cell_static,
            std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
        check_threshold_length(a);
        if (nbins <= 0 || dr <= 0.0 || r_max <= 0.0)
            throw std::invalid_argument("nbins, dr and r_max must be positive");
        check_position_and_cell_shapes(in);
        check_lag_and_slice_shapes(in.lags, in.t1_slices);
        if (in.pos_unwrap.shape(0) != in.pos.shape(0)) throw std::invalid_argument("frame length mismatch");
        const int T = array_extent(in.pos, 0);
        const int N = array_extent(in.pos, 1);
        const int N_all = array_extent(in.pos_unwrap, 1);
        const int K = array_extent(in.lags, 0);
        S = array_extent(in.t1_slices, 0);
        if (T < 1 || N < 1 || K < 1) throw std::invalid_argument("empty input");
        storage.selection = resolve_fourpoint_selection(in, atom_indices, atom_start, atom_count);
        check_cell_frames(in, cell_static);
        const fourpoint_frames<Element> frames = take_fourpoint_frames<Element>(
            storage, {T, N, N_all, K}, in.pos_unwrap, in.lags, a, &in.pos, &in.cell, cell_static);

        g4 = zero_filled_array({K, nbins});
        ideal = zero_filled_array({K, nbins});
        pair_count = zero_filled_int64_array({K, nbins});
        samples = zero_filled_int64_array({K});
        q_mean = zero_filled_array({K});
        q_variance = zero_filled_array({K});
        measure = shell_measures3(nbins, dr);
        if (cell_static) static_geometry = build_g4_frame_geometry(frames.cell, N, r_max);
        job = {frames, nbins, &static_geometry, measure.data(), r_max, r_max * r_max, 1.0 / dr};
        slices = static_cast<const std::int32_t*>(in.t1_slices.data());
        reduction.emplace(K, nbins, N, cell_static, static_geometry.pair_density, measure.data(), g4.mutable_data(),
                          ideal.mutable_data(), pair_count.mutable_data(), samples.mutable_data(),
                          q_mean.mutable_data(), q_variance.mutable_data());
    }
    g4_call(const g4_call&) = delete;
    g4_call& operator=(const g4_call&) = delete;

    void row(int s, g4_slice_sums& record) const {
        const t1_range range = clamp_t1_slice(slices, s, job.frames.T);
        if (range.empty()) return;
        g4_row(job, range.begin, range.end, record);
    }
    py::tuple results() const { return py::make_tuple(g4, ideal, pair_count, samples, q_mean, q_variance); }
};

}  // namespace halvane

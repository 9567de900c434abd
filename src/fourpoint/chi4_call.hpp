#pragma once
// One chi4 call after its arguments are converted: the checks in their fixed
// order, the job the row workers read (the shared four-point record alone,
// over the storage owned here) and the zero-filled results with their
// reduction.
// The workers hold pointers into it, so it is neither copied nor moved.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/size_checks.hpp"
#include "common/t1_slices.hpp"
#include "common/input_checks.hpp"
#include "fourpoint/chi4_kernel.hpp"
#include "fourpoint/fourpoint_inputs.hpp"

namespace halvane {

template <class Element>
struct chi4_call {
    int S = 0;
    const std::int32_t* slices = nullptr;
    fourpoint_frame_storage storage;
    fourpoint_frames<Element> job{};
    py::array_t<double> chi4;
    py::array_t<double> q_mean;
    py::array_t<std::int64_t> samples;
    std::optional<chi4_reduction> reduction;

    chi4_call(const py::array& pos_unwrap, double a, const py::array& lags, const py::array& t1_slices,
              std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
        check_threshold_length(a);
        if (pos_unwrap.ndim() != 3 || pos_unwrap.shape(2) != 3)
            throw std::invalid_argument("pos_unwrap must be (T,N,3)");
        check_lag_and_slice_shapes(lags, t1_slices);
        const int T = array_extent(pos_unwrap, 0);
        const int N_all = array_extent(pos_unwrap, 1);
        storage.selection = resolve_atom_selection(atom_indices, atom_start, atom_count, N_all);
        const int N = size_to_int(static_cast<std::uint64_t>(storage.selection.count));
        const int K = array_extent(lags, 0);
        S = array_extent(t1_slices, 0);
        if (T < 1 || N < 1 || K < 1) throw std::invalid_argument("empty input");
        job = take_fourpoint_frames<Element>(storage, {T, N, N_all, K}, pos_unwrap, lags, a, nullptr, nullptr, false);

        chi4 = zero_filled_array({K});
        q_mean = zero_filled_array({K});
        samples = zero_filled_int64_array({K});
        reduction.emplace(K, N, chi4.mutable_data(), q_mean.mutable_data(), samples.mutable_data());
        slices = static_cast<const std::int32_t*>(t1_slices.data());
    }
    chi4_call(const chi4_call&) = delete;
    chi4_call& operator=(const chi4_call&) = delete;

    void row(int s, chi4_slice_sums& record) const {
        const t1_range range = clamp_t1_slice(slices, s, job.T);
        if (range.empty()) return;
        chi4_row(job, range.begin, range.end, record);
    }
    py::tuple results() const { return py::make_tuple(chi4, q_mean, samples); }
};

}  // namespace halvane

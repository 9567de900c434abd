#pragma once
// The checked inputs of the structure-factor functions (ssf_shell_static,
// ssf_shell_varcell): one reader per function runs its checks in their fixed
// order, every own check a RuntimeError but the thread count (ValueError),
// and keeps what the frame pieces read. The element type is picked once,
// when the job is built.

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/frame_chunks.hpp"
#include "common/frame_ranges.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/element_type.hpp"
#include "common/unaligned_array.hpp"
#include "scattering/ssf_static_kernel.hpp"
#include "scattering/ssf_varcell_kernel.hpp"

namespace halvane {

namespace py = pybind11;

// The elements of a checked array: in place, or an aligned copy when numpy
// hands over a view that is not aligned for its type (the dtype test lets
// those through).
template <class T>
struct aligned_input {
    std::vector<T> copy;
    const T* data = nullptr;
    explicit aligned_input(const py::buffer_info& buffer) : data(aligned_elements(buffer.ptr, buffer.size, copy)) {}
};

// What both functions keep of posA and posB.
struct ssf_positions {
    py::buffer_info a, b;
    std::int64_t NA = 0, NB = 0;
    bool single = false;  // float32
    bool same = true;
};

struct ssf_static_inputs {
    ssf_positions pos;
    std::int64_t NK = 0;
    std::int64_t frame_stride = 1;
    wave_vector_table table;               // 2 pi k per k row
    std::vector<std::int32_t> shell_ids;   // the checked copy the workers read
    frame_chunk_plan plan;
    std::vector<index_range> chunks;       // one per worker: min(n_threads, n_sel)
};

struct ssf_varcell_inputs {
    ssf_positions pos;
    std::int64_t NK = 0;
    std::int64_t frame_stride = 1;
    py::buffer_info cell, k;
    frame_chunk_plan plan;
    std::vector<index_range> chunks;
};

// Shapes, frames, dtypes (posA, posB, k_int, shell_id), layouts, frame range
// and sizes, then the shell ids and the pieces.
ssf_static_inputs read_ssf_static_inputs(const py::array& posA, const py::array& posB, const py::array& k_int,
                                         const py::array& shell_id, bool same, std::int64_t start, std::int64_t stop,
                                         std::int32_t nbins, std::int64_t n_threads, std::int64_t frame_stride);

// Shapes, frames, dtypes (posA, posB, cell, k_int), layouts, frame range and
// sizes, the shell window, then the pieces.
ssf_varcell_inputs read_ssf_varcell_inputs(const py::array& posA, const py::array& posB, const py::array& cell,
                                           const py::array& k_int, double k_min, double k_max, double dk_shell,
                                           bool same, std::int64_t start, std::int64_t stop, std::int32_t nbins,
                                           std::int64_t n_threads, std::int64_t frame_stride);

// body(job) with the job of the positions' element type; the positions are
// read in place or from aligned copies that live as long as body runs.
template <class Body>
void with_ssf_static_job(const ssf_static_inputs& in, const Body& body) {
    with_element_type(in.pos.single, [&](auto element) {
        using Element = decltype(element);
        const aligned_input<Element> a(in.pos.a), b(in.pos.b);
        const ssf_species<Element> species{a.data, b.data, in.pos.NA, in.pos.NB, in.pos.same, in.frame_stride};
        body(ssf_static_job<Element>{species, in.table.qx.data(), in.table.qy.data(), in.table.qz.data(),
                                     in.shell_ids.data(), in.NK});
    });
}

// The same for a changing cell; cell and k_rows are the aligned cells and k rows.
template <class Body>
void with_ssf_varcell_job(const ssf_varcell_inputs& in, const double* cell, const std::int32_t* k_rows,
                          double k_min, double k_max, double dk_shell, std::int32_t nbins, const Body& body) {
    with_element_type(in.pos.single, [&](auto element) {
        using Element = decltype(element);
        const aligned_input<Element> a(in.pos.a), b(in.pos.b);
        const ssf_species<Element> species{a.data, b.data, in.pos.NA, in.pos.NB, in.pos.same, in.frame_stride};
        body(ssf_varcell_job<Element>{species, cell, k_rows, in.NK, k_min, k_max, dk_shell, nbins});
    });
}

}  // namespace halvane

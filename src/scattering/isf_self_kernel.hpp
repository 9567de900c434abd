#pragma once
// The per-row work of isf_self: for every later frame t1 of a t1_slices row
// and every lag that fits below it, the sums over the selected atoms of
// cos(2*pi n . ds), ds the atom's displacement from t0 = t1 - lag to t1 in
// fractional coordinates, gathered per (lag, shell) into the row's
// accumulator. Plain C++, run on the t1-slice workers without the interpreter
// lock; float32 coordinates are widened to double before any arithmetic.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/fractional_displacements.hpp"
#include "common/arrays/shells.hpp"
#include "common/arrays/sincos_backend.hpp"
#include "common/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/atom_selection.hpp"
#include "common/frame_offset.hpp"

namespace halvane {

// What every worker reads; filled by the driver, read-only during the call.
template <class Element>
struct isf_self_inputs {
    int T = 0, N_all = 0, N_sel = 0, K = 0, nbins = 0, NQ = 0;
    const Element* pos = nullptr;          // (T, N_all, 3)
    const std::int32_t* lags = nullptr;    // K, strictly increasing
    const std::int32_t* slices = nullptr;  // (S, 2)
    const atom_selection* selection = nullptr;
    // Static cell: inverse of cell[0], the 2*pi*n table and each row's shell.
    cell_matrix inverse{};
    const wave_vector_table* table = nullptr;
    const std::int32_t* shell_id = nullptr;
    // Changing cell: the triples, the (T, 3, 3) cells and the shell window.
    const std::int32_t* q_int = nullptr;
    const double* cells = nullptr;
    double q_min = 0.0, q_max = 0.0, dq_shell = 0.0;
};

// Fractional displacements of the selected atoms, one buffer per axis.
struct displacement_buffers {
    std::vector<double> x, y, z;
    explicit displacement_buffers(int n)
        : x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n)) {}
};

inline constexpr int isf_wave_block = 8;

// Adds, for every wave vector, its sum over the atoms of cos(phase) into its
// shell of `row`, wave vectors in blocks of eight per pass over the atoms so
// each displacement is loaded once per block and the eight sums stay in
// registers. Each wave vector's atom sum is complete before it meets its shell.
inline void add_static_wave_sums(const wave_vector_table& table, const std::int32_t* shell_id, int NQ,
                                 const displacement_buffers& ds, int n_sel, double* row) {
    const double* qx = table.qx.data();
    const double* qy = table.qy.data();
    const double* qz = table.qz.data();
    for (int q0 = 0; q0 < NQ; q0 += isf_wave_block) {
        const int c = std::min(isf_wave_block, NQ - q0);
        double sums[isf_wave_block] = {};
        double phase[isf_wave_block];
        double cosine[isf_wave_block];
        for (int j = 0; j < n_sel; ++j) {
            const double dx = ds.x[static_cast<std::size_t>(j)];
            const double dy = ds.y[static_cast<std::size_t>(j)];
            const double dz = ds.z[static_cast<std::size_t>(j)];
            for (int i = 0; i < c; ++i) phase[i] = (qx[q0 + i] * dx + qy[q0 + i] * dy) + qz[q0 + i] * dz;
            evaluate_cos(phase, cosine, c);
            for (int i = 0; i < c; ++i) sums[i] += cosine[i];
        }
        for (int i = 0; i < c; ++i) row[shell_id[q0 + i]] += sums[i];
    }
}

// Row s with the static cell: accumulator with sums and n_pairs.
template <class Element>
void isf_self_static_worker(int s, const isf_self_inputs<Element>& in, slice_accumulator& acc) {
    const t1_range range = clamp_t1_slice(in.slices, s, in.T);
    if (range.empty()) return;
    acc.open(in.K, in.nbins, false);
    displacement_buffers ds(in.N_sel);
    for (int t1 = range.begin; t1 < range.end; ++t1) {
        const int m = lags_up_to(in.lags, in.K, t1);
        for (int k = 0; k < m; ++k) {
            const int t0 = t1 - in.lags[k];
            acc.n_pairs[static_cast<std::size_t>(k)] += 1;
            fractional_displacements(frame_at(in.pos, t1, in.N_all), frame_at(in.pos, t0, in.N_all), *in.selection, in.N_sel, in.inverse, ds.x.data(),
                                     ds.y.data(), ds.z.data());
            double* row = acc.sums.data() + static_cast<std::int64_t>(k) * in.nbins;
            add_static_wave_sums(*in.table, in.shell_id, in.NQ, ds, in.N_sel, row);
        }
    }
}

// Row s with a changing cell: each t1 uses its own cell, for the displacements
// (of both frames) and for selecting and binning the wave vectors; a singular
// cell skips the frame. The phase is 2*pi times the dot product here, so it
// may differ from the static path in the last bits.
template <class Element>
void isf_self_varcell_worker(int s, const isf_self_inputs<Element>& in, slice_accumulator& acc) {
    const t1_range range = clamp_t1_slice(in.slices, s, in.T);
    if (range.empty()) return;
    acc.open(in.K, in.nbins, true);
    displacement_buffers ds(in.N_sel);
    frame_shells shells;
    for (int t1 = range.begin; t1 < range.end; ++t1) {
        if (!select_frame_shells(in.q_int, in.NQ, read_cell(in.cells, t1), in.q_min, in.q_max, in.dq_shell,
                                 in.nbins, shells))
            continue;
        const int m = lags_up_to(in.lags, in.K, t1);
        for (int k = 0; k < m; ++k) {
            const int t0 = t1 - in.lags[k];
            acc.n_pairs[static_cast<std::size_t>(k)] += 1;
            const std::int64_t row = static_cast<std::int64_t>(k) * in.nbins;
            for (int b = 0; b < in.nbins; ++b) acc.counts[static_cast<std::size_t>(row + b)] += shells.counts[static_cast<std::size_t>(b)];
            fractional_displacements(frame_at(in.pos, t1, in.N_all), frame_at(in.pos, t0, in.N_all), *in.selection, in.N_sel, shells.inverse,
                                     ds.x.data(), ds.y.data(), ds.z.data());
            for (std::size_t c = 0; c < shells.rows.size(); ++c) {
                const std::int32_t* n = in.q_int + 3 * static_cast<std::int64_t>(shells.rows[c]);
                const double nx = n[0], ny = n[1], nz = n[2];
                double sum = 0.0;
                for (int j = 0; j < in.N_sel; ++j) {
                    const auto u = static_cast<std::size_t>(j);
                    sum += evaluate_cos(((nx * ds.x[u] + ny * ds.y[u]) + nz * ds.z[u]) * two_pi);
                }
                acc.sums[static_cast<std::size_t>(row + shells.bins[c])] += sum;
            }
        }
    }
}

}  // namespace halvane

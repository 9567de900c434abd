#pragma once
// isf_distinct with a fixed cell, for one row of t1_slices: for every later
// frame t1 the density modes of B over all wave vectors, then for every lag
// that fits the modes of A at t0 = t1 - lag, their product
// Re(conj(rho_A) rho_B), less the self terms when A and B are one species,
// added into the shells of the wave vectors.
//
// Wave vectors go in tiles of eight: per atom, eight phases, then their sines
// and cosines, then eight running sums held in registers. Each wave vector's
// sums still run over the atoms in index order, so the tiles never show in
// the result.

#include <cstdint>
#include <vector>

#include "common/arrays/fractional_displacements.hpp"
#include "common/arrays/sincos_backend.hpp"
#include "common/arrays/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "scattering/frame_columns.hpp"
#include "scattering/isf_distinct_inputs.hpp"

namespace halvane {

inline constexpr int isf_wave_tile = 8;

// Cosine and sine sums of the wave vectors q0 .. q0 + width - 1 over atoms
// 0 .. n-1 of s in order, into C[q0 ..] and S[q0 ..]; with Self also the sums
// of cos(2 pi n . ds_j) into SELF[q0 ..] (which may be null without Self).
// Full tiles pass Width = 8, so the loops have a fixed trip count.
template <int Width, bool Self>
[[gnu::always_inline]] inline void tile_mode_sums(const wave_vector_table& w, int q0, int width,
                                                  const frame_columns& s, int n, const frame_columns* ds,
                                                  double* C, double* S, double* SELF) {
    if constexpr (Width > 0) width = Width;
    double qx[isf_wave_tile], qy[isf_wave_tile], qz[isf_wave_tile];
    double c[isf_wave_tile] = {}, sn[isf_wave_tile] = {}, self[isf_wave_tile] = {};
    for (int i = 0; i < width; ++i) {
        qx[i] = w.qx[static_cast<std::size_t>(q0 + i)];
        qy[i] = w.qy[static_cast<std::size_t>(q0 + i)];
        qz[i] = w.qz[static_cast<std::size_t>(q0 + i)];
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double x = s.x[j], y = s.y[j], z = s.z[j];
        double phase[isf_wave_tile], cos_phase[isf_wave_tile], sin_phase[isf_wave_tile];
        for (int i = 0; i < width; ++i) phase[i] = (qx[i] * x + qy[i] * y) + qz[i] * z;
        evaluate_sincos(phase, cos_phase, sin_phase, width);
        for (int i = 0; i < width; ++i) {
            c[i] += cos_phase[i];
            sn[i] += sin_phase[i];
        }
        if constexpr (Self) {
            const double dx = ds->x[j], dy = ds->y[j], dz = ds->z[j];
            for (int i = 0; i < width; ++i) phase[i] = (qx[i] * dx + qy[i] * dy) + qz[i] * dz;
            evaluate_cos(phase, cos_phase, width);
            for (int i = 0; i < width; ++i) self[i] += cos_phase[i];
        }
    }
    for (int i = 0; i < width; ++i) {
        C[q0 + i] = c[i];
        S[q0 + i] = sn[i];
        if constexpr (Self) SELF[q0 + i] = self[i];
    }
}

// All NQ wave vectors, tile by tile.
template <bool Self>
void mode_sums(const wave_vector_table& w, int NQ, const frame_columns& s, int n, const frame_columns* ds,
               double* C, double* S, double* SELF) {
    int q0 = 0;
    for (; q0 + isf_wave_tile <= NQ; q0 += isf_wave_tile)
        tile_mode_sums<isf_wave_tile, Self>(w, q0, isf_wave_tile, s, n, ds, C, S, SELF);
    if (q0 < NQ) tile_mode_sums<0, Self>(w, q0, NQ - q0, s, n, ds, C, S, SELF);
}

// Row a of t1_slices into its accumulator, which stays empty when the
// clamped row is. Allocation failures propagate to the slice scheme.
template <class Element>
void isf_distinct_static_worker(int a, const isf_distinct_inputs<Element>& in, slice_accumulator& acc) {
    const t1_range range = clamp_t1_slice(in.t1_slices, a, in.T);
    if (range.empty()) return;

    acc.open(in.K, in.nbins, false);
    const auto NQ = static_cast<std::size_t>(in.NQ);
    frame_columns b(in.NB), s(in.NA), ds(in.same ? in.NA : 0);
    std::vector<double> CB(NQ), SB(NQ), CA(NQ), SA(NQ), SELF(in.same ? NQ : 0);

    for (int t1 = range.begin; t1 < range.end; ++t1) {
        b.load(frame_at(in.posB, t1, in.NB), in.NB);
        mode_sums<false>(*in.table, in.NQ, b, in.NB, nullptr, CB.data(), SB.data(), nullptr);
        const int m_lags = lags_up_to(in.lags, in.K, t1);
        for (int k = 0; k < m_lags; ++k) {
            const int t0 = t1 - in.lags[k];
            s.load(frame_at(in.posA, t0, in.NA), in.NA);
            if (in.same) {
                fractional_displacements(frame_at(in.posA_unwrap, t1, in.N_all),
                                         frame_at(in.posA_unwrap, t0, in.N_all), *in.selection, in.NA, in.inverse,
                                         ds.x.data(), ds.y.data(), ds.z.data());
                mode_sums<true>(*in.table, in.NQ, s, in.NA, &ds, CA.data(), SA.data(), SELF.data());
            } else {
                mode_sums<false>(*in.table, in.NQ, s, in.NA, nullptr, CA.data(), SA.data(), nullptr);
            }
            acc.n_pairs[static_cast<std::size_t>(k)] += 1;
            double* row = acc.sums.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(in.nbins);
            for (std::size_t q = 0; q < NQ; ++q) {
                double value = SB[q] * SA[q] + CB[q] * CA[q];
                if (in.same) value -= SELF[q];
                row[in.shell_id[q]] += value;
            }
        }
    }
}

}  // namespace halvane

#pragma once
// isf_distinct with a fixed cell, for one row of t1_slices: for every later
// frame t1 the density modes of B over all wave vectors, then for every lag
// that fits the modes of A at t0 = t1 - lag, their product
// Re(conj(rho_A) rho_B), less the self terms when A and B are one species,
// added into the shells of the wave vectors.
//
// The modes of A at t0 depend on t0 alone, so the rows of a call share them
// through a bounded per-frame table (rho_mode_cache.hpp); the modes of B come
// from that table too when posB is posA. The self terms depend on the pair
// and are summed per pair.
//
// Wave vectors go in tiles of eight: per atom, eight phases, then their sines
// and cosines, then eight running sums held in registers. Each wave vector's
// sums still run over the atoms in index order, so the tiles never show in
// the result.

#include <cstdint>
#include <vector>

#include "common/arrays/fractional_displacements.hpp"
#include "common/arrays/sincos_backend.hpp"
#include "common/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "scattering/frame_columns.hpp"
#include "scattering/isf_distinct_inputs.hpp"
#include "scattering/rho_mode_cache.hpp"

namespace halvane {

inline constexpr int isf_wave_tile = 8;

// Cosine and sine sums of the wave vectors q0 .. q0 + width - 1 over atoms
// 0 .. n-1 of s in order, into C[q0 ..] and S[q0 ..]. Full tiles pass
// Width = 8, so the loops have a fixed trip count.
template <int Width>
[[gnu::always_inline]] inline void tile_mode_sums(const wave_vector_table& w, int q0, int width,
                                                  const frame_columns& s, int n, double* C, double* S) {
    if constexpr (Width > 0) width = Width;
    double qx[isf_wave_tile], qy[isf_wave_tile], qz[isf_wave_tile];
    double c[isf_wave_tile] = {}, sn[isf_wave_tile] = {};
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
    }
    for (int i = 0; i < width; ++i) {
        C[q0 + i] = c[i];
        S[q0 + i] = sn[i];
    }
}

// The sums of cos(2 pi n . ds_j) over atoms 0 .. n-1 of ds in order, for the
// wave vectors q0 .. q0 + width - 1, into SELF[q0 ..]; tiles as above.
template <int Width>
[[gnu::always_inline]] inline void tile_self_sums(const wave_vector_table& w, int q0, int width,
                                                  const frame_columns& ds, int n, double* SELF) {
    if constexpr (Width > 0) width = Width;
    double qx[isf_wave_tile], qy[isf_wave_tile], qz[isf_wave_tile];
    double self[isf_wave_tile] = {};
    for (int i = 0; i < width; ++i) {
        qx[i] = w.qx[static_cast<std::size_t>(q0 + i)];
        qy[i] = w.qy[static_cast<std::size_t>(q0 + i)];
        qz[i] = w.qz[static_cast<std::size_t>(q0 + i)];
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double dx = ds.x[j], dy = ds.y[j], dz = ds.z[j];
        double phase[isf_wave_tile], cos_phase[isf_wave_tile];
        for (int i = 0; i < width; ++i) phase[i] = (qx[i] * dx + qy[i] * dy) + qz[i] * dz;
        evaluate_cos(phase, cos_phase, width);
        for (int i = 0; i < width; ++i) self[i] += cos_phase[i];
    }
    for (int i = 0; i < width; ++i) SELF[q0 + i] = self[i];
}

// All NQ wave vectors, tile by tile.
inline void mode_sums(const wave_vector_table& w, int NQ, const frame_columns& s, int n, double* C, double* S) {
    int q0 = 0;
    for (; q0 + isf_wave_tile <= NQ; q0 += isf_wave_tile)
        tile_mode_sums<isf_wave_tile>(w, q0, isf_wave_tile, s, n, C, S);
    if (q0 < NQ) tile_mode_sums<0>(w, q0, NQ - q0, s, n, C, S);
}

// The self sums of all NQ wave vectors, tile by tile.
inline void self_sums(const wave_vector_table& w, int NQ, const frame_columns& ds, int n, double* SELF) {
    int q0 = 0;
    for (; q0 + isf_wave_tile <= NQ; q0 += isf_wave_tile)
        tile_self_sums<isf_wave_tile>(w, q0, isf_wave_tile, ds, n, SELF);
    if (q0 < NQ) tile_self_sums<0>(w, q0, NQ - q0, ds, n, SELF);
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
    const auto modes_of_A = [&](int t, double* C, double* S) {
        s.load(frame_at(in.posA, t, in.NA), in.NA);
        mode_sums(*in.table, in.NQ, s, in.NA, C, S);
    };
    // Frame t of posB is frame t of posA: the same sums, already in the table.
    const bool B_is_A = in.posB == in.posA && in.NB == in.NA;

    for (int t1 = range.begin; t1 < range.end; ++t1) {
        if (B_is_A) {
            in.modes->copy_modes(t1, modes_of_A, CB.data(), SB.data());
        } else {
            b.load(frame_at(in.posB, t1, in.NB), in.NB);
            mode_sums(*in.table, in.NQ, b, in.NB, CB.data(), SB.data());
        }
        const int m_lags = lags_up_to(in.lags, in.K, t1);
        for (int k = 0; k < m_lags; ++k) {
            const int t0 = t1 - in.lags[k];
            in.modes->copy_modes(t0, modes_of_A, CA.data(), SA.data());
            if (in.same) {
                fractional_displacements(frame_at(in.posA_unwrap, t1, in.N_all),
                                         frame_at(in.posA_unwrap, t0, in.N_all), *in.selection, in.NA, in.inverse,
                                         ds.x.data(), ds.y.data(), ds.z.data());
                self_sums(*in.table, in.NQ, ds, in.NA, SELF.data());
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

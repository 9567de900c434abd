#pragma once
// isf_distinct with a cell per frame, for one row of t1_slices. The shells
// are rebuilt for every later frame t1 from cell[t1]; the A atoms of the
// earlier frame are carried into that cell (s' = s . H0 . G with
// G = cell[t1]^-1) before their phases are taken. A singular cell[t1] skips
// the frame; cell[t0] is used as it stands, singular or not.

#include <cstdint>
#include <vector>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/fractional_displacements.hpp"
#include "common/arrays/shells.hpp"
#include "common/arrays/sincos_backend.hpp"
#include "common/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "scattering/frame_columns.hpp"
#include "scattering/isf_distinct_inputs.hpp"

namespace halvane {

// M = H0 . G, M[r][c] = (H0[r][0] G[0][c] + H0[r][1] G[1][c]) + H0[r][2] G[2][c].
inline cell_matrix cell_product(const cell_matrix& H0, const cell_matrix& G) {
    cell_matrix M{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            M[3 * r + c] = (H0[3 * r] * G[c] + H0[3 * r + 1] * G[3 + c]) + H0[3 * r + 2] * G[6 + c];
    return M;
}

// Phase of the integer triple n at fractional s: the dot product first, then 2 pi.
inline double integer_phase(const double* n, double x, double y, double z) {
    return ((n[1] * y + n[0] * x) + n[2] * z) * two_pi;
}

// Cosine and sine sums of one triple over atoms 0 .. n-1 of s in order; with
// Self also the sum of the self cosines of ds.
template <bool Self>
void triple_mode_sums(const std::int32_t* triple, const frame_columns& s, int n, const frame_columns* ds,
                      double& C, double& S, double& SELF) {
    const double nd[3] = {static_cast<double>(triple[0]), static_cast<double>(triple[1]),
                          static_cast<double>(triple[2])};
    double c = 0.0, sn = 0.0, self = 0.0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double phase = integer_phase(nd, s.x[j], s.y[j], s.z[j]);
        c += evaluate_cos(phase);
        sn += evaluate_sin(phase);
        if constexpr (Self) self += evaluate_cos(integer_phase(nd, ds->x[j], ds->y[j], ds->z[j]));
    }
    C = c;
    S = sn;
    SELF = self;
}

// Row a of t1_slices into its accumulator, which stays empty when the
// clamped row is. Allocation failures propagate to the slice scheme.
template <class Element>
void isf_distinct_varcell_worker(int a, const isf_distinct_inputs<Element>& in, slice_accumulator& acc) {
    const t1_range range = clamp_t1_slice(in.t1_slices, a, in.T);
    if (range.empty()) return;

    acc.open(in.K, in.nbins, true);
    const auto nbins = static_cast<std::size_t>(in.nbins);
    frame_shells shells;
    frame_columns b(in.NB), s(in.NA), ds(in.same ? in.NA : 0);
    std::vector<double> CB, SB;

    for (int t1 = range.begin; t1 < range.end; ++t1) {
        if (!select_frame_shells(in.q_int, in.NQ, read_cell(in.cells, t1), in.q_min, in.q_max, in.dq_shell,
                                 in.nbins, shells))
            continue;
        const cell_matrix& G = shells.inverse;
        const std::size_t kept = shells.rows.size();
        CB.assign(kept, 0.0);
        SB.assign(kept, 0.0);
        b.load(frame_at(in.posB, t1, in.NB), in.NB);
        double no_self = 0.0;
        for (std::size_t c = 0; c < kept; ++c)
            triple_mode_sums<false>(in.q_int + 3 * static_cast<std::int64_t>(shells.rows[c]), b, in.NB, nullptr,
                                    CB[c], SB[c], no_self);

        const int m_lags = lags_up_to(in.lags, in.K, t1);
        for (int k = 0; k < m_lags; ++k) {
            const int t0 = t1 - in.lags[k];
            s.load_mapped(frame_at(in.posA, t0, in.NA), in.NA, cell_product(read_cell(in.cells, t0), G));
            if (in.same)
                fractional_displacements(frame_at(in.posA_unwrap, t1, in.N_all),
                                         frame_at(in.posA_unwrap, t0, in.N_all), *in.selection, in.NA, G,
                                         ds.x.data(), ds.y.data(), ds.z.data());
            acc.n_pairs[static_cast<std::size_t>(k)] += 1;
            double* row = acc.sums.data() + static_cast<std::size_t>(k) * nbins;
            std::int64_t* count_row = acc.counts.data() + static_cast<std::size_t>(k) * nbins;
            for (std::size_t bin = 0; bin < nbins; ++bin) count_row[bin] += shells.counts[bin];
            for (std::size_t c = 0; c < kept; ++c) {
                const std::int32_t* triple = in.q_int + 3 * static_cast<std::int64_t>(shells.rows[c]);
                double CA = 0.0, SA = 0.0, SELF = 0.0;
                if (in.same) triple_mode_sums<true>(triple, s, in.NA, &ds, CA, SA, SELF);
                else triple_mode_sums<false>(triple, s, in.NA, nullptr, CA, SA, SELF);
                double value = SA * SB[c] + CA * CB[c];
                if (in.same) value -= SELF;
                row[shells.bins[c]] += value;
            }
        }
    }
}

}  // namespace halvane

#pragma once
// s4: per lag and |q| shell, sum |A_w - Q A_1|^2 / (terms x N), where A_1 and
// A_w are the plain and the mobility-weighted sums of exp(i q . r) over the
// selected atoms at the earlier frame. One record per t1_slices row, folded
// into the results in row order.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/arrays/cell_inversion.hpp"
#include "common/arrays/shells.hpp"
#include "common/t1_slices.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/frame_offset.hpp"
#include "fourpoint/fourpoint_frames.hpp"
#include "fourpoint/mobility_rule.hpp"
#include "fourpoint/s4_batches.hpp"

namespace halvane {

struct s4_slice_sums {
    std::vector<double> aw_sq;          // K x nbins: sum |A_w|^2
    std::vector<double> aw_a1;          // K x nbins: sum Re(A_w conj A_1)
    std::vector<double> a1_sq;          // K x nbins: sum |A_1|^2
    std::vector<std::int64_t> q_count;  // K x nbins, varying cell only
    lag_mobility_sums mobility;

    // Empty again for a later row, keeping the buffers.
    void clear() {
        aw_sq.clear();
        aw_a1.clear();
        a1_sq.clear();
        q_count.clear();
        mobility.clear();
    }
};

template <class Element>
struct s4_job {
    fourpoint_frames<Element> frames;
    int nbins;
    // static cell: 2 pi n per q_int row and the caller's shell of each row
    const double* qx;
    const double* qy;
    const double* qz;
    const std::int32_t* shell_id;
    // varying cell: the rows and the |q| window of the per-frame shells
    const std::int32_t* q_int;
    int NQ;
    double q_min;
    double q_max;
    double dq_shell;
};

inline void size_s4_record(s4_slice_sums& rec, int K, int nbins, bool cell_static) {
    const auto cells = static_cast<std::size_t>(K) * static_cast<std::size_t>(nbins);
    rec.aw_sq.assign(cells, 0.0);
    rec.aw_a1.assign(cells, 0.0);
    rec.a1_sq.assign(cells, 0.0);
    if (!cell_static) rec.q_count.assign(cells, 0);
    rec.mobility.size(K);
}

inline s4_shell_row s4_row_of(s4_slice_sums& rec, int j, int nbins) {
    const auto o = static_cast<std::size_t>(j) * static_cast<std::size_t>(nbins);
    return {rec.aw_sq.data() + o, rec.aw_a1.data() + o, rec.a1_sq.data() + o};
}

// Lags that share one earlier frame share its phases: up to this many are
// handled in one pass over the atoms.
inline constexpr int s4_lag_group = 8;

// Static cell. Every lag's samples come in increasing t1, which for one lag is
// increasing t0, so walking the earlier frames in order and serving all lags
// of an earlier frame together adds every shell's terms in the same order as
// walking t1. Positions are fractional already: the phase is 2 pi n . s.
template <class Element>
void s4_static_row(const s4_job<Element>& job, int begin, int end, s4_slice_sums& rec) {
    const fourpoint_frames<Element>& frames = job.frames;
    size_s4_record(rec, frames.K, job.nbins, true);
    const auto N = static_cast<std::size_t>(frames.N);
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(s4_lag_group) * N);
    const s4_wave_rows waves{job.qx, job.qy, job.qz, job.shell_id, job.NQ};
    const int first_t0 = first_earlier_frame(frames, begin);
    int group_lags[s4_lag_group];
    for (int t0 = first_t0; t0 < end; ++t0) {
        const Element* s0 = frame_at(frames.pos, t0, frames.N);
        int j = 0;
        while (j < frames.K) {
            int group = 0;
            for (; j < frames.K && group < s4_lag_group; ++j) {
                const std::int64_t t1 = static_cast<std::int64_t>(t0) + frames.lags[j];
                if (t1 >= end) {
                    j = frames.K;
                    break;
                }
                if (t1 < begin) continue;
                std::uint8_t* f = flags.data() + static_cast<std::size_t>(group) * N;
                const std::int64_t m = frame_pair_mobility(frames, t0, t1, f);
                rec.mobility.add(static_cast<std::size_t>(j), m);
                group_lags[group++] = j;
            }
            if (group == 0) continue;
            s4_accumulate_batches<s4_lag_group>(
                waves, frames.N, group,
                [&](int k, double s[3]) {
                    const Element* p = s0 + static_cast<std::int64_t>(k) * 3;
                    s[0] = static_cast<double>(p[0]);
                    s[1] = static_cast<double>(p[1]);
                    s[2] = static_cast<double>(p[2]);
                },
                [&](int g, int k) {
                    return static_cast<double>(flags[static_cast<std::size_t>(g) * N + static_cast<std::size_t>(k)]);
                },
                [&](int g) { return s4_row_of(rec, group_lags[g], job.nbins); });
        }
    }
}

// Varying cell, walked in t1 order. The shells are chosen per later frame from
// |q| in its cell; the earlier frame's positions are carried into that cell
// (s' = s . cell[t0] . inverse(cell[t1])) so the phase is q(t1) . r(t0). A
// singular cell[t1] fails the row, even for a t1 without lags.
template <class Element>
void s4_varying_row(const s4_job<Element>& job, int begin, int end, s4_slice_sums& rec) {
    const fourpoint_frames<Element>& frames = job.frames;
    size_s4_record(rec, frames.K, job.nbins, false);
    const auto N = static_cast<std::size_t>(frames.N);
    const auto nb = static_cast<std::size_t>(job.nbins);
    std::vector<std::uint8_t> flags(N);
    std::vector<double> mx(N), my(N), mz(N);
    std::vector<double> kx, ky, kz;
    frame_shells shells;
    for (int t1 = begin; t1 < end; ++t1) {
        const cell_matrix H1 = read_cell(frames.cell, t1);
        if (!select_frame_shells(job.q_int, job.NQ, H1, job.q_min, job.q_max, job.dq_shell, job.nbins, shells))
            throw std::runtime_error("Encountered singular/degenerate cell in variable-cell S4 kernel.");
        const std::size_t kept = shells.rows.size();
        kx.resize(kept);
        ky.resize(kept);
        kz.resize(kept);
        for (std::size_t e = 0; e < kept; ++e) {
            const std::int32_t* n = job.q_int + 3 * static_cast<std::int64_t>(shells.rows[e]);
            kx[e] = two_pi * static_cast<double>(n[0]);
            ky[e] = two_pi * static_cast<double>(n[1]);
            kz[e] = two_pi * static_cast<double>(n[2]);
        }
        const cell_matrix& inv = shells.inverse;
        const int c = lags_up_to(frames.lags, frames.K, t1);
        for (int j = 0; j < c; ++j) {
            const int t0 = t1 - frames.lags[j];
            const cell_matrix H0 = read_cell(frames.cell, t0);
            double M[3][3];
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    M[r][col] = (H0[3 * r + 1] * inv[3 + col] + H0[3 * r] * inv[col]) + H0[3 * r + 2] * inv[6 + col];
            const std::int64_t m = frame_pair_mobility(frames, t0, t1, flags.data());
            const Element* s0 = frame_at(frames.pos, t0, frames.N);
            for (std::size_t k = 0; k < N; ++k) {
                const double sx = static_cast<double>(s0[3 * k]);
                const double sy = static_cast<double>(s0[3 * k + 1]);
                const double sz = static_cast<double>(s0[3 * k + 2]);
                mx[k] = (sy * M[1][0] + sx * M[0][0]) + sz * M[2][0];
                my[k] = (sy * M[1][1] + sx * M[0][1]) + sz * M[2][1];
                mz[k] = (sy * M[1][2] + sx * M[0][2]) + sz * M[2][2];
            }
            const auto ju = static_cast<std::size_t>(j);
            rec.mobility.add(ju, m);
            for (std::size_t b = 0; b < nb; ++b) rec.q_count[ju * nb + b] += shells.counts[b];
            const s4_wave_rows waves{kx.data(), ky.data(), kz.data(), shells.bins.data(), static_cast<int>(kept)};
            s4_accumulate_batches<1>(
                waves, frames.N, 1,
                [&](int k, double s[3]) {
                    s[0] = mx[static_cast<std::size_t>(k)];
                    s[1] = my[static_cast<std::size_t>(k)];
                    s[2] = mz[static_cast<std::size_t>(k)];
                },
                [&](int, int k) { return static_cast<double>(flags[static_cast<std::size_t>(k)]); },
                [&](int) { return s4_row_of(rec, j, job.nbins); });
        }
    }
}

// The results S4, q_count (K x nbins), samples and Q_mean (K), and the call's
// totals of the Re(A_w conj A_1) and |A_1|^2 sums and of the mobile atoms, as
// rows are folded in; all zero before the first row.
struct s4_reduction {
    int K = 0;
    int nbins = 0;
    int N = 0;
    bool cell_static = false;
    const std::vector<std::int64_t>* shell_counts = nullptr;  // the static cell's rows per shell
    double* s4 = nullptr;
    std::int64_t* q_count = nullptr;
    double* q_mean = nullptr;
    std::vector<double> aw_a1_total, a1_sq_total;  // K x nbins
    lag_mobility_totals mobility;

    s4_reduction(int K, int nbins, int N, bool cell_static, const std::vector<std::int64_t>* shell_counts, double* s4,
                 std::int64_t* q_count, std::int64_t* samples, double* q_mean)
        : K(K), nbins(nbins), N(N), cell_static(cell_static), shell_counts(shell_counts), s4(s4), q_count(q_count),
          q_mean(q_mean), aw_a1_total(static_cast<std::size_t>(K) * static_cast<std::size_t>(nbins), 0.0),
          a1_sq_total(aw_a1_total.size(), 0.0), mobility(K, samples) {}

    // Adds the next row's record, in row order; an unsized record adds nothing.
    void fold(const s4_slice_sums& rec) {
        if (rec.mobility.empty()) return;
        mobility.fold(rec.mobility);
        const std::size_t cells = aw_a1_total.size();
        for (std::size_t i = 0; i < cells; ++i) {
            s4[i] += rec.aw_sq[i];
            aw_a1_total[i] += rec.aw_a1[i];
            a1_sq_total[i] += rec.a1_sq[i];
            if (!cell_static) q_count[i] += rec.q_count[i];
        }
    }

    // After the last row: the static cell's counts and the normalisation per
    // lag.
    void finish() const {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto nb = static_cast<std::size_t>(nbins);
        for (std::size_t j = 0; j < static_cast<std::size_t>(K); ++j) {
            const std::int64_t n = mobility.samples[j];
            double* row = s4 + j * nb;
            std::int64_t* counts = q_count + j * nb;
            if (cell_static)
                for (std::size_t b = 0; b < nb; ++b) counts[b] = n * (*shell_counts)[b];
            const double Qm = mean_mobile_fraction(mobility.mobile[j], n, N);
            q_mean[j] = Qm;
            if (n >= 1)
                for (std::size_t b = 0; b < nb; ++b) {
                    const std::size_t i = j * nb + b;
                    row[b] = (row[b] - (Qm + Qm) * aw_a1_total[i]) + (Qm * Qm) * a1_sq_total[i];
                }
            for (std::size_t b = 0; b < nb; ++b)
                row[b] = counts[b] < 1 ? nan : row[b] / (static_cast<double>(counts[b]) * static_cast<double>(N));
        }
    }
};

}  // namespace halvane

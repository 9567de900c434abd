#pragma once
// g4: the correlation of mobility over pair distances at the earlier frame.
// Per lag and distance bin: sum over counted pairs of w_p w_k and w_p + w_k,
// the pair count and (varying cell) the ideal-gas count. One record per
// t1_slices row, folded into the results in row order.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/frame_offset.hpp"
#include "fourpoint/fourpoint_frames.hpp"
#include "fourpoint/g4_workspace.hpp"
#include "fourpoint/mobility_rule.hpp"

namespace halvane {

struct g4_slice_sums {
    std::vector<double> pair_ww;            // K x nbins
    std::vector<double> pair_w;             // K x nbins
    std::vector<double> ideal;              // K x nbins, varying cell only
    std::vector<std::int64_t> pair_count;   // K x nbins
    lag_mobility_sums mobility;

    // Empty again for a later row, keeping the buffers.
    void clear() {
        pair_ww.clear();
        pair_w.clear();
        ideal.clear();
        pair_count.clear();
        mobility.clear();
    }
};

template <class Element>
struct g4_job {
    fourpoint_frames<Element> frames;
    int nbins;
    const g4_frame_geometry* static_geometry;  // static cell only
    const double* measure;                     // nbins shell volumes
    double r_max;
    double r_max2;
    double inv_dr;
};

// Geometry of earlier frame t0 for a varying cell.
template <class Element>
g4_frame_geometry g4_varying_geometry(const g4_job<Element>& job, std::int64_t t0) {
    return build_g4_frame_geometry(job.frames.cell + t0 * 9, job.frames.N, job.r_max);
}

// Row [begin, end). Every lag's samples come in increasing t1, which for one
// lag is increasing t0; so walking the earlier frames in order, and serving
// every lag of an earlier frame from one workspace, adds each sum's terms in
// the order a walk over t1 would (the pair sums are whole numbers anyway). Only
// one workspace lives at a time. A varying cell's geometries are first built in
// the order of the walk over t1, so a bad frame fails exactly where that walk
// would meet it.
template <class Element>
void g4_row(const g4_job<Element>& job, int begin, int end, g4_slice_sums& rec) {
    const fourpoint_frames<Element>& frames = job.frames;
    const auto K = static_cast<std::size_t>(frames.K);
    const auto cells = K * static_cast<std::size_t>(job.nbins);
    rec.pair_ww.assign(cells, 0.0);
    rec.pair_w.assign(cells, 0.0);
    if (!frames.cell_static) rec.ideal.assign(cells, 0.0);
    rec.pair_count.assign(cells, 0);
    rec.mobility.size(frames.K);

    const int first_t0 = first_earlier_frame(frames, begin);
    const auto frame_span = static_cast<std::size_t>(end - first_t0);

    std::vector<g4_frame_geometry> geometry_of;
    std::vector<std::uint8_t> built;
    if (!frames.cell_static) {
        geometry_of.resize(frame_span);
        built.assign(frame_span, 0);
        for (int t1 = begin; t1 < end; ++t1) {
            const int c = lags_up_to(frames.lags, frames.K, t1);
            for (int j = 0; j < c; ++j) {
                const auto i = static_cast<std::size_t>(t1 - frames.lags[j] - first_t0);
                if (built[i]) continue;
                geometry_of[i] = g4_varying_geometry(job, t1 - frames.lags[j]);
                built[i] = 1;
            }
        }
    }

    std::vector<std::uint8_t> flags(static_cast<std::size_t>(frames.N));
    std::vector<std::int64_t> ww(static_cast<std::size_t>(job.nbins)), w(static_cast<std::size_t>(job.nbins));
    g4_frame_workspace ws;
    g4_pair_list pairs;
    g4_cell_order order;
    bool have_workspace = false;
    for (int t0 = first_t0; t0 < end; ++t0) {
        have_workspace = false;
        for (int j = 0; j < frames.K; ++j) {
            const std::int64_t t1 = static_cast<std::int64_t>(t0) + frames.lags[j];
            if (t1 >= end) break;
            if (t1 < begin) continue;
            const std::int64_t m = frame_pair_mobility(frames, t0, t1, flags.data());
            const auto ju = static_cast<std::size_t>(j);
            rec.mobility.add(ju, m);
            if (!have_workspace) {
                const g4_frame_geometry& geometry =
                    frames.cell_static ? *job.static_geometry : geometry_of[static_cast<std::size_t>(t0 - first_t0)];
                build_g4_workspace(frame_at(frames.pos, t0, frames.N), frames.N, geometry, job.r_max, ws);
                collect_g4_pairs(ws, job.r_max2, job.inv_dr, job.nbins, pairs, order);
                have_workspace = true;
            }
            const std::size_t row = ju * static_cast<std::size_t>(job.nbins);
            if (!frames.cell_static)
                for (std::size_t b = 0; b < static_cast<std::size_t>(job.nbins); ++b)
                    rec.ideal[row + b] += job.measure[b] * ws.geometry.pair_density;
            std::fill(ww.begin(), ww.end(), 0);
            std::fill(w.begin(), w.end(), 0);
            const std::size_t P = pairs.bin.size();
            for (std::size_t i = 0; i < P; ++i) {
                const std::int64_t fk = flags[static_cast<std::size_t>(pairs.first[i])];
                const std::int64_t fp = flags[static_cast<std::size_t>(pairs.second[i])];
                const auto b = static_cast<std::size_t>(pairs.bin[i]);
                ww[b] += fk * fp;
                w[b] += fk + fp;
            }
            for (std::size_t b = 0; b < static_cast<std::size_t>(job.nbins); ++b) {
                rec.pair_ww[row + b] += static_cast<double>(ww[b]);
                rec.pair_w[row + b] += static_cast<double>(w[b]);
                rec.pair_count[row + b] += pairs.per_bin[b];
            }
        }
    }
}

// The results G4, ideal, pair_count (K x nbins), samples, Q_mean and
// Q_mean (1 - Q_mean) (K), and the call's totals of the w_p + w_k sums and of
// the mobile atoms, as rows are folded in; all zero before the first row.
struct g4_reduction {
    int K = 0;
    int nbins = 0;
    int N = 0;
    bool cell_static = false;
    double static_pair_density = 0.0;
    const double* measure = nullptr;  // nbins shell volumes
    double* g4 = nullptr;
    double* ideal = nullptr;
    std::int64_t* pair_count = nullptr;
    double* q_mean = nullptr;
    double* q_variance = nullptr;
    std::vector<double> w_total;  // K x nbins
    lag_mobility_totals mobility;

    g4_reduction(int K, int nbins, int N, bool cell_static, double static_pair_density, const double* measure,
                 double* g4, double* ideal, std::int64_t* pair_count, std::int64_t* samples, double* q_mean,
                 double* q_variance)
        : K(K), nbins(nbins), N(N), cell_static(cell_static), static_pair_density(static_pair_density),
          measure(measure), g4(g4), ideal(ideal), pair_count(pair_count), q_mean(q_mean), q_variance(q_variance),
          w_total(static_cast<std::size_t>(K) * static_cast<std::size_t>(nbins), 0.0), mobility(K, samples) {}

    // Adds the next row's record, in row order; an unsized record adds nothing.
    void fold(const g4_slice_sums& rec) {
        if (rec.mobility.empty()) return;
        mobility.fold(rec.mobility);
        const std::size_t cells = w_total.size();
        for (std::size_t i = 0; i < cells; ++i) {
            g4[i] += rec.pair_ww[i];
            w_total[i] += rec.pair_w[i];
            pair_count[i] += rec.pair_count[i];
            if (!cell_static) ideal[i] += rec.ideal[i];
        }
    }

    // After the last row: the normalisation per lag.
    void finish() const {
        const auto nb = static_cast<std::size_t>(nbins);
        for (std::size_t j = 0; j < static_cast<std::size_t>(K); ++j) {
            const std::int64_t n = mobility.samples[j];
            if (n < 1) {
                q_mean[j] = std::numeric_limits<double>::quiet_NaN();
                q_variance[j] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const double Qm = mean_mobile_fraction(mobility.mobile[j], n, N);
            q_mean[j] = Qm;
            q_variance[j] = (1.0 - Qm) * Qm;
            for (std::size_t b = 0; b < nb; ++b) {
                const std::size_t i = j * nb + b;
                if (cell_static) ideal[i] = (static_cast<double>(n) * static_pair_density) * measure[b];
                g4[i] = (g4[i] - Qm * w_total[i]) + static_cast<double>(pair_count[i]) * (Qm * Qm);
            }
        }
    }
};

}  // namespace halvane

#pragma once
// chi4: per lag, the variance of the mobile fraction Q over frame pairs,
// scaled by the number of atoms. One record of sums per t1_slices row, filled
// by one worker in t1 order and folded into the totals in row order, so the
// result does not depend on the thread count.

#include <cstdint>
#include <limits>
#include <vector>

#include "common/t1_slices.hpp"
#include "fourpoint/fourpoint_frames.hpp"

namespace halvane {

// Sums of one t1_slices row; empty until the row's worker sizes it.
struct chi4_slice_sums {
    std::vector<double> sum_Q;
    std::vector<double> sum_Q2;
    std::vector<std::int64_t> samples;

    // Empty again for a later row, keeping the buffers.
    void clear() {
        sum_Q.clear();
        sum_Q2.clear();
        samples.clear();
    }
};

// Accumulates the frame pairs of the clamped t1 range [begin, end) into rec,
// which the caller has not sized yet. chi4 needs no more than the shared
// record: the unwrapped positions and the mobility rule.
template <class Element>
void chi4_row(const fourpoint_frames<Element>& frames, int begin, int end, chi4_slice_sums& rec) {
    const auto K = static_cast<std::size_t>(frames.K);
    rec.sum_Q.assign(K, 0.0);
    rec.sum_Q2.assign(K, 0.0);
    rec.samples.assign(K, 0);
    const double n_atoms = static_cast<double>(frames.N);
    for (int t1 = begin; t1 < end; ++t1) {
        const int c = lags_up_to(frames.lags, frames.K, t1);
        for (int j = 0; j < c; ++j) {
            const std::int64_t m = frame_pair_mobile_count(frames, t1 - frames.lags[j], t1);
            const double Q = static_cast<double>(m) / n_atoms;
            rec.sum_Q[static_cast<std::size_t>(j)] += Q;
            rec.sum_Q2[static_cast<std::size_t>(j)] += Q * Q;
            rec.samples[static_cast<std::size_t>(j)] += 1;
        }
    }
}

// The (K,) results and the call's totals of Q and Q^2 as rows are folded in,
// all zero before the first row.
struct chi4_reduction {
    int K = 0;
    int N = 0;  // selected atoms
    double* chi4 = nullptr;
    double* q_mean = nullptr;
    std::int64_t* samples = nullptr;
    std::vector<double> tot_Q, tot_Q2;

    chi4_reduction(int K, int N, double* chi4, double* q_mean, std::int64_t* samples)
        : K(K), N(N), chi4(chi4), q_mean(q_mean), samples(samples),
          tot_Q(static_cast<std::size_t>(K), 0.0), tot_Q2(static_cast<std::size_t>(K), 0.0) {}

    // Adds the next row's record, in row order; an unsized record adds nothing.
    void fold(const chi4_slice_sums& rec) {
        if (rec.samples.empty()) return;
        for (std::size_t j = 0; j < static_cast<std::size_t>(K); ++j) {
            tot_Q[j] += rec.sum_Q[j];
            tot_Q2[j] += rec.sum_Q2[j];
            samples[j] += rec.samples[j];
        }
    }

    // After the last row: chi4 = N (<Q^2> - <Q>^2) and <Q>, NaN for a lag
    // without samples.
    void finish() const {
        for (std::size_t j = 0; j < static_cast<std::size_t>(K); ++j) {
            if (samples[j] < 1) {
                q_mean[j] = std::numeric_limits<double>::quiet_NaN();
                chi4[j] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const double n = static_cast<double>(samples[j]);
            const double Qm = tot_Q[j] / n;
            q_mean[j] = Qm;
            chi4[j] = (tot_Q2[j] / n - Qm * Qm) * static_cast<double>(N);
        }
    }
};

}  // namespace halvane

#pragma once
// Shell sums of the partial static structure factor for a fixed set of wave
// vectors whose shells the caller assigns: per selected frame and k row, the
// self term |rho_A(k)|^2 / NA or the cross term Re(rho_A conj rho_B) /
// sqrt(NA NB), with rho_X(k) = sum_j exp(i 2 pi k . s_j) over fractional
// positions. Plain C++: no Python types.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/arrays/frame_ranges.hpp"
#include "scattering/ssf_plane_wave_sums.hpp"

namespace halvane {

// k rows handled together per pass over a frame's atoms.
inline constexpr int ssf_k_tile = 8;

// Everything ssf_static_frames reads; the buffers belong to the caller and
// outlive the workers.
template <class Element>
struct ssf_static_job {
    const Element* posA = nullptr;  // (T, NA, 3)
    const Element* posB = nullptr;  // (T, NB, 3); not read when `same`
    std::int64_t NA = 0;
    std::int64_t NB = 0;
    const double* kx = nullptr;  // 2 pi k, one entry per k row
    const double* ky = nullptr;
    const double* kz = nullptr;
    const std::int32_t* shell_id = nullptr;  // each in [0, nbins): checked_shell_ids
    std::int64_t NK = 0;
    bool same = true;
    std::int64_t frame_stride = 1;
};

// The shell ids as they were checked. The workers read this copy: another
// Python thread may store into the caller's array while the interpreter lock
// is released, and an id stored after its check would send a worker outside
// its buffer. Throws "shell_id contains out-of-range sid; expect [0, nbins)."
// for the first id outside [0, nbins), ids in row order. Nothing here grows
// with nbins, so a refused call never pays for its shells.
inline std::vector<std::int32_t> checked_shell_ids(const std::int32_t* shell_id, std::int64_t NK,
                                                   std::int32_t nbins) {
    std::vector<std::int32_t> ids(shell_id, shell_id + NK);
    for (const std::int32_t v : ids)
        if (v < 0 || v >= nbins) throw std::runtime_error("shell_id contains out-of-range sid; expect [0, nbins).");
    return ids;
}

// counts[s] = frames * (number of checked ids equal to s); counts holds nbins
// zeros on entry.
inline void fill_shell_term_counts(const std::vector<std::int32_t>& ids, std::int64_t frames, std::int64_t* counts,
                                   std::int32_t nbins) {
    for (const std::int32_t v : ids) ++counts[v];
    for (std::int32_t bin = 0; bin < nbins; ++bin) counts[bin] *= frames;
}

// Adds the terms of every frame of `frames` (walked with the job's stride) and
// every k row into piece[shell_id[row]]: frames in order, rows in order.
template <class Element>
void ssf_static_frames(const ssf_static_job<Element>& job, const index_range& frames, double* piece) {
    const double inv_na = 1.0 / static_cast<double>(job.NA);
    const double inv_ab = 1.0 / std::sqrt(static_cast<double>(job.NA) * static_cast<double>(job.NB));
    for_each_strided_frame(frames, job.frame_stride, [&](std::int64_t t) {
        const Element* a_frame = job.posA + t * job.NA * 3;
        const Element* b_frame = job.same ? nullptr : job.posB + t * job.NB * 3;
        for (std::int64_t first = 0; first < job.NK; first += ssf_k_tile) {
            const int rows = static_cast<int>(std::min<std::int64_t>(ssf_k_tile, job.NK - first));
            const double *kx = job.kx + first, *ky = job.ky + first, *kz = job.kz + first;
            const std::int32_t* shells = job.shell_id + first;
            double ca[ssf_k_tile] = {}, sa[ssf_k_tile] = {};
            add_plane_wave_sums<ssf_k_tile>(a_frame, job.NA, kx, ky, kz, rows, ca, sa);
            if (job.same) {
                for (int i = 0; i < rows; ++i) piece[shells[i]] += (sa[i] * sa[i] + ca[i] * ca[i]) * inv_na;
                continue;
            }
            double cb[ssf_k_tile] = {}, sb[ssf_k_tile] = {};
            add_plane_wave_sums<ssf_k_tile>(b_frame, job.NB, kx, ky, kz, rows, cb, sb);
            for (int i = 0; i < rows; ++i) piece[shells[i]] += (ca[i] * cb[i] + sa[i] * sb[i]) * inv_ab;
        }
    });
}

}  // namespace halvane

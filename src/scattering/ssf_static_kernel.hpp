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

#include "common/frame_ranges.hpp"
#include "common/frame_offset.hpp"
#include "common/frame_chunks.hpp"
#include "scattering/ssf_frame_pieces.hpp"
#include "scattering/ssf_plane_wave_sums.hpp"
#include "scattering/ssf_species.hpp"

namespace halvane {

// k rows handled together per pass over a frame's atoms.
inline constexpr int ssf_k_tile = 8;

// Everything ssf_static_frames reads; the buffers belong to the caller and
// outlive the workers.
template <class Element>
struct ssf_static_job {
    ssf_species<Element> species;
    const double* kx = nullptr;  // 2 pi k, one entry per k row
    const double* ky = nullptr;
    const double* kz = nullptr;
    const std::int32_t* shell_id = nullptr;  // each in [0, nbins): copy_checked_shell_ids
    std::int64_t NK = 0;
};

// Adds the terms of every frame of `frames` (walked with the job's stride) and
// every k row into piece[shell_id[row]]: frames in order, rows in order.
template <class Element>
void ssf_static_frames(const ssf_static_job<Element>& job, const index_range& frames, double* piece) {
    const ssf_species<Element>& sp = job.species;
    const double inv_na = sp.inv_na(), inv_ab = sp.inv_ab();
    for_each_strided_frame(frames, sp.frame_stride, [&](std::int64_t t) {
        const Element* a_frame = sp.frame_a(t);
        const Element* b_frame = sp.frame_b(t);
        for (std::int64_t first = 0; first < job.NK; first += ssf_k_tile) {
            const int rows = static_cast<int>(std::min<std::int64_t>(ssf_k_tile, job.NK - first));
            const double *kx = job.kx + first, *ky = job.ky + first, *kz = job.kz + first;
            const std::int32_t* shells = job.shell_id + first;
            double ca[ssf_k_tile] = {}, sa[ssf_k_tile] = {};
            add_plane_wave_sums<ssf_k_tile>(a_frame, sp.NA, kx, ky, kz, rows, ca, sa);
            if (sp.same) {
                for (int i = 0; i < rows; ++i) piece[shells[i]] += ssf_self_term(ca[i], sa[i], inv_na);
                continue;
            }
            double cb[ssf_k_tile] = {}, sb[ssf_k_tile] = {};
            add_plane_wave_sums<ssf_k_tile>(b_frame, sp.NB, kx, ky, kz, rows, cb, sb);
            for (int i = 0; i < rows; ++i) piece[shells[i]] += (ca[i] * cb[i] + sa[i] * sb[i]) * inv_ab;
        }
    });
}

// Every piece of `ranges` into nbins sums of its own, added into sums[0 ..
// nbins) in piece order (run_frame_chunks); sums holds zeros on entry. A
// single piece adds straight into sums.
template <class Element>
void ssf_static_pieces(const ssf_static_job<Element>& job, const std::vector<index_range>& ranges,
                       std::int32_t nbins, double* sums) {
    const auto count = static_cast<std::int64_t>(ranges.size());
    run_frame_chunks<std::vector<double>>(
        count, count, [&] { ssf_static_frames(job, ranges.front(), sums); },
        [&](std::int64_t i, std::vector<double>& piece) {
            piece.assign(static_cast<std::size_t>(nbins), 0.0);
            ssf_static_frames(job, ranges[static_cast<std::size_t>(i)], piece.data());
        },
        [&](std::int64_t, const std::vector<double>& piece) { add_piece_into(piece, sums); });
}

}  // namespace halvane

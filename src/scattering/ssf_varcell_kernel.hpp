#pragma once
// Shell sums of the partial static structure factor in a cell that changes
// from frame to frame: in every selected frame each integer triple n becomes
// q = 2 pi inverse(cell) n, rows with |q| in (k_min, k_max] (widened by 1e-12)
// are binned by |q| from 0 in shells of width dk_shell, and each kept row adds
// the self or cross term of ssf_static_kernel.hpp. Plain C++: no Python types.

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "common/frame_ranges.hpp"
#include "common/frame_offset.hpp"
#include "common/frame_chunks.hpp"
#include "common/arrays/wave_vectors.hpp"
#include "common/geometry/cell_inverse.hpp"
#include "scattering/ssf_frame_pieces.hpp"
#include "scattering/ssf_plane_wave_sums.hpp"
#include "scattering/ssf_species.hpp"

namespace halvane {

// Everything ssf_varcell_frames reads; the buffers belong to the caller and
// outlive the workers.
template <class Element>
struct ssf_varcell_job {
    ssf_species<Element> species;
    const double* cell = nullptr;         // (T, 3, 3), rows are the box vectors
    const std::int32_t* k_int = nullptr;  // (NK, 3)
    std::int64_t NK = 0;
    double k_min = 0.0;
    double k_max = 0.0;
    double dk_shell = 1.0;
    std::int32_t nbins = 1;
};

// 2 pi inverse(H) of a row-major 3x3 cell into R: the cofactors C of H, the
// determinant expanded along the first column, R[i][j] = (C[j][i] * (1/det))
// * 2 pi. False (R untouched) when |det| < 1e-18; a NaN determinant passes.
inline bool ssf_reciprocal_matrix(const double* H, double R[3][3]) {
    double inverse[9];
    if (!invert_cell(H, inverse, determinant_expansion::first_column)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = inverse[3 * i + j] * two_pi;
    return true;
}

// Adds the terms of every frame of `frames` (walked with the job's stride) and
// every kept k row into piece[bin], and 1 into counts[bin]: frames in order,
// rows in order. Throws std::runtime_error for a singular frame cell.
template <class Element>
void ssf_varcell_frames(const ssf_varcell_job<Element>& job, const index_range& frames, double* piece,
                        std::int64_t* counts) {
    const ssf_species<Element>& sp = job.species;
    const double inv_na = sp.inv_na(), inv_ab = sp.inv_ab();
    const double inv_dk = 1.0 / job.dk_shell;
    const double lo = job.k_min + 1e-12, hi = job.k_max + 1e-12;
    const double lo2 = lo * lo, hi2 = hi * hi;
    const double bin_limit = static_cast<double>(job.nbins);
    for_each_strided_frame(frames, sp.frame_stride, [&](std::int64_t t) {
        double R[3][3];
        if (!ssf_reciprocal_matrix(job.cell + t * 9, R))
            throw std::runtime_error("Singular cell encountered in variable-cell SSF.");
        const Element* a_frame = sp.frame_a(t);
        const Element* b_frame = sp.frame_b(t);
        for (std::int64_t row = 0; row < job.NK; ++row) {
            const double n[3] = {static_cast<double>(job.k_int[row * 3]), static_cast<double>(job.k_int[row * 3 + 1]),
                                 static_cast<double>(job.k_int[row * 3 + 2])};
            double q[3];
            for (int i = 0; i < 3; ++i) q[i] = (R[i][0] * n[0] + R[i][1] * n[1]) + R[i][2] * n[2];
            const double q2 = (q[0] * q[0] + q[1] * q[1]) + q[2] * q[2];
            if (!(lo2 < q2 && q2 <= hi2)) continue;
            // Truncation toward zero keeps exactly the products in (-1, nbins);
            // the range (and NaN) is tested in double before converting.
            const double scaled = std::sqrt(q2) * inv_dk;
            if (!(scaled > -1.0 && scaled < bin_limit)) continue;
            const auto bin = static_cast<std::size_t>(static_cast<std::int32_t>(scaled));
            const double m[3] = {n[0] * two_pi, n[1] * two_pi, n[2] * two_pi};
            double ca = 0.0, sa = 0.0;
            add_plane_wave_sums<1>(a_frame, sp.NA, &m[0], &m[1], &m[2], 1, &ca, &sa);
            double v;
            if (sp.same) {
                v = ssf_self_term(ca, sa, inv_na);
            } else {
                double cb = 0.0, sb = 0.0;
                add_plane_wave_sums<1>(b_frame, sp.NB, &m[0], &m[1], &m[2], 1, &cb, &sb);
                v = (sa * sb + ca * cb) * inv_ab;
            }
            piece[bin] += v;
            counts[bin] += 1;
        }
    });
}

// Every piece of `ranges` into shell sums and term counts of its own, added
// into sums and counts (nbins each, zeros on entry) in piece order. A
// single piece adds straight into them.
template <class Element>
void ssf_varcell_pieces(const ssf_varcell_job<Element>& job, const std::vector<index_range>& ranges, double* sums,
                        std::int64_t* counts) {
    const auto nbins = static_cast<std::size_t>(job.nbins);
    const auto count = static_cast<std::int64_t>(ranges.size());
    run_frame_chunks<ssf_piece_sums>(
        count, count, [&] { ssf_varcell_frames(job, ranges.front(), sums, counts); },
        [&](std::int64_t i, ssf_piece_sums& piece) {
            piece.sums.assign(nbins, 0.0);
            piece.counts.assign(nbins, 0);
            ssf_varcell_frames(job, ranges[static_cast<std::size_t>(i)], piece.sums.data(), piece.counts.data());
        },
        [&](std::int64_t, const ssf_piece_sums& piece) {
            add_piece_into(piece.sums, sums);
            add_piece_into(piece.counts, counts);
        });
}

}  // namespace halvane

#pragma once
// The rdf histogram of one range of frames: per frame and A atom, list the B
// atoms within the cutoff, then count each listed pair into the distance bin
// floor(d / dr); and add the ideal-gas denominators (npairs / measure) x shell.
// Plain C++, run without the interpreter lock.

#include <cmath>
#include <cstdint>

#include "common/frame_ranges.hpp"
#include "pairdist/neighbour_lists.hpp"
#include "pairdist/subspace_geometry.hpp"

namespace halvane {

template <class Element>
struct rdf_frames {
    const Element* posA = nullptr;  // (T, na, 3), C-contiguous, fractional
    const Element* posB = nullptr;  // (T, nb, 3)
    std::int32_t na = 0, nb = 0;
    const double* cells = nullptr;  // (Tc, 3, 3), row-major
    // Fixed cell: the geometry found once for cell[0] (its denominators are
    // added by the caller); null for a varying cell.
    const subspace_geometry* fixed = nullptr;
    periodic_subspace subspace;
    bool same = false;
    double rc = 0.0, rc2 = 0.0, dr = 0.0;
    std::int32_t nbins = 0;
    double npairs = 0.0;
    const double* shells = nullptr;  // nbins shell measures
};

namespace rdf_detail {

// Recounts one row: the minimum-image d^2 of each listed partner, binned by
// floor(sqrt(d^2) / dr).
template <int Dim, mic_mode Mode>
void count_row(const neighbour_workspace& ws, const subspace_geometry& g, double rc2, double dr, std::int32_t nbins,
               std::int32_t i, const std::int32_t* partners, std::int64_t n, double* counts) {
    for (std::int64_t p = 0; p < n; ++p) {
        const auto j = static_cast<std::size_t>(partners[p]);
        double d[3];
        for (int k = 0; k < Dim; ++k) d[k] = ws.partner_coords[k][j] - ws.A[k][static_cast<std::size_t>(i)];
        const double d2 = subspace_distance_sq<Dim, Mode>(g, d);
        if (!(d2 < rc2)) continue;
        // A d^2 just below rc^2 may round to bin nbins: dropped.
        const double bin = std::floor(std::sqrt(d2) / dr);
        if (bin >= 0.0 && bin < nbins) counts[static_cast<std::size_t>(bin)] += 1.0;
    }
}

template <int Dim>
void count_row_in_mode(const neighbour_workspace& ws, const subspace_geometry& g, double rc2, double dr,
                       std::int32_t nbins, std::int32_t i, const std::int32_t* partners, std::int64_t n,
                       double* counts) {
    if (g.mode == mic_round)
        count_row<Dim, mic_round>(ws, g, rc2, dr, nbins, i, partners, n, counts);
    else
        count_row<Dim, mic_scan>(ws, g, rc2, dr, nbins, i, partners, n, counts);
}

inline void count_row_of(const neighbour_workspace& ws, const subspace_geometry& g, double rc2, double dr,
                         std::int32_t nbins, std::int32_t i, const std::int32_t* partners, std::int64_t n,
                         double* counts) {
    if (ws.dim == 3)
        count_row_in_mode<3>(ws, g, rc2, dr, nbins, i, partners, n, counts);
    else if (ws.dim == 2)
        count_row_in_mode<2>(ws, g, rc2, dr, nbins, i, partners, n, counts);
    else
        count_row_in_mode<1>(ws, g, rc2, dr, nbins, i, partners, n, counts);
}

}  // namespace rdf_detail

// Where one histogram call adds its counts and (for a varying cell) its
// denominators; a null denominators pointer leaves them to another call.
struct rdf_bins {
    double* counts = nullptr;
    double* denominators = nullptr;
};

// Adds the pairs of A rows `rows` over frames.begin, frames.begin + stride, ...
// below frames.end into counts and, for a varying cell, every used frame's
// denominators. The bins come from bins_for_frame(), called before the first
// used frame is added (never when no frame is used), so a call that fails on
// its first frame has allocated nothing that grows with nbins. A varying cell
// whose measure is not positive (zero or NaN) skips its frame; its geometry
// errors end the call (the partial bins are then dropped by the caller).
template <class Element, class Bins>
void histogram_frames(const rdf_frames<Element>& job, const index_range& frames, std::int64_t stride,
                      const index_range& rows, neighbour_workspace& ws, Bins&& bins_for_frame) {
    subspace_geometry frame_geometry;
    rdf_bins bins;
    bool have_bins = false;
    for_each_strided_frame(frames, stride, [&](std::int64_t t) {
        const subspace_geometry* g = job.fixed;
        double scale = 0.0;
        if (!g) {
            const double* cell = job.cells + t * 9;
            const double measure = subspace_measure(cell, job.subspace);
            if (!(measure > 0.0)) return;
            scale = job.npairs / measure;
            frame_geometry = subspace_metric(cell, job.subspace);
            choose_minimum_image(frame_geometry, job.rc);
            g = &frame_geometry;
        }
        if (!have_bins) {
            bins = bins_for_frame();
            have_bins = true;
        }
        if (!job.fixed && bins.denominators)
            for (std::int32_t k = 0; k < job.nbins; ++k) bins.denominators[k] += scale * job.shells[k];
        // Counts are sums of whole pairs, so rows may come in cell order, and
        // partners are read back from the grid's copy of their coordinates.
        const neighbour_query query{g, job.same, job.rc, job.rc2, true, true};
        double* counts = bins.counts;
        for_each_neighbour_row(ws, job.posA, job.posB, t, query, rows,
                               [&](std::int32_t i, const std::int32_t* partners, std::int64_t n) {
                                   rdf_detail::count_row_of(ws, *g, job.rc2, job.dr, job.nbins, i, partners, n, counts);
                               });
    });
}

}  // namespace halvane

#pragma once
// Per-cell geometry of one rdf frame: the metric of the rows mode_int selects,
// the minimum-image mode for the cutoff and the per-axis image counts; plus
// the ideal-gas pieces (subspace measure, pair count; the shell measures are
// in common/geometry/shell_measures.hpp).

#include <cstdint>
#include <vector>

#include "common/geometry/lattice_geometry.hpp"

namespace halvane {

// Only the metric of subspace.dim is filled; image counts beyond dim are 0.
struct subspace_geometry {
    periodic_subspace subspace;
    metric3 m3;
    metric2 m2;
    metric1 m1;
    image_counts3 images{0, 0, 0};
    mic_mode mode = mic_round;
};

// The metric of the selected rows (build_metric3/2/1 and their errors).
subspace_geometry subspace_metric(const double* cell, const periodic_subspace& subspace);

// Mode (select_mic_mode*, label "RDF") and image counts for the cutoff rc.
void choose_minimum_image(subspace_geometry& geometry, double rc);

// 3-D |a . (b x c)|, 2-D |a_i x a_j|, 1-D |a_i| of the selected rows.
double subspace_measure(const double* cell, const periodic_subspace& subspace);

// Number of A-B pairs: NA*NB, or NA*(NA-1)/2 when A and B are the same atoms.
double pair_count(bool same, std::int64_t na, std::int64_t nb);

}  // namespace halvane

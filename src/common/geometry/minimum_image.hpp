#pragma once
// Minimum-image distances in fractional coordinates. Per cell: build the
// metric, choose the mode against the cutoff (select_mic_mode*), take the
// per-axis image counts, then call mic_distance_sq* once per pair.
//
// mic_round subtracts the nearest integer (exact below the inscribed radius
// r_in); mic_scan takes the minimum over shifts -n..n per axis (exact up to
// rho_WS, half the shortest lattice vector). Cutoffs above rho_WS are refused.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "common/geometry/lattice_metrics.hpp"
#include "common/geometry/rounded_image.hpp"

namespace halvane {

enum mic_mode : int { mic_round = 0, mic_scan = 1 };

// The refusal's opening word: "RDF" for the pair distribution, "G4" for the
// four-point module.
using mic_label = std::string_view;

// The shortest-vector search visits (2N+1)^dim vectors; a sheared cell can
// make N huge, so searches above this many vectors are refused as degenerate.
inline constexpr double max_lattice_search_vectors = 1e7;

// Throws "Degenerate periodic subspace" (std::invalid_argument) when the
// search of half-width N in dim dimensions would visit more than
// max_lattice_search_vectors.
void check_lattice_search_size(std::int32_t N, int dim);

// How far the selected rows are sheared from a reduced basis: gmin * trace(G^-1),
// the squared shortest row times the sum over axes of the squared inverse
// plane spacing (recip_len^2, taken here as the diagonal of Ginv so that every
// caller of one cell gets the same bits). It is 1 to 3 for orthogonal rows of
// any lengths and grows as k^2 under b <- b + k*a. As trace(G^-1) >= 1 /
// lambda_min it bounds gmin / lambda_min from above, and unlike the lowest
// eigenvalue it carries only the rounding of the determinant, so it orders
// neighbouring shears correctly where the eigenvalue is noise.
double basis_shear(const metric3& m);
double basis_shear(const metric2& m);

// Cells sheared beyond 107^2 are refused as degenerate, before any search.
// Below it the shortest-vector search needs N <= 107 (at most 215^3 vectors,
// inside max_lattice_search_vectors), and as rho_WS <= sqrt(gmin) / 2 every
// mic_scan image count, ceil(recip_len * cutoff + 1e-12), is at most 54.
// A cubic cell passes up to b <- b + 106*a and is refused from 107 on.
inline constexpr double max_basis_shear = 107.0 * 107.0;

// "Degenerate periodic subspace" (std::invalid_argument) unless
// shear <= max_basis_shear (NaN is refused).
void check_basis_shear(double shear);

// ceil(sqrt(gmin / lambda_min)) as int32: no shortest vector has a component
// beyond it. "Degenerate periodic subspace" unless both are finite and > 0
// and the bound fits int32.
std::int32_t lattice_search_bound(double gmin, double lambda_min);

// Smallest n^T G n over nonzero integer n with components in -N..N (strict-less
// replacement from +infinity, so NaN never wins).
double shortest_vector_sq(const metric3& m, std::int32_t N);
double shortest_vector_sq(const metric2& m, std::int32_t N);

// Lowest eigenvalue of the symmetric 3x3 G (trigonometric closed form).
double lowest_eigenvalue(const std::array<std::array<double, 3>, 3>& G);

// label + " requires r_max <= rho_WS=" + %.12g + " for the selected periodic
// subspace; got r_max=" + %.12g + "." as std::invalid_argument (returned).
std::invalid_argument make_rho_ws_error(mic_label label, double rho_ws, double cutoff);

// Mode for this cell and cutoff; std::invalid_argument "Degenerate periodic
// subspace", "r_max must be a finite positive float", or the rho_WS refusal.
mic_mode select_mic_mode3(const metric3& m, double cutoff, mic_label label);
mic_mode select_mic_mode2(const metric2& m, double cutoff, mic_label label);
mic_mode select_mic_mode1(const metric1& m, double cutoff, mic_label label);

// Half-width of the mic_scan shifts along one axis: ceil(recip_len*cutoff + 1e-12).
// After a successful mode selection it is small (the search limit bounds it);
// a value outside int32 is refused as degenerate rather than converted.
std::int32_t image_count(double recip_len, double cutoff);

// The four-point variant: 0 when recip_len is not > 0 (NaN included).
std::int32_t full_cell_image_count(double recip_len, double cutoff);

// Where the scan minimum starts: the pair distribution starts from 1e300, the
// four-point module from +infinity. Either lies above every cutoff^2, so a
// NaN difference is never counted.
inline constexpr double pairdist_scan_start = 1e300;
inline constexpr double full_cell_scan_start = std::numeric_limits<double>::infinity();

using image_counts3 = std::array<std::int32_t, 3>;
using image_counts2 = std::array<std::int32_t, 2>;

inline double mic_distance_sq3(double d0, double d1, double d2, const metric3& m, const image_counts3& n,
                               mic_mode mode, double scan_start = pairdist_scan_start) {
    if (mode == mic_round)
        return rounded_image_sq3(m, within_rounding_range(d0), within_rounding_range(d1), within_rounding_range(d2));
    double best = scan_start;
    for (std::int32_t i = -n[0]; i <= n[0]; ++i)
        for (std::int32_t j = -n[1]; j <= n[1]; ++j)
            for (std::int32_t k = -n[2]; k <= n[2]; ++k) {
                const double v = quadratic_form3(m, d0 - i, d1 - j, d2 - k);
                if (v < best) best = v;
            }
    return best;
}

inline double mic_distance_sq2(double d0, double d1, const metric2& m, const image_counts2& n, mic_mode mode) {
    if (mode == mic_round) return rounded_image_sq2(m, within_rounding_range(d0), within_rounding_range(d1));
    double best = pairdist_scan_start;
    for (std::int32_t i = -n[0]; i <= n[0]; ++i)
        for (std::int32_t k = -n[1]; k <= n[1]; ++k) {
            const double v = quadratic_form2(m, d0 - i, d1 - k);
            if (v < best) best = v;
        }
    return best;
}

inline double mic_distance_sq1(double d, const metric1& m, std::int32_t n, mic_mode mode) {
    if (mode == mic_round) return rounded_image_sq1(m, within_rounding_range(d));
    double best = pairdist_scan_start;
    for (std::int32_t i = -n; i <= n; ++i) {
        const double s = d - i;
        const double v = s * s * m.g;
        if (v < best) best = v;
    }
    return best;
}

}  // namespace halvane

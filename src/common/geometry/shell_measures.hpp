#pragma once
// Measures (volume, area or length) of the distance bins [b dr, (b + 1) dr),
// the ideal-gas denominators of the pair distribution and of g4. Both use the
// same spherical-shell formula; they form the outer edge differently
// ((b + 1) * dr against b * dr + dr), which rounds differently, so each keeps
// its edges.

#include <cstdint>
#include <vector>

namespace halvane {

// 4 pi / 3, as (acos(-1) * 4) / 3 gives it.
inline constexpr double four_thirds_pi = 4.1887902047863905;

// ((hi hi) hi - (lo lo) lo) * 4 pi / 3: the volume between two spheres.
inline double sphere_shell_volume(double lo, double hi) { return ((hi * hi) * hi - (lo * lo) * lo) * four_thirds_pi; }

// The pair distribution's bins over a subspace of dim 3, 2 or 1, with edges
// b * dr and (b + 1) * dr: sphere shells, annuli (pi (hi^2 - lo^2)) or 2 dr.
std::vector<double> shell_measures(std::int32_t dim, double dr, std::int32_t nbins);

// g4's sphere shells, with edges lo = b * dr and hi = lo + dr.
std::vector<double> shell_measures3(int nbins, double dr);

}  // namespace halvane

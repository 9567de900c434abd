/*
 * Builds the per-bin measures as plain vectors, one value per bin, each computed from that bin's
 * own two edges with no state carried between bins or calls.
 */
#include "common/geometry/shell_measures.hpp"

namespace halvane {

std::vector<double> shell_measures(std::int32_t dim, double dr, std::int32_t nbins) {
    // An nbins at or below zero gives an empty vector and the loop does not run.
    std::vector<double> shells(static_cast<std::size_t>(nbins > 0 ? nbins : 0));
    for (std::int32_t k = 0; k < nbins; ++k) {
        const double inner = k * dr, outer = (k + 1) * dr;
        double v;
        // Any dim other than 3 or 2 gets 2 dr, the one-dimensional measure.
        if (dim == 3)
            v = sphere_shell_volume(inner, outer);
        else if (dim == 2)
            v = (outer * outer - inner * inner) * 3.141592653589793;
        else
            v = 2.0 * dr;
        shells[static_cast<std::size_t>(k)] = v;
    }
    return shells;
}

std::vector<double> shell_measures3(int nbins, double dr) {
    std::vector<double> measure(static_cast<std::size_t>(nbins > 0 ? nbins : 0));
    for (int b = 0; b < nbins; ++b) {
        const double lo = static_cast<double>(b) * dr;
        measure[static_cast<std::size_t>(b)] = sphere_shell_volume(lo, lo + dr);
    }
    return measure;
}

}  // namespace halvane

/*
 * Builds one rdf frame's geometry from a row-major 3x3 cell. subspace_metric fills only the metric
 * of the subspace's dimension, from the rows its axis indices pick. choose_minimum_image reads
 * that metric, so it must run afterwards. subspace_measure and pair_count give the ideal-gas
 * denominator pieces.
 */
#include "pairdist/subspace_geometry.hpp"

#include <cmath>

namespace halvane {

namespace {

constexpr mic_label rdf_label = "RDF";

// Row i of a row-major 3x3 cell starts 3*i doubles in.
const double* row(const double* cell, std::int32_t i) { return cell + 3 * i; }

}  // namespace

subspace_geometry subspace_metric(const double* cell, const periodic_subspace& subspace) {
    subspace_geometry g;
    g.subspace = subspace;
    const auto& axis = subspace.axis;
    if (subspace.dim == 3)
        g.m3 = build_metric3(cell, axis);
    else if (subspace.dim == 2)
        g.m2 = build_metric2(cell, axis[0], axis[1]);
    else
        g.m1 = build_metric1(cell, axis[0]);
    return g;
}

void choose_minimum_image(subspace_geometry& g, double rc) {
    // Axes beyond dim keep an image count of 0.
    g.images = {0, 0, 0};
    if (g.subspace.dim == 3) {
        g.mode = select_mic_mode3(g.m3, rc, rdf_label);
        for (int k = 0; k < 3; ++k) g.images[k] = image_count(g.m3.recip_len[k], rc);
    } else if (g.subspace.dim == 2) {
        g.mode = select_mic_mode2(g.m2, rc, rdf_label);
        for (int k = 0; k < 2; ++k) g.images[k] = image_count(g.m2.recip_len[k], rc);
    } else {
        g.mode = select_mic_mode1(g.m1, rc, rdf_label);
        g.images[0] = image_count(g.m1.recip_len, rc);
    }
}

double subspace_measure(const double* cell, const periodic_subspace& subspace) {
    const double* a = row(cell, subspace.axis[0]);
    if (subspace.dim == 1) return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double* b = row(cell, subspace.axis[1]);
    const double cx = a[1] * b[2] - a[2] * b[1];
    const double cy = a[2] * b[0] - a[0] * b[2];
    const double cz = a[0] * b[1] - a[1] * b[0];
    // 2-D area is |a x b|: a=(2,0,0), b=(0,3,0) gives cz=6, so the area is 6.
    if (subspace.dim == 2) return std::sqrt(cx * cx + cy * cy + cz * cz);
    // a x b . c is the triple product a . (b x c) of the rows in cyclic order.
    const double* c = row(cell, subspace.axis[2]);
    return std::fabs(cx * c[0] + cy * c[1] + cz * c[2]);
}

double pair_count(bool same, std::int64_t na, std::int64_t nb) {
    // In double: NA*NB overflows 32 bits for 50 000 atoms each.
    if (same) return static_cast<double>(nb > 1 ? nb - 1 : 0) * (static_cast<double>(na) * 0.5);
    return static_cast<double>(na) * static_cast<double>(nb);
}

}  // namespace halvane

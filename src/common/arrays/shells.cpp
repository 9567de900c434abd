/*
 * Counts the members of caller-assigned shells, and selects and bins wave-vector rows for one
 * frame's cell.
 */
#include "common/arrays/shells.hpp"

#include <cmath>
#include <stdexcept>

#include "common/arrays/wave_vectors.hpp"

namespace halvane {

std::vector<std::int64_t> count_shell_members(const std::int32_t* shell_id, int NQ, int nbins) {
    const std::vector<std::int32_t> ids =
        copy_checked_shell_ids<std::invalid_argument>(shell_id, NQ, nbins, "shell_id contains out-of-range values");
    // A non-positive nbins yields an empty count vector rather than a negative size.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(nbins > 0 ? nbins : 0), 0);
    add_shell_members(ids, 1, counts.data());
    return counts;
}

bool select_frame_shells(const std::int32_t* n, int NQ, const cell_matrix& H, double q_min, double q_max,
                         double dq_shell, int nbins, frame_shells& out) {
    out.rows.clear();
    out.bins.clear();
    // Resetting before the inversion means a false return leaves empty lists and zeroed counts.
    out.counts.assign(static_cast<std::size_t>(nbins > 0 ? nbins : 0), 0);
    if (!invert3x3(H, out.inverse)) return false;

    double B[9];
    // B is 2*pi times the inverse cell, so q_i = sum over j of B[i][j] * n_j.
    for (int i = 0; i < 9; ++i) B[i] = two_pi * out.inverse[static_cast<std::size_t>(i)];
    out.rows.reserve(static_cast<std::size_t>(NQ));
    out.bins.reserve(static_cast<std::size_t>(NQ));

    // The 1e-12 shifts both limits, so a row lying exactly on q_max is kept despite rounding.
    const double lo = q_min + 1e-12;
    const double hi = q_max + 1e-12;
    const double lo2 = lo * lo;
    const double hi2 = hi * hi;
    const double rdq = 1.0 / dq_shell;
    const double upper = static_cast<double>(nbins);
    for (int t = 0; t < NQ; ++t) {
        const double nx = n[3 * static_cast<std::int64_t>(t)];
        const double ny = n[3 * static_cast<std::int64_t>(t) + 1];
        const double nz = n[3 * static_cast<std::int64_t>(t) + 2];
        const double qx = (B[0] * nx + B[1] * ny) + B[2] * nz;
        const double qy = (B[3] * nx + B[4] * ny) + B[5] * nz;
        const double qz = (B[6] * nx + B[7] * ny) + B[8] * nz;
        const double q2 = (qx * qx + qy * qy) + qz * qz;
        // Written as a negated test so that a NaN q2 is dropped as well.
        if (!(q2 > lo2 && q2 <= hi2)) continue;
        // Truncate in double and range-test before converting: converting a
        // NaN or out-of-range double to int is undefined.
        const double bin = std::trunc(std::sqrt(q2) * rdq);
        // For example, with dq_shell = 0.5 and |q| = 1.3, bin = trunc(2.6) = 2. A bin at or past
        // nbins is dropped, not clamped.
        if (!(bin >= 0.0 && bin < upper)) continue;
        const auto b = static_cast<std::int32_t>(bin);
        out.rows.push_back(t);
        out.bins.push_back(b);
        out.counts[static_cast<std::size_t>(b)] += 1;
    }
    return true;
}

}  // namespace halvane

/*
 * Decides for each cell whether minimum-image distances can be taken by rounding or need a scan
 * over shifts, and sizes that scan. The 3-D and 2-D selectors first refuse over-sheared bases,
 * then bound and run a brute-force search for the shortest lattice vector and test it before the
 * cutoff; the 1-D selector uses the row itself. choose_mode then compares the cutoff with the
 * inscribed radius (round) and with rho_WS (scan), and refuses anything larger. image_count then
 * gives the scan half-width for each axis.
 */
#include "common/geometry/minimum_image.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace halvane {

namespace {

[[noreturn]] void throw_degenerate() { throw std::invalid_argument("Degenerate periodic subspace"); }

void check_cutoff(double cutoff) {
    if (!std::isfinite(cutoff) || !(cutoff > 0.0)) throw std::invalid_argument("r_max must be a finite positive float");
}

// Half the smallest plane spacing, 1/recip_len per axis; not finite when any
// spacing is not.
double inscribed_radius(const double* recip_len, int dim) {
    double smallest = 0.0;
    for (int k = 0; k < dim; ++k) {
        const double spacing = 1.0 / recip_len[k];
        // A recip_len of NaN gives a NaN spacing, which is returned at once, and choose_mode
        // refuses it as degenerate.
        if (!std::isfinite(spacing)) return spacing;
        if (k == 0 || spacing < smallest) smallest = spacing;
    }
    return 0.5 * smallest;
}

// The shortest vector is tested before the cutoff in 3-D and 2-D.
void check_shortest_then_cutoff(double min_sq, double cutoff) {
    if (!(min_sq > 0.0) || !std::isfinite(min_sq)) throw_degenerate();
    check_cutoff(cutoff);
}

// Steps shared by every dimension once the squared shortest lattice vector
// min_sq and the cutoff have passed their tests.
mic_mode choose_mode(double min_sq, double cutoff, const double* recip_len, int dim, mic_label label) {
    const double r_in = inscribed_radius(recip_len, dim);
    if (!std::isfinite(r_in)) throw_degenerate();
    const double rho_ws = std::sqrt(min_sq) / 2.0;
    // An infinite recip_len gives spacing 0 and so r_in 0, which this test refuses.
    if (!std::isfinite(rho_ws) || !(r_in > 0.0) || !(rho_ws > 0.0)) throw_degenerate();
    // Example: a cubic cell of side 10 has r_in = 5 and rho_ws = 5. Cutoff 4 rounds, cutoff 5
    // scans, and cutoff 5.1 is refused.
    if (cutoff < r_in) return mic_round;
    if (cutoff <= rho_ws + 1e-12 * std::max(rho_ws, 1.0)) return mic_scan;
    throw make_rho_ws_error(label, rho_ws, cutoff);
}

std::string format_12g(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

}  // namespace

void check_lattice_search_size(std::int32_t N, int dim) {
    // This is computed in double, so (2N+1)^dim cannot overflow. N = 107 in 3-D gives 215^3 =
    // 9938375, which is under the limit.
    const double side = 2.0 * static_cast<double>(N) + 1.0;
    if (std::pow(side, dim) > max_lattice_search_vectors) throw_degenerate();
}

double basis_shear(const metric3& m) {
    const auto& G = m.G;
    const double gmin = std::min({G[0][0], G[1][1], G[2][2]});
    return gmin * (m.Ginv[0][0] + m.Ginv[1][1] + m.Ginv[2][2]);
}

double basis_shear(const metric2& m) {
    const double gmin = std::min(m.g[0][0], m.g[1][1]);
    return gmin * (m.ginv[0][0] + m.ginv[1][1]);
}

void check_basis_shear(double shear) {
    if (!(shear <= max_basis_shear)) throw_degenerate();
}

std::int32_t lattice_search_bound(double gmin, double lambda_min) {
    // For an orthogonal cell gmin equals lambda_min, so the bound is 1.
    if (std::isfinite(gmin) && std::isfinite(lambda_min) && gmin > 0.0 && lambda_min > 0.0) {
        const double c = std::ceil(std::sqrt(gmin / lambda_min));
        // The range test is done on the double before the conversion, because converting a value
        // beyond int32 would be undefined.
        if (std::isfinite(c) && c <= 2147483647.0) return static_cast<std::int32_t>(c);
    }
    throw_degenerate();
}

double shortest_vector_sq(const metric3& m, std::int32_t N) {
    double best = std::numeric_limits<double>::infinity();
    for (std::int32_t i = -N; i <= N; ++i)
        for (std::int32_t j = -N; j <= N; ++j)
            for (std::int32_t k = -N; k <= N; ++k) {
                if (i == 0 && j == 0 && k == 0) continue;
                const double v = quadratic_form3(m, i, j, k);
                if (v < best) best = v;
            }
    return best;
}

double shortest_vector_sq(const metric2& m, std::int32_t N) {
    double best = std::numeric_limits<double>::infinity();
    for (std::int32_t i = -N; i <= N; ++i)
        for (std::int32_t k = -N; k <= N; ++k) {
            if (i == 0 && k == 0) continue;
            const double v = quadratic_form2(m, i, k);
            if (v < best) best = v;
        }
    return best;
}

double lowest_eigenvalue(const std::array<std::array<double, 3>, 3>& G) {
    const double gmin = std::min({G[0][0], G[1][1], G[2][2]});
    const double h = G[0][1] * G[0][1] + G[0][2] * G[0][2] + G[1][2] * G[1][2];
    // A diagonal G has its diagonal entries as eigenvalues, so the smallest one is returned
    // without any trigonometry.
    if (h == 0.0) return gmin;
    const double q = (G[0][0] + G[1][1] + G[2][2]) / 3.0;
    double p2 = ((G[0][0] - q) * (G[0][0] - q) + (G[1][1] - q) * (G[1][1] - q) + (G[2][2] - q) * (G[2][2] - q) +
                 2.0 * h) /
                6.0;
    // Rounding can make p2 slightly negative, so it is clamped to zero. A zero p means all three
    // eigenvalues equal q.
    if (!(p2 >= 0.0)) p2 = 0.0;
    const double p = std::sqrt(p2);
    if (!(p > 0.0)) return q;
    std::array<std::array<double, 3>, 3> B;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) B[i][j] = (G[i][j] - (i == j ? q : 0.0)) / p;
    const double det_b = B[0][0] * (B[1][1] * B[2][2] - B[1][2] * B[2][1]) -
                         B[0][1] * (B[1][0] * B[2][2] - B[1][2] * B[2][0]) +
                         B[0][2] * (B[1][0] * B[2][1] - B[1][1] * B[2][0]);
    double r = det_b / 2.0;
    // acos needs an argument in [-1, 1], but rounding can push det_b / 2 just outside that range;
    // a NaN is also set to 1.
    if (r > 1.0 || std::isnan(r)) r = 1.0;
    if (r < -1.0) r = -1.0;
    const double phi = std::acos(r) / 3.0;
    const double pi = std::acos(-1.0);
    const double e1 = q + 2.0 * p * std::cos(phi);
    const double e3 = q + 2.0 * p * std::cos(phi + 2.0 * pi / 3.0);
    // The middle eigenvalue comes from the trace, since 3q = e1 + e2 + e3, rather than from a
    // third cosine.
    const double e2 = 3.0 * q - e1 - e3;
    return std::min({e3, e2, e1});
}

std::invalid_argument make_rho_ws_error(mic_label label, double rho_ws, double cutoff) {
    std::string message(label);
    message += " requires r_max <= rho_WS=" + format_12g(rho_ws) +
               " for the selected periodic subspace; got r_max=" + format_12g(cutoff) + ".";
    return std::invalid_argument(message);
}

mic_mode select_mic_mode3(const metric3& m, double cutoff, mic_label label) {
    check_basis_shear(basis_shear(m));
    const auto& G = m.G;
    const double gmin = std::min({G[0][0], G[1][1], G[2][2]});
    const std::int32_t N = lattice_search_bound(gmin, lowest_eigenvalue(G));
    check_lattice_search_size(N, 3);
    const double min_sq = shortest_vector_sq(m, N);
    check_shortest_then_cutoff(min_sq, cutoff);
    return choose_mode(min_sq, cutoff, m.recip_len.data(), 3, label);
}

mic_mode select_mic_mode2(const metric2& m, double cutoff, mic_label label) {
    check_basis_shear(basis_shear(m));
    const auto& g = m.g;
    const double gmin = std::min(g[0][0], g[1][1]);
    // The lowest 2-D eigenvalue is (g00 + g11 - sqrt(s)) / 2. A discriminant s that rounding makes
    // negative or NaN is clamped to 0.
    double s = 4.0 * g[0][1] * g[0][1] + (g[0][0] - g[1][1]) * (g[0][0] - g[1][1]);
    if (!(s >= 0.0)) s = 0.0;
    const double lambda = (g[0][0] + g[1][1] - std::sqrt(s)) / 2.0;
    if (!std::isfinite(gmin)) throw_degenerate();
    const std::int32_t N = lattice_search_bound(gmin, lambda);
    check_lattice_search_size(N, 2);
    const double min_sq = shortest_vector_sq(m, N);
    check_shortest_then_cutoff(min_sq, cutoff);
    return choose_mode(min_sq, cutoff, m.recip_len.data(), 2, label);
}

mic_mode select_mic_mode1(const metric1& m, double cutoff, mic_label label) {
    if (!(m.g > 0.0) || !std::isfinite(m.g)) throw_degenerate();
    check_cutoff(cutoff);
    // The shortest vector of one row is the row itself: no search.
    return choose_mode(m.g, cutoff, &m.recip_len, 1, label);
}

std::int32_t image_count(double recip_len, double cutoff) {
    // Example: recip_len 0.1 and cutoff 5 give ceil(0.5 + 1e-12) = 1, so shifts run from -1 to 1.
    // The slack lifts a product that is exactly an integer, such as 1, to the next count, 2.
    const double c = std::ceil(recip_len * cutoff + 1e-12);
    if (!(c >= -2147483648.0 && c <= 2147483647.0)) throw_degenerate();
    return static_cast<std::int32_t>(c);
}

std::int32_t full_cell_image_count(double recip_len, double cutoff) {
    // With a count of 0 the scan tries only the zero shift.
    if (!(recip_len > 0.0)) return 0;
    return image_count(recip_len, cutoff);
}

}  // namespace halvane

#include "pairdist/cell_grid.hpp"

#include <algorithm>
#include <cmath>

namespace halvane {

namespace {

// Cells along one axis whose cutoff spans the fraction w of it: cells of at
// least half a cutoff, floor(2/w), within 1..cap (tested in double: 2/w may
// be huge). Half-cutoff cells and a reach of two cover the cutoff sphere with
// about half the candidates of cutoff-wide cells and a reach of one.
std::int32_t cells_along(double w, std::int32_t cap) {
    const double n = std::floor(cells_per_cutoff / w);
    if (!(n >= 1.0)) return 1;
    if (n > cap) return cap;
    return static_cast<std::int32_t>(n);
}

std::int32_t reach_along(std::int32_t n, double w) {
    if (n == 1) return 0;
    const double r = std::ceil(n * w);
    if (!(r <= n - 1)) return n - 1;
    return static_cast<std::int32_t>(r);
}

// Halves the largest axis until the grid fits max_grid_cells; wider cells
// only add candidates, so the pairs found stay the same.
void cap_grid_cells(std::array<std::int32_t, 3>& n) {
    while (static_cast<std::int64_t>(n[0]) * n[1] * n[2] > max_grid_cells) {
        const auto largest = std::max_element(n.begin(), n.end());
        *largest /= 2;
    }
}

// Shape from the diagonal of the inverse metric (w = cutoff as a fraction of
// the plane spacing per axis), then the atoms sorted by cell.
void fill_grid(cell_grid& grid, std::int32_t dim, std::int32_t nb, const std::array<const double*, 3>& coords,
               const std::array<double, 3>& inverse_diagonal, double rc, std::int32_t cap) {
    grid.dim = dim;
    grid.n = {1, 1, 1};
    grid.reach = {0, 0, 0};
    std::array<double, 3> w{};
    for (int k = 0; k < dim; ++k) {
        w[k] = std::sqrt(inverse_diagonal[k]) * rc;
        grid.n[k] = cells_along(w[k], cap);
    }
    cap_grid_cells(grid.n);
    for (int k = 0; k < dim; ++k) grid.reach[k] = reach_along(grid.n[k], w[k]);
    const std::size_t cells = static_cast<std::size_t>(grid.n[0]) * grid.n[1] * grid.n[2];
    const auto nb_size = static_cast<std::size_t>(nb);
    grid.first.assign(cells + 1, 0);
    grid.cell_of_atom.resize(nb_size);
    for (std::int32_t u = 0; u < nb; ++u) {
        std::int64_t f = 0;
        for (int k = grid.dim - 1; k >= 0; --k) f = f * grid.n[k] + grid_axis_cell(coords[k][u], grid.n[k]);
        grid.cell_of_atom[static_cast<std::size_t>(u)] = static_cast<std::int32_t>(f);
        ++grid.first[static_cast<std::size_t>(f) + 1];
    }
    for (std::size_t f = 0; f < cells; ++f) grid.first[f + 1] += grid.first[f];
    grid.atom.resize(nb_size);
    for (int k = 0; k < grid.dim; ++k) grid.coord[k].resize(nb_size);
    // Counting sort, stable: increasing atom number within a cell. `first`
    // is used as the fill cursor and shifted back afterwards.
    for (std::int32_t u = 0; u < nb; ++u) {
        const auto slot = static_cast<std::size_t>(grid.first[static_cast<std::size_t>(grid.cell_of_atom[u])]++);
        grid.atom[slot] = u;
        for (int k = 0; k < grid.dim; ++k) grid.coord[k][slot] = coords[k][u];
    }
    for (std::size_t f = cells; f > 0; --f) grid.first[f] = grid.first[f - 1];
    grid.first[0] = 0;
}

}  // namespace

void build_cell_grid3(cell_grid& grid, std::int32_t nb, const std::array<const double*, 3>& coords,
                      const metric3& m, double rc) {
    fill_grid(grid, 3, nb, coords, {m.Ginv[0][0], m.Ginv[1][1], m.Ginv[2][2]}, rc, max_cells_per_axis3);
}

void build_cell_grid2(cell_grid& grid, std::int32_t nb, const std::array<const double*, 3>& coords,
                      const metric2& m, double rc) {
    fill_grid(grid, 2, nb, coords, {m.ginv[0][0], m.ginv[1][1], 0.0}, rc, max_cells_per_axis2);
}

void stencil_cells(std::int32_t c, std::int32_t reach, std::int32_t n, std::vector<std::int32_t>& out) {
    out.clear();
    for (std::int32_t d = -reach; d <= reach; ++d) {
        const std::int32_t x = ((c + d) % n + n) % n;
        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    }
}

void stencil_runs(std::vector<std::int32_t>& cells, std::vector<std::array<std::int32_t, 2>>& runs) {
    std::sort(cells.begin(), cells.end());
    runs.clear();
    for (const std::int32_t c : cells) {
        if (!runs.empty() && runs.back()[1] == c)
            runs.back()[1] = c + 1;
        else
            runs.push_back({c, c + 1});
    }
}

}  // namespace halvane

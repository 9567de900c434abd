#include "fourpoint/g4_cell_grid.hpp"

#include <cmath>

namespace halvane {

namespace {

// Whether the grid holds more cells than the cap. Three counts of up to 2^31
// can overflow a 64-bit product, so the first two are compared on their own:
// when they are within the cap, the full product stays below 2^51.
bool beyond_grid_cap(const g4_cell_grid& grid) {
    const std::int64_t plane = static_cast<std::int64_t>(grid.cells[0]) * grid.cells[1];
    return plane > g4_max_grid_cells || plane * grid.cells[2] > g4_max_grid_cells;
}

}  // namespace

g4_cell_grid build_g4_cell_grid(const double recip_len[3], double r_max) {
    g4_cell_grid grid;
    double c[3];
    for (int i = 0; i < 3; ++i) {
        // Fractional half-width of the cutoff sphere along axis i; NaN counts as 1.
        c[i] = r_max * recip_len[i];
        if (!(c[i] < 1.0)) c[i] = 1.0;
        const double per_axis = std::floor(1.0 / std::fmax(c[i], 1e-16));
        // A count beyond the int range is taken as one cell (no out-of-range conversion).
        const std::int32_t n = per_axis < 2147483648.0 ? static_cast<std::int32_t>(per_axis) : 1;
        grid.cells[i] = n < 1 ? 1 : n;
    }
    while (beyond_grid_cap(grid)) {
        int widest = 0;
        for (int i = 1; i < 3; ++i)
            if (grid.cells[i] > grid.cells[widest]) widest = i;
        const std::int32_t value = grid.cells[widest];
        if (value == 1) break;
        grid.cells[widest] = static_cast<std::int32_t>((static_cast<std::int64_t>(value) + 1) / 2);
    }
    for (int i = 0; i < 3; ++i) {
        if (grid.cells[i] == 1) {
            grid.reach[i] = 0;
        } else {
            // cells * c is at most about 1 here, so the ceiling fits an int.
            std::int64_t r = static_cast<std::int64_t>(std::ceil(static_cast<double>(grid.cells[i]) * c[i])) + 1;
            if (r < 0) r = 0;
            if (r > grid.cells[i] - 1) r = grid.cells[i] - 1;
            grid.reach[i] = static_cast<std::int32_t>(r);
        }
        grid.full[i] = static_cast<std::int64_t>(grid.cells[i]) <= 2 * static_cast<std::int64_t>(grid.reach[i]) + 1;
    }
    return grid;
}

void g4_stencil_axis(const g4_cell_grid& grid, int axis, std::int32_t own, std::vector<std::int32_t>& visited) {
    visited.clear();
    const std::int32_t n = grid.cells[axis];
    if (grid.full[axis]) {
        for (std::int32_t o = 0; o < n; ++o) visited.push_back(o);
        return;
    }
    const std::int32_t r = grid.reach[axis];
    for (std::int32_t o = -r; o <= r; ++o) visited.push_back(((o + own) % n + n) % n);
}

}  // namespace halvane

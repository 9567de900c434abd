/*
 * Prepares the per-call neighbour workspace and orders a range of A rows by grid cell.
 * sort_rows_by_cell reads ws.grid and the wrapped coordinates in ws.A, so the grid must already be
 * built for the current frame.
 */
#include "pairdist/neighbour_lists.hpp"

namespace halvane {

// Only the first dim axes get storage. Clearing neighbours keeps its capacity for later frames.
void init_neighbour_workspace(neighbour_workspace& ws, std::int32_t na, std::int32_t nb, std::int32_t dim) {
    ws.na = na;
    ws.nb = nb;
    ws.dim = dim;
    ws.neighbours.clear();
    for (int k = 0; k < 3; ++k) {
        ws.A[k].assign(k < dim ? static_cast<std::size_t>(na) : 0, 0.0);
        ws.B[k].assign(k < dim ? static_cast<std::size_t>(nb) : 0, 0.0);
    }
}

const std::int32_t* sort_rows_by_cell(neighbour_workspace& ws, std::int64_t row_begin, std::int64_t row_end) {
    const cell_grid& grid = ws.grid;
    const auto count = static_cast<std::size_t>(row_end - row_begin);
    const auto cells = static_cast<std::size_t>(grid.n[0]) * static_cast<std::size_t>(grid.n[1]) *
                       static_cast<std::size_t>(grid.n[2]);
    // Entry c+1 first counts the rows in cell c. After the prefix sum, entry c is cell c's first
    // slot in row_order.
    ws.cell_start.assign(cells + 1, 0);
    ws.row_cell.resize(count);
    ws.row_order.resize(count);
    for (std::size_t r = 0; r < count; ++r) {
        const auto i = static_cast<std::size_t>(row_begin) + r;
        std::size_t flat = 0;
        for (int k = ws.dim - 1; k >= 0; --k)
            flat = flat * static_cast<std::size_t>(grid.n[k]) +
                   static_cast<std::size_t>(grid_axis_cell(ws.A[k][i], grid.n[k]));
        ws.row_cell[r] = static_cast<std::int32_t>(flat);
        ++ws.cell_start[flat + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) ws.cell_start[c + 1] += ws.cell_start[c];
    // cell_start serves as the fill cursor and is left advanced, so only row_order is meaningful
    // afterwards. Example: rows in cells 1, 0, 1 give cell_start [0,1,3] and order rows 1, 0, 2.
    for (std::size_t r = 0; r < count; ++r)
        ws.row_order[static_cast<std::size_t>(ws.cell_start[static_cast<std::size_t>(ws.row_cell[r])]++)] =
            static_cast<std::int32_t>(static_cast<std::size_t>(row_begin) + r);
    return ws.row_order.data();
}

}  // namespace halvane

#include "fourpoint/g4_workspace.hpp"

#include <cmath>
#include <stdexcept>

namespace halvane {

g4_frame_geometry build_g4_frame_geometry(const double cell[9], int N, double r_max) {
    g4_frame_geometry geometry;
    geometry.metric = build_full_metric3(cell);
    geometry.mode = select_mic_mode3(geometry.metric, r_max, "G4");
    const double V = std::fabs(cell_determinant(cell));
    if (!(V > 0.0) || std::isinf(V)) throw std::runtime_error("Encountered singular/degenerate cell in G4 kernel.");
    geometry.pair_density = static_cast<double>(N > 1 ? N - 1 : 0) * static_cast<double>(N) / (V + V);
    for (int i = 0; i < 3; ++i) geometry.images[i] = full_cell_image_count(geometry.metric.recip_len[i], r_max);
    return geometry;
}

void link_g4_cells(g4_frame_workspace& ws) {
    const g4_cell_grid& grid = ws.grid;
    const std::size_t n = ws.sx.size();
    ws.head.assign(static_cast<std::size_t>(grid.cells[0]) * grid.cells[1] * grid.cells[2], -1);
    ws.next.assign(n, -1);
    ws.cell_x.assign(n, 0);
    ws.cell_y.assign(n, 0);
    ws.cell_z.assign(n, 0);
    for (std::size_t l = 0; l < n; ++l) {
        const std::int32_t ix = g4_axis_cell(ws.sx[l], grid.cells[0]);
        const std::int32_t iy = g4_axis_cell(ws.sy[l], grid.cells[1]);
        const std::int32_t iz = g4_axis_cell(ws.sz[l], grid.cells[2]);
        ws.cell_x[l] = ix;
        ws.cell_y[l] = iy;
        ws.cell_z[l] = iz;
        const auto idx = static_cast<std::size_t>(g4_cell_index(grid, ix, iy, iz));
        ws.next[l] = ws.head[idx];
        ws.head[idx] = static_cast<std::int32_t>(l);
    }
}

void collect_g4_pairs(const g4_frame_workspace& ws, double r_max2, double inv_dr, int nbins, g4_pair_list& pairs) {
    pairs.first.clear();
    pairs.second.clear();
    pairs.bin.clear();
    pairs.per_bin.assign(static_cast<std::size_t>(nbins), 0);
    const g4_frame_geometry& geo = ws.geometry;
    const double bins = static_cast<double>(nbins);
    std::vector<std::int32_t> vx, vy, vz;
    const auto n = static_cast<std::int32_t>(ws.sx.size());
    for (std::int32_t k = 0; k < n; ++k) {
        g4_stencil_axis(ws.grid, 0, ws.cell_x[static_cast<std::size_t>(k)], vx);
        g4_stencil_axis(ws.grid, 1, ws.cell_y[static_cast<std::size_t>(k)], vy);
        g4_stencil_axis(ws.grid, 2, ws.cell_z[static_cast<std::size_t>(k)], vz);
        const double xk = ws.sx[static_cast<std::size_t>(k)];
        const double yk = ws.sy[static_cast<std::size_t>(k)];
        const double zk = ws.sz[static_cast<std::size_t>(k)];
        for (const std::int32_t cx : vx)
            for (const std::int32_t cy : vy)
                for (const std::int32_t cz : vz) {
                    std::int32_t p = ws.head[static_cast<std::size_t>(g4_cell_index(ws.grid, cx, cy, cz))];
                    for (; p != -1; p = ws.next[static_cast<std::size_t>(p)]) {
                        if (p <= k) continue;
                        const auto pi = static_cast<std::size_t>(p);
                        const double d2 = mic_distance_sq3(ws.sx[pi] - xk, ws.sy[pi] - yk, ws.sz[pi] - zk, geo.metric,
                                                           geo.images, geo.mode, full_cell_scan_start);
                        if (!(d2 < r_max2)) continue;
                        const double scaled = std::sqrt(d2) * inv_dr;
                        // trunc(scaled) lies in [0, nbins) exactly when scaled does.
                        if (!(scaled >= 0.0 && scaled < bins)) continue;
                        const auto b = static_cast<std::int32_t>(scaled);
                        pairs.first.push_back(k);
                        pairs.second.push_back(p);
                        pairs.bin.push_back(b);
                        ++pairs.per_bin[static_cast<std::size_t>(b)];
                    }
                }
    }
}

}  // namespace halvane

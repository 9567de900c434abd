#include "fourpoint/g4_workspace.hpp"

#include <cmath>
#include <stdexcept>

#include "common/lane_vectors.hpp"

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
        const std::int32_t ix = grid_axis_cell(ws.sx[l], grid.cells[0]);
        const std::int32_t iy = grid_axis_cell(ws.sy[l], grid.cells[1]);
        const std::int32_t iz = grid_axis_cell(ws.sz[l], grid.cells[2]);
        ws.cell_x[l] = ix;
        ws.cell_y[l] = iy;
        ws.cell_z[l] = iz;
        const auto idx = static_cast<std::size_t>(g4_cell_index(grid, ix, iy, iz));
        ws.next[l] = ws.head[idx];
        ws.head[idx] = static_cast<std::int32_t>(l);
    }
}

void order_g4_cells(const g4_frame_workspace& ws, g4_cell_order& order) {
    const std::size_t cells = ws.head.size();
    order.begin.assign(cells + 1, 0);
    order.atom.resize(ws.sx.size());
    order.x.resize(ws.sx.size());
    order.y.resize(ws.sx.size());
    order.z.resize(ws.sx.size());
    std::int32_t slot = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        order.begin[c] = slot;
        for (std::int32_t p = ws.head[c]; p != -1; p = ws.next[static_cast<std::size_t>(p)]) {
            const auto i = static_cast<std::size_t>(slot++);
            const auto pi = static_cast<std::size_t>(p);
            order.atom[i] = p;
            order.x[i] = ws.sx[pi];
            order.y[i] = ws.sy[pi];
            order.z[i] = ws.sz[pi];
        }
    }
    order.begin[cells] = slot;
}

namespace {

// Squared minimum-image distances in the mic_round mode of slots [b, e) from
// (xk, yk, zk) into out[0 .. e - b): rounded_image_sq3, the arithmetic of
// mic_distance_sq3, in a plain loop the compiler spreads over the lanes of the
// instance.
[[gnu::always_inline]] inline void round_distances(const g4_cell_order& order, std::int32_t b, std::int32_t e,
                                                   double xk, double yk, double zk, const metric3& frame_metric,
                                                   double* __restrict out) {
    const metric3 metric = frame_metric;  // a local copy: out cannot alias it
    const double* x = order.x.data();
    const double* y = order.y.data();
    const double* z = order.z.data();
    for (std::int32_t m = b; m < e; ++m) {
        out[m - b] = rounded_image_sq3(metric, x[m] - xk, y[m] - yk, z[m] - zk);
    }
}

// The pair search of collect_g4_pairs; all of it is inlined into the lane
// instance that runs it (two lanes, or four where the CPU has AVX).
[[gnu::always_inline]] inline void collect_pairs_in_lanes(const g4_frame_workspace& ws, double r_max2,
                                                          double inv_dr, int nbins, g4_pair_list& pairs,
                                                          const g4_cell_order& order) {
    const g4_frame_geometry& geo = ws.geometry;
    const g4_cell_grid& grid = ws.grid;
    const double bins = static_cast<double>(nbins);
    std::vector<std::int32_t> vx, vy, vz;
    const auto n = static_cast<std::int32_t>(ws.sx.size());
    std::vector<double> d2(static_cast<std::size_t>(n));
    const bool all_full = grid.full[0] && grid.full[1] && grid.full[2];
    // Each unordered pair once: from the atom in the lower slot. The stencil is
    // symmetric and holds each cell once, so the partner in the higher slot is
    // met exactly once: the same set of pairs as taking each partner of higher
    // index.
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t k = order.atom[static_cast<std::size_t>(i)];
        const auto ku = static_cast<std::size_t>(k);
        if (!all_full) {
            g4_stencil_axis(grid, 0, ws.cell_x[ku], vx);
            g4_stencil_axis(grid, 1, ws.cell_y[ku], vy);
            g4_stencil_axis(grid, 2, ws.cell_z[ku], vz);
        }
        const double xk = order.x[static_cast<std::size_t>(i)];
        const double yk = order.y[static_cast<std::size_t>(i)];
        const double zk = order.z[static_cast<std::size_t>(i)];
        // A partner with d^2 < r_max2 (a NaN fails) whose bin lies in range.
        const auto near = [&](std::int32_t m, double dist2) __attribute__((always_inline)) {
            const double scaled = std::sqrt(dist2) * inv_dr;
            // trunc(scaled) lies in [0, nbins) exactly when scaled does.
            if (!(scaled >= 0.0 && scaled < bins)) return;
            const auto bin = static_cast<std::int32_t>(scaled);
            pairs.first.push_back(k);
            pairs.second.push_back(order.atom[static_cast<std::size_t>(m)]);
            pairs.bin.push_back(bin);
            ++pairs.per_bin[static_cast<std::size_t>(bin)];
        };
        // Partners in slots [b, e), clipped to the slots above i.
        const auto scan = [&](std::int32_t b, std::int32_t e) __attribute__((always_inline)) {
            if (b <= i) b = i + 1;
            if (b >= e) return;
            if (geo.mode == mic_round) {
                round_distances(order, b, e, xk, yk, zk, geo.metric, d2.data());
            } else {
                for (std::int32_t m = b; m < e; ++m) {
                    const auto mu = static_cast<std::size_t>(m);
                    d2[mu - static_cast<std::size_t>(b)] =
                        mic_distance_sq3(order.x[mu] - xk, order.y[mu] - yk, order.z[mu] - zk, geo.metric, geo.images,
                                         geo.mode, full_cell_scan_start);
                }
            }
            // Most candidates lie beyond the cutoff: test four at a time.
            const double* v = d2.data();
            const std::int32_t count = e - b;
            std::int32_t j = 0;
            for (; j + 4 <= count; j += 4) {
                if (!((v[j] < r_max2) | (v[j + 1] < r_max2) | (v[j + 2] < r_max2) | (v[j + 3] < r_max2))) continue;
                for (std::int32_t l = j; l < j + 4; ++l)
                    if (v[l] < r_max2) near(b + l, v[l]);
            }
            for (; j < count; ++j)
                if (v[j] < r_max2) near(b + j, v[j]);
        };
        if (all_full) {
            scan(0, n);  // the stencil is every cell: every slot
            continue;
        }
        for (const std::int32_t cx : vx)
            for (const std::int32_t cy : vy)
                for (std::size_t r = 0; r < vz.size();) {
                    // A run of consecutive cells along the last axis is one
                    // range of slots.
                    std::size_t last = r;
                    while (last + 1 < vz.size() && vz[last + 1] == vz[last] + 1) ++last;
                    scan(order.begin[static_cast<std::size_t>(g4_cell_index(grid, cx, cy, vz[r]))],
                         order.begin[static_cast<std::size_t>(g4_cell_index(grid, cx, cy, vz[last])) + 1]);
                    r = last + 1;
                }
    }
}

}  // namespace

void collect_g4_pairs(const g4_frame_workspace& ws, double r_max2, double inv_dr, int nbins, g4_pair_list& pairs,
                      g4_cell_order& order) {
    pairs.first.clear();
    pairs.second.clear();
    pairs.bin.clear();
    pairs.per_bin.assign(static_cast<std::size_t>(nbins), 0);
    order_g4_cells(ws, order);
    with_lane_width([&](auto lanes) {
        run_lane_instance<lanes.value>([&]() __attribute__((always_inline)) {
            collect_pairs_in_lanes(ws, r_max2, inv_dr, nbins, pairs, order);
        });
    });
}

}  // namespace halvane

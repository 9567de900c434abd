#pragma once
// Per-frame neighbour lists of the pair distribution: for every A atom, the B
// atoms whose minimum-image distance over the selected cell rows is below the
// cutoff, one row at a time. Linked cells when every selected axis needs at
// most one image on each side (3-D and 2-D), all pairs otherwise and in 1-D.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/frame_offset.hpp"
#include "common/frame_ranges.hpp"
#include "pairdist/candidate_distances.hpp"
#include "pairdist/cell_grid.hpp"
#include "pairdist/subspace_geometry.hpp"

namespace halvane {

// One per kernel call, reused for every frame.
struct neighbour_workspace {
    std::int32_t na = 0, nb = 0, dim = 0;
    // The partners of the row being listed (its size is capacity). Rows are
    // handed on one at a time, so a frame never holds all its pairs at once
    // (a cutoff near rho_WS gives about NA*NB/2 of them).
    std::vector<std::int32_t> neighbours;
    // Fractional coordinates of the selected axes, wrapped into [0, 1].
    std::array<std::vector<double>, 3> A, B;
    cell_grid grid;
    std::vector<std::int32_t> stencil[3];
    std::vector<std::array<std::int32_t, 2>> runs;
    // Rows of A sorted by their cell of the grid, and the sort's scratch.
    std::vector<std::int32_t> row_order, row_cell, cell_start;
    // The B coordinates the listed partners index, per selected axis: B itself,
    // or the grid's cell-sorted copy when the query asks for partner slots.
    std::array<const double*, 3> partner_coords{nullptr, nullptr, nullptr};
};

void init_neighbour_workspace(neighbour_workspace& ws, std::int32_t na, std::int32_t nb, std::int32_t dim);

// The A atoms rows.begin .. rows.end-1 sorted by their cell of ws.grid (built
// for this frame), in increasing atom number within a cell; into ws.row_order.
// Consecutive atoms of one cell search the same neighbouring cells, whose B
// atoms then stay in cache.
const std::int32_t* sort_rows_by_cell(neighbour_workspace& ws, std::int64_t row_begin, std::int64_t row_end);

// What a frame's list is searched with: the frame's geometry and the cutoff.
struct neighbour_query {
    const subspace_geometry* geometry = nullptr;
    bool same = false;  // A and B are the same atoms: list each pair once, under the lower index
    double rc = 0.0, rc2 = 0.0;
    // Rows may be visited in any order (linked cells then visit them cell by
    // cell); otherwise in increasing atom number.
    bool any_row_order = false;
    // Linked cells name a partner by its slot in the grid's cell-sorted
    // coordinates (ws.partner_coords) instead of its B atom number, so that
    // reading a partner again stays within the cells just searched.
    bool partner_slots = false;
};

// Squared minimum-image distance of the fractional difference d (Dim values).
template <int Dim, mic_mode Mode>
inline double subspace_distance_sq(const subspace_geometry& g, const double* d) {
    if constexpr (Dim == 3)
        return mic_distance_sq3(d[0], d[1], d[2], g.m3, g.images, Mode);
    else if constexpr (Dim == 2)
        return mic_distance_sq2(d[0], d[1], g.m2, {g.images[0], g.images[1]}, Mode);
    else
        return mic_distance_sq1(d[0], g.m1, g.images[0], Mode);
}

namespace neighbour_detail {

// Appends to out the candidates p in [begin, end) of the coordinate arrays x
// within the cutoff of the atom at a; atom[p] names the partner (p itself when
// atom is null). Returns how many were kept. Branch-free, so that the
// unpredictable acceptance costs no mispredictions.
template <int Dim, mic_mode Mode, bool Same, bool Slots = false>
inline std::int64_t scan_candidates(const subspace_geometry& g, double rc2, const double* a, std::int32_t i,
                                    const std::array<const double*, 3>& x, const std::int32_t* atom,
                                    std::int32_t begin, std::int32_t end, std::int32_t* out) {
    std::int64_t kept = 0;
    const auto keep = [&](std::int32_t p, double d2) {
        const std::int32_t u = atom ? atom[p] : p;
        out[kept] = Slots ? p : u;
        kept += static_cast<std::int64_t>((d2 < rc2) & (!Same | (i < u)));
    };
    if constexpr (Mode == mic_round) {
        double d2[candidate_batch];
        for (std::int64_t start = begin; start < end; start += candidate_batch) {
            const auto first = static_cast<std::int32_t>(start);
            const std::int32_t count = std::min(candidate_batch, end - first);
            rounded_distances_sq<Dim>(g, a, x, first, count, d2);
            for (std::int32_t p = 0; p < count; ++p) keep(first + p, d2[p]);
        }
    } else {
        for (std::int32_t p = begin; p < end; ++p) {
            double d[3];
            for (int k = 0; k < Dim; ++k) d[k] = x[k][p] - a[k];
            keep(p, subspace_distance_sq<Dim, Mode>(g, d));
        }
    }
    return kept;
}

// Makes room for `more` entries after the `used` ones.
inline std::int32_t* reserve_entries(std::vector<std::int32_t>& v, std::int64_t used, std::int64_t more) {
    const auto need = static_cast<std::size_t>(used + more);
    if (need > v.size()) v.resize(std::max(need, 2 * v.size()));
    return v.data() + used;
}

template <int Dim, mic_mode Mode, class Visit>
void list_all_pairs(neighbour_workspace& ws, const neighbour_query& q, const index_range& rows, Visit& visit) {
    const std::array<const double*, 3> b{ws.B[0].data(), ws.B[1].data(), ws.B[2].data()};
    ws.partner_coords = b;
    for (auto i = static_cast<std::int32_t>(rows.begin); i < rows.end; ++i) {
        std::int64_t used = 0;
        double a[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < Dim; ++k) a[k] = ws.A[k][i];
        const std::int32_t begin = q.same ? i + 1 : 0;
        if (begin < ws.nb) {
            std::int32_t* out = reserve_entries(ws.neighbours, used, ws.nb - begin);
            used += scan_candidates<Dim, Mode, false>(*q.geometry, q.rc2, a, i, b, nullptr, begin, ws.nb, out);
        }
        visit(i, static_cast<const std::int32_t*>(ws.neighbours.data()), used);
    }
}

template <int Dim, mic_mode Mode, class Visit>
void list_linked_cells(neighbour_workspace& ws, const neighbour_query& q, const index_range& rows, Visit& visit) {
    const subspace_geometry& g = *q.geometry;
    cell_grid& grid = ws.grid;
    const std::array<const double*, 3> b{ws.B[0].data(), ws.B[1].data(), ws.B[2].data()};
    if constexpr (Dim == 3)
        build_cell_grid3(grid, ws.nb, b, g.m3, q.rc);
    else
        build_cell_grid2(grid, ws.nb, b, g.m2, q.rc);
    const std::array<const double*, 3> x{grid.coord[0].data(), grid.coord[1].data(), grid.coord[2].data()};
    const std::int32_t* atom = grid.atom.data();
    ws.partner_coords = q.partner_slots ? x : b;
    const auto scan = [&](const double* a, std::int32_t i, std::int32_t begin, std::int32_t end, std::int32_t* out) {
        if (q.same)
            return q.partner_slots ? scan_candidates<Dim, Mode, true, true>(g, q.rc2, a, i, x, atom, begin, end, out)
                                   : scan_candidates<Dim, Mode, true>(g, q.rc2, a, i, x, atom, begin, end, out);
        return q.partner_slots ? scan_candidates<Dim, Mode, false, true>(g, q.rc2, a, i, x, atom, begin, end, out)
                               : scan_candidates<Dim, Mode, false>(g, q.rc2, a, i, x, atom, begin, end, out);
    };
    const std::int32_t n0 = grid.n[0], n1 = grid.n[1];
    const std::int32_t* order = q.any_row_order ? sort_rows_by_cell(ws, rows.begin, rows.end) : nullptr;
    for (std::int64_t r = rows.begin; r < rows.end; ++r) {
        const auto i = order ? order[r - rows.begin] : static_cast<std::int32_t>(r);
        std::int64_t used = 0;
        double a[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < Dim; ++k) {
            a[k] = ws.A[k][i];
            stencil_cells(grid_axis_cell(a[k], grid.n[k]), grid.reach[k], grid.n[k], ws.stencil[k]);
        }
        if constexpr (Dim == 2) ws.stencil[2].assign(1, 0);
        stencil_runs(ws.stencil[0], ws.runs);
        for (const std::int32_t c2 : ws.stencil[2])
            for (const std::int32_t c1 : ws.stencil[1]) {
                const std::int64_t row = static_cast<std::int64_t>(n0) * (c1 + static_cast<std::int64_t>(n1) * c2);
                for (const auto& run : ws.runs) {
                    const std::int32_t begin = grid.first[static_cast<std::size_t>(row + run[0])];
                    const std::int32_t end = grid.first[static_cast<std::size_t>(row + run[1])];
                    if (begin == end) continue;
                    std::int32_t* out = reserve_entries(ws.neighbours, used, end - begin);
                    used += scan(a, i, begin, end, out);
                }
            }
        visit(i, static_cast<const std::int32_t*>(ws.neighbours.data()), used);
    }
}

template <int Dim>
bool needs_all_pairs(const subspace_geometry& g) {
    if constexpr (Dim == 1) return true;
    for (int k = 0; k < Dim; ++k)
        if (g.images[k] >= 2) return true;
    return false;
}

template <int Dim, class Visit>
void list_pairs(neighbour_workspace& ws, const neighbour_query& q, const index_range& rows, Visit& visit) {
    const subspace_geometry& g = *q.geometry;
    const bool all_pairs = needs_all_pairs<Dim>(g);
    if (g.mode == mic_round) {
        if (all_pairs)
            list_all_pairs<Dim, mic_round>(ws, q, rows, visit);
        else if constexpr (Dim > 1)
            list_linked_cells<Dim, mic_round>(ws, q, rows, visit);
    } else {
        if (all_pairs)
            list_all_pairs<Dim, mic_scan>(ws, q, rows, visit);
        else if constexpr (Dim > 1)
            list_linked_cells<Dim, mic_scan>(ws, q, rows, visit);
    }
}

// Every selected axis of a frame is kept wrapped (x - floor(x)), so that
// coordinates outside [0, 1) find their cell instead of being clamped into an
// edge cell, where partners would be missed. Wrapped input is unchanged.
template <class Element>
void copy_wrapped(std::vector<double>& out, const Element* frame, const index_range& atoms, std::int32_t axis) {
    for (auto i = static_cast<std::int32_t>(atoms.begin); i < atoms.end; ++i)
        out[static_cast<std::size_t>(i)] =
            floor_remainder(static_cast<double>(frame[static_cast<std::int64_t>(i) * 3 + axis]));
}

}  // namespace neighbour_detail

// Lists the partners of the A atoms rows.begin .. rows.end-1 (within 0 .. na)
// of frame t of posA (T, na, 3) and posB (T, nb, 3), C-contiguous, and calls
// visit(i, partners, count) for each of them, in increasing order unless the
// query allows any order (partners valid until the next call). Only those rows of A are read. float32
// coordinates are widened to double. With `same`, each unordered pair is
// listed once, under the lower index.
template <class Element, class Visit>
void for_each_neighbour_row(neighbour_workspace& ws, const Element* posA, const Element* posB, std::int64_t t,
                            const neighbour_query& q, const index_range& rows, Visit&& visit) {
    const periodic_subspace& s = q.geometry->subspace;
    const Element* frameA = frame_at(posA, t, ws.na);
    const Element* frameB = frame_at(posB, t, ws.nb);
    for (int k = 0; k < ws.dim; ++k) {
        neighbour_detail::copy_wrapped(ws.A[k], frameA, rows, s.axis[k]);
        neighbour_detail::copy_wrapped(ws.B[k], frameB, index_range{0, ws.nb}, s.axis[k]);
    }
    if (ws.dim == 3)
        neighbour_detail::list_pairs<3>(ws, q, rows, visit);
    else if (ws.dim == 2)
        neighbour_detail::list_pairs<2>(ws, q, rows, visit);
    else
        neighbour_detail::list_pairs<1>(ws, q, rows, visit);
}

// The same for every A atom.
template <class Element, class Visit>
void for_each_neighbour_row(neighbour_workspace& ws, const Element* posA, const Element* posB, std::int64_t t,
                            const neighbour_query& q, Visit&& visit) {
    for_each_neighbour_row(ws, posA, posB, t, q, index_range{0, ws.na}, visit);
}

}  // namespace halvane

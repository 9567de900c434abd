#pragma once
// Block-averaged single-atom MSD tensors: for every lag and block of time
// origins, the mean outer product of the drift-corrected displacements over
// the block's origins and the selected atoms. Plain C++, run without the
// interpreter lock.
//
// Each upper-triangle entry [j][b] is one running sum, origins t0 ascending
// and, within an origin, atoms in selection order. The worker walks the later
// frame t in ascending order; at each t the lags with a usable origin
// t - lag are handled side by side in vector lanes, one lag per lane. A lane
// continues its entry's running sum (loaded from and stored back to the
// result), so every entry receives exactly the additions of a scalar walk.
//
// The lags are read in place without the interpreter lock, so another Python
// thread may store into them meanwhile: every value is tested again where it
// indexes memory (0 < lag <= t, t - lag below the last edge), so such a store
// can change numbers but never send a read outside the arrays.

#include <cstdint>
#include <vector>

#include "common/frame_ranges.hpp"
#include "common/frame_offset.hpp"
#include "common/t1_blocks.hpp"
#include "common/unaligned_array.hpp"
#include "displacement/block_edges.hpp"
#include "displacement/lag_reduction.hpp"
#include "displacement/lane_displacements.hpp"

namespace halvane {

inline constexpr int msd_block_lag_group = 8;

// The entries of a 3x3 row-major tensor that the running sums fill, in the
// order xx, yy, zz, xy, xz, yz.
inline constexpr int upper_entries[6] = {0, 4, 8, 1, 2, 5};

template <class Element, class Lag>
struct msd_block_job {
    const Element* pos = nullptr;   // (T, N, 3), read in place
    std::int64_t T = 0;
    std::int64_t N = 0;             // atoms per frame
    const double* drift = nullptr;  // (T, 3) or null
    const atom_selection* selection = nullptr;
    unaligned_array<Lag> lags;
    const std::int64_t* block_of = nullptr;  // block of each origin, -1 outside
    std::int64_t last_edge = 0;
    std::int64_t n_block = 0;
    double* out = nullptr;                    // (n_lag, n_block, 3, 3)
};

// One lag of the walk at the current t: its earlier frame and the entry
// [j][block of t0] that its lane continues.
struct active_block_lag {
    std::int64_t t0 = 0;
    double* entry = nullptr;
};

template <int W, int G, bool UseIndices, bool HasDrift, class Element, class Lag>
[[gnu::always_inline]] inline void add_block_lag_group_in_lanes(const msd_block_job<Element, Lag>& job,
                                                                std::int64_t t, const active_block_lag* lags) {
    using vec = lane_vector<W>;
    lag_group_frames<G, Element> f;
    f.later = frame_at(job.pos, t, job.N);
    vec s[lane_vectors<W, G>][6] = {};
    for (int q = 0; q < G; ++q) {
        const std::int64_t t0 = lags[q].t0;
        f.earlier[q] = frame_at(job.pos, t0, job.N);
        if constexpr (HasDrift)
            for (int c = 0; c < 3; ++c) f.drift[q][c] = job.drift[t * 3 + c] - job.drift[t0 * 3 + c];
        for (int c = 0; c < 6; ++c) s[q / W][c][q % W] = lags[q].entry[upper_entries[c]];
    }
    add_tensor_lanes<W, G, UseIndices, HasDrift>(f, *job.selection, s);
    for (int q = 0; q < G; ++q)
        for (int c = 0; c < 6; ++c) lags[q].entry[upper_entries[c]] = s[q / W][c][q % W];
}

// Accumulates the upper-triangle sums of the rows [piece.begin, piece.end).
template <class Element, class Lag>
void msd_block_worker(const msd_block_job<Element, Lag>& job, const index_range& piece) {
    std::vector<active_block_lag> active;
    active.reserve(static_cast<std::size_t>(piece.end - piece.begin));
    const auto walk = [&](auto lanes, auto use_indices, auto has_drift) {
        for (std::int64_t t = 1; t < job.T; ++t) {
            active.clear();
            for (std::int64_t j = piece.begin; j < piece.end; ++j) {
                const auto lag = static_cast<std::int64_t>(job.lags[j]);
                if (lag <= 0 || lag > t) continue;
                const std::int64_t t0 = t - lag;
                if (t0 >= job.last_edge) continue;
                const std::int64_t b = job.block_of[t0];
                if (b < 0) continue;
                active.push_back({t0, job.out + (j * job.n_block + b) * 9});
            }
            visit_lag_groups<msd_block_lag_group>(0, static_cast<std::int64_t>(active.size()),
                                                  [&](auto group, std::int64_t k) {
                const active_block_lag* lags = active.data() + k;
                run_lane_instance<lanes.value>([&]() __attribute__((always_inline)) {
                    add_block_lag_group_in_lanes<lanes.value, group.value, use_indices.value, has_drift.value>(
                        job, t, lags);
                });
            });
        }
    };
    with_lane_width([&](auto lanes) {
        with_selection_kind(*job.selection, [&](auto use_indices) {
            if (job.drift) walk(lanes, use_indices, std::true_type{});
            else walk(lanes, use_indices, std::false_type{});
        });
    });
}

// Scales the sums of every non-zero lag and block by 1 / (count * block
// length) and mirrors them into the lower triangle; rows of lag 0 stay zero.
template <class Lag>
void normalise_msd_blocks(double* out, unaligned_array<Lag> lags, std::int64_t n_lag, const block_edges& edges,
                          std::int64_t count) {
    const std::int64_t n_block = edges.blocks();
    for (std::int64_t j = 0; j < n_lag; ++j) {
        if (lags[j] == 0) continue;
        for (std::int64_t b = 0; b < n_block; ++b) {
            double* e = out + (j * n_block + b) * 9;
            const double f = inverse_product(count, edges[b + 1] - edges[b]);
            double six[tensor_components];
            for (int c = 0; c < tensor_components; ++c) six[c] = e[upper_entries[c]] * f;
            write_symmetric_tensor(six, e);
        }
    }
}

}  // namespace halvane

#pragma once
// The rdf histogram of a checked frame selection, run as work units: one per
// frame chunk, and when the chunks are fewer than the threads that run, one
// per (chunk, part of the A rows). Each unit's partial bins are folded into the
// result in unit order as soon as it and every unit before it are done, so
// memory follows the running threads, not the chunks. Counts are whole pairs
// (exact in double), so any row split sums to the same counts; denominators
// come from the first row part of each chunk only, formed over the chunk's
// frames and added in chunk order, exactly as one call per chunk forms them.
// Plain C++, run without the interpreter lock.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/frame_chunks.hpp"
#include "common/frame_ranges.hpp"
#include "pairdist/rdf_frame_kernel.hpp"

namespace halvane {

// A rows below which splitting a frame gains less than rebuilding its cell
// grid once more costs.
inline constexpr std::int64_t min_rows_per_part = 512;
// Row parts per running thread when frames are scarce: uneven parts (same-atom
// all-pairs rows shrink with the index) even out across threads.
inline constexpr std::int64_t row_parts_per_thread = 2;

// Number of parts each frame chunk's A rows are split into: 1 unless the
// chunks are fewer than the threads that run.
inline std::int64_t rdf_row_parts(std::int64_t chunks, std::int64_t threads, std::int32_t na) {
    if (chunks < 1 || chunks >= threads) return 1;
    const std::int64_t wanted = (row_parts_per_thread * threads + chunks - 1) / chunks;
    return std::clamp<std::int64_t>(std::min(wanted, na / min_rows_per_part), 1, na > 0 ? na : 1);
}

// How a checked selection is histogrammed: the chunks of its frame-chunk
// plan, each split into the same A-row parts (rdf's own extension of the unit
// list: unit u is chunk u / parts, row part u % parts).
struct rdf_plan {
    std::vector<index_range> chunks;  // frame chunks in chunk order
    std::vector<index_range> rows;    // A-row parts of every chunk, in row order
    std::int64_t stride = 1;
    std::int64_t threads = 1;         // threads that may run units
    double fixed_measure = 0.0;       // fixed cell: its measure (checked positive or 1-D)
};

struct rdf_partial {
    std::vector<double> counts;
    std::vector<double> denominators;  // empty for units that do not carry them
};

// Neighbour workspaces handed from unit to unit, so a thread reuses the
// capacity of the one it had (a unit takes one and gives it back).
class neighbour_workspace_pool {
public:
    neighbour_workspace_pool(std::int32_t na, std::int32_t nb, std::int32_t dim) : na_(na), nb_(nb), dim_(dim) {}

    std::unique_ptr<neighbour_workspace> take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                auto ws = std::move(free_.back());
                free_.pop_back();
                return ws;
            }
        }
        auto ws = std::make_unique<neighbour_workspace>();
        init_neighbour_workspace(*ws, na_, nb_, dim_);
        return ws;
    }

    void give(std::unique_ptr<neighbour_workspace> ws) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            free_.push_back(std::move(ws));
        } catch (...) {  // no room to keep it: it is freed instead
        }
    }

private:
    std::int32_t na_, nb_, dim_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<neighbour_workspace>> free_;
};

// A workspace taken from the pool for one unit and given back when it ends.
struct workspace_lease {
    explicit workspace_lease(neighbour_workspace_pool& from) : pool(from), workspace(from.take()) {}
    workspace_lease(const workspace_lease&) = delete;
    workspace_lease& operator=(const workspace_lease&) = delete;
    ~workspace_lease() { pool.give(std::move(workspace)); }
    neighbour_workspace_pool& pool;
    std::unique_ptr<neighbour_workspace> workspace;
};

// The fixed cell's denominators of a chunk of nframes frames.
template <class Element>
void fixed_cell_denominators(const rdf_frames<Element>& job, double measure, std::int64_t nframes,
                             double* denominators) {
    const auto frames = static_cast<double>(nframes);
    for (std::int32_t k = 0; k < job.nbins; ++k) denominators[k] = ((job.npairs / measure) * job.shells[k]) * frames;
}

// The histogram of every (chunk, row part) unit, into counts and
// denominators (nbins zeros each). A single unit runs on the calling thread
// straight into them; otherwise the units run on up to plan.threads threads
// and are folded in unit order. The first error in unit order, which is the
// first failing chunk's, is rethrown.
template <class Element>
void histogram_in_units(const rdf_frames<Element>& job, const rdf_plan& plan, double* counts, double* denominators) {
    const auto parts = static_cast<std::int64_t>(plan.rows.size());
    const std::int64_t units = static_cast<std::int64_t>(plan.chunks.size()) * parts;
    const auto nbins = static_cast<std::size_t>(job.nbins);

    const auto in_place = [&] {
        const index_range& frames = plan.chunks.front();
        if (job.fixed)
            fixed_cell_denominators(job, plan.fixed_measure,
                                    count_strided_frames(frames.begin, frames.end, plan.stride), denominators);
        neighbour_workspace ws;
        init_neighbour_workspace(ws, job.na, job.nb, job.subspace.dim);
        histogram_frames(job, frames, plan.stride, plan.rows.front(), ws,
                         [&] { return rdf_bins{counts, denominators}; });
    };
    neighbour_workspace_pool pool(job.na, job.nb, job.subspace.dim);
    const auto work = [&](std::int64_t u, rdf_partial& partial) {
        const index_range& frames = plan.chunks[static_cast<std::size_t>(u / parts)];
        const bool carries_denominators = u % parts == 0;
        const auto bins_for_frame = [&] {
            partial.counts.assign(nbins, 0.0);
            if (carries_denominators) {
                partial.denominators.assign(nbins, 0.0);
                if (job.fixed)
                    fixed_cell_denominators(job, plan.fixed_measure,
                                            count_strided_frames(frames.begin, frames.end, plan.stride),
                                            partial.denominators.data());
            }
            return rdf_bins{partial.counts.data(), carries_denominators ? partial.denominators.data() : nullptr};
        };
        const workspace_lease ws(pool);
        histogram_frames(job, frames, plan.stride, plan.rows[static_cast<std::size_t>(u % parts)], *ws.workspace,
                         bins_for_frame);
    };
    // A unit that used no frame (every frame's measure not positive) left
    // its partial empty.
    const auto fold = [&](std::int64_t, const rdf_partial& partial) {
        if (!partial.counts.empty())
            for (std::size_t k = 0; k < nbins; ++k) counts[k] += partial.counts[k];
        if (!partial.denominators.empty())
            for (std::size_t k = 0; k < nbins; ++k) denominators[k] += partial.denominators[k];
    };
    run_frame_chunks<rdf_partial>(units, plan.threads, in_place, work, fold);
}

}  // namespace halvane

/*
 * Adds the per-row accumulators into the caller's totals in vector order.
 */
#include "common/arrays/t1_slices.hpp"

namespace halvane {

void reduce_slice_accumulators(const std::vector<slice_accumulator>& accumulators, double* sums,
                               std::int64_t* counts, std::int64_t* n_pairs) {
    for (const slice_accumulator& acc : accumulators) {
        // Rows that were never opened contribute nothing.
        if (acc.empty()) continue;
        for (std::size_t k = 0; k < acc.n_pairs.size(); ++k) n_pairs[k] += acc.n_pairs[k];
        for (std::size_t i = 0; i < acc.sums.size(); ++i) sums[i] += acc.sums[i];
        // With a null counts pointer, the accumulators' counts are not read.
        if (counts != nullptr)
            for (std::size_t i = 0; i < acc.counts.size(); ++i) counts[i] += acc.counts[i];
    }
}

}  // namespace halvane

/*
 * Adds a finished row's partial sums, counts and pair counts element by element into the result
 * buffers.
 */
#include "common/t1_slices.hpp"

namespace halvane {

void fold_slice_accumulator(const slice_accumulator& acc, double* sums, std::int64_t* counts,
                            std::int64_t* n_pairs) {
    // A row that was never opened adds nothing.
    if (acc.empty()) return;
    for (std::size_t k = 0; k < acc.n_pairs.size(); ++k) n_pairs[k] += acc.n_pairs[k];
    for (std::size_t i = 0; i < acc.sums.size(); ++i) sums[i] += acc.sums[i];
    if (counts != nullptr)
        for (std::size_t i = 0; i < acc.counts.size(); ++i) counts[i] += acc.counts[i];
}

}  // namespace halvane

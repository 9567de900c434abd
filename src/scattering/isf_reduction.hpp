#pragma once
// Row folding and normalisation shared by the self and distinct intermediate
// scattering functions. Plain C++ over the result arrays' memory.

#include <cstdint>
#include <limits>
#include <vector>

#include "common/t1_slices.hpp"

namespace halvane {

// The sums of isf_self and isf_distinct as rows are folded in: F (K * nbins),
// counts (K * nbins) and n_pairs (K), all zero before the first row. With a
// fixed cell (shell_counts given) the rows carry no counts: each (lag, shell)
// then counts n_pairs[k] * shell_counts[b] terms, a 64-bit product, formed
// once every row is in.
struct isf_reduction {
    double* F = nullptr;
    std::int64_t* counts = nullptr;
    std::int64_t* n_pairs = nullptr;
    int K = 0;
    int nbins = 0;
    const std::vector<std::int64_t>* shell_counts = nullptr;

    // Adds the next row, in row order.
    void fold(const slice_accumulator& acc) const {
        fold_slice_accumulator(acc, F, shell_counts ? nullptr : counts, n_pairs);
    }

    // After the last row: the fixed cell's counts.
    void finish() const {
        if (!shell_counts) return;
        for (std::int64_t k = 0; k < K; ++k)
            for (std::int64_t b = 0; b < nbins; ++b)
                counts[k * nbins + b] = n_pairs[k] * (*shell_counts)[static_cast<std::size_t>(b)];
    }
};

// F /= counts * atoms, both converted to double; NaN where nothing was counted.
inline void normalise_isf(double* F, const std::int64_t* counts, std::int64_t size, std::int64_t atoms) {
    const double n = static_cast<double>(atoms);
    for (std::int64_t i = 0; i < size; ++i) {
        if (counts[i] < 1) F[i] = std::numeric_limits<double>::quiet_NaN();
        else F[i] = F[i] / (static_cast<double>(counts[i]) * n);
    }
}

}  // namespace halvane

#pragma once
// The mobility rule of the four-point functions: an atom is mobile in a frame
// pair when its unwrapped displacement reaches the threshold length a. Also
// the per-lag tallies of frame pairs and mobile atoms that g4 and s4 keep, and
// the mean mobile fraction from them. Plain C++: workers call these without
// the interpreter lock.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/atom_selection.hpp"

namespace halvane {

// Mobile flags of the N selected atoms for the frame pair (t0, t1) and their
// count. frame1 and frame0 point at frames t1 and t0 of pos_unwrap (N_all atoms
// of three coordinates each). float32 coordinates are widened before the
// difference. A NaN displacement is not mobile (the comparison fails). Without
// KeepFlags only the count is formed and flags is not touched.
template <bool KeepFlags, bool UseIndices, class Element>
std::int64_t mobility_flags_of_kind(const Element* frame1, const Element* frame0, const atom_selection& sel, int N,
                                    double a2, std::uint8_t* flags) {
    std::int64_t mobile = 0;
    if constexpr (!UseIndices) {
        const Element* p1 = frame1 + sel.start * 3;
        const Element* p0 = frame0 + sel.start * 3;
        for (std::int64_t k = 0; k < N; ++k) {
            const double dx = static_cast<double>(p1[3 * k]) - static_cast<double>(p0[3 * k]);
            const double dy = static_cast<double>(p1[3 * k + 1]) - static_cast<double>(p0[3 * k + 1]);
            const double dz = static_cast<double>(p1[3 * k + 2]) - static_cast<double>(p0[3 * k + 2]);
            const double d2 = (dx * dx + dy * dy) + dz * dz;
            const std::uint8_t f = d2 >= a2 ? 1 : 0;
            if constexpr (KeepFlags) flags[k] = f;
            mobile += f;
        }
    } else {
        for (std::int64_t k = 0; k < N; ++k) {
            const std::int64_t o = sel.indices[static_cast<std::size_t>(k)] * 3;
            const double dx = static_cast<double>(frame1[o]) - static_cast<double>(frame0[o]);
            const double dy = static_cast<double>(frame1[o + 1]) - static_cast<double>(frame0[o + 1]);
            const double dz = static_cast<double>(frame1[o + 2]) - static_cast<double>(frame0[o + 2]);
            const double d2 = (dx * dx + dy * dy) + dz * dz;
            const std::uint8_t f = d2 >= a2 ? 1 : 0;
            if constexpr (KeepFlags) flags[k] = f;
            mobile += f;
        }
    }
    return mobile;
}

template <class Element>
std::int64_t mobility_flags(const Element* frame1, const Element* frame0, const atom_selection& sel, int N, double a2,
                            std::uint8_t* flags) {
    if (sel.use_indices) return mobility_flags_of_kind<true, true>(frame1, frame0, sel, N, a2, flags);
    return mobility_flags_of_kind<true, false>(frame1, frame0, sel, N, a2, flags);
}

// The mobile count alone.
template <class Element>
std::int64_t count_mobile(const Element* frame1, const Element* frame0, const atom_selection& sel, int N, double a2) {
    if (sel.use_indices) return mobility_flags_of_kind<false, true>(frame1, frame0, sel, N, a2, nullptr);
    return mobility_flags_of_kind<false, false>(frame1, frame0, sel, N, a2, nullptr);
}

// Per lag, the frame pairs of one t1_slices row and the mobile atoms summed
// over them; empty until the row's worker sizes it.
struct lag_mobility_sums {
    std::vector<std::int64_t> samples;     // K
    std::vector<std::int64_t> mobile_sum;  // K

    void size(int K) {
        samples.assign(static_cast<std::size_t>(K), 0);
        mobile_sum.assign(static_cast<std::size_t>(K), 0);
    }
    // One more frame pair of lag j, with `mobile` mobile atoms.
    void add(std::size_t j, std::int64_t mobile) {
        samples[j] += 1;
        mobile_sum[j] += mobile;
    }
    bool empty() const { return samples.empty(); }
    // Empty again for a later row, keeping the buffers.
    void clear() {
        samples.clear();
        mobile_sum.clear();
    }
};

// The call's per-lag totals as rows are folded in: the frame pairs go straight
// to the (K,) samples result, the mobile atoms stay here for the mean mobile
// fraction. All zero before the first row.
struct lag_mobility_totals {
    std::int64_t* samples = nullptr;
    std::vector<std::int64_t> mobile;

    lag_mobility_totals(int K, std::int64_t* samples) : samples(samples), mobile(static_cast<std::size_t>(K), 0) {}

    // Adds a sized row's tallies, in row order.
    void fold(const lag_mobility_sums& rec) {
        for (std::size_t j = 0; j < mobile.size(); ++j) {
            samples[j] += rec.samples[j];
            mobile[j] += rec.mobile_sum[j];
        }
    }
};

// Mean mobile fraction of a lag from its reduced sums; NaN without samples.
inline double mean_mobile_fraction(std::int64_t mobile_sum, std::int64_t samples, int N) {
    if (samples < 1) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(mobile_sum) / (static_cast<double>(samples) * static_cast<double>(N));
}

}  // namespace halvane

// The displacement kernels handle several lags side by side in vector lanes,
// two per SSE2 register and, where the CPU has AVX, four per AVX register.
// Each lag's sums must come out bit for bit as a plain one-lag loop in the
// documented order gives them, in both instances and for every group size.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "displacement/alpha2_kernel.hpp"
#include "displacement/kappa4_kernel.hpp"
#include "displacement/msd_tensor_kernel.hpp"

namespace {

using halvane::atom_selection;
using halvane::displacement_job;

// Twelve frames of seven atoms. With lags 0 to 11 and the reference time t1 = T - 1 = 11, every t0
// = t1 - lag stays at or above frame 0.
constexpr std::int64_t T = 12, N = 7;

// These inputs are shared by every kernel check and are drawn from a fixed seed, so failures
// repeat. Positions are (T, N, 3) row-major and drift is (T, 3), as one_displacement indexes them.
struct fixture_data {
    std::vector<double> pos64;
    std::vector<float> pos32;
    std::vector<double> drift;
    std::vector<double> mean;  // (J, 3), any values: kappa4 centres on it
    std::vector<std::int32_t> lags{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The contiguous selection covers atoms 1 to 5 by start and count, with no index list.
    atom_selection contiguous{1, 5, false, {}};
    // The indexed selection lists six atoms out of order and repeats atom 3. Kernels must
    // therefore gather by index and count the duplicate twice, not assume a run.
    atom_selection indexed{0, 6, true, {6, 0, 3, 3, 1, 5}};

    fixture_data() {
        // pos32 is drawn before pos64 from the same generator, so the two precisions hold
        // different values. Reordering these loops changes the test data.
        std::mt19937_64 rng(11);
        std::normal_distribution<double> normal(0.0, 2.0);
        for (std::int64_t i = 0; i < T * N * 3; ++i) pos32.push_back(static_cast<float>(normal(rng)));
        for (std::int64_t i = 0; i < T * N * 3; ++i) pos64.push_back(normal(rng));
        for (std::int64_t i = 0; i < T * 3; ++i) drift.push_back(normal(rng));
        for (std::int64_t i = 0; i < T * 3; ++i) mean.push_back(0.1 * normal(rng));
    }
};

// The function-local static is built on the first call and shared by all later calls.
const fixture_data& data() {
    static const fixture_data d;
    return d;
}

// The drift-corrected displacement of the m-th selected atom for lag index k at t1.
template <class Element>
void one_displacement(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k, std::int64_t m,
                      double d[3]) {
    // With t1 = 11 and every lag at most 11, this never indexes before frame 0.
    const std::int64_t t0 = t1 - job.lags[k];
    const std::int64_t a = job.selection->use_indices ? job.selection->indices[m] : job.selection->start + m;
    for (int c = 0; c < 3; ++c) {
        // Each coordinate is widened to double before subtracting, so float positions are
        // differenced in double precision.
        d[c] = static_cast<double>(job.pos[t1 * job.N * 3 + a * 3 + c]) -
               static_cast<double>(job.pos[t0 * job.N * 3 + a * 3 + c]);
        // The drift correction removes the drift's own change over the same interval [t0, t1].
        if (job.drift) d[c] = d[c] - (job.drift[t1 * 3 + c] - job.drift[t0 * 3 + c]);
    }
}

// Reference MSD tensor sums for one lag, in slots xx, yy, zz, xy, xz, yz, added atom by atom in
// selection order. The kernels are held to this exact addition order because the comparison uses
// ASSERT_EQ.
template <class Element>
std::vector<double> msd_one_lag(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k) {
    std::vector<double> s(6, 0.0);
    for (std::int64_t m = 0; m < job.selection->count; ++m) {
        double d[3];
        one_displacement(job, t1, k, m, d);
        const double x = d[0], y = d[1], z = d[2];
        const double p[6] = {x * x, y * y, z * z, x * y, x * z, y * z};
        for (int c = 0; c < 6; ++c) s[c] += p[c];
    }
    return s;
}

template <class Element>
std::vector<double> alpha2_one_lag(const displacement_job<Element>& job, std::int64_t t1, std::int64_t k) {
    std::vector<double> s(2, 0.0);
    for (std::int64_t m = 0; m < job.selection->count; ++m) {
        double d[3];
        one_displacement(job, t1, k, m, d);
        // The grouping (x² + y²) + z² is part of what the kernel must match, since regrouping
        // changes the rounded bits.
        const double r2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        s[0] += r2;
        s[1] += r2 * r2;
    }
    return s;
}

// Displacements are first centred on the lag's row of mean. Then 21 slots are summed: six
// second-order products followed by fifteen fourth-order monomials, each with the fixed product
// grouping written below.
template <class Element>
std::vector<double> kappa4_one_lag(const displacement_job<Element>& job, const double* mean, std::int64_t t1,
                                   std::int64_t k) {
    std::vector<double> s(21, 0.0);
    for (std::int64_t m = 0; m < job.selection->count; ++m) {
        double d[3];
        one_displacement(job, t1, k, m, d);
        const double x = d[0] - mean[k * 3], y = d[1] - mean[k * 3 + 1], z = d[2] - mean[k * 3 + 2];
        const double x2 = x * x, y2 = y * y, z2 = z * z;
        const double p[21] = {x2,  y2,  z2,  y * x, z * x, z * y,
                              x2 * x2, (x2 * x) * y, (x2 * x) * z, y2 * x2, (x2 * y) * z, z2 * x2,
                              (y2 * y) * x, (y2 * x) * z, z2 * (y * x), x * (z2 * z), y2 * y2, (y2 * y) * z,
                              z2 * y2, (z2 * z) * y, z2 * z2};
        for (int c = 0; c < 21; ++c) s[c] += p[c];
    }
    return s;
}

// Runs `group_kernel` for the lag group [k, k + G) at t1 = T - 1 and compares
// lag by lag with `one_lag`.
template <int G, class GroupKernel, class OneLag>
void expect_group_matches(std::int64_t C, std::int64_t k, GroupKernel&& group_kernel, OneLag&& one_lag) {
    const std::int64_t t1 = T - 1;
    // Output is lag-major, out[q * C + c]. Prefilling with -1 makes a slot the kernel never writes
    // show up as a mismatch.
    std::vector<double> out(static_cast<std::size_t>(G * C), -1.0);
    group_kernel(t1, k, out.data());
    for (int q = 0; q < G; ++q) {
        // Each lag of the group is checked against its own one-lag reference, so a lane that mixes
        // up lags fails.
        const std::vector<double> expected = one_lag(t1, k + q);
        for (std::int64_t c = 0; c < C; ++c)
            ASSERT_EQ(out[q * C + c], expected[c]) << "G=" << G << " lag index " << k + q << " slot " << c;
    }
}

template <class Element>
const Element* positions();
template <>
const double* positions<double>() { return data().pos64.data(); }
template <>
const float* positions<float>() { return data().pos32.data(); }

// Checks all three kernels for one lane width W, element type, selection kind and drift setting.
// The fold expression below expands to one block per group size in G.
template <int W, class Element, bool UseIndices, bool HasDrift, int... G>
void check_all_kernels(std::integer_sequence<int, G...>) {
    const fixture_data& d = data();
    const displacement_job<Element> job{positions<Element>(), N, HasDrift ? d.drift.data() : nullptr,
                                        UseIndices ? &d.indexed : &d.contiguous, d.lags.data(),
                                        static_cast<std::int64_t>(d.lags.size())};
    const double* mean = d.mean.data();
    const auto msd = [&](std::int64_t t1, std::int64_t k) { return msd_one_lag(job, t1, k); };
    const auto alpha2 = [&](std::int64_t t1, std::int64_t k) { return alpha2_one_lag(job, t1, k); };
    const auto kappa4 = [&](std::int64_t t1, std::int64_t k) { return kappa4_one_lag(job, mean, t1, k); };
    (
        [&] {
            // Example: G = 8 gives k = 3, so the group holds lags 3 to 10; G = 3 gives k = 1.
            const std::int64_t k = 1 + G % 3;  // group [k, k + G) within lags 1..11
            expect_group_matches<G>(6, k, [&](auto t1, auto kk, double* out) {
                // The kernel is invoked only from inside run_lane_instance<W>, through a lambda
                // the compiler is told to inline there.
                halvane::run_lane_instance<W>([&]() __attribute__((always_inline)) {
                    halvane::msd_tensor_pair_sums<W, G, UseIndices, HasDrift>(job, t1, kk, out);
                });
            }, msd);
            expect_group_matches<G>(2, k, [&](auto t1, auto kk, double* out) {
                halvane::run_lane_instance<W>([&]() __attribute__((always_inline)) {
                    halvane::alpha2_pair_sums<W, G, UseIndices, HasDrift>(job, t1, kk, out);
                });
            }, alpha2);
            expect_group_matches<G>(21, k, [&](auto t1, auto kk, double* out) {
                halvane::run_lane_instance<W>([&]() __attribute__((always_inline)) {
                    halvane::kappa4_pair_sums<W, G, UseIndices, HasDrift>(job, mean, t1, kk, out);
                });
            }, kappa4);
        }(),
        ...);
}

// Covers all four combinations of contiguous or indexed selection, with or without drift.
template <int W, class Element>
void check_instance() {
    using groups = std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8>;
    check_all_kernels<W, Element, false, false>(groups{});
    check_all_kernels<W, Element, true, false>(groups{});
    check_all_kernels<W, Element, false, true>(groups{});
    check_all_kernels<W, Element, true, true>(groups{});
}

template <class Element>
void check_both_instances() {
    {
        SCOPED_TRACE("SSE2 instance");
        check_instance<2, Element>();
    }
    // The four-lane instance is exercised only when the CPU reports AVX; otherwise only the
    // two-lane results are checked.
    if (halvane::cpu_has_avx()) {
        SCOPED_TRACE("AVX instance");
        check_instance<4, Element>();
    }
}

// The float32 test below shares the same reference code, which widens each coordinate to double
// before use.
TEST(LaneKernels, Float64GroupsMatchOneLagLoops) { check_both_instances<double>(); }

TEST(LaneKernels, Float32GroupsMatchOneLagLoops) { check_both_instances<float>(); }

}  // namespace

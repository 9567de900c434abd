// The record the chi4, g4 and s4 workers share, read through its helpers and
// through chi4's row kernel, against plain loops over the same small
// trajectory; and the per-lag tallies g4 and s4 fold.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fourpoint/chi4_kernel.hpp"
#include "fourpoint/fourpoint_frames.hpp"
#include "fourpoint/mobility_rule.hpp"

namespace {

using halvane::atom_selection;
using halvane::fourpoint_frames;

constexpr int T = 7;
constexpr int N_all = 6;

// Unwrapped positions on a quarter grid: every squared displacement is exact
// in float and double, so a threshold can sit exactly on one.
std::vector<double> unwrapped_positions() {
    std::vector<double> out(static_cast<std::size_t>(T) * N_all * 3);
    std::uint32_t state = 12345;
    for (double& x : out) {
        state = state * 1103515245u + 12345u;
        x = static_cast<double>(static_cast<int>((state >> 16) % 17) - 8) * 0.25;
    }
    return out;
}

struct frames_case {
    const char* name;
    std::int64_t start, count;          // contiguous selection, when indices is empty
    std::vector<std::int64_t> indices;  // caller's order, repeats kept
    std::vector<std::int32_t> lags;
    double a2;
    int begin, end;  // a clamped t1 row
};

void PrintTo(const frames_case& c, std::ostream* os) { *os << c.name; }

atom_selection selection_of(const frames_case& c) {
    atom_selection sel;
    if (c.indices.empty()) {
        sel.start = c.start;
        sel.count = c.count;
    } else {
        sel.use_indices = true;
        sel.indices = c.indices;
        sel.count = static_cast<std::int64_t>(c.indices.size());
    }
    return sel;
}

// The atoms of pos_unwrap the selection names, in its order.
std::vector<std::int64_t> selected_atoms(const frames_case& c) {
    if (!c.indices.empty()) return c.indices;
    std::vector<std::int64_t> atoms;
    for (std::int64_t k = 0; k < c.count; ++k) atoms.push_back(c.start + k);
    return atoms;
}

// Mobile flags of frame pair (t0, t1), straight from the definition.
std::vector<std::uint8_t> reference_flags(const std::vector<double>& pu, const frames_case& c, int t0, int t1) {
    std::vector<std::uint8_t> flags;
    for (std::int64_t atom : selected_atoms(c)) {
        double d2 = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = pu[static_cast<std::size_t>((t1 * N_all + atom) * 3 + axis)] -
                             pu[static_cast<std::size_t>((t0 * N_all + atom) * 3 + axis)];
            d2 += d * d;
        }
        flags.push_back(d2 >= c.a2 ? 1 : 0);
    }
    return flags;
}

// The record as the calls fill it for chi4: no fractional positions, no cell.
template <class Element>
fourpoint_frames<Element> record_of(const std::vector<Element>& pu, const atom_selection& sel,
                                    const frames_case& c) {
    return {pu.data(), nullptr, nullptr, false, T, static_cast<int>(sel.count), N_all,
            &sel,      c.lags.data(), static_cast<int>(c.lags.size()), c.a2};
}

template <class Element>
std::vector<Element> as_elements(const std::vector<double>& values) {
    return std::vector<Element>(values.begin(), values.end());
}

class FourpointFrames : public ::testing::TestWithParam<frames_case> {};

template <class Element>
void expect_pair_mobility(const frames_case& c) {
    const std::vector<double> pu = unwrapped_positions();
    const std::vector<Element> elements = as_elements<Element>(pu);
    const atom_selection sel = selection_of(c);
    const fourpoint_frames<Element> frames = record_of(elements, sel, c);
    for (int t1 = 0; t1 < T; ++t1)
        for (std::int32_t lag : c.lags) {
            const int t0 = t1 - lag;
            if (t0 < 0) continue;
            const std::vector<std::uint8_t> expected = reference_flags(pu, c, t0, t1);
            std::int64_t mobile = 0;
            for (std::uint8_t f : expected) mobile += f;
            std::vector<std::uint8_t> flags(expected.size(), 7);
            EXPECT_EQ(halvane::frame_pair_mobility(frames, t0, t1, flags.data()), mobile) << t0 << " " << t1;
            EXPECT_EQ(flags, expected) << t0 << " " << t1;
            EXPECT_EQ(halvane::frame_pair_mobile_count(frames, t0, t1), mobile) << t0 << " " << t1;
        }
}

TEST_P(FourpointFrames, PairMobilityReadsTheSelectedUnwrappedAtoms) {
    expect_pair_mobility<double>(GetParam());
    expect_pair_mobility<float>(GetParam());
}

// chi4's row over the record: per lag, the sums of Q and Q^2 and the frame
// pairs of every t1 in the row, in t1 order.
template <class Element>
void expect_chi4_row(const frames_case& c) {
    const std::vector<double> pu = unwrapped_positions();
    const std::vector<Element> elements = as_elements<Element>(pu);
    const atom_selection sel = selection_of(c);
    const std::size_t K = c.lags.size();
    std::vector<double> sum_Q(K, 0.0), sum_Q2(K, 0.0);
    std::vector<std::int64_t> samples(K, 0);
    for (int t1 = c.begin; t1 < c.end; ++t1)
        for (std::size_t j = 0; j < K; ++j) {
            if (c.lags[j] > t1) continue;
            std::int64_t mobile = 0;
            for (std::uint8_t f : reference_flags(pu, c, t1 - c.lags[j], t1)) mobile += f;
            const double Q = static_cast<double>(mobile) / static_cast<double>(sel.count);
            sum_Q[j] += Q;
            sum_Q2[j] += Q * Q;
            samples[j] += 1;
        }
    halvane::chi4_slice_sums rec;
    halvane::chi4_row(record_of(elements, sel, c), c.begin, c.end, rec);
    EXPECT_EQ(rec.sum_Q, sum_Q);
    EXPECT_EQ(rec.sum_Q2, sum_Q2);
    EXPECT_EQ(rec.samples, samples);
}

TEST_P(FourpointFrames, Chi4RowMatchesPlainSums) {
    expect_chi4_row<double>(GetParam());
    expect_chi4_row<float>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FourpointFrames,
    ::testing::Values(
        frames_case{"all atoms, whole run", 0, N_all, {}, {1, 2, 4}, 1.0, 0, T},
        frames_case{"contiguous atoms past the first, later rows", 2, 3, {}, {1, 3}, 2.25, 3, T},
        frames_case{"indices with a repeat, out of order", 0, 0, {5, 0, 0, 3}, {1, 2, 6}, 1.0, 1, 5},
        frames_case{"one atom, one lag, one frame row", 4, 1, {}, {2}, 0.5, 2, 3},
        frames_case{"a row before every lag", 0, N_all, {}, {3, 5}, 1.0, 0, 3},
        frames_case{"threshold above every displacement", 0, 0, {1, 2}, {1}, 1e9, 0, T}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The threshold is reached, not passed: a displacement of exactly a is
// mobile, one just short of it is not, nor is a NaN displacement.
struct threshold_case {
    const char* name;
    double dx, dy, dz;
    double a2;
    bool mobile;
};

void PrintTo(const threshold_case& c, std::ostream* os) { *os << c.name; }

class MobilityThreshold : public ::testing::TestWithParam<threshold_case> {};

template <class Element>
void expect_threshold(const threshold_case& c) {
    // Two frames of two atoms; atom 1 moves by (dx, dy, dz), atom 0 stays.
    const std::vector<Element> pu{Element(1), Element(2), Element(3), Element(0), Element(0), Element(0),
                                  Element(1), Element(2), Element(3), Element(c.dx), Element(c.dy), Element(c.dz)};
    atom_selection sel;
    sel.start = 1;
    sel.count = 1;
    const std::int32_t lag = 1;
    const fourpoint_frames<Element> frames{pu.data(), nullptr, nullptr, false, 2, 1, 2, &sel, &lag, 1, c.a2};
    std::uint8_t flag = 7;
    EXPECT_EQ(halvane::frame_pair_mobility(frames, 0, 1, &flag), c.mobile ? 1 : 0);
    EXPECT_EQ(flag, c.mobile ? 1 : 0);
    EXPECT_EQ(halvane::frame_pair_mobile_count(frames, 0, 1), c.mobile ? 1 : 0);
}

TEST_P(MobilityThreshold, ReachedIsMobile) {
    expect_threshold<double>(GetParam());
    expect_threshold<float>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MobilityThreshold,
    ::testing::Values(threshold_case{"exactly a along x", 1.0, 0.0, 0.0, 1.0, true},
                      threshold_case{"exactly a over three axes", 0.5, -0.5, 0.5, 0.75, true},
                      threshold_case{"just short of a", 0.5, -0.5, 0.5, 0.75 + 1.0 / 1024, false},
                      threshold_case{"beyond a", -2.0, 0.0, 0.25, 1.0, true},
                      threshold_case{"NaN displacement", std::nan(""), 0.0, 0.0, 1.0, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct earlier_case {
    std::vector<std::int32_t> lags;
    int begin;
    int first;  // the earliest t0 a row starting at begin reaches
};

void PrintTo(const earlier_case& c, std::ostream* os) {
    *os << "longest lag " << c.lags.back() << ", begin " << c.begin;
}

class FirstEarlierFrame : public ::testing::TestWithParam<earlier_case> {};

TEST_P(FirstEarlierFrame, BeginLessLongestLagOrFrameZero) {
    const earlier_case& c = GetParam();
    const atom_selection sel;
    const fourpoint_frames<double> frames{nullptr, nullptr, nullptr, false, 100, 0, 0,
                                          &sel,    c.lags.data(), static_cast<int>(c.lags.size()), 1.0};
    EXPECT_EQ(halvane::first_earlier_frame(frames, c.begin), c.first);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstEarlierFrame,
                         ::testing::Values(earlier_case{{1, 3, 7}, 0, 0}, earlier_case{{1, 3, 7}, 5, 0},
                                           earlier_case{{1, 3, 7}, 7, 0}, earlier_case{{1, 3, 7}, 10, 3},
                                           earlier_case{{2}, 3, 1}, earlier_case{{0, 4}, 4, 0},
                                           earlier_case{{0}, 9, 9}));

// Rows tally frame pairs and mobile atoms per lag; the totals take them in row
// order, frame pairs straight into the samples result; a cleared row is empty
// again with room kept.
TEST(LagMobility, RowsFoldIntoTotalsAndMeanFraction) {
    std::vector<std::int64_t> samples(3, 0);
    halvane::lag_mobility_totals totals(3, samples.data());
    halvane::lag_mobility_sums row;
    EXPECT_TRUE(row.empty());
    row.size(3);
    EXPECT_FALSE(row.empty());
    row.add(0, 2);
    row.add(0, 1);
    row.add(2, 4);
    totals.fold(row);
    const std::size_t room = row.samples.capacity();
    row.clear();
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(row.samples.capacity(), room);
    row.size(3);
    EXPECT_EQ(row.samples, (std::vector<std::int64_t>{0, 0, 0}));
    row.add(2, 0);
    row.add(1, 3);
    totals.fold(row);
    EXPECT_EQ(samples, (std::vector<std::int64_t>{2, 1, 2}));
    EXPECT_EQ(totals.mobile, (std::vector<std::int64_t>{3, 3, 4}));
    // Four atoms: lag 0 has 3 mobile of 2 x 4, lag 2 has 4 of 2 x 4.
    EXPECT_EQ(halvane::mean_mobile_fraction(totals.mobile[0], samples[0], 4), 3.0 / 8.0);
    EXPECT_EQ(halvane::mean_mobile_fraction(totals.mobile[2], samples[2], 4), 0.5);
    EXPECT_TRUE(std::isnan(halvane::mean_mobile_fraction(0, 0, 4)));
}

}  // namespace

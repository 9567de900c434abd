#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/lag_rules.hpp"
#include "error_text.hpp"

namespace {

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

struct lag_case {
    std::vector<std::int32_t> lags;
    std::int64_t T;
    const char* message;  // null: passes
};

void PrintTo(const lag_case& c, std::ostream* os) {
    *os << "lags {";
    for (std::size_t k = 0; k < c.lags.size(); ++k) *os << (k ? ", " : "") << c.lags[k];
    *os << "}, T " << c.T;
}

const char* const empty = "lags must be non-empty";
const char* const range = "lags must satisfy 0 <= lag < T";
const char* const order = "lags must be strictly increasing";

class LagRule : public ::testing::TestWithParam<lag_case> {};

std::int64_t count_of(const lag_case& c) { return static_cast<std::int64_t>(c.lags.size()); }

TEST_P(LagRule, FirstFailingCheckDecides) {
    const lag_case& c = GetParam();
    const auto check = [&] { halvane::check_lags(c.lags.data(), count_of(c), c.T); };
    if (c.message == nullptr) {
        EXPECT_NO_THROW(check());
        return;
    }
    EXPECT_EQ(error_text<std::invalid_argument>(check), c.message);
}

// The copy the workers read is checked by the same rule, and holds the lags.
TEST_P(LagRule, CheckedCopyFollowsTheSameRule) {
    const lag_case& c = GetParam();
    if (c.message == nullptr) {
        EXPECT_EQ(halvane::checked_lag_copy(c.lags.data(), count_of(c), c.T), c.lags);
        return;
    }
    EXPECT_EQ(error_text<std::invalid_argument>([&] { halvane::checked_lag_copy(c.lags.data(), count_of(c), c.T); }),
              c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LagRule,
    ::testing::Values(
        // Passing lists, the bounds included.
        lag_case{{0}, 1, nullptr}, lag_case{{0, 2, 3}, 4, nullptr}, lag_case{{3}, 4, nullptr},
        // The count is tested before any value, whatever T is.
        lag_case{{}, 4, empty}, lag_case{{}, 0, empty},
        // One fault alone.
        lag_case{{-1}, 4, range}, lag_case{{4}, 4, range}, lag_case{{0}, 0, range}, lag_case{{int32_min}, 4, range},
        lag_case{{1, 1}, 4, order}, lag_case{{5, 1}, 4, range}, lag_case{{2, 1, 9}, 4, order},
        // Both faults on one element: the range test comes first.
        lag_case{{2, 2}, 2, range}, lag_case{{3, -1}, 4, range},
        // Faults on two elements: the earlier element decides.
        lag_case{{0, 0, 9}, 4, order}, lag_case{{1, 9, 0}, 4, range}, lag_case{{3, 2, -5}, 4, order},
        // T beyond the int32 range: the comparison is made in 64 bits.
        lag_case{{0, int32_max}, std::int64_t{int32_max} + 1, nullptr},
        lag_case{{0, int32_max}, std::int64_t{int32_max}, range}));

// numpy passes int32 views that are not aligned for int32 through; the copy
// is read bytewise from them and comes out aligned and equal.
TEST(CheckedLagCopy, ReadsAMisalignedSource) {
    const std::int32_t values[3] = {0, 7, 123456};
    alignas(std::int32_t) unsigned char bytes[sizeof(values) + 1];
    std::memcpy(bytes + 1, values, sizeof(values));
    const auto* source = reinterpret_cast<const std::int32_t*>(bytes + 1);
    EXPECT_EQ(halvane::checked_lag_copy(source, 3, 200000), (std::vector<std::int32_t>{0, 7, 123456}));
}

// The copy is the caller's lags at the time of the call: storing into the
// source afterwards leaves it as checked.
TEST(CheckedLagCopy, IsIndependentOfTheSource) {
    std::vector<std::int32_t> source{0, 1, 2};
    const std::vector<std::int32_t> copy = halvane::checked_lag_copy(source.data(), 3, 3);
    source[1] = -7;
    EXPECT_EQ(copy, (std::vector<std::int32_t>{0, 1, 2}));
}

}  // namespace

// The small shared pieces the bindings and kernels lean on: the checked copy
// of caller-assigned shell ids (each caller's own exception type and text),
// the weighted member counts, the element-type choice and the frame offset.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/arrays/shells.hpp"
#include "common/element_type.hpp"
#include "common/frame_offset.hpp"

namespace {

using halvane::add_shell_members;
using halvane::copy_checked_shell_ids;

// Returns the text of an Error thrown by the check, or "no error" if none is thrown. An exception
// of another type leaves the function and fails the test.
template <class Error>
std::string error_text(const std::int32_t* ids, std::int64_t n, std::int64_t nbins, const char* message) {
    try {
        copy_checked_shell_ids<Error>(ids, n, nbins, message);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(CopyCheckedShellIds, CopiesInRowOrder) {
    std::vector<std::int32_t> ids{2, 0, 2, 1};
    const std::vector<std::int32_t> copy = copy_checked_shell_ids<std::runtime_error>(ids.data(), 4, 3, "bad");
    ids[0] = 99;  // a store after the check does not reach the copy
    EXPECT_EQ(copy, (std::vector<std::int32_t>{2, 0, 2, 1}));
}

struct refused_ids_case {
    std::vector<std::int32_t> ids;
    std::int64_t nbins;
};

class RefusedShellIds : public ::testing::TestWithParam<refused_ids_case> {};

TEST_P(RefusedShellIds, EachCallerKeepsItsTypeAndText) {
    const refused_ids_case& c = GetParam();
    const auto n = static_cast<std::int64_t>(c.ids.size());
    // The same bad ids must raise whichever exception type the caller names, carrying the caller's
    // message unchanged.
    EXPECT_EQ(error_text<std::runtime_error>(c.ids.data(), n, c.nbins, "sid text"), "sid text");
    EXPECT_EQ(error_text<std::invalid_argument>(c.ids.data(), n, c.nbins, "values text"), "values text");
}

// Ids must lie in [0, nbins). An id equal to nbins is refused, as is a negative id, any id when
// nbins is 0, and INT32_MAX when nbins equals it.
INSTANTIATE_TEST_SUITE_P(OutsideZeroToNbins, RefusedShellIds,
                         ::testing::Values(refused_ids_case{{0, 3, 1}, 3}, refused_ids_case{{0, -1}, 3},
                                           refused_ids_case{{0}, 0},
                                           refused_ids_case{{2147483647}, 2147483647}));

TEST(CopyCheckedShellIds, EmptyAndEdgeIdsPass) {
    // A null pointer with zero ids is accepted, and 0 and nbins - 1 are the edge ids that pass.
    EXPECT_TRUE(copy_checked_shell_ids<std::runtime_error>(nullptr, 0, 1, "bad").empty());
    const std::int32_t ids[] = {0, 4};
    EXPECT_EQ(copy_checked_shell_ids<std::runtime_error>(ids, 2, 5, "bad"), (std::vector<std::int32_t>{0, 4}));
}

TEST(AddShellMembers, AddsWeightPerMember) {
    std::vector<std::int64_t> counts{7, 0, 0};
    // Each id adds the weight to its shell's existing count: shell 0 goes from 7 to 12, and shell
    // 2, listed twice, goes to 10.
    add_shell_members({2, 0, 2}, 5, counts.data());
    EXPECT_EQ(counts, (std::vector<std::int64_t>{12, 0, 10}));
}

TEST(WithElementType, PicksFloatForFloat32Only) {
    EXPECT_TRUE(halvane::with_element_type(true, [](auto e) { return std::is_same_v<decltype(e), float>; }));
    EXPECT_TRUE(halvane::with_element_type(false, [](auto e) { return std::is_same_v<decltype(e), double>; }));
}

TEST(FrameAt, OffsetIsFrameTimesAtomsTimesThree) {
    const std::vector<float> pos(4 * 5 * 3);
    // With 5 atoms, frame t starts 5 x 3 = 15 elements per frame in, so 15t.
    for (std::int64_t t = 0; t < 4; ++t) EXPECT_EQ(halvane::frame_at(pos.data(), t, 5) - pos.data(), t * 15);
}

}  // namespace

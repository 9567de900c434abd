#include <cstdlib>

#include <gtest/gtest.h>

#include "common/arrays/sincos_backend.hpp"

namespace {

struct backend_case {
    const char* value;  // null: unset
    int flag;
};

class SincosBackend : public ::testing::TestWithParam<backend_case> {};

// The flag is read once per process, so each case runs in a fresh one: the
// child sets the variable, reads the flag, changes the variable (which must
// not matter any more) and exits with the flag it read twice.
TEST_P(SincosBackend, ReadOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const backend_case c = GetParam();
    EXPECT_EXIT(
        {
            if (c.value) setenv("HALVANE_SINCOS_BACKEND", c.value, 1);
            else unsetenv("HALVANE_SINCOS_BACKEND");
            const int first = halvane::sincos_backend_is_scalar();
            setenv("HALVANE_SINCOS_BACKEND", first ? "default" : "scalar", 1);
            const int second = halvane::sincos_backend_is_scalar();
            std::exit(first == second ? 10 + first : 1);
        },
        ::testing::ExitedWithCode(10 + c.flag), "");
}

INSTANTIATE_TEST_SUITE_P(Values, SincosBackend,
                         ::testing::Values(backend_case{nullptr, 0}, backend_case{"", 0}, backend_case{"scalar", 1},
                                           backend_case{"SCALAR", 1}, backend_case{"Scalar", 0},
                                           backend_case{"scalar ", 0}, backend_case{"SCALAR1", 0},
                                           backend_case{"default", 0}));

TEST(EvaluateCos, StandardCosInOrder) {
    const double phase[3] = {0.0, 1.0, -2.5};
    double c[3], s[3], only[3];
    halvane::evaluate_sincos(phase, c, s, 3);
    halvane::evaluate_cos(phase, only, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c[i], std::cos(phase[i]));
        EXPECT_EQ(s[i], std::sin(phase[i]));
        EXPECT_EQ(only[i], std::cos(phase[i]));
    }
}

}  // namespace

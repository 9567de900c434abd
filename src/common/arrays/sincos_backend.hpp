#pragma once
// The process-wide sine/cosine backend, read once from HALVANE_SINCOS_BACKEND:
// "scalar" or "SCALAR" select the scalar backend, anything else (or unset) the
// default. Both evaluate every value with the standard library's double sin
// and cos, in the same order, so no result depends on the setting.

#include <cmath>

namespace halvane {

// 1 for the scalar backend, 0 for the default. Thread-safe; the environment
// is read on the first call only.
int sincos_backend_is_scalar();

// cos(phase[i]) into out[i], i = 0 .. count-1, in order. The backend is
// consulted here, the one place a faster evaluation could be selected; today
// both backends take this same path, which keeps results bit-identical.
inline void evaluate_cos(const double* phase, double* out, int count) {
    [[maybe_unused]] const int scalar = sincos_backend_is_scalar();
    for (int i = 0; i < count; ++i) out[i] = std::cos(phase[i]);
}

// cos and sin of phase[i] into c[i] and s[i], in order, as evaluate_cos.
inline void evaluate_sincos(const double* phase, double* c, double* s, int count) {
    [[maybe_unused]] const int scalar = sincos_backend_is_scalar();
    for (int i = 0; i < count; ++i) {
        c[i] = std::cos(phase[i]);
        s[i] = std::sin(phase[i]);
    }
}

}  // namespace halvane

#pragma once
// Where the wave sums evaluate their sines and cosines: every cos and sin of a
// plane-wave phase (2 pi n . s or k . r) in the scattering, structure-factor
// and four-point kernels goes through the functions below, so a faster
// evaluation would be chosen here alone. Cosines outside the wave sums (the
// closed-form eigenvalues of a cell's metric, the constant pi) are not wave
// sums and call the standard library where they are used.
//
// The process-wide backend is read once from HALVANE_SINCOS_BACKEND: "scalar"
// or "SCALAR" select the scalar backend, anything else (or unset) the default.
// Both evaluate every value with the standard library's double sin and cos,
// in the same order, so no result depends on the setting.

#include <cmath>

namespace halvane {

// 1 for the scalar backend, 0 for the default. Thread-safe; the environment
// is read on the first call only.
int sincos_backend_is_scalar();

// One phase at a time, for loops that form and sum their phases inline: the
// standard library's double cos and sin, inlined so those loops compile as if
// they called it themselves. They leave the backend unread, which would put a
// call on every term; both backends take this path today.
inline double evaluate_cos(double phase) { return std::cos(phase); }
inline double evaluate_sin(double phase) { return std::sin(phase); }

// cos(phase[i]) into out[i], i = 0 .. count-1, in order. The backend is
// consulted here, once per call, where a faster evaluation of a whole block
// could be selected; today both backends take this same path, which keeps
// results bit-identical.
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

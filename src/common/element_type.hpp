#pragma once
// The one place that maps float32/float64 data to the element type a kernel
// is instantiated for. Each binding decides `is_float32` with its own dtype
// check and message, at its own point of the check order; this only picks the
// instance.

namespace halvane {

// body(float{}) for float32 data, body(double{}) otherwise.
template <class Body>
decltype(auto) with_element_type(bool is_float32, Body&& body) {
    if (is_float32) return body(float{});
    return body(double{});
}

}  // namespace halvane

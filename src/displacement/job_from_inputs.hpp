#pragma once
// The bridge from a binding's checked inputs to the plain-C++ job of the
// single-atom displacement kernels.

#include "common/displacement_inputs.hpp"
#include "displacement/displacement_job.hpp"

namespace halvane {

// Calls body(job) with the displacement_job of the inputs, instantiated for
// the positions' element type. The job points into the inputs, which must
// outlive it.
template <class Body>
decltype(auto) with_displacement_job(const displacement_inputs& in, Body&& body) {
    return with_position_type(in, [&](auto element) {
        using Element = decltype(element);
        const displacement_job<Element> job{in.positions<Element>(), in.N, in.drift_values(), &in.selection,
                                            in.lag_values(), in.J};
        return body(job);
    });
}

}  // namespace halvane

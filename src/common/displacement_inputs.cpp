/*
 * Runs the displacement statistics' shared checks in their fixed order and returns the views and
 * copies the kernels read.
 */
#include "common/displacement_inputs.hpp"

namespace halvane {

displacement_inputs read_displacement_inputs(const py::array& pos, const py::object& drift_center,
                                             const py::object& lags, std::int64_t atom_start,
                                             std::int64_t atom_count, const py::object& atom_indices) {
    displacement_inputs in;
    in.pos = pos.request();
    const bool lags_given = !lags.is_none();
    lag_array source;  // numpy's conversion, possibly the caller's own array
    // Given lags are converted before the positions are examined, so a conversion failure is
    // reported first.
    if (lags_given) source = convert_lags(lags);
    in.element_size = position_element_size(in.pos);
    validate_positions(in.pos, in.element_size);
    in.T = in.pos.shape[0];
    in.N = in.pos.shape[1];
    // The default is built from the validated T only.
    if (!lags_given) source = make_default_lags(in.T);
    check_lags_dimension(source);
    in.selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N);
    // Lag values are checked on the copy, so the kernels read only checked values.
    in.lags = checked_lag_copy(source.data(), source.shape(0), in.T);
    in.J = static_cast<std::int64_t>(in.lags.size());
    // drift_center is checked last, against the same T.
    in.drift = check_drift_center(drift_center, in.T);
    return in;
}

}  // namespace halvane

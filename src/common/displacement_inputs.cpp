#include "common/displacement_inputs.hpp"

namespace halvane {

displacement_inputs read_displacement_inputs(const py::array& pos, const py::object& drift_center,
                                             const py::object& lags, std::int64_t atom_start,
                                             std::int64_t atom_count, const py::object& atom_indices) {
    displacement_inputs in;
    in.pos = pos.request();
    const bool lags_given = !lags.is_none();
    if (lags_given) in.lags = convert_lags(lags);
    in.element_size = position_element_size(in.pos);
    validate_positions(in.pos, in.element_size);
    in.T = in.pos.shape[0];
    in.N = in.pos.shape[1];
    // The default is built from the validated T only.
    if (!lags_given) in.lags = make_default_lags(in.T);
    check_lags_dimension(in.lags);
    in.selection = resolve_atom_selection(atom_indices, atom_start, atom_count, in.N);
    check_lag_values(in.lags, in.T);
    in.J = in.lags.shape(0);
    in.drift = check_drift_center(drift_center, in.T);
    return in;
}

}  // namespace halvane

/*
 * Supplies the per-frame sums of selected atom positions, either taken from the caller or computed
 * from pos. resolve_sum_pos picks between the two; compute_sum_pos reads the dtype of pos and
 * dispatches to the float or double template, which checks layout and selection and then sums,
 * with the interpreter lock released, into a new (T, 3) float64 array.
 */
#include "common/summed_positions.hpp"

#include <stdexcept>

#include "common/element_type.hpp"
#include "common/input_checks.hpp"
#include "common/summed_positions_kernel.hpp"

namespace halvane {

py::buffer_info resolve_sum_pos(const py::array& pos, const py::object& sum_pos, std::int64_t T,
                                std::int64_t atom_start, std::int64_t atom_count, const py::object& atom_indices) {
    // atom_start, atom_count and atom_indices are used only on this branch; a supplied sum_pos is
    // checked for dtype, layout and frame count, not against the selection.
    if (sum_pos.is_none()) return compute_sum_pos(pos, atom_start, atom_count, atom_indices).request();
    return check_sum_pos(sum_pos, T);
}

py::buffer_info check_sum_pos(const py::object& sum_pos, std::int64_t T) {
    py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(sum_pos).request();
    if (!is_float64_format(buffer)) throw std::invalid_argument("sum_pos dtype must be float64");
    validate_frame_vectors(buffer, "sum_pos");
    if (buffer.shape[0] != T) throw std::invalid_argument("sum_pos must have the same leading dimension as pos");
    return buffer;
}

py::array_t<double> compute_sum_pos(const py::array& pos, std::int64_t atom_start, std::int64_t atom_count,
                                    const py::object& atom_indices) {
    // position_element_size throws for any dtype other than float32 or float64, so only these two
    // instances are reached.
    return with_element_type(position_element_size(pos.request()) == 4, [&](auto element) {
        return sum_selected_positions<decltype(element)>(pos, atom_start, atom_count, atom_indices);
    });
}

template <class Element>
py::array_t<double> sum_selected_positions(const py::array& pos, std::int64_t atom_start, std::int64_t atom_count,
                                           const py::object& atom_indices) {
    const py::buffer_info buffer = pos.request();
    validate_positions(buffer, static_cast<py::ssize_t>(sizeof(Element)));
    const std::int64_t T = buffer.shape[0], N = buffer.shape[1];
    // N comes from the validated buffer, so every selected index or range lies inside pos.
    const atom_selection sel = resolve_atom_selection(atom_indices, atom_start, atom_count, N);
    return sum_selected_positions(static_cast<const Element*>(buffer.ptr), T, N, sel);
}

template <class Element>
py::array_t<double> sum_selected_positions(const Element* pos, std::int64_t T, std::int64_t N,
                                           const atom_selection& sel) {
    // Every element is written below, so no zero fill.
    py::array_t<double> sums({static_cast<py::ssize_t>(T), py::ssize_t{3}});
    double* out = sums.mutable_data();
    {
        // The lock is released only around the C++ summation; the output array and its pointer
        // were obtained before it.
        py::gil_scoped_release unlocked;
        sum_positions_per_frame(pos, T, N, sel, out);
    }
    return sums;
}

// Explicit instantiations for float and double, the two element types compute_sum_pos dispatches
// to.
template py::array_t<double> sum_selected_positions<float>(const py::array&, std::int64_t, std::int64_t,
                                                           const py::object&);
template py::array_t<double> sum_selected_positions<double>(const py::array&, std::int64_t, std::int64_t,
                                                            const py::object&);
template py::array_t<double> sum_selected_positions<float>(const float*, std::int64_t, std::int64_t,
                                                           const atom_selection&);
template py::array_t<double> sum_selected_positions<double>(const double*, std::int64_t, std::int64_t,
                                                            const atom_selection&);

}  // namespace halvane

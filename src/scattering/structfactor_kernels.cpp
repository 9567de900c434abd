// Python module structfactor_kernels: shell-accumulated partial static
// structure factors, in a fixed cell with caller-assigned shells and in a cell
// that changes from frame to frame. Every own check raises RuntimeError except
// the thread count (ValueError).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/arrays/array_getters.hpp"
#include "common/arrays/frame_ranges.hpp"
#include "common/arrays/shells.hpp"
#include "common/element_type.hpp"
#include "common/frame_pieces.hpp"
#include "common/input_checks.hpp"
#include "common/unaligned_array.hpp"
#include "scattering/ssf_frame_pieces.hpp"
#include "scattering/ssf_static_kernel.hpp"
#include "scattering/ssf_varcell_kernel.hpp"

namespace py = pybind11;
using namespace halvane;

namespace {

void require(bool ok, const char* message) {
    if (!ok) throw std::runtime_error(message);
}

// Kind and item size, in native byte order: a byte-swapped array would
// otherwise be read as native values.
bool has_dtype(const py::array& array, char kind, py::ssize_t itemsize) {
    const py::dtype dtype = array.dtype();
    return dtype.kind() == kind && dtype.itemsize() == itemsize && dtype.attr("isnative").cast<bool>();
}

bool is_position_shape(const py::buffer_info& b) { return b.ndim == 3 && b.shape[2] == 3; }
bool is_wave_index_shape(const py::buffer_info& b) { return b.ndim == 2 && b.shape[1] == 3; }

// posA float32 or float64, posB the same; returns the item size.
py::ssize_t position_item_size(const py::array& posA, const py::array& posB) {
    const py::ssize_t size = posA.dtype().itemsize();
    require((size == 4 || size == 8) && has_dtype(posA, 'f', size), "posA dtype must be float32 or float64.");
    require(has_dtype(posB, 'f', size), "posB dtype must match posA dtype.");
    return size;
}

// The strict C-order layout test of the array getters, raised as RuntimeError
// like every other check of this module.
void check_layout(const py::buffer_info& buffer, const std::string& name) {
    try {
        check_c_contiguous(buffer, name);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(error.what());
    }
}

// The checks both functions make after their layouts: the frame range, the
// atom counts and the number of shells.
frame_range check_frames_and_sizes(std::int64_t start, std::int64_t stop, std::int64_t frame_stride,
                                   std::int64_t T, std::int64_t NA, std::int64_t NB, std::int32_t nbins) {
    const frame_range range = normalise_frame_range(start, stop, frame_stride, T);
    require(NA >= 1 && NB >= 1, "NA/NB must be positive.");
    require(nbins >= 1, "nbins must be >= 1.");
    return range;
}

// The selected frames cut into one contiguous, non-empty range per worker:
// min(n_threads, n_sel) ranges, so the plan never grows with n_threads beyond
// the number of selected frames.
struct frame_pieces {
    std::int64_t n_sel = 0;
    std::vector<index_range> ranges;
};

frame_pieces plan_frame_pieces(const frame_range& range, std::int64_t n_threads) {
    const std::int64_t n_sel = count_strided_frames(range.start, range.stop, range.stride);
    const std::int64_t workers = effective_thread_count(n_threads, n_sel);
    return {n_sel, piece_frame_ranges(split_balanced_ranges(n_sel, workers), range)};
}

// The elements of a checked array: in place, or an aligned copy when numpy
// hands over a view that is not aligned for its type (the dtype test lets
// those through).
template <class T>
struct aligned_input {
    std::vector<T> copy;
    const T* data = nullptr;
    explicit aligned_input(const py::buffer_info& buffer) : data(aligned_elements(buffer.ptr, buffer.size, copy)) {}
};

py::tuple ssf_shell_static(const py::array& posA, const py::array& posB, const py::array& k_int,
                           const py::array& shell_id, bool same, std::int64_t start, std::int64_t stop,
                           std::int32_t nbins, std::int64_t n_threads, std::int64_t frame_stride) {
    const py::buffer_info a = posA.request(), b = posB.request(), k = k_int.request(), s = shell_id.request();
    require(is_position_shape(a), "posA must have shape (T, NA, 3).");
    require(is_position_shape(b), "posB must have shape (T, NB, 3).");
    require(is_wave_index_shape(k), "k_int must have shape (NK, 3).");
    const std::int64_t T = a.shape[0], NA = a.shape[1], NB = b.shape[1], NK = k.shape[0];
    require(s.ndim == 1 && s.shape[0] == NK, "shell_id must have shape (NK,) and match k_int.");
    require(b.shape[0] == T, "posA and posB must have same number of frames.");
    const py::ssize_t item_size = position_item_size(posA, posB);
    require(has_dtype(k_int, 'i', 4), "k_int dtype must be int32.");
    require(has_dtype(shell_id, 'i', 4), "shell_id dtype must be int32.");
    check_layout(a, "posA");
    check_layout(b, "posB");
    check_layout(k, "k_int");
    check_layout(s, "shell_id");
    const frame_range range = check_frames_and_sizes(start, stop, frame_stride, T, NA, NB, nbins);
    const aligned_input<std::int32_t> k_rows(k), shell_rows(s);
    const wave_vector_table table = build_wave_vector_table(k_rows.data, size_to_int(static_cast<std::uint64_t>(NK)));
    const std::vector<std::int32_t> shell_ids = copy_checked_shell_ids<std::runtime_error>(
        shell_rows.data, NK, nbins, "shell_id contains out-of-range sid; expect [0, nbins).");
    const frame_pieces plan = plan_frame_pieces(range, n_threads);

    // Every check is behind us: only now does memory grow with nbins.
    py::array_t<double> sums = zero_filled_array({nbins});
    py::array_t<std::int64_t> counts = zero_filled_int64_array({nbins});
    double* sum_values = sums.mutable_data();
    add_shell_members(shell_ids, plan.n_sel, counts.mutable_data());
    with_element_type(item_size == 4, [&](auto element) {
        using Element = decltype(element);
        const aligned_input<Element> a_values(a), b_values(b);
        const ssf_static_job<Element> job{a_values.data,
                                          b_values.data,
                                          NA,
                                          NB,
                                          table.qx.data(),
                                          table.qy.data(),
                                          table.qz.data(),
                                          shell_ids.data(),
                                          NK,
                                          same,
                                          range.stride};
        py::gil_scoped_release unlocked;
        run_frame_pieces<std::vector<double>>(
            plan.ranges,
            [&](std::int64_t i, std::vector<double>& piece) {
                piece.assign(static_cast<std::size_t>(nbins), 0.0);
                ssf_static_frames(job, plan.ranges[static_cast<std::size_t>(i)], piece.data());
            },
            [&](std::int64_t, const std::vector<double>& piece) { add_piece_into(piece, sum_values); });
    });
    return py::make_tuple(std::move(sums), std::move(counts));
}

py::tuple ssf_shell_varcell(const py::array& posA, const py::array& posB, const py::array& cell,
                            const py::array& k_int, double k_min, double k_max, double dk_shell, bool same,
                            std::int64_t start, std::int64_t stop, std::int32_t nbins, std::int64_t n_threads,
                            std::int64_t frame_stride) {
    const py::buffer_info a = posA.request(), b = posB.request(), c = cell.request(), k = k_int.request();
    require(is_position_shape(a), "posA must have shape (T, NA, 3).");
    require(is_position_shape(b), "posB must have shape (T, NB, 3).");
    require(c.ndim == 3 && c.shape[1] == 3 && c.shape[2] == 3, "cell must have shape (T, 3, 3).");
    require(is_wave_index_shape(k), "k_int must have shape (NK, 3).");
    const std::int64_t T = a.shape[0], NA = a.shape[1], NB = b.shape[1], NK = k.shape[0];
    require(b.shape[0] == T && c.shape[0] == T, "posA/posB/cell must have same number of frames.");
    const py::ssize_t item_size = position_item_size(posA, posB);
    require(has_dtype(cell, 'f', 8), "cell dtype must be float64.");
    require(has_dtype(k_int, 'i', 4), "k_int dtype must be int32.");
    check_layout(a, "posA");
    check_layout(b, "posB");
    check_layout(c, "cell");
    check_layout(k, "k_int");
    const frame_range range = check_frames_and_sizes(start, stop, frame_stride, T, NA, NB, nbins);
    // Plain comparisons: NaN passes both checks and then keeps no row.
    require(!(dk_shell <= 0.0), "dk_shell must be > 0.");
    require(!(k_max <= 0.0 || k_min < 0.0 || k_min >= k_max), "Invalid k_min/k_max.");
    const frame_pieces plan = plan_frame_pieces(range, n_threads);

    const aligned_input<double> cell_values(c);
    const aligned_input<std::int32_t> k_rows(k);
    // Every check is behind us: only now does memory grow with nbins.
    py::array_t<double> sums = zero_filled_array({nbins});
    py::array_t<std::int64_t> counts = zero_filled_int64_array({nbins});
    double* sum_values = sums.mutable_data();
    std::int64_t* count_values = counts.mutable_data();
    with_element_type(item_size == 4, [&](auto element) {
        using Element = decltype(element);
        const aligned_input<Element> a_values(a), b_values(b);
        const ssf_varcell_job<Element> job{a_values.data,
                                           b_values.data,
                                           NA,
                                           NB,
                                           cell_values.data,
                                           k_rows.data,
                                           NK,
                                           k_min,
                                           k_max,
                                           dk_shell,
                                           nbins,
                                           same,
                                           range.stride};
        py::gil_scoped_release unlocked;
        run_frame_pieces<ssf_piece_sums>(
            plan.ranges,
            [&](std::int64_t i, ssf_piece_sums& piece) {
                piece.sums.assign(static_cast<std::size_t>(nbins), 0.0);
                piece.counts.assign(static_cast<std::size_t>(nbins), 0);
                ssf_varcell_frames(job, plan.ranges[static_cast<std::size_t>(i)], piece.sums.data(),
                                   piece.counts.data());
            },
            [&](std::int64_t, const ssf_piece_sums& piece) {
                add_piece_into(piece.sums, sum_values);
                add_piece_into(piece.counts, count_values);
            });
    });
    return py::make_tuple(std::move(sums), std::move(counts));
}

}  // namespace

PYBIND11_MODULE(structfactor_kernels, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Halvane SSF extension: shell-accumulated partial SSF. Provides static-cell and variable-cell kernels.";
    m.def("ssf_shell_static", &ssf_shell_static, py::arg("posA"), py::arg("posB"), py::arg("k_int"),
          py::arg("shell_id"), py::arg("same"), py::arg("start"), py::arg("stop"), py::arg("nbins"),
          py::arg("n_threads") = 1, py::arg("frame_stride") = 1);
    m.def("ssf_shell_varcell", &ssf_shell_varcell, py::arg("posA"), py::arg("posB"), py::arg("cell"),
          py::arg("k_int"), py::arg("k_min"), py::arg("k_max"), py::arg("dk_shell"), py::arg("same"),
          py::arg("start"), py::arg("stop"), py::arg("nbins"), py::arg("n_threads") = 1,
          py::arg("frame_stride") = 1);
}

/*
 * Checks the Python arrays and scalars of the two structure-factor functions and turns them into
 * the plain inputs their kernels read. Each reader requests the buffers, then tests shapes, frame
 * counts, dtypes and C-order layouts in a fixed order, then the frame range and sizes. Only after
 * all of that does it plan the frame pieces the workers split. Every check here fails as
 * std::runtime_error, layout errors included. The static reader also builds the 2 pi k table and a
 * range-checked copy of the shell ids. The changing-cell reader keeps the cell and k buffers and
 * tests the shell window instead.
 */
#include "scattering/ssf_inputs.hpp"

#include <stdexcept>
#include <string>

#include "common/arrays/array_getters.hpp"
#include "common/arrays/shells.hpp"
#include "common/arrays/size_checks.hpp"
#include "common/input_checks.hpp"

namespace halvane {

namespace {

// Turns a false condition into std::runtime_error with the given message, which pybind11 raises in
// Python as RuntimeError.
void require(bool ok, const char* message) {
    if (!ok) throw std::runtime_error(message);
}

// Kind and item size, in native byte order: a byte-swapped array would
// otherwise be read as native values.
bool has_dtype(const py::array& array, char kind, py::ssize_t itemsize) {
    // A float32 array stored big-endian on a little-endian machine has kind 'f' and item size 4,
    // yet fails here on isnative alone.
    const py::dtype dtype = array.dtype();
    return dtype.kind() == kind && dtype.itemsize() == itemsize && dtype.attr("isnative").cast<bool>();
}

// Only the coordinate axis is fixed at 3; the frame and atom counts are left to later checks.
bool is_position_shape(const py::buffer_info& b) { return b.ndim == 3 && b.shape[2] == 3; }
bool is_wave_index_shape(const py::buffer_info& b) { return b.ndim == 2 && b.shape[1] == 3; }

// posA float32 or float64, posB the same; returns true for float32.
bool has_float32_positions(const py::array& posA, const py::array& posB) {
    // posA's item size decides the type: 4 means float32 and 8 float64, while a float16 (size 2)
    // or an integer array fails the first test. posB must then have exactly the same kind and
    // size, so float32 posA with float64 posB is rejected.
    const py::ssize_t size = posA.dtype().itemsize();
    require((size == 4 || size == 8) && has_dtype(posA, 'f', size), "posA dtype must be float32 or float64.");
    require(has_dtype(posB, 'f', size), "posB dtype must match posA dtype.");
    return size == 4;
}

// The strict C-order layout test of the array getters, raised as RuntimeError
// like every other check of these functions.
void check_layout(const py::buffer_info& buffer, const std::string& name) {
    // check_c_contiguous throws std::invalid_argument, which pybind11 would raise as ValueError;
    // rethrowing it keeps every check of these readers a RuntimeError.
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
    // The frame range is tested before the atom counts and nbins, so a call with several faults
    // reports the range first.
    const frame_range range = normalise_frame_range(start, stop, frame_stride, T, "Invalid frame range.");
    require(NA >= 1 && NB >= 1, "NA/NB must be positive.");
    require(nbins >= 1, "nbins must be >= 1.");
    return range;
}

}  // namespace

ssf_static_inputs read_ssf_static_inputs(const py::array& posA, const py::array& posB, const py::array& k_int,
                                         const py::array& shell_id, bool same, std::int64_t start, std::int64_t stop,
                                         std::int32_t nbins, std::int64_t n_threads, std::int64_t frame_stride) {
    ssf_static_inputs in;
    // The buffers are requested first because the shape tests read them, and shapes are tested
    // before dtypes, so an array that is wrong in both reports its shape.
    in.pos.a = posA.request();
    in.pos.b = posB.request();
    const py::buffer_info k = k_int.request(), s = shell_id.request();
    const py::buffer_info &a = in.pos.a, &b = in.pos.b;
    require(is_position_shape(a), "posA must have shape (T, NA, 3).");
    require(is_position_shape(b), "posB must have shape (T, NB, 3).");
    require(is_wave_index_shape(k), "k_int must have shape (NK, 3).");
    const std::int64_t T = a.shape[0];
    in.pos.NA = a.shape[1];
    in.pos.NB = b.shape[1];
    in.NK = k.shape[0];
    // shell_id must hold exactly one shell per k row, since the kernel reads shell_id[row] for
    // every row of k_int.
    require(s.ndim == 1 && s.shape[0] == in.NK, "shell_id must have shape (NK,) and match k_int.");
    require(b.shape[0] == T, "posA and posB must have same number of frames.");
    in.pos.single = has_float32_positions(posA, posB);
    require(has_dtype(k_int, 'i', 4), "k_int dtype must be int32.");
    require(has_dtype(shell_id, 'i', 4), "shell_id dtype must be int32.");
    check_layout(a, "posA");
    check_layout(b, "posB");
    check_layout(k, "k_int");
    check_layout(s, "shell_id");
    const frame_range range = check_frames_and_sizes(start, stop, frame_stride, T, in.pos.NA, in.pos.NB, nbins);
    in.pos.same = same;
    in.frame_stride = range.stride;
    // aligned_input copies k_int or shell_id only when numpy's view is misaligned; such a copy
    // dies with this function, so the table and shell ids are built from it before returning.
    const aligned_input<std::int32_t> k_rows(k), shell_rows(s);
    in.table = build_wave_vector_table(k_rows.data, size_to_int(static_cast<std::uint64_t>(in.NK)));
    // Every id outside [0, nbins) is rejected here, which lets the kernels index piece[shell_id]
    // without a bounds test: with nbins 4, ids 0 to 3 pass while 4 or -1 fail.
    in.shell_ids = copy_checked_shell_ids<std::runtime_error>(shell_rows.data, in.NK, nbins,
                                                              "shell_id contains out-of-range sid; expect [0, nbins).");
    // The pieces are planned only after every other check has passed, so a rejected call never
    // reaches the planner.
    in.plan = plan_frame_chunks(range, n_threads);
    in.chunks = frame_chunk_ranges(in.plan);
    return in;
}

ssf_varcell_inputs read_ssf_varcell_inputs(const py::array& posA, const py::array& posB, const py::array& cell,
                                           const py::array& k_int, double k_min, double k_max, double dk_shell,
                                           bool same, std::int64_t start, std::int64_t stop, std::int32_t nbins,
                                           std::int64_t n_threads, std::int64_t frame_stride) {
    ssf_varcell_inputs in;
    in.pos.a = posA.request();
    in.pos.b = posB.request();
    // The cell and k buffers are kept in the inputs because the changing-cell job reads them frame
    // by frame, unlike the static table built once.
    in.cell = cell.request();
    in.k = k_int.request();
    const py::buffer_info &a = in.pos.a, &b = in.pos.b, &c = in.cell, &k = in.k;
    require(is_position_shape(a), "posA must have shape (T, NA, 3).");
    require(is_position_shape(b), "posB must have shape (T, NB, 3).");
    require(c.ndim == 3 && c.shape[1] == 3 && c.shape[2] == 3, "cell must have shape (T, 3, 3).");
    require(is_wave_index_shape(k), "k_int must have shape (NK, 3).");
    const std::int64_t T = a.shape[0];
    in.pos.NA = a.shape[1];
    in.pos.NB = b.shape[1];
    in.NK = k.shape[0];
    // A single test covers posB and cell: both must have as many frames as posA.
    require(b.shape[0] == T && c.shape[0] == T, "posA/posB/cell must have same number of frames.");
    in.pos.single = has_float32_positions(posA, posB);
    // The cell is float64 whatever the precision of the positions.
    require(has_dtype(cell, 'f', 8), "cell dtype must be float64.");
    require(has_dtype(k_int, 'i', 4), "k_int dtype must be int32.");
    check_layout(a, "posA");
    check_layout(b, "posB");
    check_layout(c, "cell");
    check_layout(k, "k_int");
    const frame_range range = check_frames_and_sizes(start, stop, frame_stride, T, in.pos.NA, in.pos.NB, nbins);
    // Plain comparisons: NaN passes both checks and then keeps no row.
    require(!(dk_shell <= 0.0), "dk_shell must be > 0.");
    // With k_min 0 and k_max 2 the call passes; k_min 2 with k_max 2 fails on k_min >= k_max, and
    // a negative k_min or k_max <= 0 fails too.
    require(!(k_max <= 0.0 || k_min < 0.0 || k_min >= k_max), "Invalid k_min/k_max.");
    in.pos.same = same;
    in.frame_stride = range.stride;
    in.plan = plan_frame_chunks(range, n_threads);
    in.chunks = frame_chunk_ranges(in.plan);
    return in;
}

}  // namespace halvane

/*
 * Reads the fixed-cell shell inputs in one set order, so every statistic reports the same first
 * failure for the same arguments.
 */
#include "common/arrays/static_shells.hpp"

#include <stdexcept>

#include "common/arrays/array_getters.hpp"
#include "common/arrays/shells.hpp"

namespace halvane {

static_shells read_static_shells(const py::object& shell_id, const std::int32_t* q_rows, int NQ, int nbins,
                                 const double* cell, const char* singular) {
    // A missing shell_id is reported before any type or shape check.
    if (shell_id.is_none()) throw std::invalid_argument("shell_id must be provided when cell_static=True");
    const py::array ids = get_int32_array(shell_id, "shell_id");
    if (ids.ndim() != 1 || ids.shape(0) != NQ) throw std::invalid_argument("shell_id must be (NQ,) and match q_int");
    static_shells out;
    // Only cell[0] is inverted. A singular cell is therefore reported before out-of-range ids.
    if (!invert3x3(read_cell(cell, 0), out.inverse)) throw std::runtime_error(singular);
    // The workers read the checked copy, never the caller's array.
    out.shell_id = copy_checked_shell_ids<std::invalid_argument>(static_cast<const std::int32_t*>(ids.data()), NQ,
                                                                 nbins, "shell_id contains out-of-range values");
    out.counts.assign(static_cast<std::size_t>(nbins > 0 ? nbins : 0), 0);
    add_shell_members(out.shell_id, 1, out.counts.data());
    out.table = build_wave_vector_table(q_rows, NQ);
    return out;
}

}  // namespace halvane

/*
 * Scales each integer triple of q_int by 2*pi into three separate component arrays.
 */
#include "common/arrays/wave_vectors.hpp"

namespace halvane {

wave_vector_table build_wave_vector_table(const std::int32_t* n, int NQ) {
    wave_vector_table table;
    // A non-positive NQ gives an empty table and n is not read.
    const auto size = static_cast<std::size_t>(NQ > 0 ? NQ : 0);
    table.qx.resize(size);
    table.qy.resize(size);
    table.qz.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        table.qx[i] = static_cast<double>(n[3 * i]) * two_pi;
        table.qy[i] = static_cast<double>(n[3 * i + 1]) * two_pi;
        table.qz[i] = static_cast<double>(n[3 * i + 2]) * two_pi;
    }
    return table;
}

}  // namespace halvane

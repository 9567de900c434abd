#include "pairdist/neighbour_lists.hpp"

namespace halvane {

void init_neighbour_workspace(neighbour_workspace& ws, std::int32_t na, std::int32_t nb, std::int32_t dim) {
    ws.na = na;
    ws.nb = nb;
    ws.dim = dim;
    ws.neighbours.clear();
    for (int k = 0; k < 3; ++k) {
        ws.A[k].assign(k < dim ? static_cast<std::size_t>(na) : 0, 0.0);
        ws.B[k].assign(k < dim ? static_cast<std::size_t>(nb) : 0, 0.0);
    }
}

}  // namespace halvane

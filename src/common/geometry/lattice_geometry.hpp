#pragma once
// Lattice geometry shared by the pair-distribution and four-point modules:
// metrics of the selected cell rows, the minimum-image machinery, wraps,
// determinants and shell measures.

#include "common/geometry/cell_inverse.hpp"
#include "common/geometry/fractional_wrap.hpp"
#include "common/geometry/lattice_metrics.hpp"
#include "common/geometry/minimum_image.hpp"
#include "common/geometry/shell_measures.hpp"

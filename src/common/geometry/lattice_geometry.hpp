#pragma once
// Lattice geometry shared by the pair-distribution and four-point modules:
// metrics of the selected cell rows and the minimum-image machinery.

#include "common/geometry/lattice_metrics.hpp"
#include "common/geometry/minimum_image.hpp"

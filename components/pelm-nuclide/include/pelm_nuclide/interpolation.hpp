#pragma once
// Linear interpolation in a table of ascending abscissae.
#include <span>

namespace pelm_nuclide::interpolation {

// y at q, linear between the bracketing points and clamped to the end values
// outside the table.  An empty table gives NaN; one point gives its y.  The
// slope product is formed before the division.  `y` must hold at least as many
// values as `x` (a shorter `y` is read only where it has values; NaN beyond).
double interpolate_linear(std::span<const double> x, std::span<const double> y, double q) noexcept;

}  // namespace pelm_nuclide::interpolation

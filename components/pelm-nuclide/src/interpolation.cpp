// Linear interpolation in an ascending table by bisection, the end values held
// outside it; NaN for an empty table or an ordinate it lacks.  The abscissae
// must ascend; nothing here checks it.
#include "pelm_nuclide/interpolation.hpp"

#include <limits>

namespace pelm_nuclide::interpolation {

double interpolate_linear(std::span<const double> x, std::span<const double> y, double q) noexcept {
  const std::size_t n = x.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto at = [&](std::size_t i) { return i < y.size() ? y[i] : nan; };
  if (n == 0) return nan;
  if (n == 1) return at(0);
  if (q <= x[0]) return at(0);
  if (q >= x[n - 1]) return y.empty() ? nan : y.back();
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (q >= x[mid]) lo = mid;
    else hi = mid;
  }
  return at(lo) + (q - x[lo]) * (at(lo + 1) - at(lo)) / (x[lo + 1] - x[lo]);
}

}  // namespace pelm_nuclide::interpolation

#pragma once
// What the collapse (multigroup.cpp) and the dilute-run indicators
// (multigroup_indicators.cpp) share: the walk of one group over a cross
// section's own grid points, where it ends, and the indicator below which a
// nuclide would shield.  Both walk the same points in the same order, so a
// batched indicator is the collapse's own to the last bit.
//
// Private to src/solve/.
#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kova_transmute::multigroup::detail {

// The dilute-run indicator below which a nuclide is reported as one that
// would shield.
inline constexpr double SHIELD_INDICATOR_LIMIT = 0.99;

// Visits the cross section's own grid points strictly above `lo` and below
// `upper`, then `upper` itself, handing `step_to` each energy and the cross
// section there.  A tabulated value is used where the point is not one side
// of a step (a repeated energy); elsewhere the interpolated one.
template <class Grid, class Table, class SigmaAt, class StepTo>
void walk_grid(const Grid& grid, const Table& table, double lo, double upper, const SigmaAt& sigma_at,
               StepTo& step_to) {
  const bool tabulated = table.size() == grid.size();
  const auto first = std::upper_bound(grid.begin(), grid.end(), lo);
  const auto last = std::lower_bound(first, grid.end(), upper);
  for (auto it = first; it != last; ++it) {
    const auto j = static_cast<std::size_t>(it - grid.begin());
    const double e = *it;
    const bool repeated = (j > 0 && grid[j - 1] == e) || (j + 1 < grid.size() && grid[j + 1] == e);
    step_to(e, (tabulated && !repeated) ? table[j] : sigma_at(e));
  }
  step_to(upper, sigma_at(upper));
}

// Where the walk of the group [lo, hi] over a cross section's grid ends: at
// the grid's last energy when that lies inside the group, at hi when the grid
// runs past it or ends in NaN, and at lo for an empty grid.
template <class Grid>
double walk_end(const Grid& grid, double lo, double hi) {
  if (grid.empty()) return lo;
  return std::isnan(grid.back()) ? hi : std::min(hi, grid.back());
}

}  // namespace kova_transmute::multigroup::detail

#pragma once
// The points a walk over one energy group stops at when it follows two
// tabulated grids at once (a cross section's and a yield's, a branching
// list's and its transport cross section's).  Holds: both grids ascend; the
// walk's points ascend and end at the group's upper bound.
#include <span>
#include <vector>

namespace kova_transmute::group_points {

// The walk points of (lo, hi): energies of both ascending lists strictly
// inside, merged (the first list first on ties), then hi.
std::vector<double> group_points_after_merged(double lo, double hi, std::span<const double> first,
                                              std::span<const double> second);

}  // namespace kova_transmute::group_points

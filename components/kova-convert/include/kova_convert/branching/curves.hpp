#pragma once
// Curve work of the branching conversion: turning an ENDF-6 tabulated
// function of any interpolation law into a lin-lin point list, summing rows
// that describe the same branching, and evaluating an MF=3 cross section on
// a row's energy grid.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "endf/function.hpp"
#include "kova_convert/branching/types.hpp"

namespace kova_convert::branching {

// (x, y) point lists of equal length.
struct Points {
  std::vector<double> x;
  std::vector<double> y;
};

// The curve as points that reproduce it under lin-lin interpolation within
// the relative tolerance `tol`: histogram steps become vertical jumps, the
// log laws are refined by interval halving (at most 24 levels deep).  A curve
// already lin-lin everywhere comes back as it is.  A malformed curve (x and y
// of different lengths, breakpoints beyond the last point) is read only as
// far as its lists agree.
// Refinement stops once the list holds more than `max_points` points, so a
// result longer than `max_points` means the tolerance asks for too many.
Points linearize(const endf::function::Tabulated1D& curve, double tol,
                 std::size_t max_points = static_cast<std::size_t>(-1));

// The most points one curve may be linearised into.
inline constexpr std::size_t MAX_LINEARIZED_POINTS = 1'000'000;

// Whether any interpolation law of the curve is other than lin-lin.
bool has_nonlinear_law(const endf::function::Tabulated1D& curve) noexcept;

// Sums rows with equal (nuclide, reaction, target, quantity) into one row per
// key, in order of first appearance; the number of keys that held more than
// one row comes second.
std::pair<std::vector<BranchingRow>, std::size_t> merge_duplicates(std::vector<BranchingRow> rows);

// The curve at each node of `energy`, as written per state into the
// branching file: null outside the curve's range or where its law gives no
// finite value; at a repeated node of `energy` (a step of the row) the value
// just below, then just above the node.
std::vector<std::optional<double>> values_on_grid(const endf::function::Tabulated1D& curve,
                                                  const std::vector<double>& energy);

}  // namespace kova_convert::branching

#pragma once
// Tabulated functions in ENDF-6 style: points plus interpolation regions.
//
// A region k ends at point number breakpoints[k] (counted from 1, the NBT
// values of a TAB1/TAB2 record) and uses the law interpolation[k] (the INT
// codes).  Nothing forces the four lists to agree; evaluation and integration
// say what they do when they disagree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace endf::function {

struct Tabulated1D {
  // Index of the first point on a shared energy grid, set by converters that
  // place cross sections on one grid (or, for a decay continuum, its RTYP);
  // absent for tables read from ENDF-6 text.
  std::optional<std::uint64_t> grid_index;
  std::vector<double> x;  // abscissae, non-decreasing (a repeat marks a jump)
  std::vector<double> y;  // ordinates, one per abscissa
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> interpolation;

  // One linear-linear region over all points: breakpoints [len(x)], INT [2].
  // The lengths of x and y are taken as they are.
  static Tabulated1D new_(std::vector<double> x, std::vector<double> y);

  // Reads NR, NBT(NR), INT(NR), NE, x(NE), y(NE) from an ACE XSS array at
  // `start` (0-based); positions past the end read as 0.0.  With `mev_to_ev`
  // the abscissae are multiplied by 1e6.
  static Tabulated1D from_ace(std::span<const double> xss, std::size_t start, bool mev_to_ev);

  // The value at `at`: 0 for an empty table, clamped to the end values
  // outside the grid, the region's law inside (continuous from the right at
  // grid points).
  double eval(double at) const;

  // The running integral at every grid point (first 0), each interval exact
  // under its region's law.
  std::vector<double> integral() const;

  Tabulated1D clone() const { return *this; }

  friend bool operator==(const Tabulated1D&, const Tabulated1D&) = default;
};

// The interpolation regions of a TAB2 record (NBT and INT values).
struct Tabulated2D {
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> interpolation;
  friend bool operator==(const Tabulated2D&, const Tabulated2D&) = default;
};

}  // namespace endf::function

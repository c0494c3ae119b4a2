#pragma once
// Dense expansion of an NI covariance block on its own energy grid(s).
//
// Pure functions of the block: safe to call from any number of threads at
// once on blocks of a shared, read-only list.
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "pelm_nuclide/covariance/block.hpp"

namespace pelm_nuclide::covariance::expand {

enum class Scale : std::uint8_t {
  Relative = 0,    // LB 1 to 6
  Absolute = 1,    // LB 0
  ShortRange = 2,  // LB 8: short-range variance
};

// The matrix has (rows - 1) x (columns - 1) entries in row-major order, where
// rows and columns count the points of the two grids; entry (i, j) belongs to
// [row_energies[i], row_energies[i+1]) x [col_energies[j], col_energies[j+1]).
// A grid of zero or one point gives an empty matrix.
struct ExpandedBlock {
  std::vector<double> row_energies;
  std::vector<double> col_energies;
  std::vector<double> values;
  Scale scale = Scale::Relative;
  friend bool operator==(const ExpandedBlock&, const ExpandedBlock&) = default;
};

// Why a block was not expanded.
struct Layout {
  std::int64_t lb = 0;  // an LB this expansion does not handle (7, above 8, negative)
  friend bool operator==(const Layout&, const Layout&) = default;
};
struct Malformed {
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
using Unsupported = std::variant<Layout, Malformed>;

// Expands an NI block (callers pass only blocks whose data are `Ni`; any other
// kind is `Malformed`).  Reads only the block's data.
std::expected<ExpandedBlock, Unsupported> expand_ni(const CovarianceBlock& block);

// The diagonal expansion (LB 0, 1, 8): F_k on the diagonal on the E_k grid.
std::expected<ExpandedBlock, Unsupported> diagonal(const Ni& ni, Scale scale);

}  // namespace pelm_nuclide::covariance::expand

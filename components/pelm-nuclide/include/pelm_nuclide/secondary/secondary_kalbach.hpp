#pragma once
// The Kalbach-Mann table of one incident energy.
#include <cstdint>
#include <vector>

#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::secondary::secondary_kalbach {

// Outgoing energies with their pdf and cdf, the precompound fraction r and
// the angular slope a, all of equal length; the first `n_discrete` points are
// discrete lines (0 <= n_discrete <= size).
struct KMTable {
  std::vector<double> energy_out;
  std::vector<double> pdf;
  std::vector<double> cdf;
  std::vector<double> r;
  std::vector<double> a;
  std::int64_t n_discrete = 0;
  reaction_product::tabulated::TableInterpolation interpolation =
      reaction_product::tabulated::TableInterpolation::LinearLinear;

  friend bool operator==(const KMTable&, const KMTable&) = default;
};

}  // namespace pelm_nuclide::secondary::secondary_kalbach

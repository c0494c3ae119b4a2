#pragma once
// A tabulated probability distribution whose leading entries may be discrete
// lines: the outgoing-energy tables of continuous tabular energy laws.
#include <cstdint>
#include <vector>

#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::reaction_product::prob_distribution {

using tabulated::TableInterpolation;

// `values` (outgoing energies, eV), `pdf` and `cdf` have equal lengths; the
// first `n_discrete` entries of `values` are discrete lines, the rest points of
// a continuous density.  The reader guarantees 0 <= n_discrete <= size.
struct TabulatedProbability {
  std::vector<double> values;
  std::vector<double> pdf;
  std::vector<double> cdf;
  TableInterpolation interpolation = TableInterpolation::LinearLinear;
  std::int64_t n_discrete = 0;

  friend bool operator==(const TabulatedProbability&, const TabulatedProbability&) = default;
};

}  // namespace pelm_nuclide::reaction_product::prob_distribution

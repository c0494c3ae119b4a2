#pragma once
// The correlated angle-energy table of one incident energy: an outgoing-energy
// table with one cosine table per outgoing point.
#include <cstdint>
#include <vector>

#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::secondary::secondary_correlated {

using reaction_product::tabulated::TableInterpolation;

// One cosine table of an outgoing point; `n_discrete` is always 0.
struct Tabular {
  std::vector<double> values;
  std::vector<double> pdf;
  std::vector<double> cdf;
  TableInterpolation interpolation = TableInterpolation::LinearLinear;
  std::int64_t n_discrete = 0;

  friend bool operator==(const Tabular&, const Tabular&) = default;
};

struct CorrTable {
  std::vector<double> energy_out;
  std::vector<double> pdf;
  std::vector<double> cdf;
  std::vector<Tabular> mu;  // one per outgoing energy
  std::int64_t n_discrete = 0;
  TableInterpolation interpolation = TableInterpolation::LinearLinear;

  friend bool operator==(const CorrTable&, const CorrTable&) = default;
};

}  // namespace pelm_nuclide::secondary::secondary_correlated

#pragma once
// The angular distribution of a secondary particle: one cosine table per
// incident energy.
#include <vector>

#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::reaction_product::angle {

// `energy` ascends (eV) and `mu` holds one cosine table per entry.  An empty
// `energy` means there is no angular data (the scattering is isotropic).
struct AngleDistribution {
  std::vector<double> energy;
  std::vector<tabulated::Tabulated> mu;

  friend bool operator==(const AngleDistribution&, const AngleDistribution&) = default;
};

}  // namespace pelm_nuclide::reaction_product::angle

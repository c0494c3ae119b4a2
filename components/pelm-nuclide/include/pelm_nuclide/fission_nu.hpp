#pragma once
// The total number of neutrons per fission as a table over incident energy.
#include <vector>

namespace pelm_nuclide::nuclide {

struct FissionNuData {
  std::vector<double> energy;  // incident energies (eV)
  std::vector<double> nu;      // neutrons per fission, one per energy
  friend bool operator==(const FissionNuData&, const FissionNuData&) = default;
};

}  // namespace pelm_nuclide::nuclide

// The incident-energy interval of an outgoing-energy law: clamped to the first
// and last energies.  An empty list or a NaN energy aborts, as no caller can
// mean either.
#include "pelm_nuclide/reaction_product/energy.hpp"

#include <algorithm>
#include <cmath>

#include "kova/common/panic.hpp"

namespace pelm_nuclide::reaction_product::energy {

std::size_t EnergyDistribution::find_energy_index(std::span<const double> energies, double e) {
  const std::size_t n = energies.size();
  if (n == 0) kova::panic("find_energy_index: the incident-energy list is empty");
  if (e <= energies[0]) return 0;
  if (e >= energies[n - 1]) return n - 1;
  if (std::isnan(e)) kova::panic("find_energy_index: the incident energy is NaN and has no place on the grid");
  const auto it = std::upper_bound(energies.begin(), energies.end(), e);
  return static_cast<std::size_t>(it - energies.begin()) - 1;
}

}  // namespace pelm_nuclide::reaction_product::energy

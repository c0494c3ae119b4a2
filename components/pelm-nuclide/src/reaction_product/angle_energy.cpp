// The names of the angle-energy laws, in the order of the variant's
// alternatives; a new alternative needs its name here.
#include "pelm_nuclide/reaction_product/angle_energy.hpp"

namespace pelm_nuclide::reaction_product::angle_energy {

std::string_view AngleEnergyDistribution::kind_name() const noexcept {
  switch (index()) {
    case 0: return "UncorrelatedAngleEnergy";
    case 1: return "KalbachMann";
    case 2: return "CorrelatedAngleEnergy";
    case 3: return "Evaporation";
    default: return "NBodyPhaseSpace";
  }
}

}  // namespace pelm_nuclide::reaction_product::angle_energy

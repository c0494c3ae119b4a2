#pragma once
// One particle emitted by a reaction: its multiplicity and its secondary
// distributions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelm_nuclide/reaction_product/angle_energy.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"
#include "pelm_nuclide/reaction_product/yield_mode.hpp"

namespace pelm_nuclide::reaction_product {

enum class ProductParticle : std::uint8_t { Neutron = 0, Photon = 1 };

// Copies are deep (every list, yield and distribution is duplicated).
struct ReactionProduct {
  ProductParticle particle = ProductParticle::Neutron;
  // As stored in the library ("prompt", "delayed", or any other text).
  std::string emission_mode;
  // Decay rate of the delayed-neutron precursor the product comes from (1/s).
  double decay_rate = 0.0;
  std::optional<yield_mode::Yield> yield;
  // The secondary distributions in file order.
  std::vector<angle_energy::AngleEnergyDistribution> distributions;
  // The applicability tables of the distributions that carry one, in the same
  // order; shorter than `distributions` when some distribution has none.
  std::vector<tabulated::Tabulated1D> applicability;

  friend bool operator==(const ReactionProduct&, const ReactionProduct&) = default;
};

}  // namespace pelm_nuclide::reaction_product

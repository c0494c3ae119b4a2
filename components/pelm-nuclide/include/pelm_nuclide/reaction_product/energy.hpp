#pragma once
// Outgoing-energy laws of an uncorrelated secondary distribution.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "pelm_nuclide/reaction_product/prob_distribution.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::reaction_product::energy {

// Inelastic level scattering: E' = mass_ratio * (E - threshold).
struct Level {
  double threshold = 0.0;
  double mass_ratio = 0.0;
  friend bool operator==(const Level&, const Level&) = default;
};

// Equally probable outgoing-energy bins per incident energy.
struct EquiprobableBins {
  std::vector<double> energies;
  std::vector<std::vector<double>> bins;
  friend bool operator==(const EquiprobableBins&, const EquiprobableBins&) = default;
};

// One outgoing-energy table per incident energy.  `histogram` is true when the
// incident-energy interpolation is a single histogram region.
struct ContinuousTabular {
  std::vector<double> energies;
  std::vector<prob_distribution::TabulatedProbability> distributions;
  bool histogram = false;
  friend bool operator==(const ContinuousTabular&, const ContinuousTabular&) = default;
};

// Maxwell fission spectrum with nuclear temperature theta(E) and restriction
// energy u.
struct Maxwell {
  tabulated::Tabulated1D theta;
  double u = 0.0;
  friend bool operator==(const Maxwell&, const Maxwell&) = default;
};

// Watt spectrum with parameters a(E), b(E) and restriction energy u.
struct Watt {
  tabulated::Tabulated1D a;
  tabulated::Tabulated1D b;
  double u = 0.0;
  friend bool operator==(const Watt&, const Watt&) = default;
};

// Evaporation spectrum with nuclear temperature theta(E).
struct Evaporation {
  tabulated::Tabulated1D theta;
  double u = 0.0;
  friend bool operator==(const Evaporation&, const Evaporation&) = default;
};

// A discrete photon line.  A primary photon (flag 2) shifts with the incident
// energy through the atomic weight ratio.
struct DiscretePhoton {
  std::int32_t primary_flag = 0;
  double atomic_weight_ratio = 0.0;
  double energy = 0.0;
  friend bool operator==(const DiscretePhoton&, const DiscretePhoton&) = default;
};

using EnergyVariant =
    std::variant<Level, EquiprobableBins, ContinuousTabular, Maxwell, Watt, Evaporation, DiscretePhoton>;

struct EnergyDistribution : EnergyVariant {
  using EnergyVariant::EnergyVariant;

  // The incident-energy index the samplers use: 0 at or below the first
  // energy, the last index (not the last interval) at or above the last, else
  // the largest i with energies[i] <= e.  `energies` must not be empty; a NaN
  // `e` aborts the call (kova::Panic).
  static std::size_t find_energy_index(std::span<const double> energies, double e);
};

}  // namespace pelm_nuclide::reaction_product::energy

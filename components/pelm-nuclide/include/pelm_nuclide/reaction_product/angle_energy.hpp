#pragma once
// The joint law of a secondary particle's energy and direction cosine.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "pelm_nuclide/reaction_product/angle.hpp"
#include "pelm_nuclide/reaction_product/energy.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"
#include "pelm_nuclide/secondary/secondary_correlated.hpp"
#include "pelm_nuclide/secondary/secondary_kalbach.hpp"

namespace pelm_nuclide::reaction_product::angle_energy {

// Independent angle and energy laws; `energy` is absent when the library
// gives none.
struct UncorrelatedAngleEnergy {
  angle::AngleDistribution angle;
  std::optional<energy::EnergyDistribution> energy;
  friend bool operator==(const UncorrelatedAngleEnergy&, const UncorrelatedAngleEnergy&) = default;
};

// Kalbach-Mann systematics: one table per incident energy.
struct KalbachMann {
  std::vector<double> energies;
  std::vector<secondary::secondary_kalbach::KMTable> tables;
  friend bool operator==(const KalbachMann&, const KalbachMann&) = default;
};

// Tabulated correlated angle-energy law: one table per incident energy.
struct CorrelatedAngleEnergy {
  std::vector<double> energies;
  std::vector<secondary::secondary_correlated::CorrTable> tables;
  friend bool operator==(const CorrelatedAngleEnergy&, const CorrelatedAngleEnergy&) = default;
};

// An evaporation spectrum with isotropic emission (no library row builds it).
struct Evaporation {
  std::optional<tabulated::Tabulated1D> theta;
  double u = 0.0;
  friend bool operator==(const Evaporation&, const Evaporation&) = default;
};

// N-body phase-space distribution.
struct NBodyPhaseSpace {
  std::int32_t n_bodies = 0;
  double total_mass = 0.0;
  double atomic_weight_ratio = 0.0;
  double q_value = 0.0;
  friend bool operator==(const NBodyPhaseSpace&, const NBodyPhaseSpace&) = default;
};

using AngleEnergyVariant =
    std::variant<UncorrelatedAngleEnergy, KalbachMann, CorrelatedAngleEnergy, Evaporation, NBodyPhaseSpace>;

struct AngleEnergyDistribution : AngleEnergyVariant {
  using AngleEnergyVariant::AngleEnergyVariant;

  // The alternative's name ("UncorrelatedAngleEnergy", "KalbachMann",
  // "CorrelatedAngleEnergy", "Evaporation", "NBodyPhaseSpace"), as reported to
  // Python.
  std::string_view kind_name() const noexcept;
};

}  // namespace pelm_nuclide::reaction_product::angle_energy

#pragma once
// Secondary angle-energy distributions of a continuous-energy neutron ACE
// table: the laws that the DLW, DNED and DLWP blocks hold.
//
// A law is either uncorrelated (an energy law and, attached by the reaction
// reader, an angular distribution), Kalbach-Mann systematics (law 44),
// tabulated correlated angle-energy data (law 61) or N-body phase space
// (law 66).  Energies are in eV, densities per eV.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "endf/ace.hpp"
#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"
#include "endf/univariate.hpp"

namespace endf::angle_energy {

struct Uncorrelated {
  std::optional<mf::mf5::EnergyDistribution> energy;
  std::optional<mf::mf4::AngleDistribution> angle;
  friend bool operator==(const Uncorrelated&, const Uncorrelated&) = default;
};

// ACE law 44: outgoing-energy tables with the precompound fraction r(E') and
// the angular slope a(E') of the Kalbach-Mann systematics.
struct KalbachMann {
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> interpolation;
  std::vector<double> energy;
  std::vector<univariate::Univariate> energy_out;
  std::vector<function::Tabulated1D> precompound;
  std::vector<function::Tabulated1D> slope;

  // The law data at position `d`; table locators inside are relative to `base`.
  static Result<KalbachMann> from_ace(std::span<const double> xss, std::int64_t d,
                                      std::int64_t base);
  friend bool operator==(const KalbachMann&, const KalbachMann&) = default;
};

// ACE law 61: outgoing-energy tables with one cosine table per outgoing point.
struct CorrelatedAngleEnergy {
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> interpolation;
  std::vector<double> energy;
  std::vector<univariate::Univariate> energy_out;
  std::vector<std::vector<univariate::Univariate>> mu;

  static Result<CorrelatedAngleEnergy> from_ace(std::span<const double> xss, std::int64_t d,
                                                std::int64_t base);
  friend bool operator==(const CorrelatedAngleEnergy&, const CorrelatedAngleEnergy&) = default;
};

// ACE law 66: N-body phase space.
struct NBody {
  std::int64_t n = 0;
  double total_mass = 0.0;
  double atomic_weight_ratio = 0.0;
  double q_value = 0.0;  // eV
  friend bool operator==(const NBody&, const NBody&) = default;
};

struct AngleEnergy {
  std::variant<Uncorrelated, KalbachMann, CorrelatedAngleEnergy, NBody> form;

  template <typename T>
  const T* get() const noexcept {
    return std::get_if<T>(&form);
  }
  template <typename T>
  T* get() noexcept {
    return std::get_if<T>(&form);
  }

  // The law whose LAW word stands at XSS(base + locator).  `q_value` (eV) is
  // the reaction's, needed by law 66; delayed neutrons and photons pass none.
  static Result<AngleEnergy> from_ace(const ace::Table& table, std::int64_t base,
                                      std::int64_t locator, std::optional<double> q_value);
  friend bool operator==(const AngleEnergy&, const AngleEnergy&) = default;
};

}  // namespace endf::angle_energy

#pragma once
// MF=5: energy distributions of secondary particles, and the energy laws of
// ACE tables read into the same kind of value.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/univariate.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::mf5 {

// LF = 1: g(E -> E') tabulated per incident energy.
struct ArbitraryTabulated {
  function::Tabulated2D interpolation;
  std::vector<double> energies;
  std::vector<function::Tabulated1D> tables;
  friend bool operator==(const ArbitraryTabulated&, const ArbitraryTabulated&) = default;
};
// LF = 5: f(E -> E') = g(E'/theta(E)).
struct GeneralEvaporation {
  double u = 0.0;
  function::Tabulated1D theta;
  function::Tabulated1D g;
  friend bool operator==(const GeneralEvaporation&, const GeneralEvaporation&) = default;
};
// LF = 7: Maxwellian fission spectrum with temperature theta(E).
struct MaxwellFission {
  double u = 0.0;
  function::Tabulated1D theta;
  friend bool operator==(const MaxwellFission&, const MaxwellFission&) = default;
};
// LF = 9: evaporation spectrum with temperature theta(E).
struct Evaporation {
  double u = 0.0;
  function::Tabulated1D theta;
  friend bool operator==(const Evaporation&, const Evaporation&) = default;
};
// LF = 11: Watt spectrum with parameters a(E) and b(E).
struct Watt {
  double u = 0.0;
  function::Tabulated1D a;
  function::Tabulated1D b;
  friend bool operator==(const Watt&, const Watt&) = default;
};
// LF = 12: Madland-Nix spectrum.  `u` and `c2` are C1 and C2 of the
// subsection's p(E) TAB1; `efl` and `efh` (the average kinetic energies of
// the light and heavy fragments) are C1 and C2 of the TM(E) TAB1, where the
// ENDF-6 format puts them.
struct MadlandNix {
  double u = 0.0;
  double c2 = 0.0;
  double efl = 0.0;
  double efh = 0.0;
  function::Tabulated1D tm;
  friend bool operator==(const MadlandNix&, const MadlandNix&) = default;
};
// Inelastic scattering to a level (ACE laws 3 and 33).
struct LevelInelastic {
  double threshold = 0.0;   // eV
  double mass_ratio = 0.0;
  friend bool operator==(const LevelInelastic&, const LevelInelastic&) = default;
};
// A discrete photon (ACE law 2).
struct DiscretePhoton {
  std::int64_t primary_flag = 0;
  double energy = 0.0;  // eV
  double awr = 0.0;
  friend bool operator==(const DiscretePhoton&, const DiscretePhoton&) = default;
};
// Tabulated outgoing-energy distributions per incident energy (ACE law 4).
struct ContinuousTabular {
  function::Tabulated2D interpolation;
  std::vector<double> energies;  // eV
  std::vector<univariate::Univariate> distributions;
  friend bool operator==(const ContinuousTabular&, const ContinuousTabular&) = default;
};

using EnergyDistributionForm =
    std::variant<ArbitraryTabulated, GeneralEvaporation, MaxwellFission, Evaporation, Watt,
                 MadlandNix, LevelInelastic, DiscretePhoton, ContinuousTabular>;

struct EnergyDistribution {
  EnergyDistributionForm form;

  template <typename T>
  const T* get() const noexcept {
    return std::get_if<T>(&form);
  }

  // ACE law 11: a(E), b(E) and the restriction energy U from position `p`
  // of the XSS array; energies in eV, a in eV and b in 1/eV.
  static Result<EnergyDistribution> watt_from_ace(std::span<const double> xss, std::int64_t p);
  // ACE law 4: the incident grid at `p` and one outgoing table per incident
  // energy, each at max(locator + base - 1, 0).
  static Result<EnergyDistribution> continuous_tabular_from_ace(std::span<const double> xss,
                                                                std::int64_t p,
                                                                std::int64_t base);
  friend bool operator==(const EnergyDistribution&, const EnergyDistribution&) = default;
};

struct Subsection {
  function::Tabulated1D p;  // fractional probability p(E)
  std::int64_t lf = 0;
  EnergyDistribution distribution;
  friend bool operator==(const Subsection&, const Subsection&) = default;
};

struct Mf5 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nk = 0;
  std::vector<Subsection> subsections;
  friend bool operator==(const Mf5&, const Mf5&) = default;
};

Result<Mf5> parse_mf5(records::Reader& reader);

// --- building blocks of the ACE energy-law readers --------------------------

// The incident-energy grid of an ACE law: interpolation regions, energies
// (eV) and one locator per energy.
struct AceIncidentGrid {
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> interpolation;
  std::vector<double> energies;
  std::vector<std::int64_t> locators;
};
Result<AceIncidentGrid> ace_incident_grid(std::span<const double> xss, std::int64_t p);

// One outgoing table: `columns` holds the K columns (column 0 in eV, the
// others as read) and `distribution` the outgoing-energy distribution.
struct AceOutgoingEnergy {
  std::vector<std::vector<double>> columns;
  univariate::Univariate distribution;
};
Result<AceOutgoingEnergy> ace_outgoing_energy(std::span<const double> xss, std::int64_t p,
                                              std::size_t columns);

}  // namespace endf::mf::mf5

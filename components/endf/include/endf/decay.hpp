#pragma once
// Radioactive decay data (MF=8 MT=457) and fission product yields (MF=8
// MT=454/459) of one ENDF-6 evaluation, in the form the transmutation
// library converter works with.
//
// Units are those of ENDF-6: energies and Q values in eV, half-lives in
// seconds, branching ratios and intensities as fractions.  Radiation sources
// made from the spectra are emission rates per atom (the decay constant is
// folded in).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/material.hpp"

namespace endf::decay {

// (value, uncertainty)
using Pair = std::pair<double, double>;

// The element symbol of Z, "?" outside 0..118.
std::string_view symbol_of(std::int64_t z);
// Symbol, mass number and, for m != 0, "_m" and m.
std::string nuclide_name(std::int64_t z, std::int64_t a, std::int64_t m);

// Mode names of a decay-type code RTYP.  Each digit of the decimal form of
// RTYP is one step (1.5 = beta- then neutron emission): "gamma", "beta-",
// "ec/beta+", "IT", "alpha", "n", "sf", "p", "e-", "xray".  RTYP 10 is the
// ENDF-6 code of an unknown decay and gives the single name "unknown".
std::vector<std::string> decay_modes(double rtyp);

// One decay mode of a nuclide.
struct DecayMode {
  std::string parent;
  std::vector<std::string> modes;
  std::int64_t final_state = 0;  // RFS
  double q_value = 0.0, q_value_uncertainty = 0.0;
  double branching_ratio = 0.0, branching_ratio_uncertainty = 0.0;

  // The nuclide the mode leads to (final state RFS as "_m" suffix), or
  // nothing when it cannot be named: unparsable parent, a mode outside the
  // table, an unknown decay, or a Z outside 0..118.
  std::optional<std::string> daughter() const;
  // The mode names joined by "," ("beta-,n").
  std::string type() const;
};

struct DiscreteLine {
  double energy = 0.0, energy_uncertainty = 0.0;
  double intensity = 0.0, intensity_uncertainty = 0.0;  // RI (relative)
  std::vector<std::string> modes;
  std::optional<std::string> transition;  // beta transition type
  std::optional<Pair> positron_intensity;  // RIS of "ec/beta+" lines
  std::optional<Pair> pair_formation;      // RIS of "gamma" lines
  std::optional<Pair> conversion_total, conversion_k, conversion_l;
};

enum class SpectrumKind { Lines, Continuum, LinesAndContinuum };

struct LinesCovariance {
  std::int64_t ls = 0, lb = 0, nt = 0, ne = 0;  // ne: the declared count
  std::vector<double> energies, values;
};

struct ContinuumCovariance {
  std::int64_t lb = 0, ne = 0;  // ne: the declared count
  std::vector<double> energies, values;
};

struct DecaySpectrum {
  std::string radiation;
  SpectrumKind kind = SpectrumKind::Lines;
  double discrete_normalization = 0.0, discrete_normalization_uncertainty = 0.0;
  double mean_energy = 0.0, mean_energy_uncertainty = 0.0;
  double continuum_normalization = 0.0, continuum_normalization_uncertainty = 0.0;
  std::vector<DiscreteLine> lines;
  std::optional<function::Tabulated1D> continuum;
  std::vector<std::string> continuum_modes;
  std::optional<LinesCovariance> lines_covariance;
  std::optional<ContinuumCovariance> continuum_covariance;
};

// The covariance carried by one radiation source.
struct SpectrumCovariance {
  std::optional<std::int64_t> ls;  // present for a lines covariance
  std::int64_t lb = 0;
  std::vector<double> energies, values;
};

// One radiation source: discrete lines or a tabulated continuum.
struct SpectrumSource {
  std::string radiation;
  std::string particle;
  bool tabular = false;
  std::vector<double> energies;
  std::vector<double> intensities;  // 1/s per atom (per eV when tabular)
  std::int32_t interpolation = 0;   // ENDF law 1..5 when tabular
  double normalization = 0.0, normalization_uncertainty = 0.0;
  std::optional<std::vector<double>> intensity_uncertainties;  // lines only
  std::optional<std::vector<double>> energy_uncertainties;     // lines only
  std::optional<SpectrumCovariance> covariance;
};

// The emitted particle of a radiation type, nothing outside the table.
std::optional<std::string_view> source_particle(std::string_view radiation);

struct DecayEnergyComponents {
  std::optional<Pair> light, electromagnetic, heavy;
};

struct Finding {
  enum class Kind { ZeroHalfLife, BranchingRatioSum, IsomericTransitionEnergy };
  Kind kind = Kind::ZeroHalfLife;
  double sum = 0.0;       // BranchingRatioSum
  double expected = 0.0;  // IsomericTransitionEnergy: sum of Q * BR
  double recorded = 0.0;  // IsomericTransitionEnergy: light + electromagnetic
};

// Mean-energy component names, by position in the MT=457 energy list.
inline constexpr std::string_view MEAN_ENERGY_NAMES[17] = {
    "light", "electromagnetic", "heavy", "beta-", "beta+", "auger", "conversion",
    "gamma", "xray", "bremsstrahlung", "annihilation", "alpha", "recoil", "SF",
    "neutron", "proton", "neutrino"};

struct Decay {
  std::string name;
  std::int64_t z = 0, a = 0;
  std::int64_t isomeric_state = 0;  // LISO
  std::int64_t level = 0;           // LIS
  double awr = 0.0;
  std::optional<double> spin;
  double parity = 0.0;
  bool stable = false;
  std::optional<Pair> half_life;
  std::vector<DecayMode> modes;
  std::map<std::string, Pair> mean_energies;
  std::map<std::string, DecaySpectrum> spectra;
  bool placeholder_energies = false;

  // Reads the MF=8 MT=457 section of a parsed material.
  static Result<Decay> from_material(const material::Material& material);

  // Whether the light and electromagnetic mean energies look like the
  // substitute values some libraries write for unevaluated nuclides (a third
  // of the beta/EC Q value each).
  bool placeholder_mean_energies() const;
  DecayEnergyComponents decay_energy_components() const;
  std::vector<Finding> inconsistencies() const;
  // The radiation sources of the record, spectra in radiation-name order.
  Result<std::vector<SpectrumSource>> spectrum_sources() const;
};

struct ProductYield {
  std::string product;
  double yield = 0.0;
  double uncertainty = 0.0;
};

struct FissionProductYields {
  std::string name;
  std::int64_t z = 0, a = 0, isomeric_state = 0;
  std::vector<double> energies;
  std::vector<std::vector<ProductYield>> independent, cumulative;
  std::vector<std::optional<std::int64_t>> independent_interpolation, cumulative_interpolation;

  static Result<FissionProductYields> from_material(const material::Material& material);
};

}  // namespace endf::decay

#pragma once
// Auxiliary photon tabulations that no ENDF-6 evaluation carries: Compton
// profiles per subshell, density-effect data (mean excitation energy and the
// shell structure used by the stopping-power models) and the Seltzer-Berger
// scaled bremsstrahlung cross sections.
//
// The Compton-profile and density-effect files share one line-oriented text
// format (see `parse_aux_into`); the bremsstrahlung table is a stream of
// numbers (see `PhotonData::add_bremsstrahlung`).  One `PhotonData` holds the
// tabulations of every element; it is filled once per conversion and then
// only read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "endf/error.hpp"

namespace endf::photon_data {

// Compton profiles of one element: per subshell its electron count, its
// binding energy and its profile J(pz) on the momentum grid that was in force
// when the record was read.
struct ComptonProfile {
  std::vector<double> num_electrons;
  std::vector<double> binding_energy;
  std::vector<std::vector<double>> j;
  friend bool operator==(const ComptonProfile&, const ComptonProfile&) = default;
};

// Density-effect data of one element with, once the bremsstrahlung table has
// been added, its scaled bremsstrahlung cross sections: one row per electron
// energy of the shared grid, one value per reduced photon energy.
struct Bremsstrahlung {
  std::vector<double> num_electrons;
  std::vector<double> ionization_energy;
  std::vector<std::vector<double>> dcs;
  double I = 0.0;  // mean excitation energy (eV)
  friend bool operator==(const Bremsstrahlung&, const Bremsstrahlung&) = default;
};

struct PhotonData {
  std::vector<double> pz;               // momentum grid of the Compton profiles (atomic units)
  std::vector<double> electron_energy;  // bremsstrahlung electron energies (eV)
  std::vector<double> photon_energy;    // reduced photon energies k / T
  std::map<std::int64_t, ComptonProfile> compton;
  std::map<std::int64_t, Bremsstrahlung> bremsstrahlung;

  // Adds the Seltzer-Berger table (Z = 1 to 100) to the density-effect
  // records already parsed: the cross sections are interpolated in ln T by a
  // cubic spline onto 200 electron energies from 1 keV to 1 GeV and scaled by
  // 0.001 (millibarn to barn).  Every element of the table needs a density
  // record.
  Result<void> add_bremsstrahlung(std::string_view text);

  friend bool operator==(const PhotonData&, const PhotonData&) = default;
};

// Parses a Compton-profile or density-effect text into `data`: "COMPTON" and
// "DENSITY" lines open their sections, "pz n v..." replaces the momentum grid,
// "Z z n v..." is one element's record of the current section.  Blank lines
// and lines starting with "#" are skipped.
Result<void> parse_aux_into(PhotonData& data, std::string_view text);

// The first `n` tokens as numbers (standard decimal text; the ENDF compact
// form without an exponent letter, "inf" and "nan" are refused).  Fewer than
// `n` tokens or a token that is not a number fails naming `description`.
Result<std::vector<double>> take_floats(std::span<const std::string_view> tokens, std::size_t n,
                                        std::string_view description);

// A number in the tabulations' notation; nothing when `token` is not one.
std::optional<double> parse_number(std::string_view token);

// The fixed electron-energy grid of the bremsstrahlung tables: 200 energies
// 10^(3 + 6 i / 199) eV, equally spaced in the logarithm from 1 keV to 1 GeV.
std::vector<double> bremsstrahlung_electron_grid();

}  // namespace endf::photon_data

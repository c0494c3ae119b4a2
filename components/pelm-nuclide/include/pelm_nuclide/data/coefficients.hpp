#pragma once
// Photon coefficients tabulated over energy: the mass attenuation coefficient
// mu/rho of the elements (NIST XCOM, Z = 1 to 100) and the mass
// energy-absorption coefficient mu_en/rho of dry air (NIST SRD 126).
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelm_nuclide/data/lazy_table.hpp"

namespace pelm_nuclide::data::photon_attenuation::coefficients {

// A coefficient over photon energy (eV), read log-log between points.
//
// An absorption edge is tabulated as two points at the same energy, the value
// below the edge first.  The constructor makes the energies strictly
// increasing by moving the lower point of each tie one representable double
// down, so the edge becomes a step between neighbouring doubles.
class CoefficientTable {
 public:
  // Aborts the call (kova::Panic) when the lists differ in length, hold fewer
  // than two points, or hold an energy that is not finite.
  CoefficientTable(std::vector<double> energies, std::vector<double> values);

  const std::vector<double>& energies() const noexcept { return energies_; }
  const std::vector<double>& values() const noexcept { return values_; }
  std::size_t size() const noexcept { return energies_.size(); }

  // The coefficient at `energy` (eV): the end values outside the table (no
  // extrapolation), log-log inside it, linear-linear where a bracketing value
  // (or energy) is not positive.  NaN gives NaN.
  double interpolate(double energy) const;

 private:
  std::vector<double> energies_;
  std::vector<double> values_;
};

using AttenuationMap = std::unordered_map<std::uint32_t, CoefficientTable>;

// Parses the "Z <Z> <n> <energies...> <values...>" rows of a mu/rho text;
// every other line whose first token is not "Z" is skipped.  Aborts on a
// malformed row.
AttenuationMap parse_mass_attenuation(std::string_view text);
// Parses every line that starts with two numbers as one (energy, value) point.
CoefficientTable parse_air_absorption(std::string_view text);

const AttenuationMap& mass_attenuation_table();
const CoefficientTable& air_mass_energy_absorption_table();

// mu/rho (cm^2/g) of the elements Z = 1 to 100, from the embedded XCOM text.
inline constexpr LazyTable<AttenuationMap, &mass_attenuation_table> MASS_ATTENUATION{};
// mu_en/rho (cm^2/g) of dry air near sea level.
inline constexpr LazyTable<CoefficientTable, &air_mass_energy_absorption_table>
    AIR_MASS_ENERGY_ABSORPTION{};

// The table of element z, or null for z outside 1 to 100.
const CoefficientTable* mass_attenuation_coefficient(std::uint32_t z);

}  // namespace pelm_nuclide::data::photon_attenuation::coefficients

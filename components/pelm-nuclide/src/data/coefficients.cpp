// The photon coefficient tables (element mass attenuation, air energy
// absorption), parsed once from the embedded texts.  Energies must be finite;
// a repeated energy (an absorption edge) is moved to the adjacent double below
// so the table ascends strictly.  A malformed embedded table aborts.
#include "pelm_nuclide/data/coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <kova/embedded/pelm_nuclide_air_mass_energy_absorption.hpp>
#include <kova/embedded/pelm_nuclide_mass_attenuation.hpp>

#include "tokens.hpp"
#include "kova/common/panic.hpp"
#include "kova/common/parse.hpp"

namespace pelm_nuclide::data::photon_attenuation::coefficients {

CoefficientTable::CoefficientTable(std::vector<double> energies, std::vector<double> values)
    : energies_(std::move(energies)), values_(std::move(values)) {
  if (energies_.size() != values_.size())
    kova::panic("coefficient table needs one value per energy ({} energies, {} values)",
                energies_.size(), values_.size());
  if (energies_.size() < 2) kova::panic("coefficient table needs at least two points");
  for (double e : energies_)
    if (!std::isfinite(e)) kova::panic("coefficient table energies must be finite");
  // Walk down from the top: every energy not below its upper neighbour (an
  // edge, or an out-of-order point) moves to the double just below that
  // neighbour.  A run of equal energies becomes a run of adjacent doubles
  // ending at the unchanged last one.
  for (std::size_t i = energies_.size() - 1; i >= 1; --i) {
    if (!(energies_[i] > energies_[i - 1]))
      energies_[i - 1] = std::nextafter(energies_[i], -std::numeric_limits<double>::infinity());
  }
  if (!std::isfinite(energies_.front()))
    kova::panic("coefficient table energies must be finite");
}

double CoefficientTable::interpolate(double energy) const {
  const std::size_t n = energies_.size();
  if (std::isnan(energy)) return std::numeric_limits<double>::quiet_NaN();
  if (energy <= energies_.front()) return values_.front();
  if (energy >= energies_[n - 1]) return values_[n - 1];

  // energies[lo] <= energy < energies[hi]
  const std::size_t i = static_cast<std::size_t>(
      std::upper_bound(energies_.begin(), energies_.end(), energy) - energies_.begin());
  const std::size_t lo = i - 1, hi = i;
  const double e0 = energies_[lo], e1 = energies_[hi];
  const double v0 = values_[lo], v1 = values_[hi];
  // At a tabulated energy the tabulated value, exactly (log-log through the
  // point would round it).
  if (energy == e0) return v0;

  // Logarithms need positive numbers on both axes; anything else (a zero
  // coefficient, or a caller's table starting at 0 eV) is read linearly.
  if (v0 <= 0.0 || v1 <= 0.0 || e0 <= 0.0) return v0 + ((energy - e0) * (v1 - v0)) / (e1 - e0);

  const double d = std::log(e1) - std::log(e0);
  if (d <= 0.0) return energy <= e0 ? v0 : v1;  // an edge: two adjacent doubles
  return std::exp(std::log(v0) + (std::log(energy) - std::log(e0)) * ((std::log(v1) - std::log(v0)) / d));
}

AttenuationMap parse_mass_attenuation(std::string_view text) {
  AttenuationMap out;
  detail::for_each_line(text, [&](std::string_view line) {
    const auto t = detail::tokens(line);
    if (t.empty() || t[0] != "Z") return;
    auto malformed = [&] { kova::panic("malformed row in the embedded mu/rho table: {}", line); };
    if (t.size() < 3) malformed();
    const auto z = kova::parse::integer<std::uint32_t>(t[1]);
    const auto n = kova::parse::integer<std::size_t>(t[2]);
    if (!z || !n) malformed();
    // 2n + 3 tokens, written so that no product can wrap.
    if ((t.size() - 3) % 2 != 0 || (t.size() - 3) / 2 != *n) malformed();
    std::vector<double> energies(*n), values(*n);
    for (std::size_t k = 0; k < *n; ++k) {
      const auto e = kova::parse::f64(t[3 + k]);
      const auto v = kova::parse::f64(t[3 + *n + k]);
      if (!e || !v || !std::isfinite(*e) || !std::isfinite(*v)) malformed();
      energies[k] = *e;
      values[k] = *v;
    }
    out.insert_or_assign(*z, CoefficientTable(std::move(energies), std::move(values)));
  });
  return out;
}

CoefficientTable parse_air_absorption(std::string_view text) {
  std::vector<double> energies, values;
  detail::for_each_line(text, [&](std::string_view line) {
    const auto t = detail::tokens(line);
    if (t.size() < 2) return;
    const auto e = kova::parse::f64(t[0]);
    const auto v = kova::parse::f64(t[1]);
    if (!e || !v) return;
    energies.push_back(*e);
    values.push_back(*v);
  });
  return CoefficientTable(std::move(energies), std::move(values));
}

const AttenuationMap& mass_attenuation_table() {
  static const AttenuationMap table =
      parse_mass_attenuation(kova::embedded::pelm_nuclide_mass_attenuation());
  return table;
}

const CoefficientTable& air_mass_energy_absorption_table() {
  static const CoefficientTable table =
      parse_air_absorption(kova::embedded::pelm_nuclide_air_mass_energy_absorption());
  return table;
}

const CoefficientTable* mass_attenuation_coefficient(std::uint32_t z) {
  const auto& table = *MASS_ATTENUATION;
  const auto it = table.find(z);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace pelm_nuclide::data::photon_attenuation::coefficients

// The inventory's amounts as activities in a set's units: masses from the
// atomic masses, densities for per-volume units.  A material given by specific
// activities has no intrinsic mass, and a conversion that needs one is refused
// with an error saying so.
#include "brelic/material.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "brelic/fmt.hpp"

namespace brelic::material {

namespace {

// The order of these texts must match the ActivityUnit enumerators, because to_string indexes this
// array by the enum value and activity_unit_from_str casts the found index back to the enum.
constexpr std::array<std::string_view, 7> UNIT_TEXTS = {"Bq", "Bq/g", "Bq/kg", "Bq/cm3", "Bq/m3", "Ci", "Ci/m3"};

// True for kinds whose amounts already count atoms, absolute or per volume, so specific_activities
// uses them directly instead of converting a mass through the atomic mass.
bool counts_atoms(AmountKind k) { return k == AmountKind::Atoms || k == AmountKind::AtomDensities; }

// Looks up the atomic mass through the material's decay data; without decay data every conversion
// that needs a mass fails here with invalid_data.
Result<double> mass_of(const Material& m, const std::string& name) {
  if (!m.decay)
    return std::unexpected(error::Error::invalid_data("the inventory carries no decay data"));
  return m.decay->atomic_mass_canonical(name);
}

}  // namespace

std::string_view to_string(ActivityUnit u) { return UNIT_TEXTS[static_cast<std::size_t>(u)]; }

// The match is exact and case-sensitive, so "bq" or "Bq/G" is refused, and the error lists every
// accepted text.
Result<ActivityUnit> activity_unit_from_str(std::string_view text) {
  for (std::size_t i = 0; i < UNIT_TEXTS.size(); ++i)
    if (UNIT_TEXTS[i] == text) return static_cast<ActivityUnit>(i);
  return std::unexpected(error::Error::invalid_data(::fmt::format(
      "unknown activity units '{}', expected one of {}", text, ::fmt::join(UNIT_TEXTS, ", "))));
}

Result<double> relative_mass(const Material& m) {
  double sum = 0;
  switch (m.kind) {
    case AmountKind::Atoms:
    case AmountKind::AtomDensities:
      for (const auto& [name, amount] : m.amounts) {
        auto am = mass_of(m, name);
        if (!am) return std::unexpected(am.error());
        sum += (amount * *am) / AVOGADRO;
      }
      return sum;
    case AmountKind::Masses:
    case AmountKind::MassFractions:
      for (const auto& [name, amount] : m.amounts) sum += amount;
      return sum;
    case AmountKind::SpecificActivities:
      break;
  }
  return std::unexpected(error::Error::inventory("a material built from specific activities has no intrinsic mass"));
}

// Only Atoms and Masses give an absolute mass. A missing density is derived from that mass over
// the volume, or, for AtomDensities, from their relative mass. Density times volume then gives a
// second mass, which must agree within 1% with the first: a=100 and h=102 differ by 2 > 1.02 and
// are refused.
Result<double> mass(const Material& m) {
  std::optional<double> amount_mass;
  if (m.kind == AmountKind::Atoms || m.kind == AmountKind::Masses) {
    auto r = relative_mass(m);
    if (!r) return r;
    amount_mass = *r;
  }
  std::optional<double> d = m.density;
  if (!d) {
    if (amount_mass && m.volume) {
      d = *amount_mass / *m.volume;
    } else if (m.kind == AmountKind::AtomDensities) {
      auto r = relative_mass(m);
      if (!r) return r;
      // Atom densities give a density directly: their relative mass scaled by BARN_PER_CM2.
      d = *r * kova::constants::BARN_PER_CM2;
    }
  }
  if (d && m.volume) {
    const double h = *d * *m.volume;
    if (amount_mass) {
      const double a = *amount_mass;
      // The larger of the two that is a number; a NaN difference does not fail the test.
      if (std::abs(a - h) > 0.01 * std::fmax(a, h))
        return std::unexpected(error::Error::invalid_data(::fmt::format(
            "this material is over-determined and inconsistent: the atom amounts weigh {} g, but density "
            "times volume gives {} g. Drop whichever of the two is not meant to describe this material.",
            fmt::g(6, a), fmt::g(6, h))));
      // When both masses agree, the one from the amounts is returned, not density times volume.
      return a;
    }
    return h;
  }
  if (amount_mass) return *amount_mass;
  return std::unexpected(error::Error::inventory(
      "total mass is unknown. This material holds relative amounts, so give it a volume, or build it from "
      "atom counts or masses."));
}

// Preference order: an explicit density, then the one AtomDensities imply, then absolute mass over
// volume; mass fractions without a density always fail.
Result<double> mass_density(const Material& m) {
  if (m.density) return *m.density;
  if (m.kind == AmountKind::AtomDensities) {
    auto r = relative_mass(m);
    if (!r) return r;
    return *r * kova::constants::BARN_PER_CM2;
  }
  if ((m.kind == AmountKind::Atoms || m.kind == AmountKind::Masses) && m.volume) {
    auto r = relative_mass(m);
    if (!r) return r;
    return *r / *m.volume;
  }
  return std::unexpected(error::Error::inventory(
      "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in "
      "g/cm3, or build it from atom densities, which derives it."));
}

// Gives activity per unit of relative mass: each nuclide's atoms times its decay constant, divided
// by the total from relative_mass. One unit of a mass-60 nuclide counts AVOGADRO/60 atoms.
Result<NuclideMap> specific_activities(const Material& m) {
  if (m.kind == AmountKind::SpecificActivities) return m.amounts;
  auto rm = relative_mass(m);
  if (!rm) return std::unexpected(rm.error());
  // Written as !(x > 0) so a NaN total is refused along with zero and negatives.
  if (!(*rm > 0)) return std::unexpected(error::Error::inventory("material has zero mass"));
  if (!m.decay) return std::unexpected(error::Error::invalid_data("the inventory carries no decay data"));
  NuclideMap out;
  for (const auto& [name, amount] : m.amounts) {
    double atoms = amount;
    if (!counts_atoms(m.kind)) {
      auto am = mass_of(m, name);
      if (!am) return std::unexpected(am.error());
      atoms = amount * AVOGADRO / *am;
    }
    auto hl = m.decay->half_life_canonical(name);
    if (!hl) return std::unexpected(hl.error());
    // An empty half-life marks a stable nuclide, which contributes zero activity rather than an
    // error.
    const double lambda = *hl ? LN2 / **hl : 0.0;
    out.emplace(name, (atoms * lambda) / *rm);
  }
  return out;
}

// The per-mass activities are scaled by a factor for the unit: Bq uses the total mass, Ci divides
// that by BQ_PER_CI, Bq/kg is 1000, and per-volume units use the density with 1e6 cm3 per m3. A
// density of 2 with 5 Bq/g gives 10 Bq/cm3, or 1e7 Bq/m3.
Result<NuclideMap> activities(const Material& m, ActivityUnit unit) {
  double factor = 1;
  switch (unit) {
    case ActivityUnit::Bq:
    case ActivityUnit::Ci: {
      auto r = mass(m);
      if (!r) return std::unexpected(r.error());
      factor = unit == ActivityUnit::Bq ? *r : *r / BQ_PER_CI;
      break;
    }
    case ActivityUnit::BqPerG:
      factor = 1;
      break;
    case ActivityUnit::BqPerKg:
      factor = 1000;
      break;
    case ActivityUnit::BqPerCm3:
    case ActivityUnit::BqPerM3:
    case ActivityUnit::CiPerM3: {
      auto r = mass_density(m);
      if (!r) return std::unexpected(r.error());
      factor = unit == ActivityUnit::BqPerCm3 ? *r : unit == ActivityUnit::BqPerM3 ? *r * 1e6 : *r * 1e6 / BQ_PER_CI;
      break;
    }
  }
  auto sa = specific_activities(m);
  if (!sa) return sa;
  // With a factor of 1 (Bq/g) the map is returned unchanged.
  if (factor != 1)
    for (auto& [name, v] : *sa) v *= factor;
  return sa;
}

}  // namespace brelic::material

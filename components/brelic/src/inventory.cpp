// Re-keying a material's densities and decay data under canonical names.
#include "brelic/inventory.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include <kova/common/text.hpp>

#include "brelic/nuclide.hpp"

namespace brelic::inventory {

namespace {

// Carries over only the message text of the nuclide error, so that it can travel in a
// kova::Result.
kova::Error from(const error::Error& e) { return kova::Error(e.message()); }

}  // namespace

// Re-keys every mass under its normalised nuclide name. The first name that does not normalise, or
// the first mass that is not positive and finite, fails the whole table. When two raw names
// normalise to the same name, whichever the map yields last overwrites the other.
kova::Result<decay::ValueMap> canonical_masses(const decay::ValueMap& masses) {
  decay::ValueMap out;
  out.reserve(masses.size());
  for (const auto& [name, mass] : masses) {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return kova::fail(from(canonical.error()));
    if (!std::isfinite(mass) || !(mass > 0))
      return kova::fail("{} for {} is {}, but it must be positive and finite", "atomic mass", *canonical,
                        kova::text::debug(mass));
    out[*canonical] = mass;
  }
  return out;
}

// This function-local static is built on the first call. A failed build is cached too, so every
// later call returns the same error without retrying.
const kova::Result<decay::ValueMap>& embedded_canonical_masses() {
  // Every assessment uses the same table, so it is re-keyed once.
  static const kova::Result<decay::ValueMap> masses =
      canonical_masses(decay::DecayData::shared_default()->atomic_mass);
  return masses;
}

// Unlike the masses, a bad half-life is skipped rather than refused. A missing value, a value that
// is not positive and finite, or a name that does not normalise is dropped silently. Among
// duplicates after normalisation, the later entry wins.
decay::ValueMap canonical_half_lives(const std::vector<std::pair<std::string_view, std::optional<double>>>& entries) {
  decay::ValueMap out;
  for (const auto& [name, half_life] : entries) {
    if (!half_life) continue;
    const double t = *half_life;
    if (!std::isfinite(t) || !(t > 0)) continue;
    auto canonical = nuclide::normalise(name);
    if (!canonical) continue;
    out[*canonical] = t;
  }
  return out;
}

// Refuses a name that does not normalise, and an amount that is NaN, negative or infinite; zero
// passes. Raw keys that normalise to the same name are summed, so 1.0e20 and 2.0e20 under two
// spellings of one nuclide give 3.0e20.
kova::Result<material::NuclideMap> canonical_densities(const std::map<std::string, double>& densities) {
  material::NuclideMap amounts;
  for (const auto& [name, n] : densities) {
    auto canonical = nuclide::normalise(name);
    if (!canonical) return kova::fail(from(canonical.error()));
    // NaN is tested first because both following tests are false for it, so it would otherwise
    // reach the sum.
    if (std::isnan(n)) return kova::fail("amount for {} is NaN", *canonical);
    if (n < 0) return kova::fail("negative amount {} for {}", kova::text::debug(n), *canonical);
    if (std::isinf(n)) return kova::fail("amount for {} is infinite", *canonical);
    amounts[*canonical] += n;
  }
  return amounts;
}

// Densities are checked before the embedded masses, and the volume last, so a density fault is the
// one reported when several exist. Half-lives come from the caller, while masses and alpha
// fractions come from the shared table.
kova::Result<material::Material> atom_density_inventory(const std::map<std::string, double>& densities,
                                                        decay::ValueMap half_lives, std::optional<double> volume,
                                                        std::string name) {
  KOVA_TRY(auto amounts, canonical_densities(densities));
  const auto& masses = embedded_canonical_masses();
  if (!masses) return kova::fail(masses.error());

  auto data = std::make_shared<decay::DecayData>();
  data->half_life = std::move(half_lives);
  data->atomic_mass = *masses;
  data->alpha_fraction = decay::DecayData::shared_default()->alpha_fraction;

  if (volume) {
    const double v = *volume;
    if (!std::isfinite(v) || !(v > 0))
      return kova::fail(
          "{} must be greater than zero, got {}. A non-positive {} would make every volumetric activity zero and so "
          "report the material as clearable.",
          "volume", kova::text::debug(v), "volume");
  }

  material::Material inv;
  inv.density = std::nullopt;
  inv.volume = volume;
  inv.name = std::move(name);
  inv.decay = std::move(data);
  inv.amounts = std::move(amounts);
  inv.kind = material::AmountKind::AtomDensities;
  return inv;
}

}  // namespace brelic::inventory

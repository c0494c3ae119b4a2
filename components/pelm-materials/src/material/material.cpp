// Construction and description of a material: validation of the composition,
// fraction kind and density, the volume and the temperature label.
#include <cmath>

#include "kova/common/text.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_materials::material {

namespace {

constexpr double DEFAULT_KELVIN = 294.0;

// Relative difference within which a density given with units='sum' restates
// the sum of the atom densities (a sum taken in another order differs by a
// few units in the last place).
constexpr double SUM_DENSITY_TOLERANCE = 1e-9;

// The largest volume a material may have, in cm3: about the observable
// universe (4e86 cm3).  Anything larger is a slip of units, and it keeps every
// total finite: a per-cm3 activity is at most ~1e24 atoms/cm3 times a decay
// constant below ~1e22 /s, so totals stay below ~1e133, far from overflow.
constexpr double MAX_VOLUME_CM3 = 4e86;

kova::Result<FractionKind> parse_fraction_kind(std::string_view text) {
  if (text == "atom") return FractionKind::Atom;
  if (text == "mass") return FractionKind::Mass;
  return kova::fail("fraction must be 'atom' or 'mass', got '{}'", text);
}

// A density that is required for `unit_text` and must be a finite positive
// number.
kova::Result<void> check_required_density(std::optional<double> density, std::string_view unit_text) {
  if (!density) return kova::fail("Density value is required for unit '{}'", unit_text);
  if (!(*density > 0.0)) return kova::fail("Density must be positive");
  if (!std::isfinite(*density)) return kova::fail("Density must be finite");
  return {};
}

}  // namespace

kova::Result<DensityUnits> DensityUnits::parse(std::string_view text) {
  if (text == "g/cm3" || text == "g/cc") return DensityUnits(GramsPerCm3);
  if (text == "kg/m3") return DensityUnits(KilogramsPerM3);
  if (text == "atom/barn-cm") return DensityUnits(AtomsPerBarnCm);
  if (text == "sum") return DensityUnits(Sum);
  return kova::fail("Unsupported density unit: '{}'", text);
}

std::string_view DensityUnits::text() const {
  switch (kind) {
    case GramsPerCm3: return "g/cm3";
    case KilogramsPerM3: return "kg/m3";
    case AtomsPerBarnCm: return "atom/barn-cm";
    case Sum: return "sum";
  }
  return "g/cm3";
}

std::string_view fraction_kind_text(FractionKind kind) { return kind == FractionKind::Mass ? "mass" : "atom"; }

kova::Result<Material> Material::new_(Composition composition, std::string_view fraction_type,
                                      std::string_view density_units, std::optional<double> density) {
  KOVA_TRY(const FractionKind kind, parse_fraction_kind(fraction_type));

  for (const auto& [nuclide, amount] : composition) {
    KOVA_TRY_VOID(pelm_nuclide::composition::validate_nuclide_name(nuclide));
    if (amount < 0.0) return kova::fail("Fraction for nuclide '{}' cannot be negative", nuclide);
    // A NaN or infinite amount would flow silently into every density.
    if (!std::isfinite(amount))
      return kova::fail("Fraction for nuclide '{}' must be finite, got {}", nuclide, kova::text::plain(amount));
  }

  KOVA_TRY(const DensityUnits units, DensityUnits::parse(density_units));
  switch (units.kind) {
    case DensityUnits::GramsPerCm3:
    case DensityUnits::KilogramsPerM3:
      KOVA_TRY_VOID(check_required_density(density, density_units));
      break;
    case DensityUnits::AtomsPerBarnCm:
      if (kind == FractionKind::Mass)
        return kova::fail(
            "units='atom/barn-cm' requires fraction='atom' (a total atom density is incoherent with mass fractions)");
      KOVA_TRY_VOID(check_required_density(density, density_units));
      break;
    case DensityUnits::Sum:
      if (density) {
        if (!(*density > 0.0)) return kova::fail("Density must be positive");
        if (!std::isfinite(*density)) return kova::fail("Density must be finite");
        // The amounts are the atom densities, so the density is their sum; a
        // given density may only restate it (to rounding).
        const double total = composition::name_order_total(composition);
        if (!(std::fabs(*density - total) <= SUM_DENSITY_TOLERANCE * std::fmax(std::fabs(*density), std::fabs(total))))
          return kova::fail(
              "density {} disagrees with the sum of the atom densities, {}: with units='sum' the amounts are atom "
              "densities (atoms/barn-cm) and the density is their sum; give that sum or leave the density out",
              kova::text::plain(*density), kova::text::plain(total));
      }
      break;
  }

  Material m;
  m.composition = std::move(composition);
  m.fraction_type = kind;
  // In sum mode the density is always the sum of the amounts, computed when asked.
  m.density = units.kind == DensityUnits::Sum ? std::nullopt : density;
  m.density_units = units;
  return m;
}

kova::Result<std::optional<double>> Material::update_volume(std::optional<double> value) {
  if (value) {
    if (!(*value > 0.0)) return kova::fail("Volume must be positive");
    if (!std::isfinite(*value)) return kova::fail("Volume must be finite");
    if (*value > MAX_VOLUME_CM3)
      return kova::fail(
          "Volume {} cm3 is larger than the observable universe (about 4e86 cm3): the volume is in cm3, and the "
          "totals of such a material (activity, decay heat) would overflow",
          kova::text::debug(*value));
    volume = *value;
  }
  return volume;
}

void Material::assign_temperature(std::string_view label) {
  const std::string canonical(pelm_nuclide::temperature::strip_k(label));
  // "nan" and "inf" read as numbers but are no temperature: they keep the
  // default like any other label that is not a number.
  const auto kelvin = pelm_nuclide::temperature::label_to_kelvin(canonical);
  temperature_kelvin = kelvin && std::isfinite(*kelvin) ? *kelvin : DEFAULT_KELVIN;
  temperature = canonical;
}

}  // namespace pelm_materials::material

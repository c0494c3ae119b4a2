// Composition arithmetic: atom densities for every combination of fraction
// kind and density unit, mass density, average molar mass, the conversion to
// sum mode (amounts = absolute atom densities) and mixing of materials.
//
// Number density of nuclide i from a mass density rho (g/cm3):
//   atom fractions x_i: N_i = rho * N_A / (sum_j M_j x_j / S) * x_i / S
//   mass fractions w_i: N_i = rho * N_A * (w_i / S) / M_i
// with S the sum of the fractions and M the atomic masses (g/mol); the factor
// 1e-24 turns atoms/cm3 into atoms per barn-cm.
#include "pelm_materials/material/composition.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kova/common/constants.hpp"
#include "kova/common/text.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/composition.hpp"

namespace pelm_materials::material {

namespace {

// 1 g/cm3 equals 1000 kg/m3.
constexpr double KG_M3_PER_G_CM3 = 1000.0;

using kova::constants::AVOGADRO;
using kova::constants::BARN_PER_CM2;
using kova::constants::CM2_PER_BARN;
using pelm_nuclide::composition::atomic_mass;

}  // namespace

namespace composition {

std::vector<std::pair<std::string_view, double>> in_name_order(const Composition& composition) {
  std::vector<std::pair<std::string_view, double>> out;
  out.reserve(composition.size());
  for (const auto& [name, amount] : composition) out.emplace_back(name, amount);
  // std::string_view compares by unsigned bytes, a prefix first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

double name_order_total(const Composition& composition) {
  // -0.0 is the additive identity: -0.0 + x equals x for every x, including +0.0. So the total is
  // exactly the sum of the amounts, and an empty composition gives -0.0.
  double total = -0.0;
  for (const auto& [name, amount] : in_name_order(composition)) total += amount;
  return total;
}

}  // namespace composition

using composition::in_name_order;
using composition::name_order_total;

// --------------------------------------------------------------- densities

kova::Result<Composition> Material::get_atoms_per_barn_cm() const {
  if (composition.empty()) return kova::fail("Cannot calculate atoms per barn-cm: Material has no nuclides defined");

  Composition out;
  switch (density_units.kind) {
    case DensityUnits::GramsPerCm3:
    case DensityUnits::KilogramsPerM3: {
      if (!density) return kova::fail("Cannot calculate atoms per barn-cm: Material has no density defined");
      const double rho = density_units.kind == DensityUnits::KilogramsPerM3 ? *density / KG_M3_PER_G_CM3 : *density;
      // Every atomic mass is looked up before any arithmetic, so one unknown nuclide fails the
      // whole call without a partial result.
      std::map<std::string_view, double> masses;
      for (const auto& [name, amount] : composition) {
        auto m = atomic_mass(name);
        if (!m) return kova::fail("Cannot determine atomic mass for nuclide '{}': {}", name, m.error().message());
        masses.emplace(name, *m);
      }
      const double s = name_order_total(composition);
      // All fractions zero would give 0/0 = NaN densities; refuse it as the
      // other units do.
      if (!(s > 0.0)) return kova::fail("Total fraction is zero or negative");
      if (fraction_type == FractionKind::Atom) {
        double a = -0.0;
        for (const auto& [name, x] : in_name_order(composition)) a += masses.at(name) * x;
        // a / s is the mean mass per atom, and base is the total atoms per cm3. For example, with
        // amounts H 2 and O 1 (s = 3), masses 1 and 16, and rho = 1: a = 18 and base = 6.022e23 /
        // 6. That gives H about 0.0669 and O about 0.0335 atoms per barn-cm.
        const double base = (rho * AVOGADRO) / (a / s);
        for (const auto& [name, x] : composition) out.emplace(name, (base * (x / s)) * CM2_PER_BARN);
      } else {
        // With mass fractions, each nuclide's mass share of rho is divided by its own atomic mass,
        // so no mean mass is needed.
        for (const auto& [name, w] : composition)
          out.emplace(name, (((rho * AVOGADRO) * (w / s)) / masses.at(name)) * CM2_PER_BARN);
      }
      return out;
    }
    case DensityUnits::AtomsPerBarnCm: {
      if (!density) return kova::fail("Cannot calculate atoms per barn-cm: Material has no density defined");
      const double s = name_order_total(composition);
      if (s <= 0.0 || std::isnan(s)) return kova::fail("Total fraction is zero or negative");
      // The given total density is split by the normalised amounts. For example, density 0.1 with
      // amounts 3 and 1 gives 0.075 and 0.025.
      for (const auto& [name, x] : composition) out.emplace(name, (*density * x) / s);
      return out;
    }
    case DensityUnits::Sum: {
      // In sum mode the amounts are already absolute atom densities, so they are copied after
      // checks for sign and finiteness.
      if (fraction_type == FractionKind::Mass)
        return kova::fail(
            "Cannot use fraction='weight' with density unit 'sum': 'sum' mode requires absolute atom densities "
            "(atoms/barn-cm)");
      for (const auto& [name, value] : composition) {
        if (value < 0.0)
          return kova::fail("Nuclide '{}' has negative atom density {} in 'sum' mode", name, kova::text::plain(value));
        // Sum-mode materials are built without the checks of new_ (the
        // transmutation stepper makes them); a NaN must not pass unseen.
        if (!std::isfinite(value))
          return kova::fail("Nuclide '{}' has non-finite atom density {} in 'sum' mode", name,
                            kova::text::plain(value));
        out.emplace(name, value);
      }
      return out;
    }
  }
  return out;
}

kova::Result<double> Material::get_mass_density() const {
  if (composition.empty()) return kova::fail("Material has no nuclides");
  // Grams per cm3 of an atom-density map: sum of N * 1e24 * M / N_A.
  auto grams = [](const Composition& densities) -> kova::Result<double> {
    double total = -0.0;
    for (const auto& [name, n] : in_name_order(densities)) {
      KOVA_TRY(const double m, atomic_mass(name));
      total += ((n * BARN_PER_CM2) * m) / AVOGADRO;
    }
    return total;
  };
  switch (density_units.kind) {
    case DensityUnits::GramsPerCm3:
      if (!density) return kova::fail("Density value not set");
      return *density;
    case DensityUnits::KilogramsPerM3:
      if (!density) return kova::fail("Density value not set");
      return *density / KG_M3_PER_G_CM3;
    case DensityUnits::AtomsPerBarnCm: {
      // With this unit the mass density is not stored, so it is rebuilt from the derived atom
      // densities.
      KOVA_TRY(const Composition n, get_atoms_per_barn_cm());
      return grams(n);
    }
    case DensityUnits::Sum:
      return grams(composition);
  }
  return kova::fail("Density value not set");
}

kova::Result<double> Material::average_molar_mass() const {
  if (composition.empty()) return kova::fail("Material has no nuclides");
  const double s = name_order_total(composition);
  if (s <= 0.0 || std::isnan(s)) return kova::fail("Total fraction is zero or negative");
  double total = -0.0;
  for (const auto& [name, x] : in_name_order(composition)) {
    KOVA_TRY(const double m, atomic_mass(name));
    // With mass fractions the result is the harmonic mean S / sum(w / M). For example, halves of
    // masses 1 and 16 give 1 / (0.5 + 0.03125), about 1.882. With atom fractions the result is
    // sum(M x) / S.
    total += fraction_type == FractionKind::Mass ? x / m : m * x;
  }
  return fraction_type == FractionKind::Mass ? s / total : total / s;
}

kova::Result<double> Material::total_atom_density() const {
  KOVA_TRY(const Composition n, get_atoms_per_barn_cm());
  return name_order_total(n);
}

kova::Result<Material> Material::to_sum_mode() const {
  // A material already in sum mode is returned as a copy without recomputing anything.
  if (density_units == DensityUnits::Sum) return clone();
  KOVA_TRY(Composition n, get_atoms_per_barn_cm());
  // The loaded nuclide map is passed through, so the sum-mode copy keeps its nuclear data
  // attached.
  return from_nuclide_densities_with(std::move(n), *this, nuclides);
}

Material Material::from_nuclide_densities_with(Composition densities, const Material& tmpl, NuclideMap nuclides) {
  // Only description, temperature and photon fields come from tmpl. The cross-section caches start
  // empty, and density stays unset because the amounts carry it.
  Material m;
  m.composition = std::move(densities);
  m.fraction_type = FractionKind::Atom;
  m.density_units = DensityUnits::Sum;
  m.density = std::nullopt;
  m.name = tmpl.name;
  m.id = tmpl.id;
  m.nuclide_order = tmpl.nuclide_order;
  m.volume = tmpl.volume;
  m.transmutable = tmpl.transmutable;
  m.temperature = tmpl.temperature;
  m.temperature_kelvin = tmpl.temperature_kelvin;
  m.photon_data = tmpl.photon_data;
  m.nuclides = std::move(nuclides);
  return m;
}

// ------------------------------------------------------------------ mixing

kova::Result<Material> Material::mix_materials(std::span<const Material> materials, std::span<const double> fractions,
                                               std::string_view fraction_type, std::optional<std::string> name,
                                               std::optional<std::uint32_t> id) {
  std::vector<const Material*> pointers;
  pointers.reserve(materials.size());
  for (const auto& m : materials) pointers.push_back(&m);
  // Builds a pointer view over the values and forwards to the pointer overload, which does all the
  // work.
  return mix_materials(std::span<const Material* const>(pointers), fractions, fraction_type, std::move(name), id);
}

kova::Result<Material> Material::mix_materials(std::span<const Material* const> materials,
                                               std::span<const double> fractions, std::string_view fraction_type,
                                               std::optional<std::string> name, std::optional<std::uint32_t> id) {
  if (fraction_type != "atom" && fraction_type != "mass" && fraction_type != "volume")
    return kova::fail("fraction must be 'atom', 'mass', or 'volume', got '{}'", fraction_type);
  if (materials.size() != fractions.size())
    return kova::fail("Number of materials ({}) must match number of fractions ({})", materials.size(),
                      fractions.size());
  if (materials.empty()) return kova::fail("At least one material is required");
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (fractions[i] < 0.0)
      return kova::fail("Fraction at index {} is negative ({})", i, kova::text::plain(fractions[i]));
    if (!std::isfinite(fractions[i]))
      return kova::fail("Fraction at index {} is not finite ({})", i, kova::text::plain(fractions[i]));
  }
  double s = -0.0;
  // The fractions are summed in input order, before any input is resolved.
  for (double f : fractions) s += f;
  if (fraction_type == "volume") {
    // Below 1 the rest of the volume is empty: the mixture is diluted.
    if (s > 1.00000001) return kova::fail("Volume fractions must sum to <= 1.0, got {}", kova::text::plain(s));
  } else if (std::abs(s - 1.0) > 1e-8) {
    return kova::fail("Fractions must sum to 1.0 for fraction='{}', got {}", fraction_type, kova::text::plain(s));
  }

  std::vector<Composition> n(materials.size());
  std::vector<double> molar(materials.size()), rho(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    // Each input is resolved to absolute atom densities, mean molar mass and mass density. The
    // first input that cannot be resolved aborts the mix.
    KOVA_TRY(n[i], materials[i]->get_atoms_per_barn_cm());
    if (n[i].empty()) return kova::fail("Material at index {} has no nuclides or density", i);
    KOVA_TRY(molar[i], materials[i]->average_molar_mass());
    KOVA_TRY(rho[i], materials[i]->get_mass_density());
  }

  // Volume share of each input in the mixture.
  std::vector<double> v(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    // Every kind of fraction is turned into a volume share. f atoms of an input take a volume
    // proportional to f * M / rho, and a mass fraction f takes f / rho. For example, mass halves
    // of densities 1 and 2 give 0.5 and 0.25, which normalise to 2/3 and 1/3.
    if (fraction_type == "volume") v[i] = fractions[i];
    else if (fraction_type == "atom") v[i] = (fractions[i] * molar[i]) / rho[i];
    else v[i] = fractions[i] / rho[i];
  }
  // Only derived shares are normalised to sum to 1. Volume fractions are used as given, so a total
  // below 1 dilutes the mixture.
  if (fraction_type != "volume") {
    double t = -0.0;
    for (double w : v) t += w;
    if (t > 0.0)
      for (double& w : v) w /= t;
  }

  Composition atoms, grams;  // per cm3 of the mixture
  for (std::size_t i = 0; i < materials.size(); ++i) {
    for (const auto& [nuclide, density] : n[i]) {
      // Atoms per cm3 of the mixture that this input contributes. A nuclide present in several
      // inputs accumulates here, and its grams are added alongside.
      const double a = (v[i] * BARN_PER_CM2) * density;
      atoms[nuclide] += a;
      KOVA_TRY(const double m, atomic_mass(nuclide));
      grams[nuclide] += (a * m) / AVOGADRO;
    }
  }
  const double total_atoms = name_order_total(atoms);
  const double total_grams = name_order_total(grams);

  Composition mixed;
  // The result stores atom fractions of the accumulated atoms, and nuclides with a zero share are
  // dropped.
  if (total_atoms > 0.0) {
    for (const auto& [nuclide, a] : atoms) {
      const double share = a / total_atoms;
      if (share > 0.0) mixed.emplace(nuclide, share);
    }
  }
  std::optional<double> d;
  // The mixture's density is its total grams per cm3; with no positive mass it is left unset.
  if (total_grams > 0.0) d = total_grams;
  KOVA_TRY(Material out, new_(std::move(mixed), "atom", "g/cm3", d));

  // The mixture is transmutable when any input is.
  out.transmutable = std::any_of(materials.begin(), materials.end(), [](const Material* m) { return m->transmutable; });
  if (name) {
    out.name = std::move(name);
  } else {
    std::string made;
    for (std::size_t i = 0; i < materials.size(); ++i) {
      const Material& m = *materials[i];
      // For example, an unnamed input without an id, followed by one named water, gives
      // "mat_0(0.2500)_water(0.7500)".
      const std::string label = m.name ? *m.name : fmt::format("mat_{}", m.id.value_or(0));
      if (i > 0) made += "_";
      made += fmt::format("{}({:.4f})", label, fractions[i]);
    }
    out.name = std::move(made);
  }
  out.id = id;
  return out;
}

}  // namespace pelm_materials::material

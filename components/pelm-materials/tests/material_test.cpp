// Construction, description, atom densities, sum mode and mixing.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pelm_materials/material.hpp"
#include "pelm_nuclide/composition.hpp"

namespace {

using pelm_materials::material::Composition;
using pelm_materials::material::DensityUnits;
using pelm_materials::material::FractionKind;
using pelm_materials::material::Material;

// Not-a-number used as a bad amount, density, volume or mix fraction.
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Avogadro's constant in atoms per mole, used to turn grams per cm3 into atom densities.
constexpr double NA = 6.02214076e23;

// Dereferences the lookup result directly, so it is only used with names the atomic-mass table
// holds.
double mass(const char* n) { return *pelm_nuclide::composition::atomic_mass(n); }

// Records a failed construction as a test failure but still returns a default Material, so the
// calling test keeps running and fails on its own checks.
Material make(Composition c, std::string_view kind, std::string_view unit, std::optional<double> d) {
  auto m = Material::new_(std::move(c), kind, unit, d);
  if (!m) ADD_FAILURE() << m.error().message();
  return m ? std::move(*m) : Material{};
}

// ------------------------------------------------------------------ new_

struct NewCase {
  const char* label;
  Composition composition;
  const char* kind;
  const char* unit;
  std::optional<double> density;
  // When set, the exact message new_ must return; the loop compares it verbatim.
  const char* error;  // null: accepted
};

// The cases fix which check wins when several fail: "kind before composition" has a bad kind, a
// bad unit and an element key, yet only the kind is reported. Units are matched case-sensitively
// and untrimmed. In "sum disagreeing" the amounts add to 0.05 + 0.03 = 0.08, so a density of 1 is
// refused while 0.08 is accepted.
TEST(MaterialNew, ValidatesInOrder) {
  const char* invalid_fe =
      "Invalid nuclide name 'Fe'. Nuclide names must include mass number (e.g., 'Fe56', 'U235m'). Use "
      "expand_element() for natural element composition.";
  const NewCase cases[] = {
      {"g/cc alias", {{"Fe56", 1.0}}, "atom", "g/cc", 7.8, nullptr},
      {"kg/m3", {{"Fe56", 1.0}}, "mass", "kg/m3", 7800.0, nullptr},
      {"capital unit", {{"Fe56", 1.0}}, "atom", "G/CM3", 1.0, "Unsupported density unit: 'G/CM3'"},
      {"leading blank", {{"Fe56", 1.0}}, "atom", " g/cm3", 1.0, "Unsupported density unit: ' g/cm3'"},
      {"caret unit", {{"Fe56", 1.0}}, "atom", "g/cm^3", 1.0, "Unsupported density unit: 'g/cm^3'"},
      {"kind before composition", {{"Fe", 1.0}}, "Atom", "bad", 1.0, "fraction must be 'atom' or 'mass', got 'Atom'"},
      {"element key", {{"Fe", 1.0}}, "atom", "g/cm3", 1.0, invalid_fe},
      {"isomer names", {{"U235m", 1.0}, {"Ta180_m1", 0.0}}, "atom", "g/cm3", 1.0, nullptr},
      {"negative amount", {{"Fe56", -1e-30}}, "atom", "g/cm3", 1.0, "Fraction for nuclide 'Fe56' cannot be negative"},
      {"NaN amount", {{"Fe56", NAN_}}, "atom", "g/cm3", 1.0, "Fraction for nuclide 'Fe56' must be finite, got NaN"},
      {"missing density", {{"Fe56", 1.0}}, "atom", "g/cc", std::nullopt, "Density value is required for unit 'g/cc'"},
      {"zero density", {{"Fe56", 1.0}}, "atom", "g/cm3", 0.0, "Density must be positive"},
      {"NaN density", {{"Fe56", 1.0}}, "atom", "g/cm3", NAN_, "Density must be positive"},
      {"infinite density", {{"Fe56", 1.0}}, "atom", "kg/m3", INF, "Density must be finite"},
      {"incoherent", {{"Fe56", 1.0}}, "mass", "atom/barn-cm", std::nullopt,
       "units='atom/barn-cm' requires fraction='atom' (a total atom density is incoherent with mass fractions)"},
      {"atom/barn-cm needs density", {{"Fe56", 1.0}}, "atom", "atom/barn-cm", std::nullopt,
       "Density value is required for unit 'atom/barn-cm'"},
      {"sum without density", {{"Fe56", 0.1}}, "atom", "sum", std::nullopt, nullptr},
      {"sum negative density", {{"Fe56", 0.1}}, "atom", "sum", -1.0, "Density must be positive"},
      {"sum restated", {{"Fe56", 0.05}, {"H1", 0.03}}, "atom", "sum", 0.08, nullptr},
      {"sum disagreeing", {{"Fe56", 0.05}, {"H1", 0.03}}, "atom", "sum", 1.0,
       "density 1 disagrees with the sum of the atom densities, 0.08: with units='sum' the amounts are atom densities "
       "(atoms/barn-cm) and the density is their sum; give that sum or leave the density out"},
      {"mass with sum", {{"Fe56", 0.1}}, "mass", "sum", std::nullopt, nullptr},
      {"empty composition", {}, "atom", "g/cm3", 1.0, nullptr},
  };
  // Accepted cases print the error message only when construction unexpectedly fails, so a passing
  // case adds nothing to the log.
  for (const auto& c : cases) {
    auto m = Material::new_(c.composition, c.kind, c.unit, c.density);
    if (c.error) {
      ASSERT_FALSE(m) << c.label;
      EXPECT_EQ(m.error().message(), c.error) << c.label;
    } else {
      EXPECT_TRUE(m) << c.label << ": " << (m ? "" : m.error().message());
    }
  }
}

// A material built with "g/cc" reports the canonical GramsPerCm3 units, an empty temperature label
// read as 294 K, and no loaded nuclides or cached cross sections.
TEST(MaterialNew, DefaultsAfterConstruction) {
  Material m = make({{"Fe56", 1.0}}, "atom", "g/cc", 7.874);
  EXPECT_EQ(m.density_units, DensityUnits::GramsPerCm3);
  EXPECT_EQ(m.fraction_type, FractionKind::Atom);
  EXPECT_EQ(m.temperature, "");
  EXPECT_EQ(m.temperature_kelvin, 294.0);
  EXPECT_FALSE(m.name || m.id || m.volume || m.nuclide_order || m.fast_xs || m.per_nuclide_xs);
  EXPECT_FALSE(m.transmutable);
  EXPECT_TRUE(m.nuclides.empty() && m.unified_grid.empty() && m.macroscopic_xs_neutron.empty());
}

// An absent volume is accepted and returned as absent. Zero, negative and NaN all give the
// "positive" message, while infinity gets its own "finite" message.
TEST(MaterialVolume, RefusesNonPositiveAndKeepsOld) {
  Material m = make({{"Fe56", 1.0}}, "atom", "g/cm3", 1.0);
  EXPECT_EQ(*m.update_volume(std::nullopt), std::nullopt);
  EXPECT_EQ(*m.update_volume(5.0), 5.0);
  for (double bad : {0.0, -2.0, NAN_}) {
    auto r = m.update_volume(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Volume must be positive");
  }
  EXPECT_EQ(m.update_volume(INF).error().message(), "Volume must be finite");
  // Beyond any physical object: the totals would overflow.
  EXPECT_EQ(m.update_volume(1e100).error().message(),
            "Volume 1e100 cm3 is larger than the observable universe (about 4e86 cm3): the volume is in cm3, and the "
            "totals of such a material (activity, decay heat) would overflow");
  // The refused updates above left the last accepted volume, 5.0, in place.
  EXPECT_EQ(m.volume, 5.0);
  // 4e86 itself is accepted, so the size limit refuses only volumes above it.
  EXPECT_EQ(*m.update_volume(4e86), 4e86);
}

// Labels are trimmed and lose trailing uppercase K ("294KK" becomes "294"). A lowercase k stays in
// the label. Labels such as "hot", "" or "nan" are kept as given and read as 294 K.
TEST(MaterialTemperature, CanonicalLabels) {
  struct Case {
    const char* label;
    const char* canonical;
    double kelvin;
  } cases[] = {
      {"600 K", "600", 600.0}, {" 293.6K ", "293.6", 293.6}, {"294KK", "294", 294.0}, {"294k", "294k", 294.0},
      {"hot", "hot", 294.0},   {"", "", 294.0},              {"nan", "nan", 294.0},
  };
  for (const auto& c : cases) {
    Material m = make({{"Fe56", 1.0}}, "atom", "g/cm3", 1.0);
    // Passes a temporary string, so the stored label must not point into the caller's text.
    m.assign_temperature(std::string(c.label));  // owned text
    EXPECT_EQ(m.temperature, c.canonical) << c.label;
    EXPECT_EQ(m.temperature_kelvin, c.kelvin) << c.label;
  }
  // Assigning a non-numeric label after a numeric one replaces the text and leaves the kelvin
  // value at 294.
  Material m = make({{"Fe56", 1.0}}, "atom", "g/cm3", 1.0);
  m.assign_temperature("294K");
  m.assign_temperature("abc");
  EXPECT_EQ(m.temperature, "abc");
  EXPECT_EQ(m.temperature_kelvin, 294.0);
}

// clone takes one more reference to each nuclide rather than copying it. The cached grid and cross
// sections are copied as values, so growing the copy's grid leaves the original at two points.
TEST(MaterialCopy, SharesNuclidesAndKeepsCaches) {
  Material m = make({{"Fe56", 1.0}}, "atom", "g/cm3", 1.0);
  auto nuclide = std::make_shared<const pelm_nuclide::nuclide::Nuclide>();
  m.nuclides["Fe56"] = nuclide;
  m.unified_grid = {1.0, 2.0};
  m.macroscopic_xs_neutron[1] = {0.5, 0.25};
  const long before = nuclide.use_count();
  Material copy = m.clone();
  EXPECT_EQ(nuclide.use_count(), before + 1);
  EXPECT_EQ(copy.unified_grid, m.unified_grid);
  EXPECT_EQ(copy.macroscopic_xs_neutron, m.macroscopic_xs_neutron);
  copy.unified_grid.push_back(3.0);
  EXPECT_EQ(m.unified_grid.size(), 2u);
}

// Names sort byte by byte. Uppercase letters sort before lowercase, so "a1" comes last, and a name
// that is a prefix of another comes first ("Fe5" before "Fe56").
TEST(NameOrder, BytewiseWithPrefixFirst) {
  Composition c{{"Fe56", 1.0}, {"Fe5", 2.0}, {"B10", 3.0}, {"a1", 4.0}};
  auto ordered = pelm_materials::material::composition::in_name_order(c);
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].first, "B10");
  EXPECT_EQ(ordered[1].first, "Fe5");
  EXPECT_EQ(ordered[2].first, "Fe56");
  EXPECT_EQ(ordered[3].first, "a1");
}

// ------------------------------------------------------- atom densities

TEST(AtomDensities, MassDensityUnits) {
  // The density times Avogadro over molar mass gives atoms per cm3, and 1e-24 converts cm2 to
  // barns. 7874 kg/m3 equals 7.874 g/cm3, so both units must give this value.
  const double expected = 7.874 * NA / mass("Fe56") * 1e-24;
  for (auto [unit, rho] : {std::pair{"g/cm3", 7.874}, std::pair{"kg/m3", 7874.0}}) {
    Material m = make({{"Fe56", 1.0}}, "atom", unit, rho);
    auto n = m.get_atoms_per_barn_cm();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_NEAR(n->at("Fe56"), expected, 1e-15) << unit;
  }
  // Unnormalised atom fractions give the same densities as normalised ones.
  auto a = make({{"H1", 2.0}, {"O16", 1.0}}, "atom", "g/cm3", 1.0).get_atoms_per_barn_cm();
  auto b = make({{"H1", 2.0 / 3.0}, {"O16", 1.0 / 3.0}}, "atom", "g/cm3", 1.0).get_atoms_per_barn_cm();
  EXPECT_NEAR(a->at("H1"), b->at("H1"), 1e-15);
  EXPECT_NEAR(a->at("O16"), b->at("O16"), 1e-15);
  EXPECT_NEAR(a->at("H1") / a->at("O16"), 2.0, 1e-12);
}

// For mass fractions, the atom ratio is each fraction over its molar mass. The sum-mode copy has
// no separate density, yet it keeps the 1 g/cm3 mass density and the same average molar mass.
TEST(AtomDensities, MassFractionsAndSumModeRoundTrip) {
  Material m = make({{"H1", 0.111894}, {"O16", 0.888106}}, "mass", "g/cm3", 1.0);
  auto n = m.get_atoms_per_barn_cm();
  ASSERT_TRUE(n);
  EXPECT_NEAR(n->at("H1") / n->at("O16"), (0.111894 / mass("H1")) / (0.888106 / mass("O16")), 1e-12);
  auto sum = m.to_sum_mode();
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->density_units, DensityUnits::Sum);
  EXPECT_FALSE(sum->density);
  EXPECT_NEAR(*sum->get_mass_density(), 1.0, 1e-12);
  EXPECT_NEAR(*sum->average_molar_mass(), *m.average_molar_mass(), 1e-12);
}

TEST(AtomDensities, AtomsPerBarnCmAndErrors) {
  // With atom/barn-cm the density is the total, split by normalised fractions: 0.1 split 1:3 gives
  // 0.025 and 0.075. total_atom_density returns 0.1.
  auto n = make({{"B10", 1.0}, {"Fe56", 3.0}}, "atom", "atom/barn-cm", 0.1).get_atoms_per_barn_cm();
  ASSERT_TRUE(n);
  EXPECT_DOUBLE_EQ(n->at("B10"), 0.025);
  EXPECT_DOUBLE_EQ(n->at("Fe56"), 0.075);
  EXPECT_NEAR(*make({{"B10", 1.0}, {"Fe56", 3.0}}, "atom", "atom/barn-cm", 0.1).total_atom_density(), 0.1, 1e-15);

  // new_ accepts every material in these cases, and only the density calculation refuses them.
  // That includes mass fractions with units "sum", which new_ lets through but which is rejected
  // here.
  struct Case {
    const char* label;
    Material m;
    const char* error;
  } cases[] = {
      {"zero fractions abc", make({{"B10", 0.0}}, "atom", "atom/barn-cm", 0.1), "Total fraction is zero or negative"},
      {"zero fractions g/cm3", make({{"B10", 0.0}}, "atom", "g/cm3", 1.0), "Total fraction is zero or negative"},
      {"empty", make({}, "atom", "g/cm3", 1.0),
       "Cannot calculate atoms per barn-cm: Material has no nuclides defined"},
      {"formula key", make({{"H2O", 1.0}}, "atom", "g/cm3", 1.0),
       "Cannot determine atomic mass for nuclide 'H2O': Nuclide 'H2O' not found in AME2020 atomic mass table"},
      {"sum with mass", make({{"B10", 0.1}}, "mass", "sum", std::nullopt),
       "Cannot use fraction='weight' with density unit 'sum': 'sum' mode requires absolute atom densities "
       "(atoms/barn-cm)"},
  };
  for (auto& c : cases) {
    auto r = c.m.get_atoms_per_barn_cm();
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().message(), c.error) << c.label;
  }
  // A negative sum-mode value is only possible without new_'s checks.
  Material sum = make({{"B10", 0.0}, {"Fe56", 0.5}}, "atom", "sum", std::nullopt);
  EXPECT_EQ(sum.get_atoms_per_barn_cm()->at("B10"), 0.0);
  // from_nuclide_densities_with builds directly from densities without new_'s checks. This is how
  // negative and NaN densities reach the error path. The value is printed in full fixed notation,
  // not as an exponent.
  Material neg = Material::from_nuclide_densities_with({{"B10", -1e-40}}, sum, {});
  EXPECT_EQ(neg.get_atoms_per_barn_cm().error().message(),
            "Nuclide 'B10' has negative atom density "
            "-0.0000000000000000000000000000000000000001 in 'sum' mode");
  Material nan = Material::from_nuclide_densities_with({{"B10", NAN_}}, sum, {});
  EXPECT_EQ(nan.get_atoms_per_barn_cm().error().message(), "Nuclide 'B10' has non-finite atom density NaN in 'sum' mode");
  // average_molar_mass passes the atomic-mass message unwrapped.
  EXPECT_EQ(make({{"H2O", 1.0}}, "atom", "g/cm3", 1.0).average_molar_mass().error().message(),
            "Nuclide 'H2O' not found in AME2020 atomic mass table");
  // A metastable state weighs as its ground state.
  EXPECT_EQ(*make({{"Ta180_m1", 1.0}}, "atom", "g/cm3", 1.0).average_molar_mass(), mass("Ta180"));
  // A material built from an empty density map fails like an empty composition.
  EXPECT_EQ(Material::from_nuclide_densities_with({}, sum, {}).get_atoms_per_barn_cm().error().message(),
            "Cannot calculate atoms per barn-cm: Material has no nuclides defined");
}

// Converting to sum mode copies the name, id, volume, temperature label, nuclide order and atom
// fraction kind, but drops the cached grid.
TEST(SumMode, ToSumModeCopiesDescription) {
  Material m = make({{"Fe56", 1.0}}, "atom", "g/cm3", 7.874);
  m.name = "steel";
  m.id = 7;
  m.volume = 3.0;
  m.assign_temperature("600");
  m.nuclide_order = std::vector<std::string>{"Fe56"};
  m.unified_grid = {1.0};
  auto s = m.to_sum_mode();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "steel");
  EXPECT_EQ(s->id, 7u);
  EXPECT_EQ(s->volume, 3.0);
  EXPECT_EQ(s->temperature, "600");
  EXPECT_EQ(s->nuclide_order, m.nuclide_order);
  EXPECT_EQ(s->fraction_type, FractionKind::Atom);
  EXPECT_TRUE(s->unified_grid.empty());
  // A sum-mode material converts to an equal copy, caches included.
  s->unified_grid = {2.0};
  auto again = s->to_sum_mode();
  EXPECT_EQ(again->unified_grid, s->unified_grid);
  EXPECT_EQ(again->composition, s->composition);
}

// ------------------------------------------------------------------ mixing

TEST(Mix, ValidationMessages) {
  // The cases show the tolerances: -0.0 is not negative, and volume fractions may exceed 1 by up
  // to about 1e-8 (1.000000009 passes, 1.000000011 fails). Atom fractions must add to 1 within
  // about 1e-8 (0.99999999 passes, 0.9999999 fails). All-zero volume fractions fail with the
  // constructor's density message.
  Material a = make({{"H1", 2.0}, {"O16", 1.0}}, "atom", "g/cm3", 1.0);
  Material b = make({{"Fe56", 1.0}}, "atom", "g/cm3", 7.874);
  std::vector<Material> two{a, b};
  struct Case {
    const char* label;
    std::vector<Material> materials;
    std::vector<double> fractions;
    const char* kind;
    const char* error;  // null: accepted
  } cases[] = {
      {"kind", two, {0.5, 0.5}, "weight", "fraction must be 'atom', 'mass', or 'volume', got 'weight'"},
      {"lengths", two, {0.2, 0.3, 0.5}, "atom", "Number of materials (2) must match number of fractions (3)"},
      {"empty", {}, {}, "atom", "At least one material is required"},
      {"negative", two, {1.0, -1e-12}, "atom", "Fraction at index 1 is negative (-0.000000000001)"},
      {"NaN", two, {NAN_, 0.5}, "volume", "Fraction at index 0 is not finite (NaN)"},
      {"minus zero", two, {1.0, -0.0}, "atom", nullptr},
      {"volume over", two, {0.6, 0.400000011}, "volume", "Volume fractions must sum to <= 1.0, got 1.000000011"},
      {"volume at tolerance", two, {0.6, 0.400000009}, "volume", nullptr},
      {"atom within 1e-8", two, {0.5, 0.49999999}, "atom", nullptr},
      {"atom off", two, {0.5, 0.4999999}, "atom", "Fractions must sum to 1.0 for fraction='atom', got 0.9999998999999999"},
      {"all zero volume", two, {0.0, 0.0}, "volume", "Density value is required for unit 'g/cm3'"},
  };
  for (const auto& c : cases) {
    auto r = Material::mix_materials(std::span<const Material>(c.materials), c.fractions, c.kind);
    if (c.error) {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().message(), c.error) << c.label;
    } else {
      EXPECT_TRUE(r) << c.label << ": " << (r ? "" : r.error().message());
    }
  }
  // An empty material built from a's settings, used to show that a mixed-in material's own density
  // error surfaces.
  Material empty_sum = Material::from_nuclide_densities_with({}, a, {});
  std::vector<Material> with_empty{a, empty_sum};
  // The empty material fails in its own atom densities first.
  EXPECT_FALSE(Material::mix_materials(std::span<const Material>(with_empty), std::vector{0.5, 0.5}, "volume"));
}

// A single material with fraction 1 is renormalised (H1 becomes 2/3) and named "water(1.0000)".
// The name uses the fraction with four decimals, and an unnamed input appears as "_mat_" plus its
// index.
TEST(Mix, SingleMaterialAndVolumeAverages) {
  Material a = make({{"H1", 2.0}, {"O16", 1.0}}, "atom", "g/cm3", 1.0);
  a.name = "water";
  auto one = Material::mix_materials(std::span<const Material>(&a, 1), std::vector{1.0}, "atom");
  ASSERT_TRUE(one);
  EXPECT_NEAR(one->composition.at("H1"), 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(*one->get_mass_density(), 1.0, 1e-12);
  EXPECT_EQ(one->name, "water(1.0000)");

  Material b = make({{"H1", 1.0}}, "atom", "atom/barn-cm", 0.02);
  b.transmutable = true;
  std::vector<Material> two{a, b};
  // Volume mixing averages the atom densities: H1 is (na(H1) + 0.02) / 2 and O16 is na(O16) / 2.
  // Here b alone being transmutable is enough for the mix to be transmutable.
  auto half = Material::mix_materials(std::span<const Material>(two), std::vector{0.5, 0.5}, "volume");
  ASSERT_TRUE(half);
  auto na = *a.get_atoms_per_barn_cm();
  auto mixed = *half->get_atoms_per_barn_cm();
  EXPECT_NEAR(mixed.at("H1"), (na.at("H1") + 0.02) / 2, 1e-12);
  EXPECT_NEAR(mixed.at("O16"), na.at("O16") / 2, 1e-12);
  EXPECT_TRUE(half->transmutable);
  EXPECT_EQ(half->name, "water(0.5000)_mat_0(0.5000)");

  // Diluted: 0.3 + 0.3 leaves 40 % of the volume empty.
  auto diluted = Material::mix_materials(std::span<const Material>(two), std::vector{0.3, 0.3}, "volume", "d", 4);
  ASSERT_TRUE(diluted);
  EXPECT_NEAR(diluted->get_atoms_per_barn_cm()->at("O16"), 0.3 * na.at("O16"), 1e-12);
  EXPECT_EQ(diluted->name, "d");
  EXPECT_EQ(diluted->id, 4u);
  // A given name is used even when empty.
  EXPECT_EQ(Material::mix_materials(std::span<const Material>(two), std::vector{0.5, 0.5}, "volume", "")->name, "");
}

// Mass fractions become volume shares as mass over density: 0.5/1 and 0.5/2, normalised to 2/3 and
// 1/3. The mixed mass density is then 2/3 × 1 + 1/3 × 2 = 4/3.
TEST(Mix, MassFractionsWeightByDensity) {
  // Equal masses of two materials of densities 1 and 2 g/cm3: volumes 2/3 and 1/3.
  Material a = make({{"Fe56", 1.0}}, "atom", "g/cm3", 1.0);
  Material b = make({{"O16", 1.0}}, "atom", "g/cm3", 2.0);
  std::vector<Material> two{a, b};
  auto r = Material::mix_materials(std::span<const Material>(two), std::vector{0.5, 0.5}, "mass");
  ASSERT_TRUE(r);
  auto n = *r->get_atoms_per_barn_cm();
  EXPECT_NEAR(n.at("Fe56"), 2.0 / 3.0 * a.get_atoms_per_barn_cm()->at("Fe56"), 1e-12);
  EXPECT_NEAR(n.at("O16"), 1.0 / 3.0 * b.get_atoms_per_barn_cm()->at("O16"), 1e-12);
  EXPECT_NEAR(*r->get_mass_density(), 2.0 / 3.0 + 2.0 / 3.0, 1e-12);
}

}  // namespace

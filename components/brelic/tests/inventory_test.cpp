// A material's atom densities and decay data re-keyed under canonical nuclide
// names for the clearance assessment.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brelic/inventory.hpp"

namespace {

namespace inv = brelic::inventory;
using brelic::decay::ValueMap;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// canonical_half_lives re-keys each spelling to its canonical name and keeps only positive finite
// half-lives; entries with no value, zero, negative, NaN or infinite values, and names that do not
// parse as nuclides, are dropped without an error.
TEST(ClearanceInventory, CanonicalHalfLives) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::optional<double>>> entries;
    ValueMap expected;
  };
  // When two spellings map to one nuclide, the later entry in the vector replaces the earlier, so
  // input order decides the result.
  const std::vector<Case> cases = {
      {"spellings re-keyed", {{"Co58m", 32760.0}, {"co-60", 1.66e8}}, {{"Co58_m1", 32760.0}, {"Co60", 1.66e8}}},
      {"stable and unusable half-lives left out",
       {{"Fe56", std::nullopt}, {"Co60", 0.0}, {"Co58", -1.0}, {"H3", NOT_A_NUMBER}, {"Cs137", INF}, {"Mn54", 2.7e7}},
       {{"Mn54", 2.7e7}}},
      {"names that are not nuclides left out", {{"Fe", 1.0}, {"lumped", 2.0}, {"Xx58", 3.0}}, {}},
      {"the later spelling of one nuclide wins", {{"Co58m", 1.0}, {"Co58_m1", 2.0}}, {{"Co58_m1", 2.0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(inv::canonical_half_lives(c.entries), c.expected) << c.name;
}

// Unlike the half-life version, canonical_masses fails on a bad entry, and its message uses the
// canonical name, so Co58m is reported as Co58_m1.
TEST(ClearanceInventory, CanonicalMasses) {
  struct Case {
    const char* name;
    ValueMap masses;
    std::optional<ValueMap> expected;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"re-keyed", {{"Co58m", 57.9}, {"H3", 3.016}}, ValueMap{{"Co58_m1", 57.9}, {"H3", 3.016}}, ""},
      {"zero", {{"H3", 0.0}}, std::nullopt, "atomic mass for H3 is 0.0, but it must be positive and finite"},
      {"NaN", {{"Co58m", NOT_A_NUMBER}}, std::nullopt,
       "atomic mass for Co58_m1 is NaN, but it must be positive and finite"},
      {"infinite", {{"H3", INF}}, std::nullopt, "atomic mass for H3 is inf, but it must be positive and finite"},
      {"not a nuclide", {{"Fe", 55.8}}, std::nullopt,
       "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example "
       "Fe56."},
  };
  for (const auto& c : cases) {
    auto r = inv::canonical_masses(c.masses);
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
  // The embedded table re-keys cleanly and keeps metastable states apart.
  const auto& embedded = inv::embedded_canonical_masses();
  ASSERT_TRUE(embedded) << embedded.error().message();
  EXPECT_NEAR(embedded->at("U238"), 238.050786936, 1e-6);
  EXPECT_TRUE(embedded->contains("Co58_m1"));
}

// canonical_densities adds the amounts of spellings that map to one nuclide: 1e-6 plus 2e-6 gives
// 3e-6 for Co58_m1. Zero is kept; negative, NaN and infinite amounts are refused.
TEST(ClearanceInventory, CanonicalDensities) {
  struct Case {
    const char* name;
    std::map<std::string, double> densities;
    std::optional<brelic::material::NuclideMap> expected;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"spellings of one nuclide summed", {{"Co58m", 1e-6}, {"Co58_m1", 2e-6}, {"Fe56", 0.08}},
       brelic::material::NuclideMap{{"Co58_m1", 3e-6}, {"Fe56", 0.08}}, ""},
      {"zero kept", {{"Fe56", 0.0}}, brelic::material::NuclideMap{{"Fe56", 0.0}}, ""},
      {"NaN", {{"Co58m", NOT_A_NUMBER}}, std::nullopt, "amount for Co58_m1 is NaN"},
      {"negative", {{"Fe56", -0.5}}, std::nullopt, "negative amount -0.5 for Fe56"},
      {"infinite", {{"Fe56", INF}}, std::nullopt, "amount for Fe56 is infinite"},
      {"not a nuclide", {{"Xx58", 1.0}}, std::nullopt, "unknown element symbol 'Xx' in 'Xx58'"},
  };
  for (const auto& c : cases) {
    auto r = inv::canonical_densities(c.densities);
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      ASSERT_EQ(r->size(), c.expected->size()) << c.name;
      // EXPECT_DOUBLE_EQ because the sum 1e-6 + 2e-6 need not equal the literal 3e-6 exactly in
      // binary.
      for (const auto& [k, v] : *c.expected) EXPECT_DOUBLE_EQ(r->at(k), v) << c.name << " " << k;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
}

TEST(ClearanceInventory, AtomDensityInventory) {
  // The density spelling co-60 and the half-life key Co60 meet under one canonical name; the mass
  // is taken from the embedded table rather than passed in, and the alpha fractions are the
  // default data's own map, compared by pointer.
  auto r = inv::atom_density_inventory({{"co-60", 1e-6}}, {{"Co60", 1.66e8}}, 10.0, "steel");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->name, "steel");
  EXPECT_EQ(r->volume, std::optional<double>(10.0));
  // An atom-density inventory carries no mass density.
  EXPECT_FALSE(r->density);
  EXPECT_EQ(r->kind, brelic::material::AmountKind::AtomDensities);
  EXPECT_EQ(r->amounts, (brelic::material::NuclideMap{{"Co60", 1e-6}}));
  ASSERT_TRUE(r->decay);
  EXPECT_EQ(r->decay->half_life, (ValueMap{{"Co60", 1.66e8}}));
  EXPECT_NEAR(r->decay->atomic_mass.at("Co60"), 59.93, 0.01);
  EXPECT_EQ(r->decay->alpha_fraction, brelic::decay::DecayData::shared_default()->alpha_fraction);
  // No volume is fine; a volume that is not positive and finite is refused.
  EXPECT_TRUE(inv::atom_density_inventory({{"Co60", 1e-6}}, {}, std::nullopt, ""));
  for (double v : {0.0, -1.0, NOT_A_NUMBER, INF}) {
    auto bad = inv::atom_density_inventory({{"Co60", 1e-6}}, {}, v, "");
    ASSERT_FALSE(bad) << v;
    EXPECT_TRUE(bad.error().message().starts_with("volume must be greater than zero, got ")) << bad.error().message();
  }
  // A bad density is reported before the volume.
  auto both = inv::atom_density_inventory({{"Co60", -1.0}}, {}, 0.0, "");
  ASSERT_FALSE(both);
  // The negative amount is printed with one decimal, as -1.0.
  EXPECT_EQ(both.error().message(), "negative amount -1.0 for Co60");
}

}  // namespace

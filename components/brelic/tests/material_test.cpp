/*
 * Tests the material inventory code: reading and printing activity units, specific activities from
 * each kind of amount, conversion into the seven units, and the mass and density a material can or
 * cannot supply. Every case builds its Material with inventory(), which shares one decay table of
 * Co60 with half-life HL and Fe56 with half-life 0, then checks either the numbers or the exact
 * error kind and message.
 */
#include <gtest/gtest.h>

#include "brelic/material.hpp"
#include "clearance_fixtures.hpp"

namespace {

using namespace brelic::material;
using brelic_test::decay_data;

constexpr double HL = 1000.0;  // half-life of the test radionuclide, s

// Decay data is the same for every case, so any nuclide outside Co60 and Fe56, such as Fe99, must
// come back as UnknownNuclide.
Material inventory(AmountKind kind, NuclideMap amounts) {
  Material m;
  m.kind = kind;
  m.decay = decay_data({{"Co60", HL}, {"Fe56", 0}}, 60.0);
  m.amounts = std::move(amounts);
  return m;
}

// The texts are listed in enum order, so index i must equal the enum value and round-trip through
// to_string; the refused spellings show that matching folds no case and trims nothing.
TEST(ClearanceInventory, UnitTexts) {
  const char* texts[] = {"Bq", "Bq/g", "Bq/kg", "Bq/cm3", "Bq/m3", "Ci", "Ci/m3"};
  for (int i = 0; i < 7; ++i) {
    auto u = activity_unit_from_str(texts[i]);
    ASSERT_TRUE(u);
    EXPECT_EQ(static_cast<int>(*u), i);
    EXPECT_EQ(to_string(*u), texts[i]);
  }
  for (const char* bad : {"bq/g", " Bq", "Bq/m^3", ""}) {
    auto u = activity_unit_from_str(bad);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind(), brelic::error::Kind::InvalidData);
    EXPECT_EQ(u.error().message(), std::string("unknown activity units '") + bad +
                                       "', expected one of Bq, Bq/g, Bq/kg, Bq/cm3, Bq/m3, Ci, Ci/m3");
  }
}

TEST(ClearanceInventory, SpecificActivitiesOfEveryKind) {
  // 6.02214076e23 atoms of Co60 (60 g) plus as many of stable Fe56 (60 g): 120 g.
  const double lambda = LN2 / HL;
  // Co60 activity is AVOGADRO·ln2/1000 Bq spread over 120 g. Atom densities or mass fractions of
  // 0.5 each keep the same one-to-one atom ratio, so all four kinds must give this figure, and
  // Fe56 exactly zero.
  const double per_g = AVOGADRO * lambda / 120.0;
  const std::pair<AmountKind, NuclideMap> cases[] = {
      {AmountKind::Atoms, {{"Co60", AVOGADRO}, {"Fe56", AVOGADRO}}},
      {AmountKind::AtomDensities, {{"Co60", 0.5}, {"Fe56", 0.5}}},
      {AmountKind::Masses, {{"Co60", 60.0}, {"Fe56", 60.0}}},
      {AmountKind::MassFractions, {{"Co60", 0.5}, {"Fe56", 0.5}}},
  };
  for (const auto& [kind, amounts] : cases) {
    auto sa = specific_activities(inventory(kind, amounts));
    ASSERT_TRUE(sa) << sa.error().message();
    EXPECT_NEAR(sa->at("Co60"), per_g, per_g * 1e-12) << static_cast<int>(kind);
    EXPECT_EQ(sa->at("Fe56"), 0.0);
  }
  // Specific activities are used as given, so Bq/g returns the stored 5.
  auto given = inventory(AmountKind::SpecificActivities, {{"Co60", 5.0}});
  EXPECT_EQ(activities(given, ActivityUnit::BqPerG)->at("Co60"), 5.0);
}

TEST(ClearanceInventory, UnitFactors) {
  auto m = inventory(AmountKind::Masses, {{"Co60", 60.0}});
  m.volume = 10.0;  // 6 g/cm3
  const double sa = AVOGADRO * LN2 / HL / 60.0;
  // For 60 g in 10 cm3: Bq multiplies by 60 g, Bq/kg by 1000, Bq/cm3 by 6 g/cm3, Bq/m3 by 6e6
  // since a cubic metre holds 1e6 cm3, and the curie units divide by 3.7e10 Bq per Ci.
  const std::pair<ActivityUnit, double> cases[] = {
      {ActivityUnit::Bq, sa * 60},           {ActivityUnit::BqPerG, sa},
      {ActivityUnit::BqPerKg, sa * 1000},    {ActivityUnit::BqPerCm3, sa * 6},
      {ActivityUnit::BqPerM3, sa * 6e6},     {ActivityUnit::Ci, sa * 60 / 3.7e10},
      {ActivityUnit::CiPerM3, sa * 6e6 / 3.7e10},
  };
  for (const auto& [unit, want] : cases) {
    auto a = activities(m, unit);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_NEAR(a->at("Co60"), want, want * 1e-12) << to_string(unit);
  }
}

TEST(ClearanceInventory, MassAndDensity) {
  auto dens = inventory(AmountKind::AtomDensities, {{"Co60", 0.01}});
  // 0.01 × 60 / AVOGADRO × 1e24 ≈ 0.996 g/cm3; atom densities fix a density but no total mass
  // until a volume is set.
  const double rho = 0.01 * 60 / AVOGADRO * 1e24;
  EXPECT_NEAR(*mass_density(dens), rho, rho * 1e-12);
  auto no_volume = mass(dens);
  ASSERT_FALSE(no_volume);
  EXPECT_EQ(no_volume.error().kind(), brelic::error::Kind::Inventory);
  EXPECT_EQ(no_volume.error().message(),
            "total mass is unknown. This material holds relative amounts, so give it a volume, or build it from "
            "atom counts or masses.");
  // Per-gram and per-cubic-metre units need only the density; total Bq needs the mass, so it fails
  // until the volume is set.
  EXPECT_TRUE(activities(dens, ActivityUnit::BqPerG));
  EXPECT_TRUE(activities(dens, ActivityUnit::CiPerM3));
  EXPECT_FALSE(activities(dens, ActivityUnit::Bq));
  dens.volume = 3.0;
  EXPECT_NEAR(*mass(dens), rho * 3.0, rho * 3e-12);

  // Atom counts weighing 78.5 g against density 7.8 and volume 10 (78 g): within 1 %.
  auto atoms = inventory(AmountKind::Atoms, {{"Co60", AVOGADRO * 78.5 / 60}});
  atoms.density = 7.8;
  atoms.volume = 10.0;
  // 78.5 g against 78 g differ by about 0.6 %, so mass is accepted and comes from the atom count,
  // not from density times volume.
  EXPECT_NEAR(*mass(atoms), 78.5, 1e-9);
  // 79 g against 78 g differ by about 1.3 %, past the tolerance, so mass refuses rather than pick
  // one.
  atoms.amounts["Co60"] = AVOGADRO * 79 / 60;
  auto over = mass(atoms);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), brelic::error::Kind::InvalidData);
  EXPECT_EQ(over.error().message(),
            "this material is over-determined and inconsistent: the atom amounts weigh 79 g, but density times "
            "volume gives 78 g. Drop whichever of the two is not meant to describe this material.");

  // Mass fractions carry no density, so density and mass both fail until density 2 and volume 5
  // give 10 g.
  auto fractions = inventory(AmountKind::MassFractions, {{"Co60", 1.0}});
  auto md = mass_density(fractions);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().message(),
            "mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density in g/cm3, "
            "or build it from atom densities, which derives it.");
  EXPECT_FALSE(mass(fractions));
  fractions.density = 2.0;
  fractions.volume = 5.0;
  EXPECT_EQ(*mass(fractions), 10.0);

  auto given = inventory(AmountKind::SpecificActivities, {{"Co60", 5.0}});
  EXPECT_EQ(relative_mass(given).error().message(), "a material built from specific activities has no intrinsic mass");
  EXPECT_FALSE(activities(given, ActivityUnit::Bq));
  given.density = 2.0;
  given.volume = 5.0;
  // Total Bq comes from density times volume: 5 Bq/g × 10 g = 50 Bq.
  EXPECT_EQ(activities(given, ActivityUnit::Bq)->at("Co60"), 50.0);
}

// For each amount kind, an empty map weighs 0 and gives no specific activity, and one unknown
// nuclide fails the whole call while naming that nuclide.
TEST(ClearanceInventory, FailuresPassThrough) {
  for (auto kind : {AmountKind::Atoms, AmountKind::AtomDensities, AmountKind::Masses, AmountKind::MassFractions}) {
    auto empty = inventory(kind, {});
    EXPECT_EQ(*relative_mass(empty), 0.0);
    auto sa = specific_activities(empty);
    ASSERT_FALSE(sa);
    EXPECT_EQ(sa.error().message(), "material has zero mass");
    EXPECT_EQ(sa.error().kind(), brelic::error::Kind::Inventory);

    auto unknown = inventory(kind, {{"Co60", 1.0}, {"Fe99", 1.0}});
    auto r = activities(unknown, ActivityUnit::BqPerG);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), brelic::error::Kind::UnknownNuclide);
    EXPECT_EQ(r.error().nuclide(), "Fe99");
  }
  auto no_decay = inventory(AmountKind::Masses, {{"Co60", 1.0}});
  // With the decay table removed, no specific activity can be computed.
  no_decay.decay.reset();
  EXPECT_FALSE(specific_activities(no_decay));
}

}  // namespace

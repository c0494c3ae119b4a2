#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "brelic/index.hpp"
#include "clearance_fixtures.hpp"

namespace {

using namespace brelic::index;
using brelic::material::AmountKind;
using brelic::material::Material;
using brelic_test::bq_per_g;
using brelic_test::decay_data;

std::shared_ptr<const brelic::limits::LimitSet> builtin(const char* name) {
  auto s = brelic::limits::get_limit_set(name);
  EXPECT_TRUE(s) << name;
  return *s;
}

std::shared_ptr<const brelic::limits::LimitSet> constructed(const std::string& members) {
  auto r = brelic::limits::parse_limit_sets_json(R"({"sets": [{"name": "T", "label": "test", "units": "Bq/g", )" +
                                                 members + "}]}");
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  return std::make_shared<const brelic::limits::LimitSet>(std::move((*r)[0]));
}

ClearanceResult assess(const Material& m, const std::shared_ptr<const brelic::limits::LimitSet>& set,
                       Options o = {}) {
  if (!set) return {};
  auto r = clearance_index(m, set, o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : ClearanceResult{};
}

const double* value(const Pairs& p, const std::string& n) {
  for (const auto& [k, v] : p)
    if (k == n) return &v;
  return nullptr;
}

TEST(ClearanceIndex, StableOnlyInventory) {
  Material m;
  m.kind = AmountKind::AtomDensities;
  m.decay = brelic::decay::DecayData::shared_default();
  m.amounts = {{"Fe56", 0.08}, {"Ni58", 0.01}};
  auto r = assess(m, builtin("UK_EPR16_out_of_scope"));
  EXPECT_EQ(r.activities, (Pairs{{"Fe56", 0.0}, {"Ni58", 0.0}}));
  EXPECT_TRUE(r.by_nuclide.empty() && r.limits_used.empty() && r.defaulted.empty() && r.excluded.empty() &&
              r.credited.empty() && r.uncovered.empty() && r.unlimited.empty());
  EXPECT_EQ(r.index, 0.0);
  EXPECT_TRUE(r.clearable());
  EXPECT_FALSE(r.out_of_scope);
  EXPECT_EQ(r.uncovered_fraction(), 0.0);
  EXPECT_EQ(r.limit_set, "UK_EPR16_out_of_scope");
  EXPECT_EQ(r.units, brelic::material::ActivityUnit::BqPerG);
}

TEST(ClearanceIndex, DaughterOfCs137) {
  auto uk = builtin("UK_EPR16_out_of_scope");
  auto r = assess(bq_per_g({{"Cs137", 2.0}, {"Ba137_m1", 1.9}}), uk);
  EXPECT_DOUBLE_EQ(r.index, 2.0);
  ASSERT_EQ(r.excluded.size(), 1u);
  EXPECT_EQ(r.excluded[0].first, "Ba137_m1");
  EXPECT_EQ(r.excluded[0].second, "in secular equilibrium with Cs137, whose limit already accounts for it");
  EXPECT_EQ(r.limits_used, (Pairs{{"Cs137", 1.0}}));

  // A daughter above its parent is charged only for what the parent does not cover.
  r = assess(bq_per_g({{"Cs137", 2.0}, {"Ba137_m1", 2.5}}), uk);
  EXPECT_EQ(r.credited, (Pairs{{"Ba137_m1", 2.0}}));
  EXPECT_EQ(r.defaulted, std::vector<std::string>{"Ba137_m1"});
  EXPECT_NEAR(r.index, 52.0, 1e-9);
  EXPECT_TRUE(r.excluded.empty());

  r = assess(bq_per_g({{"Cs137", 2.0}, {"Ba137_m1", 2.5}}), uk, Options{.exclude_daughters = false});
  EXPECT_NEAR(r.index, 252.0, 1e-9);
  EXPECT_TRUE(r.credited.empty());
}

TEST(ClearanceIndex, WholeChainLimitOfU238) {
  auto uk = builtin("UK_EPR16_out_of_scope");
  auto r = assess(bq_per_g({{"U238", 1.0}, {"Th234", 1.0}}), uk);
  EXPECT_DOUBLE_EQ(r.index, 1.0);
  EXPECT_EQ(r.limits_used, (Pairs{{"U238", 1.0}}));
  ASSERT_EQ(r.excluded.size(), 1u);
  EXPECT_EQ(r.excluded[0].first, "Th234");

  // Ra226 is in the whole chain but not in the ordinary daughter list.
  r = assess(bq_per_g({{"U238", 1.0}, {"Th234", 1.0}, {"Ra226", 0.5}}), uk);
  EXPECT_NEAR(r.index, 100.0, 1e-9);
  EXPECT_EQ(r.limits_used, (Pairs{{"U238", 0.01}}));
  ASSERT_EQ(r.excluded.size(), 2u);
  EXPECT_EQ(r.excluded[0].first, "Th234");
  EXPECT_EQ(r.excluded[1].first, "Ra226");
}

TEST(ClearanceIndex, WithoutCatchAllUnlistedActivityIsUncovered) {
  auto uk = builtin("UK_EPR16_out_of_scope");
  auto r = assess(bq_per_g({{"Co60", 0.05}, {"Ba137_m1", 0.15}}), uk, Options{.apply_default_limit = false});
  EXPECT_DOUBLE_EQ(r.index, 0.5);
  EXPECT_EQ(r.uncovered, (Pairs{{"Ba137_m1", 0.15}}));
  EXPECT_DOUBLE_EQ(r.uncovered_activity(), 0.15);
  EXPECT_NEAR(r.uncovered_fraction(), 0.75, 1e-12);
  EXPECT_TRUE(r.defaulted.empty());
}

TEST(ClearanceIndex, HalfLifeScope) {
  auto uk = builtin("UK_EPR16_out_of_scope");
  struct Case {
    double longest;
    bool out;
  };
  for (const Case& c : {Case{50.0, true}, Case{100.0, true}, Case{101.0, false}}) {
    Material m = bq_per_g({{"Co60", 500.0}, {"Co58", 1.0}, {"Fe56", 1.0}});
    m.decay = decay_data({{"Co60", 20.0}, {"Co58", c.longest}, {"Fe56", 0}});
    auto r = assess(m, uk);
    EXPECT_EQ(r.out_of_scope, c.out) << c.longest;
    EXPECT_EQ(r.clearable(), c.out) << c.longest;
    EXPECT_GT(r.index, 1000.0);
  }
  // Only stable nuclides: no radionuclide, so not out of scope.
  Material stable = bq_per_g({{"Fe56", 0.0}});
  stable.decay = decay_data({{"Fe56", 0}});
  EXPECT_FALSE(assess(stable, uk).out_of_scope);
  // The scope test asks every nuclide; an unknown one fails the call.
  Material unknown = bq_per_g({{"Co60", 1.0}, {"Fe99", 0.0}});
  unknown.decay = decay_data({{"Co60", 20.0}});
  auto r = clearance_index(unknown, uk, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), brelic::error::Kind::UnknownNuclide);
}

TEST(ClearanceIndex, NrcShortLivedClassA) {
  auto a = builtin("NRC_short_A");
  const double year = 31557600.0;
  Material m = bq_per_g({{"Mn54", 1.0}, {"Fe59", 1.0}, {"Ni63", 1.0}});
  m.density = 1.0;
  m.decay = decay_data({{"Mn54", year}, {"Fe59", 157788000.0}, {"Ni63", 100 * year}});
  auto r = assess(m, a);
  EXPECT_EQ(*value(r.limits_used, "Mn54"), 700.0);
  EXPECT_EQ(value(r.limits_used, "Fe59"), nullptr);
  EXPECT_EQ(r.unlimited, std::vector<std::string>{"Fe59"});  // not limited by the class
  EXPECT_TRUE(r.uncovered.empty());
  EXPECT_EQ(*value(r.limits_used, "Ni63"), 3.5);
  r = assess(m, a, Options{.metal = true});
  EXPECT_EQ(*value(r.limits_used, "Ni63"), 35.0);
  EXPECT_EQ(r.units, brelic::material::ActivityUnit::CiPerM3);
}

TEST(ClearanceIndex, NrcLongMetalAndPerGram) {
  auto lng = builtin("NRC_long");
  Material m = bq_per_g({{"Ni59", 1.0}, {"C14", 1.0}, {"Am241", 1.0}});
  m.density = 7.9;
  auto r = assess(m, lng, Options{.metal = true});
  EXPECT_EQ(*value(r.limits_used, "Ni59"), 220.0);
  EXPECT_EQ(*value(r.limits_used, "C14"), 80.0);
  EXPECT_NEAR(*value(r.limits_used, "Am241"), 0.79, 1e-12);
  r = assess(m, lng);
  EXPECT_EQ(*value(r.limits_used, "C14"), 8.0);
  EXPECT_EQ(r.unlimited, std::vector<std::string>{"Ni59"});  // its only limit is the activated-metal one
  EXPECT_TRUE(r.uncovered.empty());

  // Per-gram limits need the mass density, even when no listed nuclide is present.
  Material no_density = bq_per_g({{"C14", 1.0}});
  no_density.density.reset();
  auto f = clearance_index(no_density, lng, {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), brelic::error::Kind::Inventory);
}

// 10 CFR 61.55: waste holding none of the nuclides of Tables 1 and 2 is Class
// A, so a nuclide a class gives no limit (Co60 in B and C, anything unlisted)
// is not limited by it; nothing is left to be cleared by other means.
TEST(ClearanceIndex, WasteClassTablesLeaveUnlistedNuclidesUnlimited) {
  const double year = 31557600.0;
  Material cobalt = bq_per_g({{"Co60", 1.0}, {"Co58", 1.0}, {"Fe59", 1.0}, {"Al26", 1.0}, {"Ni63", 1.0}});
  cobalt.density = 8.9;
  cobalt.decay = decay_data(
      {{"Co60", 5.27 * year}, {"Co58", 70.86 * 86400}, {"Fe59", 44.5 * 86400}, {"Al26", 7.17e5 * year},
       {"Ni63", 101.2 * year}});
  const struct {
    const char* set;
    std::vector<std::string> unlimited;
    std::vector<std::string> limited;
  } cases[] = {
      {"NRC_long", {"Al26", "Co58", "Co60", "Fe59", "Ni63"}, {}},
      {"NRC_short_A", {"Al26"}, {"Co58", "Co60", "Fe59", "Ni63"}},
      {"NRC_short_B", {"Al26", "Co58", "Co60", "Fe59"}, {"Ni63"}},
      {"NRC_short_C", {"Al26", "Co58", "Co60", "Fe59"}, {"Ni63"}},
  };
  for (const auto& c : cases) {
    auto r = assess(cobalt, builtin(c.set));
    EXPECT_EQ(r.unlimited, c.unlimited) << c.set;
    EXPECT_TRUE(r.uncovered.empty()) << c.set;
    std::vector<std::string> limited;
    for (const auto& [n, _] : r.limits_used) limited.push_back(n);
    EXPECT_EQ(limited, c.limited) << c.set;
    EXPECT_EQ(uncovered_warning(std::span(&r, 1)), std::nullopt) << c.set;
    EXPECT_EQ(to_string(r).find("other means"), std::string::npos) << c.set;
  }
  // A table that is not a waste class still reports what it does not cover.
  auto r = assess(cobalt, constructed(R"("limits": {"Co60": 1})"));
  EXPECT_EQ(r.uncovered.size(), 4u);
  EXPECT_TRUE(r.unlimited.empty());
}

// An activated-metal limit the set has for a nuclide present, left out
// because `metal` is off, is listed, so that the call can say so.
TEST(ClearanceIndex, ActivatedMetalLimitsLeftOutAreListed) {
  Material m = bq_per_g({{"Nb94", 1e-3}, {"C14", 1.0}, {"Ni59", 1.0}, {"Ni63", 1.0}, {"Al26", 1.0}, {"Tc99", 0.0}});
  m.density = 2.7;
  const struct {
    const char* set;
    std::vector<std::string> plain, metal;
  } cases[] = {
      {"NRC_long", {"C14", "Nb94", "Ni59"}, {}},
      {"NRC_short_A", {"Ni63"}, {}},
      {"NRC_short_C", {"Ni63"}, {}},
      {"Quarda", {}, {}},
      {"IAEA_GSR3_clearance", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assess(m, builtin(c.set)).metal_limit_unused, c.plain) << c.set;
    EXPECT_EQ(assess(m, builtin(c.set), Options{.metal = true}).metal_limit_unused, c.metal) << c.set;
  }
  // A per-gram limit comes before the metal one: the metal limit would not apply.
  auto set = constructed(R"("limits": {"Co60": 1}, "metal_overrides": {"Co60": 2, "Ni59": 3},
                            "limits_per_gram": {"Co60": 1})");
  m = bq_per_g({{"Co60", 1.0}, {"Ni59", 1.0}});
  m.density = 1.0;
  EXPECT_EQ(assess(m, set).metal_limit_unused, std::vector<std::string>{"Ni59"});
}

TEST(ClearanceIndex, EquilibriumLimitOfTh232) {
  auto de = builtin("StrlSchV_unrestricted");
  auto r = assess(bq_per_g({{"Th232", 1.0}}), de);
  EXPECT_EQ(r.limits_used, (Pairs{{"Th232", 10.0}}));
  r = assess(bq_per_g({{"Th232", 1.0}, {"Ra228", 0.001}, {"Th228", 1.5}}), de);
  EXPECT_EQ(*value(r.limits_used, "Th232"), 0.01);
  ASSERT_FALSE(r.excluded.empty());
  EXPECT_EQ(r.excluded[0].first, "Ra228");
  EXPECT_EQ(r.credited, (Pairs{{"Th228", 1.0}}));
}

TEST(ClearanceIndex, LaxerEquilibriumLimitNeedsGrownInDaughters) {
  auto set = constructed(R"("limits": {"Sr90": 1, "Y90": 1}, "limits_secular_equilibrium": {"Sr90": 10},
                            "secular_equilibrium": {"Sr90": ["Y90"]})");
  auto r = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 0.05}}), set);
  EXPECT_EQ(*value(r.limits_used, "Sr90"), 1.0);
  EXPECT_TRUE(r.excluded.empty() && r.credited.empty());
  EXPECT_NEAR(r.index, 1.05, 1e-12);
  r = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", 0.5}}), set);
  EXPECT_EQ(*value(r.limits_used, "Sr90"), 10.0);
  EXPECT_EQ(r.excluded.size(), 1u);
  EXPECT_NEAR(r.index, 0.1, 1e-12);
}

TEST(ClearanceIndex, UnlimitedNuclides) {
  auto q = builtin("Quarda");
  Material m = bq_per_g({{"H3", 1e6}, {"C14", 1e-3}});
  m.density = 1.0;
  auto r = assess(m, q);
  EXPECT_EQ(r.unlimited, std::vector<std::string>{"H3"});
  EXPECT_TRUE(r.uncovered.empty());
  EXPECT_EQ(r.by_nuclide.size(), 1u);
  EXPECT_EQ(r.by_nuclide[0].first, "C14");
}

TEST(ClearanceIndex, EqualContributionsKeepNameOrder) {
  auto set = constructed(R"("limits": {"Co60": 1, "Cs137": 1})");
  auto r = assess(bq_per_g({{"Cs137", 0.5}, {"Co60", 0.5}}), set);
  EXPECT_EQ(r.by_nuclide, (Pairs{{"Co60", 0.5}, {"Cs137", 0.5}}));
  EXPECT_EQ(largest_first({{"a", 1}, {"b", std::nan("")}, {"c", 3}, {"d", 1}}).back().first, "b");
  EXPECT_EQ(largest_first({{"a", 1}, {"b", std::nan("")}, {"c", 3}, {"d", 1}})[0].first, "c");
}

TEST(ClearanceIndex, NonFiniteActivityIsRefused) {
  auto set = constructed(R"("limits": {"Co60": 1})");
  for (double bad : {std::nan(""), static_cast<double>(INFINITY)}) {
    auto r = clearance_index(bq_per_g({{"Co60", bad}}), set, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), brelic::error::Kind::InvalidData);
  }
}

TEST(ClearanceIndices, SkipsSetsTheInventoryCannotExpress) {
  Material m;
  m.kind = AmountKind::AtomDensities;
  m.decay = brelic::decay::DecayData::shared_default();
  m.amounts = {{"Fe56", 0.08}, {"Co60", 1e-8}};
  auto all = clearance_indices(m, std::nullopt, {});
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& r : *all) names.push_back(r.limit_set);
  auto expected = brelic::limits::limit_sets();
  // The total-activity set needs a volume; three sets have no table of their own here.
  for (const char* skipped : {"StrlSchV_exemption_activity", "UK_EPR16_exempt_material", "UK_IRR17_notification",
                              "UK_IRR17_registration"})
    std::erase(expected, skipped);
  EXPECT_EQ(names, expected);

  auto some = clearance_indices(m, std::vector<std::string>{"NRC_long", "IAEA_GSR3_clearance"}, {});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].limit_set, "NRC_long");

  auto named = clearance_indices(m, std::vector<std::string>{"NRC_long", "UK_IRR17_registration"}, {});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind(), brelic::error::Kind::InvalidData);

  auto bad = clearance_indices(m, std::vector<std::string>{"NRC_long", "nope"}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), brelic::error::Kind::UnknownLimitSet);

  m.amounts["Fe99"] = 1e-9;
  auto unknown = clearance_indices(m, std::nullopt, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), brelic::error::Kind::UnknownNuclide);
}

TEST(ClearanceIndex, SetWithoutItsOwnTableIsRefused) {
  for (const char* name : {"UK_IRR17_notification", "UK_IRR17_registration", "UK_EPR16_exempt_material"}) {
    auto set = builtin(name);
    auto r = clearance_index(bq_per_g({{"Co60", 1.0}}), set, {});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), brelic::error::Kind::InvalidData);
    EXPECT_EQ(r.error().message(), std::string("limit set ") + name +
                                       " cannot be assessed: its own table is not available in this build. " +
                                       set->notes);
  }
}

// Th232 in equilibrium with its chain, per Bq/g of Th232 (Bi212 branches 64.06 % to Po212).
Material th232_chain() {
  return bq_per_g({{"Th232", 1.0}, {"Ra228", 1.0}, {"Ac228", 1.0}, {"Th228", 1.0}, {"Ra224", 1.0}, {"Rn220", 1.0},
                   {"Po216", 1.0}, {"Pb212", 1.0}, {"Bi212", 1.0}, {"Po212", 0.6406}, {"Tl208", 0.3594}});
}

TEST(ClearanceIndex, ChargingDaughtersInFullNeverLowersTheIndex) {
  struct Case {
    const char* set;
    Material inventory;
    const char* parent;
    double parent_limit;
    double excluding;
    double charging;
  } cases[] = {
      // Th232 takes its equilibrium limit either way; charged in full, Ra228
      // and Th228 (limit 0.1) add 10 each and Ac228, Ra224, Rn220, Pb212 and
      // Bi212 the rest, while Po216, Po212 and Tl208 have no limit.
      {"StrlSchV_unrestricted", th232_chain(), "Th232", 0.01, 100.0, 120.4001},
      {"StrlSchV_metal_recycling", th232_chain(), "Th232", 0.1, 10.0, 10.0 + 1 / 0.7 + 0.1 + 1 / 0.4 + 0.3},
      // Ra226 beyond U238's own daughter list switches it to the whole-chain
      // limit; charged in full, Th234 and Ra226 take the catch-all 0.01.
      {"UK_EPR16_out_of_scope", bq_per_g({{"U238", 1.0}, {"Th234", 1.0}, {"Ra226", 0.5}}), "U238", 0.01, 100.0,
       250.0},
  };
  for (const auto& c : cases) {
    auto set = builtin(c.set);
    auto on = assess(c.inventory, set);
    auto off = assess(c.inventory, set, Options{.exclude_daughters = false});
    EXPECT_EQ(*value(on.limits_used, c.parent), c.parent_limit) << c.set;
    EXPECT_EQ(*value(off.limits_used, c.parent), c.parent_limit) << c.set;
    EXPECT_NEAR(on.index, c.excluding, 1e-9 * c.excluding) << c.set;
    EXPECT_NEAR(off.index, c.charging, 1e-9 * c.charging) << c.set;
    EXPECT_FALSE(on.excluded.empty()) << c.set;
    EXPECT_TRUE(off.excluded.empty() && off.credited.empty()) << c.set;
  }
}

TEST(ClearanceIndex, EquilibriumDaughterSlightlyAboveItsParentIsCovered) {
  auto set = constructed(R"("limits": {"Sr90": 1, "Y90": 1}, "secular_equilibrium": {"Sr90": ["Y90"]})");
  struct Case {
    double y90;
    bool excluded;
    double index;
  } cases[] = {{1.0, true, 1.0}, {1.00005, true, 1.0}, {1.0009, true, 1.0}, {1.0011, false, 1.0011}, {0.5, true, 1.0}};
  for (const auto& c : cases) {
    auto r = assess(bq_per_g({{"Sr90", 1.0}, {"Y90", c.y90}}), set);
    EXPECT_EQ(r.excluded.size(), c.excluded ? 1u : 0u) << c.y90;
    EXPECT_EQ(r.credited.empty(), c.excluded) << c.y90;
    EXPECT_NEAR(r.index, c.index, 1e-12) << c.y90;
  }
  // Ra226 with its short-lived daughters in true secular equilibrium: each
  // daughter is a few parts per million above the parent and is covered.
  auto r = assess(bq_per_g({{"Ra226", 1.0}, {"Rn222", 1.0000065}, {"Po218", 1.0000067}, {"Pb214", 1.0000075},
                            {"Bi214", 1.0000081}, {"Po214", 1.0000081}}),
                  builtin("StrlSchV_unrestricted"));
  EXPECT_TRUE(r.uncovered.empty() && r.credited.empty() && r.defaulted.empty());
  EXPECT_EQ(r.excluded.size(), 5u);
  EXPECT_EQ(r.by_nuclide.size(), 1u);
}

TEST(ClearanceIndex, NrcLongChargesEveryLongLivedAlphaTransuranic) {
  auto lng = builtin("NRC_long");
  // Embedded decay data: Am242_m1 (141 y, 0.45 % alpha), Cm250 (8300 y) and
  // Np236 (153000 y) are not named by the table but are alpha-emitting
  // transuranics above 5 years; Pu236 is too short-lived, U232 is not
  // transuranic, Np236_m1 lives 22.5 h.
  Material m = bq_per_g({{"Am242_m1", 1.0}, {"Cm250", 1.0}, {"Np236", 1.0}, {"Am241", 1.0}, {"Pu241", 1.0},
                         {"Pu236", 1.0}, {"U232", 1.0}, {"Np236_m1", 1.0}});
  m.density = 2.0;  // 100 nCi/g is then 0.2 Ci/m3
  auto r = assess(m, lng);
  for (const char* n : {"Am242_m1", "Cm250", "Np236", "Am241"}) {
    ASSERT_NE(value(r.limits_used, n), nullptr) << n;
    EXPECT_NEAR(*value(r.limits_used, n), 0.2, 1e-15) << n;
  }
  EXPECT_NEAR(*value(r.limits_used, "Pu241"), 7.0, 1e-12);  // its own per-gram limit
  // Outside the transuranic row, not limited by the table at all.
  EXPECT_EQ(r.unlimited, (std::vector<std::string>{"Np236_m1", "Pu236", "U232"}));
  EXPECT_TRUE(r.uncovered.empty());

  // The rule reads the inventory's decay data: strictly above 5 years, and a
  // non-zero alpha branch.
  const double five_years = 157788000.0;
  Material own = bq_per_g({{"Am242_m1", 1.0}, {"Cm250", 1.0}, {"Bk249", 1.0}});
  own.density = 1.0;
  auto d = std::make_shared<brelic::decay::DecayData>(
      *decay_data({{"Am242_m1", five_years}, {"Cm250", five_years * 1.01}, {"Bk249", five_years * 2}}));
  d->alpha_fraction = std::make_shared<const brelic::decay::ValueMap>(
      brelic::decay::ValueMap{{"Am242_m1", 0.5}, {"Cm250", 0.2}, {"Bk249", 0.0}});
  own.decay = d;
  r = assess(own, lng);
  EXPECT_NEAR(*value(r.limits_used, "Cm250"), 0.1, 1e-15);
  EXPECT_EQ(r.unlimited, (std::vector<std::string>{"Am242_m1", "Bk249"}));
}

}  // namespace

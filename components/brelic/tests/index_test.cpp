#include <gtest/gtest.h>

#include <cmath>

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
  EXPECT_NE(value(r.uncovered, "Fe59"), nullptr);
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
  EXPECT_NE(value(r.uncovered, "Ni59"), nullptr);

  // Per-gram limits need the mass density, even when no listed nuclide is present.
  Material no_density = bq_per_g({{"C14", 1.0}});
  no_density.density.reset();
  auto f = clearance_index(no_density, lng, {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), brelic::error::Kind::Inventory);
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
  std::erase(expected, "StrlSchV_exemption_activity");
  EXPECT_EQ(names, expected);

  auto some = clearance_indices(m, std::vector<std::string>{"NRC_long", "IAEA_GSR3_clearance"}, {});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].limit_set, "NRC_long");

  auto bad = clearance_indices(m, std::vector<std::string>{"NRC_long", "nope"}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), brelic::error::Kind::UnknownLimitSet);

  m.amounts["Fe99"] = 1e-9;
  auto unknown = clearance_indices(m, std::nullopt, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), brelic::error::Kind::UnknownNuclide);
}

}  // namespace

// Isomeric branching: list rules, their evaluation and fold, and the chain
// split they produce through the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::branching_rule;
using kova::chain::BranchQuantity;
using namespace transmute_test;

// Builds a curve to one target that carries a single branch state, whose MT, LFS and list-complete
// flag come from the arguments; the defaults give capture (MT 102) at LFS 1.
BranchCurve curve(std::string target, std::vector<double> e, std::vector<double> v, BranchQuantity q,
                  bool complete, std::int32_t mt = 102, std::int32_t lfs = 1) {
  BranchCurve c;
  c.target = std::move(target);
  c.energies = std::move(e);
  c.values = std::move(v);
  c.quantity = q;
  kova::chain::BranchState s;
  s.mt = mt;
  s.lfs = lfs;
  s.list_complete = complete;
  s.level_route = "energy";
  c.states = std::make_shared<const std::vector<kova::chain::BranchState>>(std::vector{s});
  return c;
}

std::shared_ptr<const CurveList> list(std::vector<BranchCurve> curves) {
  return std::make_shared<const CurveList>(std::move(curves));
}

// The duplicate energy 2.0 marks a step from 20 to 30; the cases show that below the first energy
// gives 0, that 3.0 interpolates from the later point (30 + 0.5 x 20 = 40), and that beyond the
// last energy the final value 50 is held.
TEST(CurveInterp, Table) {
  const std::vector<double> e{1.0, 2.0, 2.0, 4.0};
  const std::vector<double> v{10.0, 20.0, 30.0, 50.0};
  struct Case {
    double x, y;
  };
  for (const Case& c : std::vector<Case>{{0.5, 0.0}, {1.0, 10.0}, {1.5, 15.0}, {3.0, 40.0}, {4.0, 50.0}, {9.0, 50.0}}) {
    EXPECT_DOUBLE_EQ(curve_interp(e, v, c.x), c.y) << c.x;
  }
}

TEST(ListRuleTest, CurveSelectionAndErrors) {
  // A lone yield curve whose list is not complete gives an MF9 rule in which the ground state
  // takes whatever the listed states leave, at MT 102.
  const auto mf9_only = ListRule::create("Ag109", "(n,gamma)",
                                         list({curve("Ag110_m1", {1, 2}, {0.1, 0.1}, BranchQuantity::Yield, false)}));
  ASSERT_TRUE(mf9_only && *mf9_only);
  EXPECT_TRUE((*mf9_only)->mf9);
  EXPECT_TRUE((*mf9_only)->ground_takes_rest);
  EXPECT_EQ((*mf9_only)->mt, 102);

  // With cross-section curves present the rule is not MF9; of the three curves only the Ag110_m1
  // cross section is kept, and the Ag110 curve, with three energies against two values, is
  // recorded in passed_over.
  const auto both = ListRule::create(
      "Ag109", "(n,gamma)",
      list({curve("Ag110_m1", {1, 2}, {0.1, 0.1}, BranchQuantity::Yield, false),
            curve("Ag110_m1", {1, 2}, {1.0, 1.0}, BranchQuantity::CrossSection, false),
            curve("Ag110", {1, 2, 3}, {1.0, 1.0}, BranchQuantity::CrossSection, false)}));  // unusable
  ASSERT_TRUE(both && *both);
  EXPECT_FALSE((*both)->mf9);
  EXPECT_EQ((*both)->curves.size(), 1u);
  EXPECT_EQ((*both)->passed_over.size(), 1u);
  EXPECT_TRUE((*both)->absolute());
  // Absolute rules also break just above each curve's last energy.
  EXPECT_EQ((*both)->grid, (std::vector<double>{1.0, 2.0, std::nextafter(2.0, 3.0)}));

  // A curve with no points yields an empty rule and not an error, so the parent gets no branching
  // rule.
  const auto none = ListRule::create("Ag109", "(n,gamma)", list({curve("X", {}, {}, BranchQuantity::Yield, true)}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A curve whose state list is empty is refused outright rather than skipped.
  auto bare = curve("Ag110_m1", {1, 2}, {1, 1}, BranchQuantity::CrossSection, false);
  bare.states = std::make_shared<const std::vector<kova::chain::BranchState>>();
  const auto no_facts = ListRule::create("Ag109", "(n,gamma)", list({bare}));
  ASSERT_FALSE(no_facts);
  EXPECT_TRUE(no_facts.error().message().starts_with(
      "the isomeric branching for Ag109 (n,gamma) (target Ag110_m1) carries no list facts"));

  // The second state is complete at LFS 0 and the first is not, so the two disagree on whether the
  // list names the ground state.
  const auto mixed = ListRule::create("Ag109", "(n,gamma)",
                                      list({curve("Ag110_m1", {1, 2}, {1, 1}, BranchQuantity::CrossSection, false),
                                            curve("Ag110", {1, 2}, {1, 1}, BranchQuantity::CrossSection, true, 102, 0)}));
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(mixed.error().message().starts_with(
      "the isomeric branching for Ag109 (n,gamma) mixes states whose list names its ground state with states whose "
      "list does not (at Ag110, MT=102 LFS=0)."));
}

TEST(BoundTest, AbsolutePointsClipAndExtrapolate) {
  const auto rule = ListRule::create("Ag109", "(n,gamma)",
                                     list({curve("Ag110_m1", {1, 10}, {3, 12}, BranchQuantity::CrossSection, false)}));
  ASSERT_TRUE(rule && *rule);
  // Flat 10 b transport capture. The tail ratio 1.2 is the curve's last value over sigma at its
  // last energy (12 / 10).
  const auto transport = flat(102, 10.0);
  pelm_nuclide::reaction::ReactionMap map{{102, transport}};
  const auto bound = bind_rule(**rule, &map);
  ASSERT_TRUE(bound.tail_ratios[0]);
  EXPECT_DOUBLE_EQ(*bound.tail_ratios[0], 1.2);
  std::vector<double> v(1);
  // At 5.0 the curve interpolates to 3 + 4 x 1 = 7 b, which fits under the 10 b total.
  auto p = bound.point(5.0, 10.0, v);  // 7 b listed of a 10 b total
  EXPECT_DOUBLE_EQ(v[0], 7.0);
  EXPECT_EQ(p.excess, 0.0);
  EXPECT_FALSE(p.extrapolated);
  p = bound.point(10.0, 10.0, v);  // 12 b listed: scaled to the total, the surplus is excess
  EXPECT_DOUBLE_EQ(v[0], 10.0);
  EXPECT_DOUBLE_EQ(p.excess, 2.0);
  // At 20.0 the value is 1.2 x 0 = 0, and it is still flagged as extrapolated.
  p = bound.point(20.0, 0.0, v);  // beyond the curve: tail ratio x sigma, extrapolated even at sigma 0
  EXPECT_TRUE(p.extrapolated);
  EXPECT_EQ(v[0], 0.0);
}

// Both curves fall to 0 from energy 2 on, so at 2.5 the 3:1 split listed at energy 1 is held;
// scale maps it onto sigma 8 as 6 and 2.
TEST(BoundTest, CompleteListHoldsTheNearestSplit) {
  const auto rule = ListRule::create("Ag109", "(n,gamma)",
                                     list({curve("Ag110", {1, 2, 3}, {3, 0, 0}, BranchQuantity::CrossSection, true),
                                           curve("Ag110_m1", {1, 2, 3}, {1, 0, 0}, BranchQuantity::CrossSection, true)}));
  ASSERT_TRUE(rule && *rule);
  const auto bound = bind_rule(**rule, nullptr);
  std::vector<double> v(2);
  const auto p = bound.point(2.5, 8.0, v);
  EXPECT_TRUE(p.held);
  EXPECT_TRUE(p.extrapolated);
  EXPECT_DOUBLE_EQ(p.scale * v[0], 6.0);
  EXPECT_DOUBLE_EQ(p.scale * v[1], 2.0);
}

// Ag109 captures to Ag110 (ground) and Ag110_m1; the evaluation lists only the
// isomer, at 30 % of a flat 10 b capture.
struct SilverCase {
  // The Ag109 capture edges start at 0.9 and 0.1; the tests check both that these change in the
  // folded chain and that the original is not touched.
  std::shared_ptr<const kova::chain::ChainMap> chain = chain_of({
      chain_nuclide("Ag109", std::nullopt, {}, {edge("(n,gamma)", "Ag110", 0.9), edge("(n,gamma)", "Ag110_m1", 0.1)}),
      chain_nuclide("Ag110", 24.6, {edge("beta-", "Cd110")}),
      chain_nuclide("Ag110_m1", 2.16e7, {edge("IT", "Ag110", 0.0133), edge("beta-", "Cd110", 0.9867)}),
      chain_nuclide("Cd110"),
  });
  std::shared_ptr<kova::chain::BranchTable> table = std::make_shared<kova::chain::BranchTable>();
  pelm_nuclide::nuclide::NuclidePtr data = nuclide("Ag109", {flat(102, 10.0)});

  // Gives the isomer a flat cross section of isomer_barns across the whole energy range, set
  // against the flat 10 b transport capture.
  explicit SilverCase(double isomer_barns) {
    table->curves["Ag109"]["(n,gamma)"] = {
        curve("Ag110_m1", {1e-5, 2e7}, {isomer_barns, isomer_barns}, BranchQuantity::CrossSection, false)};
  }
  // Runs one 100 s irradiation at flux 1e12 through the shielded driver, with the table as the
  // branching overlay.
  kova::Result<kova_transmute::results::TransmutationResults> run() {
    using namespace kova_transmute::material_transmute;
    using namespace kova_transmute::request;
    auto m = material({{"Ag109", 1e-2}}, {data}, 1);
    return transmute_material_shielded(m, {{{1.0, 1e6}, {1.0}, std::nullopt}}, {{100.0, Irradiation{0, 1e12}}},
                                       chain, table, {true, false}, std::nullopt, std::nullopt);
  }
};

// 3 b of the 10 b capture gives the isomer 0.3, and the unlisted ground takes the remaining 0.7;
// production is 10 b x 1e-24 cm2/b x 1e12 x 1e-2 = 1e-13.
TEST(BranchingFold, IsomerOnlyListTakesItsShareOfTheTransportTotal) {
  SilverCase silver(3.0);
  auto r = silver.run();
  ASSERT_TRUE(r) << r.error().message();
  const auto channels = r->get_isomeric_branching(1, 0);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 1u);
  const auto& ch = (*channels)[0];
  EXPECT_EQ(ch.parent, "Ag109");
  ASSERT_EQ(ch.split.size(), 2u);
  EXPECT_EQ(ch.split[0].first, "Ag110");
  EXPECT_NEAR(ch.split[0].second, 0.7, 1e-12);
  EXPECT_EQ(ch.split[1].first, "Ag110_m1");
  EXPECT_NEAR(ch.split[1].second, 0.3, 1e-12);
  EXPECT_NEAR(ch.production, 10e-24 * 1e12 * 1e-2, 1e-30);

  const auto& report = *r->branching_reports.at(1).at(0);
  ASSERT_EQ(report.channels.size(), 1u);
  const auto& c = report.channels[0];
  EXPECT_EQ(c.representation, "absolute");
  EXPECT_EQ(c.denominator, "transport total");
  EXPECT_EQ(c.file, 10);
  EXPECT_EQ(c.mt, 102);
  ASSERT_EQ(c.states.size(), 1u);
  EXPECT_NEAR(c.states[0].share, 0.3, 1e-12);
  // Capture is Ag109's only loaded reaction, so this channel carries all of its removal rate.
  EXPECT_NEAR(c.removal_share, 1.0, 1e-12);
  EXPECT_TRUE(report.dropped.empty());
  // The given chain is untouched; the results keep it.
  EXPECT_EQ(silver.chain->at("Ag109").reactions[0].branching_ratio, 0.9);
  EXPECT_EQ(r->chain, silver.chain);
}

TEST(BranchingFold, ClippedProductionAboveTheLimitIsRefused) {
  // 10.01 b against 10 b leaves 0.01 b clipped, 0.1 % of the removal rate; at 10.011 b that
  // becomes 0.11 %, which is above the limit.
  SilverCase passes(10.01);  // 0.1 % of the removal rate clipped: at the limit
  ASSERT_TRUE(passes.run());
  SilverCase refused(10.011);
  auto r = refused.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the isomeric branching cannot be applied to this spectrum without moving more than 0.1% of a parent's "
            "removal rate onto values the evaluation does not give. Ag109 (n,gamma): 0.110% of Ag109's neutron "
            "removal rate is production the evaluation gives above the reaction's transport total, or as a negative "
            "value. Nothing is clipped or extrapolated silently: use a branching evaluation that covers this "
            "spectrum consistently with the cross-section library, or leave the branching overlay out for these "
            "nuclides.");
}

// The chain holds A and G, while the complete rule lists A (partial 1) and B (partial 3); with no
// state named G, G counts as unlisted.
TEST(BranchingFold, CompleteListWithATargetMissingFromTheChain) {
  auto chain = chain_of({chain_nuclide("P", std::nullopt, {}, {edge("(n,2n)", "A", 0.6), edge("(n,2n)", "G", 0.4)})});
  const auto rule = ListRule::create("P", "(n,2n)",
                                     list({curve("A", {1, 10}, {1, 1}, BranchQuantity::CrossSection, true, 16),
                                           curve("B", {1, 10}, {3, 3}, BranchQuantity::CrossSection, true, 16)}));
  ASSERT_TRUE(rule && *rule);
  RulesByParent rules{{"P", {**rule}}};
  ListRates lr;
  lr.partials = {1.0, 3.0};
  lr.rate_factor = 1.0;
  lr.total = 4.0;
  lr.has_transport = true;
  RatesByParent rates{{"P", {lr}}};
  kova::matrix::RateMap collapsed{{"P", {{"(n,2n)", 2.0}}}};
  auto folded = fold_branching_into_chain(chain, rules, rates, collapsed);
  ASSERT_TRUE(folded) << folded.error().message();
  ASSERT_EQ(folded->report.dropped.size(), 1u);
  EXPECT_EQ(folded->report.dropped[0].reason, "B is not in the chain, so its share goes to the other listed states");
  // B carries 3 of the 4 b listed, so 0.75 of the channel's removal is moved onto A.
  EXPECT_EQ(folded->report.dropped[0].removal_share, 0.75);
  EXPECT_EQ(folded->report.channels.at(0).denominator, "sum of the listed partials");
  // A keeps its combined ratio (C x share / Q = C); G is unlisted and unchanged.
  EXPECT_DOUBLE_EQ(folded->chain->at("P").reactions[0].branching_ratio, 0.6);
  EXPECT_DOUBLE_EQ(folded->chain->at("P").reactions[1].branching_ratio, 0.4);
  // Folding builds a new chain map rather than editing the one passed in.
  EXPECT_NE(folded->chain, chain);

  // Nothing to fold: the very input map comes back.
  kova::matrix::RateMap untouched;
  // With no rules and no rates the call hands back the same chain pointer.
  auto same = fold_branching_into_chain(chain, {}, {}, untouched);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->chain, chain);
}

// Results sort by descending share, and ties are broken by name: A and B tie at 0.5 and C comes
// last at 0.25; D, given 0, is left out.
TEST(BranchingFold, UnmodelledMt5SortsByShareThenName) {
  kova::matrix::RateMap rates{{"B", {{"(n,gamma)", 1.0}}}, {"A", {{"(n,gamma)", 1.0}}}, {"C", {{"(n,gamma)", 3.0}}}};
  const auto out = measure_unmodelled_mt5(rates, {{"A", 1.0}, {"B", 1.0}, {"C", 1.0}, {"D", 0.0}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].nuclide, "A");
  EXPECT_EQ(out[1].nuclide, "B");
  EXPECT_EQ(out[0].share, 0.5);
  EXPECT_EQ(out[2].nuclide, "C");
  EXPECT_EQ(out[2].share, 0.25);
}

}  // namespace

namespace {

// The two Ag110_m1 productions add up to 2 of the 10 capture rate, a share of 0.2; the Elsewhere
// production does not count toward it, and Zz1, which neither the table nor the chain holds, adds
// no channel.
TEST(CoupledBranching, ReplicaProductionsDriveTheSplit) {
  using kova_transmute::collapse::apply_coupled_branching;
  SilverCase silver(3.0);
  // A reaction listed with no usable curve forms no rule, so only the capture channel is reported.
  silver.table->curves["Ag109"]["(n,n')"] = {};  // listed for the parent but no usable curve: no rule
  kova_transmute::collapse::TargetProductions productions{
      {"Ag109", {{"(n,gamma)", {{"Ag110_m1", 1.0}, {"Ag110_m1", 1.0}, {"Elsewhere", 5.0}}}}},
      {"Zz1", {{"(n,gamma)", {{"Zz2", 1.0}}}}}};  // not in the table or chain
  kova::matrix::RateMap rates{{"Ag109", {{"(n,gamma)", 10.0}}}};
  auto folded = apply_coupled_branching(silver.chain, silver.table, productions, rates, std::nullopt);
  ASSERT_TRUE(folded) << folded.error().message();
  ASSERT_EQ(folded->report.channels.size(), 1u);
  EXPECT_NEAR(folded->report.channels[0].states.at(0).share, 0.2, 1e-15);
  EXPECT_TRUE(folded->report.unmodelled_mt5.empty());
  EXPECT_NEAR(folded->chain->at("Ag109").reactions[1].branching_ratio, 0.2, 1e-15);

  kova::matrix::RateMap none;
  // With no productions and no rates nothing is folded: the input chain comes back and the report
  // has no channels.
  auto unchanged = apply_coupled_branching(silver.chain, silver.table, {}, none, std::nullopt);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->chain, silver.chain);
  EXPECT_TRUE(unchanged->report.channels.empty());
}

}  // namespace

// Group integration, collapse, per-group rates and the evaluation-range check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kova_transmute/solve/multigroup.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::multigroup;
using transmute_test::chain_nuclide;
using transmute_test::chain_of;
using transmute_test::edge;
using transmute_test::material;
using transmute_test::nuclide;
using transmute_test::reaction;

TEST(WalkGroup, TrapezoidAndGridEdges) {
  // sigma rises linearly 0 -> 10 b over [0, 10] eV.
  const auto r = reaction(102, {0.0, 10.0}, {0.0, 10.0});
  struct Case {
    double lo, hi, average;
  };
  for (const Case& c : std::vector<Case>{
           {2.0, 4.0, 3.0},    // inside the grid: exact for a linear sigma
           {5.0, 15.0, 3.75},  // straddles the last point: integral up to 10 over the full width
           {12.0, 20.0, 0.0},  // above the grid: nothing
           {4.0, 4.0, 0.0},    // empty group
       }) {
    const auto s = walk_group(*r, nullptr, false, c.lo, c.hi, 0.0);
    const double avg = c.hi > c.lo ? group_average(s, false, c.lo, c.hi) : 0.0;
    EXPECT_NEAR(avg, c.average, 1e-12) << c.lo << " " << c.hi;
  }
  // Above the grid the weights still span the whole group.
  const auto above = walk_group(*r, nullptr, true, 12.0, 20.0, 1.0);
  EXPECT_EQ(above.width, 8.0);
  EXPECT_EQ(above.weight_integral, 8.0);
}

TEST(WalkGroup, RepeatedEnergyIsAStep) {
  // A step from 1 b to 3 b at 5 eV: the average over [0, 10] is 2 b.
  const auto r = reaction(102, {0.0, 5.0, 5.0, 10.0}, {1.0, 1.0, 3.0, 3.0});
  const auto s = walk_group(*r, nullptr, false, 0.0, 10.0, 0.0);
  // Both copies of 5 eV take cross_section_at(5) (= 1 b here), so the step
  // contributes nothing of zero width and the upper half is 2 b on average.
  EXPECT_NEAR(s.sigma_integral, 5.0 * 1.0 + 5.0 * 2.0, 1e-12);
}

TEST(Collapse, OneNuclideFlatSpectrum) {
  // Two groups with masses 0.25 and 0.75; sigma(n,gamma) = 2 b flat, (n,2n)
  // rising from 0 at its 1e6 eV threshold to 4 b at 1.5e6 eV, then flat:
  // 3.5 b on average over [1e6, 3e6].
  const auto capture = transmute_test::flat(102, 2.0);
  const auto n2n = reaction(16, {1e6, 1.5e6, 2e7}, {0.0, 4.0, 4.0}, 1);
  auto m = material({{"Fe56", 0.08}}, {nuclide("Fe56", {capture, n2n})});
  auto chain = chain_of({chain_nuclide("Fe56", std::nullopt, {},
                                       {edge("(n,gamma)", "Fe57"), edge("(n,2n)", "Fe55", 0.5),
                                        edge("(n,2n)", "Fe55_m1", 0.5)}),
                         chain_nuclide("Fe57"), chain_nuclide("Fe55")});
  const std::vector<double> b{1.0, 1e6, 3e6};
  const std::vector<double> masses{0.25, 0.75};
  auto res = collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
  ASSERT_TRUE(res.rates.contains("Fe56"));
  const auto& rates = res.rates.at("Fe56");
  EXPECT_NEAR(rates.at("(n,gamma)"), 2.0e-24, 1e-36);
  EXPECT_NEAR(rates.at("(n,2n)"), 0.75 * 3.5e-24, 1e-36);  // one rate for the two edges
  EXPECT_EQ(rates.size(), 2u);
  EXPECT_FALSE(res.shielding_info.method);

  // The per-group rates sum to the collapsed ones.
  auto groups = per_group_reaction_rates(m, *chain, masses, b, std::nullopt);
  const auto& g = groups.at("Fe56").at("(n,2n)");
  EXPECT_EQ(g[0], 0.0);
  EXPECT_NEAR(g[0] + g[1], rates.at("(n,2n)"), 1e-36);
  auto spectrum = reaction_rate_spectrum(m, masses, b, std::nullopt, "Fe56", 1e10, "(n,gamma)");
  ASSERT_TRUE(spectrum);
  EXPECT_NEAR((*spectrum)[0] + (*spectrum)[1], 1e10 * rates.at("(n,gamma)"), 1e-24);
  EXPECT_FALSE(reaction_rate_spectrum(m, masses, b, std::nullopt, "Fe56", 0.0, "(n,gamma)"));
  EXPECT_FALSE(reaction_rate_spectrum(m, masses, b, std::nullopt, "Fe56", 1.0, "(n,unknown)"));

  // No flux at all: no rates.
  const std::vector<double> zero{0.0, 0.0};
  EXPECT_TRUE(collapse_with_lists(m, *chain, {}, zero, b, std::nullopt).rates.empty());
}

TEST(Collapse, DiluteIndicatorAndScaling) {
  // A 1e4 b capture resonance at a density of 1 atom/b-cm is strongly
  // self-shielded; the same resonance in a trace is not.
  const auto resonance = reaction(102, {1.0, 4.0, 5.0, 6.0, 10.0}, {1.0, 1.0, 1e4, 1.0, 1.0});
  auto m = material({{"Gd157", 1.0}}, {nuclide("Gd157", {resonance})});
  auto chain = chain_of({chain_nuclide("Gd157", std::nullopt, {}, {edge("(n,gamma)", "Gd158")})});
  const std::vector<double> b{1.0, 10.0};
  const std::vector<double> masses{1.0};
  auto res = collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
  ASSERT_TRUE(res.shielding_info.would_shield.contains("Gd157"));
  EXPECT_LT(res.shielding_info.would_shield.at("Gd157"), 0.99);
  auto thin = material({{"Gd157", 1e-12}}, {nuclide("Gd157", {resonance})});
  EXPECT_TRUE(collapse_with_lists(thin, *chain, {}, masses, b, std::nullopt).shielding_info.would_shield.empty());

  auto scaled = scale_rates(res.rates, 1e12);
  EXPECT_DOUBLE_EQ(scaled.at("Gd157").at("(n,gamma)"), res.rates.at("Gd157").at("(n,gamma)") * 1e12);
}

TEST(Collapse, DiluteIndicatorsOnTheirOwnMatchTheCollapse) {
  // Segment means 0, s and 2s b over [1, 4] eV, one group: with x = N s the
  // indicator is ((1/(1+x) + 2/(1+2x)) / (1 + 1/(1+x) + 1/(1+2x))) / 1,
  // below 0.99 from x of about 0.0101 on.  The rows straddle that edge and
  // the short cut that skips surely dilute reactions (N times the peak at
  // most 0.005, an indicator of at least 0.995).
  const double s = 50.0;
  const auto stepped = reaction(102, {1.0, 2.0, 3.0, 4.0}, {0.0, 0.0, 2.0 * s, 2.0 * s});
  auto chain = chain_of({chain_nuclide("Gd157", std::nullopt, {}, {edge("(n,gamma)", "Gd158")})});
  const std::vector<double> b{1.0, 4.0};
  const std::vector<double> masses{1.0};
  auto closed_form = [](double x) {
    const double w1 = 1.0 / (1.0 + x), w2 = 1.0 / (1.0 + 2.0 * x);
    return (w1 + 2.0 * w2) / (1.0 + w1 + w2);
  };
  for (const double x : {1e-6, 0.0049, 0.0051, 0.0099, 0.0103, 0.011, 0.05, 2.0, 400.0}) {
    SCOPED_TRACE(x);
    auto m = material({{"Gd157", x / s}}, {nuclide("Gd157", {stepped})});
    const auto alone = dilute_indicators(m, *chain, masses, b);
    const auto collapsed = collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
    EXPECT_EQ(alone, collapsed.shielding_info.would_shield);
    EXPECT_EQ(alone.contains("Gd157"), closed_form(x) < 0.99);
    if (alone.contains("Gd157")) EXPECT_NEAR(alone.at("Gd157"), closed_form(x), 1e-12);
    // Without indicators the collapse gives the same rates and no indicator.
    const auto plain = collapse_with_lists(m, *chain, {}, masses, b, std::nullopt, false);
    EXPECT_TRUE(plain.shielding_info.would_shield.empty());
    EXPECT_EQ(plain.rates, collapsed.rates);
  }
  // Several groups (one without flux), a repeated energy (a step), a grid
  // ending inside the last group and a lower edge below the grid: the same
  // indicator, bit for bit, at densities on either side of the short cut.
  const auto ragged = reaction(102, {1.0, 1.7, 2.5, 2.5, 3.2, 4.4, 5.0}, {3.0, 40.0, 9.0, 160.0, 2.0, 75.0, 1.0});
  const std::vector<double> edges{0.5, 1.5, 2.5, 3.0, 6.0};
  for (const std::vector<double>& shares : {std::vector<double>{0.2, 0.3, 0.0, 0.5}, {0.0, 0.6, 0.1, 0.3}}) {
    for (const double n : {1e-6, 3e-5, 1e-4, 1e-3, 0.02, 1.0}) {
      SCOPED_TRACE(n);
      auto m = material({{"Gd157", n}}, {nuclide("Gd157", {ragged})});
      EXPECT_EQ(dilute_indicators(m, *chain, shares, edges),
                collapse_with_lists(m, *chain, {}, shares, edges, std::nullopt).shielding_info.would_shield);
    }
  }
  // A negative or non-finite value anywhere rules the short cut out: the
  // walk decides (the negative value lies outside the walked group here).
  for (const double odd : {-1.0, std::numeric_limits<double>::infinity()}) {
    const auto r = reaction(102, {0.5, 1.0, 2.0, 3.0, 4.0}, {odd, 0.0, 0.0, 2.0 * s, 2.0 * s});
    auto m = material({{"Gd157", 0.011 / s}}, {nuclide("Gd157", {r})});
    EXPECT_EQ(dilute_indicators(m, *chain, masses, b),
              collapse_with_lists(m, *chain, {}, masses, b, std::nullopt).shielding_info.would_shield);
  }
}

TEST(Collapse, DiluteIndicatorsOfManyMaterialsTogether) {
  // Forty-three materials (more than one batch, the last one not filling its
  // vector lanes), two nuclides with data, one of them in three evaluations
  // (steps on a group boundary and inside a group): together each gets the
  // indicators its own collapse measures, bit for bit.
  const auto gd_a = reaction(102, {1.0, 1.7, 2.5, 2.5, 3.2, 4.4, 5.0}, {3.0, 40.0, 9.0, 160.0, 2.0, 75.0, 1.0});
  const auto gd_b = reaction(102, {1.0, 2.0, 3.0, 6.0}, {900.0, 1.0, 300.0, 2.0});
  const auto gd_c = reaction(102, {1.0, 1.8, 2.1, 2.1, 2.3, 4.0, 4.0, 5.5}, {2.0, 80.0, 5.0, 400.0, 30.0, 1.0, 90.0, 3.0});
  const auto fe = reaction(102, {0.5, 2.2, 2.9, 6.0}, {1.0, 500.0, 4.0, 0.5});
  const auto fe_n2n = reaction(16, {0.5, 6.0}, {0.0, 0.2});
  auto chain = chain_of({chain_nuclide("Gd157", std::nullopt, {}, {edge("(n,gamma)", "Gd158")}),
                         chain_nuclide("Fe56", std::nullopt, {}, {edge("(n,gamma)", "Fe57"), edge("(n,2n)", "Fe55")})});
  const std::vector<double> edges{0.5, 1.5, 2.5, 3.0, 6.0};
  const std::vector<double> shares{0.2, 0.3, 0.0, 0.5};
  std::vector<pelm_materials::material::Material> materials;
  for (int i = 0; i < 43; ++i) {
    const double gd = 1e-6 * std::pow(1.5, i);
    const double iron = 0.09 * std::pow(0.8, i);
    materials.push_back(material({{"Gd157", gd}, {"Fe56", iron}},
                                 {nuclide("Gd157", {i % 3 == 0 ? gd_b : (i % 3 == 1 ? gd_a : gd_c)}),
                                  nuclide("Fe56", {fe, fe_n2n})}));
  }
  std::vector<const pelm_materials::material::Material*> all;
  for (const auto& m : materials) all.push_back(&m);
  const auto together = dilute_indicators_together(all, *chain, shares, edges);
  ASSERT_EQ(together.size(), materials.size());
  std::size_t reported = 0;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(together[i],
              collapse_with_lists(materials[i], *chain, {}, shares, edges, std::nullopt).shielding_info.would_shield);
    reported += together[i].size();
  }
  EXPECT_GT(reported, 20u);
  EXPECT_LT(reported, 80u);  // some indicators are at or above 0.99
}

TEST(Collapse, FissionWeightsFollowTheSpectrum) {
  std::vector<kova::chain::FissionYield> sets(2);
  sets[0].energy = 0.0253;
  sets[0].yields = {{"Cs137", 0.06}};
  sets[1].energy = 1.4e7;
  sets[1].yields = {{"Cs137", 0.05}};
  auto u = chain_nuclide("U235", std::nullopt, {}, {edge("fission", std::nullopt)});
  u.fission_yields = kova::chain::FissionYieldSet::create(sets);
  auto chain = chain_of({u, chain_nuclide("Cs137")});
  auto m = material({{"U235", 1e-3}}, {nuclide("U235", {transmute_test::flat(18, 1.0)})});
  // One narrow group at 7e6 eV: halfway between the two sets.
  const std::vector<double> b{6.99e6, 7.01e6};
  const std::vector<double> masses{1.0};
  auto res = collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
  ASSERT_TRUE(res.fission_weights.contains("U235"));
  const auto& w = res.fission_weights.at("U235");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0] + w[1], 1.0, 1e-15);
  EXPECT_NEAR(w[1], 7e6 / (1.4e7 - 0.0253), 1e-3);
}

TEST(SpectrumAboveEvaluation, SharesAboveTheTopEnergy) {
  auto m = material({{"Fe56", 0.08}, {"Al27", 0.06}},
                    {nuclide("Fe56", {reaction(102, {1.0, 2e7}, {1.0, 1.0})}),
                     nuclide("Al27", {reaction(102, {1.0, 1.4e7}, {1.0, 1.0})})});
  const std::vector<double> b{1.0, 1.8e7, 2.2e7};
  const std::vector<double> masses{0.99, 0.01};
  auto tops = spectrum_above_evaluation(m, masses, b, {102, 5});
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(tops[0].nuclide, "Al27");  // ascending names
  EXPECT_EQ(tops[1].nuclide, "Fe56");
  EXPECT_EQ(tops[1].top_energy, 2e7);
  EXPECT_NEAR(tops[1].share, 0.01 * (2.2e7 - 2e7) / (2.2e7 - 1.8e7), 1e-15);
  // A spectrum ending below the top, and an empty MT set, give nothing.
  const std::vector<double> low{1.0, 1e7};
  const std::vector<double> one{1.0};
  EXPECT_TRUE(spectrum_above_evaluation(m, one, low, {102}).empty());
  EXPECT_TRUE(spectrum_above_evaluation(m, masses, b, {}).empty());
}

TEST(Kinds, SortedDistinct) {
  EXPECT_EQ(kinds_of({edge("(n,p)", "A"), edge("(n,2n)", "B"), edge("(n,2n)", "C")}),
            (std::vector<std::string>{"(n,2n)", "(n,p)"}));
}

}  // namespace

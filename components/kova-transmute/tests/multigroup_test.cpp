// Group integration, collapse, per-group rates and the evaluation-range check.
#include <gtest/gtest.h>

#include <cmath>

#include "kova_transmute/driver/multigroup.hpp"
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

// Time-correction factors of decay-photon tallies.
#include "kova_decay/decay_photons.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "decay_fixture.hpp"
#include "kova_decay/decay_chain.hpp"

namespace {

using namespace kova_decay::decay_photons;
using kova::chain::ChainMap;
using kova_decay::decay_chain::evolve_chain_activity;
namespace fx = kova_decay::fixture;

constexpr double LN2 = 0.6931471805599453;

// Co59 (stable) -(n,g)-> Co60, which emits itself;
// Mo98 -(n,g)-> Mo99 (no photons here) -0.875-> Tc99_m1, which emits;
// Na24 is radioactive and emits, but no reaction makes it.
ChainMap activation_chain() {
  ChainMap chain;
  fx::reacts_to(fx::add(chain, "Co59", std::nullopt), "Co60");
  fx::lines(fx::add(chain, "Co60", 1000.0), {1.17e6, 1.33e6}, {1.0, 1.0});
  auto& mo98 = fx::add(chain, "Mo98", std::nullopt);
  fx::reacts_to(mo98, "Mo99");
  // This is a reaction of Mo98 into itself, so the radionuclide search must skip a product that is
  // stable and emits nothing.
  fx::reacts_to(mo98, "Mo98", "(n,elastic)");
  auto& mo99 = fx::add(chain, "Mo99", 200.0);
  fx::decays_to(mo99, "Tc99_m1", 0.875);
  fx::lines(fx::add(chain, "Tc99_m1", 20.0), {1.4e5}, {0.89});
  fx::lines(fx::add(chain, "Na24", 50.0), {1.37e6}, {1.0});
  fx::add(chain, "Fe56", std::nullopt);
  return chain;
}

TEST(Factors, DirectDaughterAndUnreachableEmitters) {
  const auto chain = activation_chain();
  const std::vector<double> steps{100.0, 400.0, 60.0};
  const std::vector<double> rates{2.0, 0.0, 1.0};
  // Co60 is named twice, yet the map holds three entries; rate 0 in the second step means pure
  // cooling with no production.
  const auto f =
      time_correction_factors({"Co60", "Tc99_m1", "Na24", "Co60"}, steps, rates, chain);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  ASSERT_EQ(f->size(), 3u);
  for (const auto& [name, values] : *f) {
    ASSERT_EQ(values.size(), steps.size() + 1) << name;
    // Every factor list starts at 0 before the first step and then has one value per step.
    EXPECT_EQ(values[0], 0.0) << name;
  }
  EXPECT_EQ(f->at("Co60"), evolve_chain_activity({LN2 / 1000.0}, {}, steps, rates));
  // Tc99_m1 is not produced directly, so its factor runs the two-nuclide path from Mo99 with
  // branching 0.875; Mo99 itself has no photon lines.
  EXPECT_EQ(f->at("Tc99_m1"),
            evolve_chain_activity({LN2 / 200.0, LN2 / 20.0}, {0.875}, steps, rates));
  // No reaction makes Na24, yet a name given explicitly still gets a factor from its own decay
  // constant alone.
  EXPECT_EQ(f->at("Na24"), evolve_chain_activity({LN2 / 50.0}, {}, steps, rates));
  // Hand check of the direct one after its first step.
  const double l = LN2 / 1000.0;
  // With l = ln2/1000 ≈ 6.93e-4, 100 s of feed at rate 2 gives 2 × (1 − e^-0.0693) ≈ 0.1339.
  EXPECT_NEAR(f->at("Co60")[1], 2.0 * -std::expm1(-l * 100.0), 1e-12);
}

TEST(Factors, Failures) {
  const auto chain = activation_chain();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::string> names;
    std::vector<double> steps;
    std::vector<double> rates;
    std::string message;
  };
  // Each case breaks one rule. In the U235 case, a valid Co60 ahead of it does not hide the
  // unknown name. The number checks name the index and print the bad value (inf, -2, NaN).
  const Case cases[] = {
      {{"Co60"}, {1.0, 2.0}, {1.0}, "timesteps (2) and source_rates (1) must have the same length"},
      {{"Fe56"}, {1.0}, {1.0}, "Nuclide 'Fe56' not found in chain file or is stable"},
      {{"Co60", "U235"}, {1.0}, {1.0}, "Nuclide 'U235' not found in chain file or is stable"},
      {{"Co60"}, {inf}, {1.0},
       "timesteps[0] must be a finite, non-negative number of seconds, got inf"},
      {{"Co60"}, {1.0, -2.0}, {1.0, 1.0},
       "timesteps[1] must be a finite, non-negative number of seconds, got -2"},
      {{"Co60"}, {1.0}, {std::numeric_limits<double>::quiet_NaN()},
       "source_rates[0] must be finite, got NaN"},
  };
  for (const auto& c : cases) {
    const auto f = time_correction_factors(c.names, c.steps, c.rates, chain);
    ASSERT_FALSE(f.has_value()) << c.message;
    EXPECT_EQ(f.error().message(), c.message);
  }
}

TEST(Factors, ZeroHalfLifeCountsAsStable) {
  ChainMap chain;
  // A half-life of 0 is treated like a missing one, even though X1 has photon lines.
  fx::lines(fx::add(chain, "X1", 0.0), {1e5}, {1.0});
  const auto f = time_correction_factors({"X1"}, {1.0}, {1.0}, chain);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "Nuclide 'X1' not found in chain file or is stable");
}

TEST(Apply, TwoParentsCombinedAndApart) {
  const FactorMap factors{{"A1", {0.0, 2.0}}, {"B2", {0.0, 3.0}}};
  // One score, two parents, one bin.
  const auto combined = apply_time_correction({1.0, 1.0}, {1.0, 1.0}, {"A1", "B2"}, 1, factors,
                                              {1}, true);
  ASSERT_TRUE(combined.has_value());
  EXPECT_EQ(combined->means, (std::vector<std::vector<double>>{{5.0}}));
  EXPECT_EQ(combined->std_devs, (std::vector<std::vector<double>>{{std::sqrt(13.0)}}));
  const auto apart = apply_time_correction({1.0, 1.0}, {1.0, 1.0}, {"A1", "B2"}, 1, factors,
                                           {1}, false);
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(apart->means, (std::vector<std::vector<double>>{{2.0, 3.0}}));
  EXPECT_EQ(apart->std_devs, (std::vector<std::vector<double>>{{2.0, 3.0}}));
}

TEST(Apply, LayoutOfScoresParentsAndBins) {
  // 2 scores x 2 parents x 2 bins; value (s, p, b) = 100 s + 10 p + b.
  std::vector<double> mean;
  for (int s = 0; s < 2; ++s)
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 2; ++b) mean.push_back(100.0 * s + 10.0 * p + b);
  const std::vector<double> sd(mean.size(), 1.0);
  // P2 has no factors; P1's list ends before time index 3.
  const FactorMap factors{{"P0", {0.0, 2.0, 4.0, 8.0}}, {"P1", {0.0, 3.0}}};
  const auto apart =
      apply_time_correction(mean, sd, {"P0", "P1"}, 2, factors, {1, 3}, false);
  ASSERT_TRUE(apart.has_value());
  // Output index (p * n_scores + s) * n_bins + b.
  EXPECT_EQ(apart->means[0], (std::vector<double>{0, 2, 200, 202, 30, 33, 330, 333}));
  // At time index 3, P0 scales by 8, and P1, whose list is too short, gives zeros for both its
  // scores.
  EXPECT_EQ(apart->means[1], (std::vector<double>{0, 8, 800, 808, 0, 0, 0, 0}));
  EXPECT_EQ(apart->std_devs[1], (std::vector<double>{8, 8, 8, 8, 0, 0, 0, 0}));
  // Nope has no factors, so the combined sum is P0's values times 4 at time index 2, and each
  // deviation is √(4² + 0) = 4.
  const auto combined = apply_time_correction(mean, sd, {"P0", "Nope"}, 2, factors, {2}, true);
  ASSERT_TRUE(combined.has_value());
  EXPECT_EQ(combined->means[0], (std::vector<double>{0, 4, 400, 404}));
  EXPECT_EQ(combined->std_devs[0], (std::vector<double>{4, 4, 4, 4}));
}

TEST(Apply, ShapeChecksAndEmptyCases) {
  const FactorMap factors{{"A1", {0.0, 1.0}}};
  const std::vector<double> twelve(12, 1.0);
  struct Case {
    std::vector<double> mean;
    std::vector<double> sd;
    std::vector<std::string> parents;
    std::size_t n_scores;
    std::string message;
  };
  // With 4 parents and 2 scores, 12 values fail because 12 is not a multiple of 8. With no
  // parents, only the score count is checked. The largest size_t score count is still rejected,
  // with its full value in the message.
  const Case cases[] = {
      {twelve, std::vector<double>(11, 1.0), {}, 1, "mean and std_dev must have the same length"},
      {twelve, twelve, {}, 0, "n_scores must be greater than 0"},
      {twelve, twelve, {"A", "B", "C", "D"}, 2,
       "Total bins (12) is not evenly divisible by scores (2) * parent bins (4)"},
      {twelve, twelve, {}, 5, "Total bins (12) is not evenly divisible by scores (5)"},
      {twelve, twelve, {"A", "B"}, std::numeric_limits<std::size_t>::max(),
       "Total bins (12) is not evenly divisible by scores (18446744073709551615) * parent "
       "bins (2)"},
  };
  for (const auto& c : cases) {
    const auto r = apply_time_correction(c.mean, c.sd, c.parents, c.n_scores, factors, {0}, true);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }

  // No parent names: 12 values with 2 scores pass and correct nothing.
  const auto zeros = apply_time_correction(twelve, twelve, {}, 2, factors, {0, 1}, true);
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->means, (std::vector<std::vector<double>>(2, std::vector<double>(12, 0.0))));
  // Apart output with no parents has one list per time index, and it is empty because there is no
  // parent column.
  const auto empty = apply_time_correction(twelve, twelve, {}, 2, factors, {0}, false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->means, (std::vector<std::vector<double>>{{}}));

  // No time indices: two empty lists.
  const auto none = apply_time_correction(twelve, twelve, {"A1"}, 2, factors, {}, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->means.empty());
  EXPECT_TRUE(none->std_devs.empty());
}

TEST(Radionuclides, EmittersThatActivationProduces) {
  const auto chain = activation_chain();
  EXPECT_EQ(get_radionuclides_from_chain({"Co59"}, chain), std::vector<std::string>{"Co60"});
  // In these cases the result names each produced emitter once and in name order, with Co60 ahead
  // of Tc99_m1 though Mo98 is listed first. Mo98's elastic reaction back to itself, the repeated
  // Mo98 and the unknown name add nothing.
  EXPECT_EQ(get_radionuclides_from_chain({"Mo98", "Co59", "Mo98", "Unknown"}, chain),
            (std::vector<std::string>{"Co60", "Tc99_m1"}));
  EXPECT_TRUE(get_radionuclides_from_chain({"Unknown"}, chain).empty());
  EXPECT_TRUE(get_radionuclides_from_chain({}, chain).empty());
  EXPECT_TRUE(get_radionuclides_from_chain({"Co59"}, ChainMap{}).empty());
}

}  // namespace

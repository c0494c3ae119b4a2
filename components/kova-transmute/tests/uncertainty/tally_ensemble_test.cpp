// The spread of a time-corrected tally over replicas of its time-correction
// factors, and the combination of independent standard deviations.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kova_transmute/uncertainty/tally_ensemble.hpp"

namespace {

namespace te = kova_transmute::tally_ensemble;
using kova_transmute::d1s_uncertainty::FactorMap;
using Rows = te::Rows;

// One score, one parent `p`, two tally bins.
te::SourceTally tally(std::string p, double m0, double m1) {
  te::SourceTally t;
  t.parents = {std::move(p)};
  t.n_scores = 1;
  t.mean = {m0, m1};
  t.std_dev = {0.0, 0.0};
  t.rates = {1.0};
  return t;
}

// One replica of one source: the parent's factor `f` at the end of step 1.
std::vector<FactorMap> factors(const std::string& p, double f) { return {FactorMap{{p, {0.0, f}}}}; }

TEST(TallyEnsemble, ReplicaStdDev) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rows one_row = {{0.0, 0.0}};
  struct Case {
    const char* name;
    std::vector<te::SourceTally> tallies;
    std::vector<std::vector<FactorMap>> replicas;
    Rows shape;
    Rows expected;
  };
  const std::vector<Case> cases = {
      // Factors 1, 2, 3 on means 10 and 20: corrected values 10/20/30 and 20/40/60.
      {"three replicas", {tally("Co60", 10, 20)},
       {factors("Co60", 1), factors("Co60", 2), factors("Co60", 3)}, one_row, {{10.0, 20.0}}},
      {"one replica has no spread", {tally("Co60", 10, 20)}, {factors("Co60", 5)}, one_row, {{0.0, 0.0}}},
      {"no replicas", {tally("Co60", 10, 20)}, {}, one_row, {{0.0, 0.0}}},
      // The two sources' corrections are summed before the spread is taken:
      // sums 11/22 and 13/26.
      {"sources summed",
       {tally("Co60", 10, 20), tally("Mn54", 1, 2)},
       {{FactorMap{{"Co60", {0, 1}}}, FactorMap{{"Mn54", {0, 1}}}},
        {FactorMap{{"Co60", {0, 1}}}, FactorMap{{"Mn54", {0, 3}}}}},
       one_row,
       {{std::sqrt(2.0), 2.0 * std::sqrt(2.0)}}},
      // A replica listing only the first source: the second adds nothing.
      {"source missing from replica",
       {tally("Co60", 10, 20), tally("Mn54", 1, 2)},
       {factors("Co60", 1), factors("Co60", 2)},
       one_row,
       {{std::sqrt(50.0), std::sqrt(200.0)}}},
      // A parent without factors contributes nothing.
      {"unknown parent", {tally("Co60", 10, 20)}, {factors("Fe55", 1), factors("Fe55", 2)}, one_row,
       {{0.0, 0.0}}},
      // The shape decides rows and lengths.
      {"shape narrower", {tally("Co60", 10, 20)}, {factors("Co60", 1), factors("Co60", 3)}, {{0.0}},
       {{std::sqrt(200.0)}}},
      {"not a number", {tally("Co60", nan, 20)}, {factors("Co60", 1), factors("Co60", 2)}, one_row,
       {{nan, std::sqrt(200.0)}}},
  };
  for (const auto& c : cases) {
    auto r = te::replica_std_dev(c.tallies, c.replicas, {1}, c.shape);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_EQ(r->size(), c.expected.size()) << c.name;
    for (std::size_t j = 0; j < c.expected.size(); ++j) {
      ASSERT_EQ((*r)[j].size(), c.expected[j].size()) << c.name;
      for (std::size_t v = 0; v < c.expected[j].size(); ++v) {
        if (std::isnan(c.expected[j][v])) EXPECT_TRUE(std::isnan((*r)[j][v])) << c.name;
        else EXPECT_NEAR((*r)[j][v], c.expected[j][v], 1e-12 * (1 + c.expected[j][v])) << c.name << " " << v;
      }
    }
  }
}

TEST(TallyEnsemble, SeveralSelectedSteps) {
  // Steps 1 and 2 selected: one row each.
  te::SourceTally t = tally("Co60", 10, 20);
  const std::vector<std::vector<FactorMap>> replicas = {{FactorMap{{"Co60", {0, 1, 4}}}},
                                                        {FactorMap{{"Co60", {0, 3, 4}}}}};
  auto r = te::replica_std_dev({t}, replicas, {1, 2}, {{0, 0}, {0, 0}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Rows{{std::sqrt(200.0), std::sqrt(800.0)}, {0.0, 0.0}}));
}

TEST(TallyEnsemble, CorrectionFailureIsReported) {
  te::SourceTally t = tally("Co60", 10, 20);
  t.std_dev = {0.0};  // one standard deviation for two means
  auto r = te::replica_std_dev({t}, {factors("Co60", 1)}, {1}, {{0, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mean and std_dev must have the same length");
}

// Two sources' tallies corrected with their own step rates and summed: the
// means add, the standard deviations add in quadrature, each parent keeps
// its share, and a tally of another shape is refused.
TEST(TallyEnsemble, SummedCorrectionOfTwoSources) {
  const double t_co = 1000.0, t_mn = 2000.0;
  auto chain = std::make_shared<kova::chain::ChainMap>();
  for (const auto& [name, t] : {std::pair<std::string, double>{"Co60", t_co}, {"Mn54", t_mn}}) {
    kova::chain::ChainNuclide n(name);
    n.half_life = t;
    chain->emplace(name, std::move(n));
  }
  // Source a runs in step 1 (100 s at rate 1), source b in step 2 (50 s at rate 2).
  te::SourceTally a = tally("Co60", 10, 20);
  a.std_dev = {1.0, 2.0};
  a.rates = {1.0, 0.0};
  te::SourceTally b;
  b.parents = {"Co60", "Mn54"};
  b.n_scores = 1;
  b.mean = {3.0, 4.0, 5.0, 6.0};
  b.std_dev = {0.5, 0.5, 0.5, 0.5};
  b.rates = {0.0, 2.0};
  te::SummedCorrection sum({100.0, 50.0}, chain, {2});
  ASSERT_TRUE(sum.add(a));
  ASSERT_TRUE(sum.add(b));

  const double l_co = std::log(2.0) / t_co, l_mn = std::log(2.0) / t_mn;
  const double fa = (1.0 - std::exp(-l_co * 100.0)) * std::exp(-l_co * 50.0);
  const double fb_co = 2.0 * (1.0 - std::exp(-l_co * 50.0)), fb_mn = 2.0 * (1.0 - std::exp(-l_mn * 50.0));
  const Rows mean = {{10 * fa + 3 * fb_co + 5 * fb_mn, 20 * fa + 4 * fb_co + 6 * fb_mn}};
  const Rows sd = {{std::sqrt(std::pow(1 * fa, 2) + std::pow(0.5 * fb_co, 2) + std::pow(0.5 * fb_mn, 2)),
                    std::sqrt(std::pow(2 * fa, 2) + std::pow(0.5 * fb_co, 2) + std::pow(0.5 * fb_mn, 2))}};
  const std::map<std::string, Rows> by_nuclide = {{"Co60", {{10 * fa + 3 * fb_co, 20 * fa + 4 * fb_co}}},
                                                  {"Mn54", {{5 * fb_mn, 6 * fb_mn}}}};
  auto near = [](const Rows& got, const Rows& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) {
      ASSERT_EQ(got[j].size(), want[j].size());
      for (std::size_t v = 0; v < want[j].size(); ++v) EXPECT_NEAR(got[j][v], want[j][v], 1e-12 * want[j][v]);
    }
  };
  near(sum.mean(), mean);
  near(sum.std_dev(), sd);
  ASSERT_EQ(sum.by_nuclide().size(), by_nuclide.size());
  for (const auto& [name, rows] : by_nuclide) near(sum.by_nuclide().at(name), rows);
  EXPECT_EQ(sum.times(), (std::vector<double>{150.0}));

  te::SourceTally wider = tally("Co60", 1, 2);
  wider.mean.push_back(3.0);
  wider.std_dev.push_back(0.0);
  wider.rates = {1.0, 0.0};
  const auto refused = sum.add(wider);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "per-source tally results have mismatched bin counts; all runs must use the same tally shape and "
            "parent_nuclides");
}

TEST(TallyEnsemble, PerturbedParentsOnceInOrder) {
  te::SourceTally a = tally("Co60", 1, 1), b = tally("Mn54", 1, 1);
  a.parents = {"Co60", "Fe55"};
  b.parents = {"Fe55", "Mn54", "Co60"};
  EXPECT_EQ(te::perturbed_parents({a, b}), (std::vector<std::string>{"Co60", "Fe55", "Mn54"}));
  EXPECT_TRUE(te::perturbed_parents({}).empty());
}

TEST(TallyEnsemble, InQuadrature) {
  struct Case {
    Rows a, b, expected;
  };
  const Case cases[] = {
      {{{3, 0}}, {{4, 2}}, {{5, 2}}},
      {{{3, 6}, {1}}, {{4}}, {{5}}},  // only the shared extent
      {{}, {{1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(te::in_quadrature(c.a, c.b), c.expected);
}

}  // namespace

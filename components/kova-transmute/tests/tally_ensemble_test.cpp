// The spread of a time-corrected tally over replicas of its time-correction
// factors, and the combination of independent standard deviations.
#include <cmath>
#include <limits>
#include <string>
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

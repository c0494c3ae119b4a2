// Decay paths to photon emitters and activity evolution along a path.
#include "kova_decay/decay_chain.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "decay_fixture.hpp"

namespace {

using namespace kova_decay::decay_chain;
using kova::chain::ChainMap;
namespace fx = kova_decay::fixture;

constexpr double LN2 = 0.6931471805599453;

void expect_rel(double actual, double expected, double tol, const char* what) {
  EXPECT_NEAR(actual, expected, tol * std::fabs(expected)) << what;
}

TEST(Evolve, SaturationThenOneHalfLifeOfCooling) {
  const double lambda = LN2 / 10.0;
  const double s = 1000.0;
  const auto a = evolve_chain_activity({lambda}, {}, {500.0, 10.0}, {s, 0.0});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], 0.0);
  expect_rel(a[1], s * -std::expm1(-lambda * 500.0), 1e-12, "saturated");
  expect_rel(a[2], a[1] / 2.0, 1e-12, "one half-life later");
}

TEST(Evolve, StepsFarLongerThanTheHalfLife) {
  // dt * lambda = 1e6 needs about twenty squarings.
  const auto a = evolve_chain_activity({1.0}, {}, {1e6}, {3.0});
  expect_rel(a[1], 3.0, 1e-12, "saturation");
  // And far shorter: A = S (1 - exp(-lambda t)) ~ S lambda t.  The feed term
  // takes exp(-lambda t) - 1 by subtraction, which keeps about five digits at
  // lambda t = 2e-12.
  const auto b = evolve_chain_activity({1e-12}, {}, {2.0}, {5.0});
  expect_rel(b[1], 5.0 * -std::expm1(-2e-12), 1e-4, "early build-up");
}

TEST(Evolve, ParentAndDaughterOfEqualDecayConstants) {
  // Closed form for l0 = l1 = l, b = 1, fed at S from zero:
  // A1 = S (1 - e^-lt - l t e^-lt).
  const double l = 0.01;
  const double s = 5.0;
  const double t = 150.0;
  const auto a = evolve_chain_activity({l, l}, {1.0}, {t}, {s});
  const double e = std::exp(-l * t);
  expect_rel(a[1], s * (1.0 - e - l * t * e), 1e-12, "equal constants");
}

TEST(Evolve, ParentAndDaughterFeedThenCool) {
  const double l0 = 0.02;
  const double l1 = 0.005;
  const double b = 0.4;
  const double s = 7.0;
  const double t = 120.0;
  const double tau = 300.0;
  const auto a = evolve_chain_activity({l0, l1}, {b}, {t, tau}, {s, 0.0});
  ASSERT_EQ(a.size(), 3u);
  const double n0 = s / l0 * -std::expm1(-l0 * t);
  const double n1 = b * s *
                    (-std::expm1(-l1 * t) / l1 -
                     (std::exp(-l0 * t) - std::exp(-l1 * t)) / (l1 - l0));
  expect_rel(a[1], l1 * n1, 1e-12, "end of feed");
  const double n1_cooled =
      n1 * std::exp(-l1 * tau) + b * l0 * n0 * (std::exp(-l0 * tau) - std::exp(-l1 * tau)) / (l1 - l0);
  expect_rel(a[2], l1 * n1_cooled, 1e-12, "after cooling");
}

TEST(Evolve, ZeroLengthStepsChangeNothing) {
  const auto a = evolve_chain_activity({0.1, 0.02}, {0.5}, {30.0, 0.0, 0.0}, {2.0, 0.0, 9.0});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_GT(a[1], 0.0);
  EXPECT_EQ(a[2], a[1]);
  EXPECT_EQ(a[3], a[1]);  // no time, so no production either
}

TEST(Evolve, DegenerateInputs) {
  // Fewer rates than steps: only the common steps are taken.
  EXPECT_EQ(evolve_chain_activity({0.1}, {}, {1.0, 1.0}, {1.0}).size(), 2u);
  // No nuclides: zeros.
  EXPECT_EQ(evolve_chain_activity({}, {}, {1.0}, {1.0}), (std::vector<double>{0.0, 0.0}));
  // dt * lambda overflowing has no propagator: NaN from that step on, no hang.
  const auto a = evolve_chain_activity({1e300}, {}, {1.0, 1e300, 1.0}, {1.0, 1.0, 1.0});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_FALSE(std::isnan(a[1]));
  EXPECT_TRUE(std::isnan(a[2]));
  EXPECT_TRUE(std::isnan(a[3]));
}

TEST(Matrices, IdentityAndProduct) {
  EXPECT_EQ(identity(2), (Matrix{{1.0, 0.0}, {0.0, 1.0}}));
  const Matrix a{{1.0, 2.0}, {0.0, 3.0}};
  const Matrix b{{4.0, 5.0}, {6.0, 7.0}};
  EXPECT_EQ(matmul(a, b), (Matrix{{16.0, 19.0}, {18.0, 21.0}}));
  EXPECT_EQ(matmul(identity(2), b), b);
}

// Co59 -(n,g)-> Co60 (emitter); Fe58 -(n,g)-> Fe59 -> Co59 (stable, end).
// P1 -> D2 -> E3 (emitter, through D2 which does not emit).
TEST(Paths, DescendantPathsFollowDecaysToEmitters) {
  ChainMap chain;
  fx::add(chain, "Q0", std::nullopt);
  auto& p = fx::add(chain, "P1", 10.0);
  fx::lines(p, {1e5}, {1.0});
  fx::decays_to(p, "D2", 0.75);
  fx::decays_to(p, "Q0", 0.25);       // stable: ends the branch
  fx::decays_to(p, "Missing", 0.0);   // not in the chain
  p.decay_modes.push_back({});        // no target
  auto& d = fx::add(chain, "D2", 20.0);
  fx::lines(d, {1e3}, {1.0}, "electron");
  fx::decays_to(d, "E3", 0.5);
  auto& e = fx::add(chain, "E3", 40.0);
  fx::continuum(e, {1e5, 2e5}, {1.0, 1.0}, 0);

  const auto paths = descendant_paths(chain, "P1");
  const std::vector<DecayChainPath> expected{
      {"P1", {LN2 / 10.0}, {}},
      {"E3", {LN2 / 10.0, LN2 / 20.0, LN2 / 40.0}, {0.75, 0.5}},
  };
  EXPECT_EQ(paths, expected);

  EXPECT_TRUE(descendant_paths(chain, "Q0").empty());       // stable
  EXPECT_TRUE(descendant_paths(chain, "Nowhere").empty());  // missing
}

TEST(Paths, NonPositiveOrInfiniteHalfLivesCountAsStable) {
  for (const double t : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
    ChainMap chain;
    auto& a = fx::add(chain, "A1", 10.0);
    fx::decays_to(a, "B2", 1.0);
    fx::lines(fx::add(chain, "B2", t), {1e5}, {1.0});
    EXPECT_TRUE(descendant_paths(chain, "A1").empty()) << t;
    EXPECT_TRUE(descendant_paths(chain, "B2").empty()) << t;
  }
}

TEST(Paths, CyclesAreNotFollowedTwice) {
  ChainMap chain;
  auto& a = fx::add(chain, "A1", 10.0);
  auto& b = fx::add(chain, "B2", 10.0);
  fx::decays_to(a, "B2", 1.0);
  fx::decays_to(b, "A1", 1.0);
  fx::lines(a, {1e5}, {1.0});
  fx::lines(b, {2e5}, {1.0});
  const auto paths = descendant_paths(chain, "A1");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].emitter, "A1");
  EXPECT_EQ(paths[1].emitter, "B2");
}

TEST(Paths, DeepChainsStopAtTwentyFiveNuclides) {
  ChainMap chain;
  for (int i = 1; i <= 30; ++i) {
    auto& n = fx::add(chain, "N" + std::to_string(i), 1.0);
    fx::lines(n, {1e5}, {1.0});
    if (i < 30) fx::decays_to(n, "N" + std::to_string(i + 1), 1.0);
  }
  const auto paths = descendant_paths(chain, "N1");
  ASSERT_EQ(paths.size(), 25u);
  EXPECT_EQ(paths.back().emitter, "N25");
  EXPECT_EQ(paths.back().decay_constants.size(), 25u);
  EXPECT_EQ(paths.back().branching_ratios.size(), 24u);
}

TEST(EmitterPaths, ShortestPathFromAnyReactionProduct) {
  // Reaction products: "Cp" (Cp -> X -> E: three nuclides) and "Dq"
  // (Dq -> E: two nuclides; found after Cp, yet it wins), and "Ap" and "Bp",
  // both decaying straight to F (equally short: the first parent by name wins).
  ChainMap chain;
  auto& target = fx::add(chain, "T0", std::nullopt);
  for (const char* product : {"Dq", "Cp", "Bp", "Ap"}) fx::reacts_to(target, product);
  auto& self = fx::add(chain, "S9", 5.0);
  fx::reacts_to(self, "S9");  // a reaction of a nuclide into itself
  fx::lines(self, {1e5}, {1.0});
  auto& cp = fx::add(chain, "Cp", 1.0);
  fx::decays_to(cp, "X", 1.0);
  auto& x = fx::add(chain, "X", 2.0);
  fx::decays_to(x, "E", 1.0);
  auto& dq = fx::add(chain, "Dq", 3.0);
  fx::decays_to(dq, "E", 0.5);
  fx::lines(fx::add(chain, "E", 4.0), {1e5}, {1.0});
  auto& ap = fx::add(chain, "Ap", 5.0);
  fx::decays_to(ap, "F", 0.25);
  auto& bp = fx::add(chain, "Bp", 6.0);
  fx::decays_to(bp, "F", 0.75);
  fx::lines(fx::add(chain, "F", 7.0), {1e5}, {1.0});

  const auto paths = build_emitter_paths(chain);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths.at("E"), (DecayChainPath{"E", {LN2 / 3.0, LN2 / 4.0}, {0.5}}));
  EXPECT_EQ(paths.at("F"), (DecayChainPath{"F", {LN2 / 5.0, LN2 / 7.0}, {0.25}}));
  EXPECT_FALSE(paths.contains("S9"));  // not produced by any other nuclide
}

}  // namespace

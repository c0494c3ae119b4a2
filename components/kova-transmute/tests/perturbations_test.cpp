/*
 * Tests for the uncertainty perturbation helpers: validating and factoring a flux covariance,
 * drawing flux deviates, keying a spectrum by content, shifting rates by group partials, sorting
 * half-lives and decay branchings into candidates and draws, checking decay-energy sigmas, and
 * drawing correlated statistical rates. Where a draw is checked exactly, the test rebuilds the
 * normals itself with rs::stream_state and rs::standard_normals, using the same seed, realization
 * and key as the code under test. Those keys (an index xor FLUX_KEY, fnv1a of the parent xor
 * BRANCHING_KEY, STATISTICAL_KEY) must stay in step with the implementations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "kova_transmute/uncertainty/random_streams.hpp"
#include "kova_transmute/uncertainty/statistical.hpp"

namespace fu = kova_transmute::flux_uncertainty;
namespace db = kova_transmute::decay_branching_uncertainty;
namespace rs = kova_transmute::random_streams;
using Rows = std::vector<std::vector<double>>;

// Each bad input is refused with an exact message. The last case shows the factoring check: with
// L00 = 1 and L10 = 2, bin 1 keeps 1 - 2 * 2 = -3 of its variance, reported relative to its
// diagonal of 1.
TEST(FluxCovariance, FromAbsoluteRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> fluxes;
    Rows rows;
    std::string message;
  };
  // The NaN mirror case reports the lower entry (1, 0) first, just as the plainly asymmetric case
  // does.
  const Case cases[] = {
      {{1, 1, 1}, {{1, 0, 0}, {0, 1, 0}},
       "the flux covariance must be 3 x 3, one row and column per spectrum bin"},
      {{1, 1}, {{1, 0}, {0}}, "the flux covariance must be 2 x 2, one row and column per spectrum bin"},
      {{1}, {{-1e-30}},
       "flux covariance diagonal entry 0 is -0.000000000000000000000000000001; a variance is finite "
       "and non-negative"},
      {{1, 1}, {{1, 0}, {0, nan}}, "flux covariance diagonal entry 1 is NaN; a variance is finite and non-negative"},
      {{1, 1}, {{1, 0.5}, {0.6, 1}},
       "the flux covariance is not symmetric: entry (1, 0) is 0.6 and (0, 1) is 0.5"},
      // A non-finite mirror entry is refused like an asymmetric one.
      {{1, 1}, {{1, nan}, {0.5, 1}},
       "the flux covariance is not symmetric: entry (1, 0) is 0.5 and (0, 1) is NaN"},
      {{1, 1}, {{1, 2}, {2, 1}},
       "the flux covariance is not positive semi-definite: bin 1 has a negative remaining variance "
       "(-3.000e0 relative)"},
  };
  for (const auto& c : cases) {
    auto r = fu::RelativeFluxCovariance::from_absolute(c.fluxes, c.rows);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FluxCovariance, FromAbsoluteFactors) {
  // The mirror entries differ by 1e-9 and still pass, and the factor uses their mean,
  // 2.0000000005. The factor is bins x bins and row-major with zeros above the diagonal, so
  // factor[2] is that mean over L00 = 2.
  auto ok = fu::RelativeFluxCovariance::from_absolute({1, 1}, {{4, 2.000000001}, {2, 9}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->bins, 2u);
  EXPECT_EQ(ok->factor[0], 2.0);
  EXPECT_EQ(ok->factor[1], 0.0);
  EXPECT_EQ(ok->factor[2], 2.0000000005 / 2.0);
  // -0.0 passes as a variance.
  EXPECT_TRUE(fu::RelativeFluxCovariance::from_absolute({1}, {{-0.0}}).has_value());
  // A zero flux gives its bin no relative variance: the column stays zero.
  auto z = fu::RelativeFluxCovariance::from_absolute({1, 0}, {{0.04, 0.01}, {0.01, 0.09}});
  ASSERT_TRUE(z.has_value());
  // The covariance is divided by the fluxes, so a zero flux leaves bin 1's row and column empty;
  // the first bin keeps sqrt(0.04) = 0.2.
  EXPECT_EQ(z->factor, (std::vector<double>{0.2, 0, 0, 0}));
  auto empty = fu::RelativeFluxCovariance::from_absolute({}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->factor.empty());
  // Relative to the fluxes: diag(4, 9) absolute with fluxes (2, 3) is the identity.
  auto rel = fu::RelativeFluxCovariance::from_absolute({2, 3}, {{4, 0}, {0, 9}});
  EXPECT_EQ(rel->factor, (std::vector<double>{1, 0, 0, 1}));
}

TEST(FluxDeviates, StdDevCovarianceAndFloor) {
  fu::FluxCounters c;
  fu::FluxError sd{fu::FluxError::StdDev{{0.1, 2.0, 0.0}}};
  // The third argument, xor FLUX_KEY, picks the stream, so this draw is reproduced below. Each
  // deviate is sigma times its normal, floored at -1, and a zero sigma gives exactly 0. Every bin
  // counts as sampled, including the zero one.
  auto d = fu::flux_deviates(sd, 5, 3, 1, c);
  std::uint64_t s = rs::stream_state(5, 3, 1u ^ rs::FLUX_KEY);
  auto z = rs::standard_normals(s, 3);
  EXPECT_EQ(d[0], 0.1 * z[0]);
  EXPECT_EQ(d[1], std::max(2.0 * z[1], -1.0));
  EXPECT_EQ(d[2], 0.0);
  EXPECT_EQ(c.bins_sampled, 3u);

  // A correlated factor reproduces the sample covariance of the deviates.
  auto cov = fu::RelativeFluxCovariance::from_absolute({1, 1}, {{0.04, 0.018}, {0.018, 0.09}});
  fu::FluxError ce{fu::FluxError::Covariance{*cov}};
  double sxx = 0, syy = 0, sxy = 0;
  const int n = 20000;
  fu::FluxCounters cc;
  for (int r = 0; r < n; ++r) {
    auto v = fu::flux_deviates(ce, 11, r, 0, cc);
    sxx += v[0] * v[0], syy += v[1] * v[1], sxy += v[0] * v[1];
  }
  EXPECT_NEAR(sxx / n, 0.04, 0.004);
  EXPECT_NEAR(syy / n, 0.09, 0.009);
  EXPECT_NEAR(sxy / n, 0.018, 0.004);
  EXPECT_EQ(cc.bins_sampled, 2u * n);

  // Wide deviates are floored at -1 and counted; -1 itself would not be.
  fu::FluxCounters wide;
  std::uint64_t floored_expected = 0;
  // The floor counts only deviates strictly below -1, matching the strict test on 3z here.
  for (int r = 0; r < 200; ++r) {
    std::uint64_t st = rs::stream_state(1, r, 0u ^ rs::FLUX_KEY);
    double zz = rs::standard_normals(st, 1)[0];
    if (3.0 * zz < -1.0) ++floored_expected;
    auto v = fu::flux_deviates(fu::FluxError{fu::FluxError::StdDev{{3.0}}}, 1, r, 0, wide);
    EXPECT_GE(v[0], -1.0);
  }
  EXPECT_GT(floored_expected, 0u);
  EXPECT_EQ(wide.bins_floored, floored_expected);
  EXPECT_EQ(wide.bins_sampled, 200u);
}

TEST(FluxDeviates, SpectrumKeyFollowsContent) {
  const std::vector<double> b{1.0, 1e5, 2e7}, m{0.25, 0.75};
  // The key depends on the values alone: a copy of the vectors gives the same key, and so does
  // -0.0 against 0.0. Changing either list, swapping the two lists or changing the group count
  // gives a different key.
  const auto key = fu::spectrum_key(b, m);
  EXPECT_EQ(fu::spectrum_key(std::vector<double>(b), std::vector<double>(m)), key);
  EXPECT_EQ(fu::spectrum_key({-0.0, 1e5, 2e7}, {0.25, 0.75}), fu::spectrum_key({0.0, 1e5, 2e7}, {0.25, 0.75}));
  struct Case {
    const char* what;
    std::vector<double> boundaries, masses;
  };
  for (const auto& c : std::vector<Case>{{"other boundary", {1.0, 2e5, 2e7}, m},
                                         {"other fluxes", b, {0.75, 0.25}},
                                         {"boundaries and fluxes swapped", {0.25, 0.75}, {1.0, 1e5, 2e7}},
                                         {"one group", {1.0, 2e7}, {1.0}}}) {
    EXPECT_NE(fu::spectrum_key(c.boundaries, c.masses), key) << c.what;
  }
}

TEST(FluxDeviates, PerturbRates) {
  kova::matrix::RateMap rates{{"Fe56", {{"(n,p)", 2.0}, {"(n,gamma)", 3.0}}}, {"Co59", {{"(n,gamma)", 5.0}}}};
  fu::NuclideKindMap<std::vector<double>> groups{
      {"Fe56", {{"(n,p)", {1.0, 3.0}}, {"(n,gamma)", {0.0, 0.0}}}}};
  // Each rate is scaled by the partial-weighted mean of (1 + deviate). For Fe56 (n,p) that is (1 *
  // 1.5 + 3 * 0.5) / 4 = 0.75, giving 2 * 0.75 = 1.5.
  auto out = fu::perturb_rates(rates, groups, {0.5, -0.5});
  EXPECT_EQ(out["Fe56"]["(n,p)"], 2.0 * ((1.0 * 1.5 + 3.0 * 0.5) / 4.0));
  EXPECT_EQ(out["Fe56"]["(n,gamma)"], 3.0);  // partials summing to zero: unchanged
  EXPECT_EQ(out["Co59"]["(n,gamma)"], 5.0);  // no partials: unchanged
}

namespace {
// A chain nuclide holding only a half-life and its optional sigma, for the candidate tests.
kova::chain::ChainNuclide unstable(std::string name, double t, std::optional<double> sigma) {
  kova::chain::ChainNuclide n(std::move(name));
  n.half_life = t;
  n.half_life_uncertainty = sigma;
  return n;
}
kova::chain::ChainReaction mode(double ratio, std::optional<double> sigma) {
  kova::chain::ChainReaction m;
  m.type = "beta-";
  m.branching_ratio = ratio;
  m.branching_ratio_uncertainty = sigma;
  return m;
}
}  // namespace

TEST(HalfLives, CandidatesAndDraws) {
  kova::chain::ChainMap chain;
  // A4 and C3 are perturbed, listed by ascending name. Sigmas of 1e308 and infinity go to the
  // not-carried set, and a zero sigma goes to the no-uncertainty set. D5 (half-life 0) and Fe56
  // (no half-life) land in none of the three.
  for (auto n : {unstable("Z1", 10, 1e308), unstable("B2", 10, 0.0), unstable("C3", 10, 0.5),
                 unstable("A4", 100, 3.0), unstable("D5", 0.0, 1.0),
                 unstable("E6", 10, std::numeric_limits<double>::infinity())})
    chain.emplace(n.name, n);
  chain.emplace("Fe56", kova::chain::ChainNuclide("Fe56"));
  auto c = db::half_life_candidates(chain);
  ASSERT_EQ(c.half_lives_perturbed.size(), 2u);
  EXPECT_EQ(c.half_lives_perturbed[0], (db::HalfLifeCandidate{"A4", 100, 3.0}));
  EXPECT_EQ(c.half_lives_perturbed[1].name, "C3");
  EXPECT_EQ(c.half_life_uncertainty_not_carried, (std::set<std::string>{"E6", "Z1"}));
  EXPECT_EQ(c.no_half_life_uncertainty, (std::set<std::string>{"B2"}));

  auto drawn = db::sample_half_lives({{"Co59", 10.0, 0.5}}, 42, 7);
  // The value is pinned for seed 42 and realization 7, so any change to the stream or the draw
  // shows up here.
  EXPECT_EQ(drawn.at("Co59"), 10.169549955264781);
  auto again = db::sample_half_lives(c.half_lives_perturbed, 42, 7);
  // The same seed and realization repeat the draw; the next realization changes it.
  EXPECT_EQ(again, db::sample_half_lives(c.half_lives_perturbed, 42, 7));
  EXPECT_NE(again.at("C3"), db::sample_half_lives(c.half_lives_perturbed, 42, 8).at("C3"));
}

TEST(DecayEnergySigma, ComponentsBeforeTotal) {
  using kova::chain::DecayEnergyComponent;
  kova::chain::ChainNuclide n("X");
  n.decay_energy = 100;
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_uncertainty = 5;
  EXPECT_TRUE(db::has_decay_energy_sigma(n));
  // 1e300 over 100, squared, overflows, so the total sigma is no longer usable.
  n.decay_energy_uncertainty = 1e300;  // (sigma / E)^2 overflows
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_uncertainty = 5;
  // A component stating a sigma overrides the total: here one it cannot carry.
  n.decay_energy_components[kova::chain::GAMMA] = DecayEnergyComponent{0.0, 1.0};
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_components[kova::chain::BETA] = DecayEnergyComponent{40.0, 2.0};
  EXPECT_TRUE(db::has_decay_energy_sigma(n));
}

TEST(DecayBranching, CandidatesAndDraws) {
  kova::chain::ChainMap chain;
  auto add = [&](std::string name, std::vector<kova::chain::ChainReaction> modes) {
    auto n = unstable(name, 5.0, std::nullopt);
    n.decay_modes = std::move(modes);
    chain.emplace(name, n);
  };
  add("P1", {mode(0.999, 0.0001), mode(0.001, std::nullopt)});
  add("P0", {mode(0.3, std::nullopt), mode(0.7, 0.01)});
  add("W", {mode(0.999, 0.0003), mode(0.001, std::nullopt)});
  add("N", {mode(0.5, std::nullopt), mode(0.5, 0.0)});
  add("T", {mode(0.5, 0.01), mode(0.3, std::nullopt), mode(0.2, std::nullopt)});
  add("U", {mode(0.5, 0.01), mode(0.5, 0.02)});
  add("E", {mode(0.5, 0.01), mode(0.5, 0.01 * (1 + 1e-12))});
  add("Q", {mode(std::numeric_limits<double>::quiet_NaN(), 0.01), mode(0.5, std::nullopt)});
  add("One", {mode(1.0, 0.1)});
  // Two-mode parents come out by ascending name. In TwoModes the first index is the mode that has
  // a sigma, then the other mode, its ratio, the pair's total and the sigma (P0: mode 1, 0.7 of
  // 1.0, 0.01). E's two sigmas differ by one part in 1e12 and count as equal, while U's unequal
  // pair is set aside. W's sigma is too wide for its 0.001 partner where P1's is not, and a NaN
  // ratio is too wide as well. A single mode lands in no set.
  auto c = db::candidates(chain);
  ASSERT_EQ(c.two_modes.size(), 3u);
  EXPECT_EQ(c.two_modes[0].parent, "E");
  EXPECT_EQ(c.two_modes[1], (db::TwoModes{"P0", 1, 0, 0.7, 0.7 + 0.3, 0.01}));
  EXPECT_EQ(c.two_modes[2], (db::TwoModes{"P1", 0, 1, 0.999, 0.999 + 0.001, 0.0001}));
  EXPECT_EQ(c.no_decay_branching_uncertainty, (std::set<std::string>{"N"}));
  EXPECT_EQ(c.decay_branchings_three_or_more_modes, (std::set<std::string>{"T"}));
  EXPECT_EQ(c.decay_branchings_unequal_sigmas, (std::set<std::string>{"U"}));
  EXPECT_EQ(c.decay_branchings_too_wide, (std::set<std::string>{"Q", "W"}));

  // Draws keep the pair's total; a draw beyond the total is clamped and counted.
  std::uint64_t floored = 0;
  // A sigma of 10 on a pair totalling 1: the draw 0.5 + 10z is clamped to [0, 1] and counted when
  // clamped. The sigma'd mode (index 1) takes the draw and mode 0 takes the rest of the total.
  db::TwoModes wide{"Wd", 1, 0, 0.5, 1.0, 10.0};
  std::uint64_t expect_floored = 0;
  for (int r = 0; r < 50; ++r) {
    std::uint64_t st = rs::stream_state(3, r, rs::fnv1a("Wd") ^ rs::BRANCHING_KEY);
    double t = 0.5 + rs::standard_normals(st, 1)[0] * 10.0;
    if (t < 0.0 || t > 1.0) ++expect_floored;
    auto s = db::sample({wide}, 3, r, floored);
    const auto& v = s.at("Wd");
    EXPECT_EQ(v[1], std::clamp(t, 0.0, 1.0));
    EXPECT_EQ(v[0], 1.0 - v[1]);
  }
  EXPECT_EQ(floored, expect_floored);
}

TEST(StatisticalRates, CorrelatedDrawAndFloor) {
  kova_transmute::statistical::StatisticalRates st;
  // A key without a product yields a total; keys with a product yield partials, in key order.
  // factor is a 3 x 3 row-major lower factor.
  st.keys = {{"Fe56", "(n,p)", std::nullopt}, {"Co59", "(n,gamma)", "Co60_m1"}, {"Co59", "(n,gamma)", "Co60"}};
  st.means = {1e-6, 2.0, 3.0};
  st.factor = {1e3, 0, 0, 0.5, 0.1, 0, 0, 0, 0};
  std::uint64_t s = rs::stream_state(8, 2, rs::STATISTICAL_KEY);
  auto z = rs::standard_normals(s, 3);
  auto d = st.sample(8, 2);
  // The first rate is 1e-6 + 1e3 z0, floored at 0 and counted when negative. Co60_m1 gets 2 + 0.5
  // z0 + 0.1 z1, and the empty third row leaves Co60 at its mean of 3.
  double v0 = 1e-6 + 1e3 * z[0];
  EXPECT_EQ(d.totals["Fe56"]["(n,p)"], std::max(v0, 0.0));
  EXPECT_EQ(d.floored, v0 < 0 ? 1u : 0u);
  ASSERT_EQ(d.partials["Co59"]["(n,gamma)"].size(), 2u);
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][0].first, "Co60_m1");
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][0].second, 2.0 + (0.5 * z[0] + 0.1 * z[1]));
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][1].second, 3.0);
  // A large negative draw on a tiny mean floors to 0 and counts.
  std::uint64_t count = 0;
  // A mean of 1e-6 against a spread of 1e3 goes negative in about half the draws, so twenty
  // realizations should floor at least once.
  for (int r = 0; r < 20; ++r) count += st.sample(8, r).floored;
  EXPECT_GT(count, 0u);
}

// The draws of a spectrum's flux errors: relative deviates by standard
// deviation or covariance with their floor, the key of a spectrum's content,
// and the rates a draw perturbs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "kova_transmute/uncertainty/random_streams.hpp"

namespace fu = kova_transmute::flux_uncertainty;
namespace rs = kova_transmute::random_streams;

TEST(FluxDeviates, StdDevCovarianceAndFloor) {
  fu::FluxCounters c;
  // Relative standard deviations per bin: 0.1, 2.0 and 0.0.
  fu::FluxError sd{fu::FluxError::StdDev{{0.1, 2.0, 0.0}}};
  auto d = fu::flux_deviates(sd, 5, 3, 1, c);
  // The deviates come from the stream of seed 5 and replica 3, keyed by the spectrum key 1 XOR
  // FLUX_KEY.
  std::uint64_t s = rs::stream_state(5, 3, 1u ^ rs::FLUX_KEY);
  auto z = rs::standard_normals(s, 3);
  EXPECT_EQ(d[0], 0.1 * z[0]);
  // 2.0 * z can fall below -1, so the deviate is floored there and a flux never turns negative.
  EXPECT_EQ(d[1], std::max(2.0 * z[1], -1.0));
  EXPECT_EQ(d[2], 0.0);
  // The zero-sigma bin still counts as sampled: three bins, three counted.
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
  // 20000 draws give sample moments within about 10% of the covariance.
  EXPECT_NEAR(sxx / n, 0.04, 0.004);
  EXPECT_NEAR(syy / n, 0.09, 0.009);
  EXPECT_NEAR(sxy / n, 0.018, 0.004);
  EXPECT_EQ(cc.bins_sampled, 2u * n);

  // Wide deviates are floored at -1 and counted; -1 itself would not be.
  fu::FluxCounters wide;
  std::uint64_t floored_expected = 0;
  for (int r = 0; r < 200; ++r) {
    std::uint64_t st = rs::stream_state(1, r, 0u ^ rs::FLUX_KEY);
    double zz = rs::standard_normals(st, 1)[0];
    // Only draws strictly below -1 are floored, so a draw of exactly -1 is not counted.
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
  const auto key = fu::spectrum_key(b, m);
  EXPECT_EQ(fu::spectrum_key(std::vector<double>(b), std::vector<double>(m)), key);
  // -0.0 and 0.0 give the same key.
  EXPECT_EQ(fu::spectrum_key({-0.0, 1e5, 2e7}, {0.25, 0.75}), fu::spectrum_key({0.0, 1e5, 2e7}, {0.25, 0.75}));
  struct Case {
    const char* what;
    std::vector<double> boundaries, masses;
  };
  // Each case changes the content, including swapping the two lists, and must change the key.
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
  auto out = fu::perturb_rates(rates, groups, {0.5, -0.5});
  // The rate scales by the partials' weighted mean of (1 + deviate): (1 * 1.5 + 3 * 0.5) / 4 =
  // 0.75, so 2.0 becomes 1.5.
  EXPECT_EQ(out["Fe56"]["(n,p)"], 2.0 * ((1.0 * 1.5 + 3.0 * 0.5) / 4.0));
  EXPECT_EQ(out["Fe56"]["(n,gamma)"], 3.0);  // partials summing to zero: unchanged
  EXPECT_EQ(out["Co59"]["(n,gamma)"], 5.0);  // no partials: unchanged
}

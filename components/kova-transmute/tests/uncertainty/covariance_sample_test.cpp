#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "kova_transmute/uncertainty/covariance_sample.hpp"

namespace cs = kova_transmute::covariance_sample;
namespace rs = kova_transmute::random_streams;
using kova_transmute::covariance_fold::RateCovariance;

namespace {
RateCovariance two(double v0, double v1, double rho) {
  double c = rho * std::sqrt(v0) * std::sqrt(v1);
  return {{"(n,a)", "(n,p)"}, {v0, c, c, v1}};
}
}  // namespace

TEST(Jacobi, ReconstructsSymmetricMatrix) {
  const std::size_t n = 4;
  std::vector<double> a{4, 1, -2, 0.5, 1, 3, 0.3, 0, -2, 0.3, 5, 1, 0.5, 0, 1, 2};
  auto e = cs::jacobi_eigen(a, n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0;
      for (std::size_t k = 0; k < n; ++k) s += e.vectors[i * n + k] * e.values[k] * e.vectors[j * n + k];
      EXPECT_NEAR(s, a[i * n + j], 1e-12);
    }
  // Already diagonal: eigenvalues in diagonal order, identity vectors.
  auto d = cs::jacobi_eigen({2, 0, 0, 1}, 2);
  EXPECT_EQ(d.values, (std::vector<double>{2, 1}));
  EXPECT_EQ(d.vectors, (std::vector<double>{1, 0, 0, 1}));
}

TEST(Factor, RepairsAndLoadings) {
  auto one = cs::Factor::of({{"(n,gamma)"}, {0.04}});
  EXPECT_FALSE(one.repair);
  EXPECT_EQ(one.matrix, (std::vector<double>{0.2}));
  EXPECT_EQ(one.sampled_sigma[0], 0.2);

  auto near = cs::Factor::of(two(0.04, 0.09, 1.0000000000001));
  EXPECT_FALSE(near.repair);
  EXPECT_NEAR(near.sampled_sigma[0], 0.2, 1e-7);

  // A correlation beyond 1: the repair clips the correlation matrix's
  // negative eigenvalue (-0.001) and rescales it to a unit diagonal, so both
  // channels keep their stated sigmas and are drawn fully correlated.  The
  // record keeps the stated matrix's eigenvalues, the correlation's, and the
  // sigma the clip alone would have drawn.
  auto bad = cs::Factor::of(two(0.04, 0.09, 1.001));
  ASSERT_TRUE(bad.repair);
  EXPECT_LT(bad.repair->lambda_min, 0.0);
  EXPECT_DOUBLE_EQ(bad.repair->clipped_fraction, -bad.repair->lambda_min / 0.13);
  EXPECT_NEAR(bad.repair->correlation_lambda_min, -0.001, 1e-15);
  EXPECT_EQ(bad.sampled_sigma, (std::vector<double>{std::sqrt(0.04), std::sqrt(0.09)}));
  ASSERT_EQ(bad.repair->clipped_sigma.size(), 2u);
  EXPECT_NEAR(bad.repair->clipped_sigma[0], 0.2 * std::sqrt(1.0005), 1e-15);
  EXPECT_NEAR(bad.repair->clipped_sigma[1], 0.3 * std::sqrt(1.0005), 1e-15);
  for (std::size_t i = 0; i < 2; ++i) {
    double norm = 0.0, cross = 0.0;
    for (std::size_t j = 0; j < 2; ++j) {
      norm += bad.matrix[i * 2 + j] * bad.matrix[i * 2 + j];
      cross += bad.matrix[j] * bad.matrix[2 + j];
    }
    EXPECT_NEAR(std::sqrt(norm), bad.sampled_sigma[i], 1e-16);
    EXPECT_NEAR(cross, 0.2 * 0.3, 1e-15);  // correlation 1
  }
  const auto repairs = cs::Sampler{{{"X", bad}}}.repairs(3);
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].correlation_lambda_min, bad.repair->correlation_lambda_min);
  EXPECT_EQ(repairs[0].channels[1].sampled_sigma, bad.sampled_sigma[1]);
  EXPECT_EQ(repairs[0].channels[1].clipped_sigma, bad.repair->clipped_sigma[1]);

  // A negative stated variance states no sigma: that channel is not drawn,
  // the other keeps its own.
  auto negative = cs::Factor::of({{"(n,a)", "(n,p)"}, {-0.01, 0, 0, 0.04}});
  ASSERT_TRUE(negative.repair);
  EXPECT_EQ(negative.evaluated_variance[0], -0.01);
  EXPECT_EQ(negative.sampled_sigma, (std::vector<double>{0.0, 0.2}));
  EXPECT_EQ(negative.matrix[0], 0.0);
  EXPECT_EQ(negative.matrix[1], 0.0);

  struct Case {
    std::vector<double> cov;
    bool repaired;
  };
  for (const Case& c : {Case{{0, 0.01, 0.01, 0.04}, true}, Case{{0, 0, 0, 0.04}, false}}) {
    auto f = cs::Factor::of({{"a", "b"}, c.cov});
    EXPECT_EQ(f.repair.has_value(), c.repaired);
  }
  // A zero trace makes the clipped fraction infinite.
  auto z = cs::Factor::of({{"a", "b"}, {0, 0.01, 0.01, 0}});
  ASSERT_TRUE(z.repair);
  EXPECT_EQ(z.repair->clipped_fraction, std::numeric_limits<double>::infinity());
}

TEST(Sampler, PerturbDrawsAndCounts) {
  std::map<std::string, RateCovariance> covs{
      {"Fe56", two(0.04, 0.09, 0.5)}, {"Co59", {{"(n,gamma)", "(n,2n)"}, {0.01, 0, 0, 0}}}, {"Zr90", {{}, {}}}};
  auto s = cs::Sampler::make(covs);
  EXPECT_EQ(s.factors.size(), 2u);  // no channels: no factor
  cs::RateMap rates{{"Fe56", {{"(n,a)", 2.0}, {"(n,p)", 3.0}, {"(n,gamma)", 5.0}}},
                    {"Co59", {{"(n,2n)", 7.0}}},
                    {"Mn55", {{"(n,gamma)", 1.0}}}};
  auto [out, draws] = s.perturb(rates, 4, 0);
  EXPECT_EQ(draws, 3u);  // Fe56 (n,a), (n,p) and Co59 (n,2n); Co59 (n,gamma) is absent
  EXPECT_EQ(out["Co59"]["(n,2n)"], 7.0);  // sampled sigma 0 keeps the rate exactly
  EXPECT_EQ(out["Fe56"]["(n,gamma)"], 5.0);
  EXPECT_EQ(out["Mn55"]["(n,gamma)"], 1.0);
  auto y = s.deviates(4, 0).at("Fe56");
  EXPECT_EQ(out["Fe56"]["(n,a)"],
            2.0 * rs::lognormal_multiplier(y[0] / s.factors.at("Fe56").sampled_sigma[0],
                                           s.factors.at("Fe56").sampled_sigma[0]));
  EXPECT_EQ(s.perturb(rates, 4, 0).first, out);
  EXPECT_NE(s.perturb(rates, 4, 1).first, out);

  // The drawn deviates reproduce the folded covariance.
  double s00 = 0, s11 = 0, s01 = 0;
  const int n = 20000;
  for (int r = 0; r < n; ++r) {
    auto d = s.deviates(17, r).at("Fe56");
    s00 += d[0] * d[0], s11 += d[1] * d[1], s01 += d[0] * d[1];
  }
  EXPECT_NEAR(s00 / n, 0.04, 0.003);
  EXPECT_NEAR(s11 / n, 0.09, 0.006);
  EXPECT_NEAR(s01 / n, 0.03, 0.003);
  // Sampled rates keep their mean and relative sigma.
  double m = 0, m2 = 0;
  for (int r = 0; r < n; ++r) {
    double v = s.perturb(rates, 17, r).first["Fe56"]["(n,p)"] / 3.0;
    m += v, m2 += v * v;
  }
  m /= n;
  EXPECT_NEAR(m, 1.0, 0.01);
  EXPECT_NEAR(std::sqrt(m2 / n - m * m), 0.3, 0.015);
}

TEST(SigmaReport, RepairsBoundsAndWideSigmas) {
  std::map<std::string, RateCovariance> covs{
      {"A", {{"(n,a)", "(n,p)"}, {-0.01, 0, 0, 144.0}}},  // repaired; (n,p) sigma 12
      {"B", two(0.04, 0.09, 1.001)},                    // repaired, outside the bound
      {"C", {{"(n,gamma)"}, {0.04}}}};
  auto s = cs::Sampler::make(covs);
  cs::RateMap rates{{"A", {{"(n,a)", 1.0}, {"(n,p)", 2.0}}}, {"B", {{"(n,a)", 1.0}}}, {"C", {{"(n,gamma)", 1.0}}}};
  std::unordered_map<std::string, double> dens{{"A", 0.5}, {"C", 1.0}};
  std::unordered_set<std::string> populated{"A", "C"};

  cs::SigmaReport zero;
  zero.add(0, s, rates, dens, populated, 0.0);
  EXPECT_EQ(zero.covariance_repairs.size(), 1u);  // populated repairs are listed anyway
  EXPECT_TRUE(zero.covariance_repaired.empty());
  EXPECT_TRUE(zero.covariance_repaired_outside_bound.empty());
  EXPECT_TRUE(zero.sigma_at_least_one.empty());
  EXPECT_EQ(zero.inflation_weight, 0.0);

  cs::SigmaReport rep;
  rep.add(0, s, rates, dens, populated, 10.0);
  EXPECT_EQ(rep.covariance_repaired, (std::set<std::string>{"A"}));
  EXPECT_EQ(rep.covariance_repaired_outside_bound, (std::set<std::string>{"B"}));
  ASSERT_EQ(rep.covariance_repairs.size(), 1u);
  EXPECT_EQ(rep.covariance_repairs[0].nuclide, "A");
  EXPECT_EQ(rep.worst_sigma_inflation, 0.0);  // (n,a) was sampled with sigma 0
  EXPECT_FALSE(rep.inflation_unbounded);
  EXPECT_EQ(rep.sigma_at_least_one.at({"A", "(n,p)"}), 12.0);
  EXPECT_EQ(rep.sigma_at_least_ten.at({"A", "(n,p)"}), 12.0);
  EXPECT_DOUBLE_EQ(rep.inflation_weight, 10.0 * 2.0 * 0.5 + 10.0 * 1.0 * 1.0);
  EXPECT_NEAR(rep.inflation_weighted_sum, 0.0, 1e-12);
  // A second spectrum with a smaller sigma for the channel keeps the larger.
  auto s2 = cs::Sampler::make({{"A", {{"(n,p)"}, {121.0}}}});
  rep.add(1, s2, rates, dens, populated, 1.0);
  EXPECT_EQ(rep.sigma_at_least_one.at({"A", "(n,p)"}), 12.0);

  // A negative stated variance correlated with another channel: the repair
  // draws neither more nor less than the stated sigmas, so nothing is
  // inflated (the channel without a sigma is not drawn at all).
  auto s3 = cs::Sampler::make({{"A", {{"(n,a)", "(n,p)"}, {-0.01, 0.02, 0.02, 0.04}}}});
  cs::SigmaReport none;
  none.add(0, s3, rates, dens, populated, 1.0);
  EXPECT_EQ(s3.factors.at("A").sampled_sigma, (std::vector<double>{0.0, 0.2}));
  EXPECT_EQ(none.worst_sigma_inflation, 0.0);
  EXPECT_FALSE(none.inflation_unbounded);
  EXPECT_EQ(none.covariance_repaired, (std::set<std::string>{"A"}));
}

TEST(Factor, RepairKeepsEveryStatedSigma) {
  // Four channels whose stated correlations no real covariance can have (a
  // cross-reaction block too strong for the sigmas, as in evaluations whose
  // joint covariance is not positive semi-definite): every channel is drawn
  // with its stated sigma, and the drawn correlations stay within [-1, 1].
  const std::vector<double> sigma{0.05, 0.3, 0.1, 0.02};
  const std::vector<double> rho{1.0, 0.9, -0.8, 0.5,  //
                                0.9, 1.0, 0.4,  0.95,  //
                                -0.8, 0.4, 1.0, -0.7,  //
                                0.5, 0.95, -0.7, 1.0};
  RateCovariance cov{{"(n,p)", "(n,gamma)", "(n,a)", "(n,2n)"}, {}};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) cov.covariance.push_back(rho[i * 4 + j] * sigma[i] * sigma[j]);
  auto f = cs::Factor::of(cov);
  ASSERT_TRUE(f.repair);
  EXPECT_LT(f.repair->correlation_lambda_min, 0.0);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.sampled_sigma[i], std::sqrt(cov.covariance[i * 5]));
    double norm = 0.0;
    for (std::size_t j = 0; j < 4; ++j) norm += f.matrix[i * 4 + j] * f.matrix[i * 4 + j];
    EXPECT_NEAR(std::sqrt(norm) / sigma[i], 1.0, 1e-14);
    // The clip alone would have drawn wider than stated.
    EXPECT_GE(f.repair->clipped_sigma[i], sigma[i] * (1.0 - 1e-14));
  }
  EXPECT_GT(*std::max_element(f.repair->clipped_sigma.begin(), f.repair->clipped_sigma.end()) / 0.3, 1.0);
  // The draws follow the repaired covariance: each channel's spread is its stated sigma.
  const auto sampler = cs::Sampler{{{"X", f}}};
  std::vector<double> ss(4, 0.0);
  const int n = 40000;
  for (int r = 0; r < n; ++r) {
    const auto y = sampler.deviates(5, static_cast<std::uint64_t>(r)).at("X");
    for (std::size_t i = 0; i < 4; ++i) ss[i] += y[i] * y[i];
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::sqrt(ss[i] / n) / sigma[i], 1.0, 0.02) << i;
}

namespace {

// The empirical covariance of the deviates of every spectrum stacked, over
// `n` replicas, against `expected`, within four standard errors.
void expect_joint_covariance(const std::vector<cs::Sampler>& samplers, const std::string& nuclide,
                             const std::vector<double>& expected, int n) {
  const std::size_t total = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(expected.size()))));
  std::vector<double> sums(total * total, 0.0);
  for (int r = 0; r < n; ++r) {
    std::vector<double> y;
    for (const auto& s : samplers) {
      auto d = s.deviates(23, static_cast<std::uint64_t>(r)).at(nuclide);
      y.insert(y.end(), d.begin(), d.end());
    }
    ASSERT_EQ(y.size(), total);
    for (std::size_t i = 0; i < total; ++i)
      for (std::size_t j = 0; j < total; ++j) sums[i * total + j] += y[i] * y[j];
  }
  for (std::size_t i = 0; i < total; ++i)
    for (std::size_t j = 0; j < total; ++j) {
      const double cii = expected[i * total + i], cjj = expected[j * total + j], cij = expected[i * total + j];
      const double se = std::sqrt((cii * cjj + cij * cij) / n);
      EXPECT_NEAR(sums[i * total + j] / n, cij, 4.0 * se + 1e-12) << i << ", " << j;
    }
}

cs::Sampler one(const std::string& nuclide, std::vector<std::string> kinds, const std::vector<double>& joint,
                std::size_t from, std::size_t size, std::size_t total) {
  RateCovariance c{std::move(kinds), {}};
  for (std::size_t i = 0; i < size; ++i)
    for (std::size_t j = 0; j < size; ++j) c.covariance.push_back(joint[(from + i) * total + from + j]);
  return cs::Sampler::make({{nuclide, c}});
}

}  // namespace

TEST(Couple, DeviatesAcrossSpectraFollowTheJointCovariance) {
  // (n,2n) and (n,p) under two spectra, with a cross-reaction block: the
  // joint covariance of the folding test, stacked spectrum by spectrum.
  const std::vector<double> joint{0.04,  0.01,   0.012, 0.015,  //
                                  0.01,  0.01,   -0.004, -0.006,  //
                                  0.012, -0.004, 0.09,  0.02,   //
                                  0.015, -0.006, 0.02,  0.04};
  const std::vector<std::string> kinds{"(n,2n)", "(n,p)"};
  std::vector<cs::Sampler> samplers{one("Co59", kinds, joint, 0, 2, 4), one("Co59", kinds, joint, 2, 2, 4),
                                    one("Co59", kinds, joint, 0, 2, 4)};
  const cs::Sampler alone = samplers[0];
  std::map<std::string, kova_transmute::covariance_fold::AcrossSpectra> across{
      {"Co59", {{0, 1}, {{"(n,2n)", "(n,p)", "(n,2n)", "(n,p)"}, joint}}}};
  // Spectrum 2 is equal in content to spectrum 0.
  cs::couple(samplers, across, {0, 1, 0});

  // The first spectrum draws exactly as it would alone; the second draws on
  // the first one's normals and two fresh ones further down the stream.
  EXPECT_EQ(samplers[0].factors.at("Co59").matrix, alone.factors.at("Co59").matrix);
  EXPECT_EQ(samplers[1].factors.at("Co59").columns(), 4u);
  for (std::uint64_t r = 0; r < 5; ++r) {
    EXPECT_EQ(samplers[0].deviates(9, r), alone.deviates(9, r));
    EXPECT_EQ(samplers[2].deviates(9, r), samplers[0].deviates(9, r));
  }
  EXPECT_FALSE(samplers[1].factors.at("Co59").repair);
  EXPECT_NEAR(samplers[1].factors.at("Co59").sampled_sigma[0], 0.3, 1e-12);
  EXPECT_NEAR(samplers[1].factors.at("Co59").sampled_sigma[1], 0.2, 1e-12);
  expect_joint_covariance({samplers[0], samplers[1]}, "Co59", joint, 20000);

  // Two spectra whose (n,2n) rates the evaluation correlates beyond what
  // their sigmas allow (0.07 > 0.2 x 0.3): the joint covariance is repaired
  // as a whole in correlation form (its correlation matrix clipped and
  // rescaled), so every channel of both spectra keeps its stated sigma and
  // the draws follow the repaired joint matrix; both spectra record it.
  std::vector<double> bad = joint;
  bad[0 * 4 + 2] = bad[2 * 4 + 0] = 0.07;
  std::vector<cs::Sampler> clipped{one("Co59", kinds, bad, 0, 2, 4), one("Co59", kinds, bad, 2, 2, 4)};
  EXPECT_FALSE(clipped[0].factors.at("Co59").repair);  // each spectrum alone is sound
  cs::couple(clipped, {{"Co59", {{0, 1}, {{"(n,2n)", "(n,p)", "(n,2n)", "(n,p)"}, bad}}}}, {0, 1});
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& f = clipped[k].factors.at("Co59");
    ASSERT_TRUE(f.repair) << k;
    EXPECT_LT(f.repair->lambda_min, 0.0);
    EXPECT_NEAR(f.repair->correlation_lambda_min, -0.33904026, 1e-8);
    EXPECT_EQ(f.sampled_sigma, (std::vector<double>{std::sqrt(bad[10 * k]), std::sqrt(bad[10 * k + 5])}));
    EXPECT_EQ(f.evaluated_variance, (std::vector<double>{bad[10 * k], bad[10 * k + 5]}));
  }
  EXPECT_GT(clipped[1].factors.at("Co59").repair->clipped_sigma[0], 0.3);
  // The repaired joint matrix (its correlations computed independently of
  // the sampler: eigenvalues of the stated correlation matrix clipped at 0,
  // rescaled to a unit diagonal), with the stated sigmas.
  const std::vector<double> rho{1.0,      0.37889,   0.89119,   0.320011,   //
                                0.37889,  1.0,       -0.056117, -0.279252,  //
                                0.89119,  -0.056117, 1.0,       0.33681,    //
                                0.320011, -0.279252, 0.33681,   1.0};
  std::vector<double> repaired(16);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) repaired[i * 4 + j] = rho[i * 4 + j] * std::sqrt(bad[i * 5] * bad[j * 5]);
  expect_joint_covariance({clipped[0], clipped[1]}, "Co59", repaired, 20000);
}

TEST(Couple, ThreeSpectraWithRankDeficientBlocks) {
  // Six channels (two per spectrum) from four independent sources: every
  // block is a full-rank 2 x 2, but the first spectrum's two channels are
  // the same reaction (fully correlated), and the third spectrum's are
  // explained by the first two spectra up to one fresh direction.
  const std::vector<std::vector<double>> g{{0.2, 0.0, 0.0, 0.0},  {0.2, 0.0, 0.0, 0.0},  {0.1, 0.15, 0.0, 0.0},
                                           {-0.05, 0.1, 0.2, 0.0}, {0.1, 0.05, 0.1, 0.0}, {0.0, 0.1, -0.1, 0.12}};
  std::vector<double> joint(36, 0.0);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (std::size_t k = 0; k < 4; ++k) joint[i * 6 + j] += g[i][k] * g[j][k];
  const std::vector<std::string> kinds{"a", "b"};
  std::vector<cs::Sampler> samplers{one("X", kinds, joint, 0, 2, 6), one("X", kinds, joint, 2, 2, 6),
                                    one("X", kinds, joint, 4, 2, 6)};
  cs::couple(samplers, {{"X", {{0, 1, 2}, {{"a", "b", "a", "b", "a", "b"}, joint}}}}, {0, 1, 2});
  EXPECT_EQ(samplers[2].factors.at("X").columns(), 6u);
  for (const auto& s : samplers) EXPECT_FALSE(s.factors.at("X").repair);
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_NEAR(samplers[k].factors.at("X").sampled_sigma[i], std::sqrt(joint[(2 * k + i) * 7]), 1e-9);
  expect_joint_covariance(samplers, "X", joint, 20000);
}

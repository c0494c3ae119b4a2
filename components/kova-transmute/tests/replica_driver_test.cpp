#include <gtest/gtest.h>

#include <cmath>

#include "replica_case.hpp"

namespace req = kova_transmute::request;
namespace u = kova_transmute::uncertainty;
using namespace transmute_test;

namespace {

// Co59 (n,gamma) Co60 with a 20 % rate covariance and a 1 % half-life sigma on Co60.
struct Case : ReplicaCase {
  Case() {
    chain = editable_cobalt_chain();
    chain->at("Co60").half_life_uncertainty = CO60_HALF_LIFE * 0.01;
    const auto capture_covariance = fold_test::ni(102, 0, 1, {1e-5, 2e7}, {0.04, 0.0});
    const auto co59 = co59_with_covariance({flat(102, 37.0)}, {capture_covariance});
    material = transmute_test::material({{"Co59", 0.01}}, {co59});
    spectra.push_back({{1e-5, 2e7}, {1.0}, std::nullopt});
    steps.push_back({1e6, req::Irradiation{0, 1e14}});
    steps.push_back({1e6, std::nullopt});
    records.push_back(capture_record(chain));
  }
};

double relative_spread(const u::Ensemble& e, std::size_t step, const std::string& n) {
  return e.std_dev_at(step).at(n) / e.moments[step].at(n).mean;
}

}  // namespace

TEST(ReplicaDriver, FixedCountsAndCoverage) {
  Case c;
  u::UncertaintyRequest r;
  r.samples = 5;
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  auto& [e, info] = *out;
  EXPECT_EQ(e.replicas(), 5u);
  EXPECT_EQ(info.samples, 5u);
  EXPECT_TRUE(info.converged);
  EXPECT_EQ(info.perturbed, (std::set<std::string>{"Co59"}));
  EXPECT_EQ(info.half_lives_perturbed, (std::set<std::string>{"Co60"}));
  EXPECT_EQ(info.half_lives_sampled, 5u);
  EXPECT_EQ(info.rates_sampled, 5u);
  EXPECT_EQ(info.sources, (std::vector<std::string>{"cross_sections", "flux_spectrum", "half_life",
                                                    "decay_branching", "decay_energy"}));
  EXPECT_EQ(info.not_perturbed.front(), "flux spectrum");
  EXPECT_EQ(info.spectra_without_flux_sigma, 1u);
  EXPECT_TRUE(info.has_gaps());
  EXPECT_EQ(e.half_lives[0].size(), 1u);
  EXPECT_FALSE(e.attribution);

  r.samples = 100;
  EXPECT_EQ(c.run(r)->first.replicas(), 100u);
}

TEST(ReplicaDriver, SpreadFollowsTheRateCovariance) {
  Case c;
  u::UncertaintyRequest r;
  r.samples = 600;
  r.sources = {u::Source::CrossSections};
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Co60 grows in proportion to the capture rate: its relative spread is the rate's 20 %.
  EXPECT_NEAR(relative_spread(out->first, 0, "Co60"), 0.2, 0.025);
  EXPECT_NEAR(relative_spread(out->first, 1, "Co60"), 0.2, 0.025);
  EXPECT_EQ(out->second.not_perturbed[0], "flux spectrum");
  EXPECT_EQ(out->second.not_perturbed[1], "decay energy");
  EXPECT_EQ(out->second.not_perturbed[2], "decay branching ratio");
  EXPECT_EQ(out->second.not_perturbed[3], "half-life");
  EXPECT_EQ(out->second.not_perturbed[4], "fission yield");
  // Same seed, same replicas.
  auto again = c.run(r);
  EXPECT_EQ(again->first.inventories[17], out->first.inventories[17]);
}

TEST(ReplicaDriver, NothingToPerturbPushesTheNominalRun) {
  Case c;
  u::UncertaintyRequest r;
  r.sources = {u::Source::Statistical};
  r.attribution = true;
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->first.replicas(), 128u);
  EXPECT_TRUE(out->second.converged);
  for (const auto& [n, sd] : out->first.std_dev_at(1)) EXPECT_EQ(sd, 0.0);
  ASSERT_TRUE(out->first.attribution);
  EXPECT_TRUE(out->first.attribution->contributors.empty());
  EXPECT_TRUE(out->second.sources.empty());
  // Flux off: every spectrum counts as one without a plan.
  EXPECT_EQ(std::vector<std::string>(out->second.not_perturbed.begin(), out->second.not_perturbed.begin() + 5),
            (std::vector<std::string>{"flux spectrum", "activation cross section (MF=33)", "decay energy",
                                      "decay branching ratio", "half-life"}));
  EXPECT_EQ(out->second.spectra_without_flux_sigma, 0u);
}

TEST(ReplicaDriver, ConvergesBetweenBatches) {
  Case c;
  u::UncertaintyRequest r;
  r.sources = {u::Source::HalfLife};
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const auto n = out->first.replicas();
  EXPECT_GE(n, 128u);
  EXPECT_LE(n, 1024u);
  EXPECT_EQ(n % 64, 0u);
  EXPECT_EQ(out->second.converged, n < 1024u);
}

TEST(ReplicaDriver, FluxErrorAndAttribution) {
  Case c;
  c.spectra[0].flux_error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  u::UncertaintyRequest r;
  r.samples = 64;
  r.sources = {u::Source::FluxSpectrum};
  auto flux = c.run(r);
  ASSERT_TRUE(flux.has_value()) << flux.error().message();
  EXPECT_EQ(flux->second.spectra_with_flux_sigma, 1u);
  EXPECT_EQ(flux->second.flux_bins_sampled, 64u);
  EXPECT_GT(relative_spread(flux->first, 0, "Co60"), 0.05);

  r.sources = {u::Source::CrossSections, u::Source::HalfLife};
  r.attribution = true;
  auto att = c.run(r);
  ASSERT_TRUE(att.has_value()) << att.error().message();
  const auto& a = *att->first.attribution;
  EXPECT_EQ(a.by_source.size(), 2u);
  ASSERT_TRUE(a.by_source.contains("cross_sections"));
  EXPECT_GT(a.by_source.at("cross_sections")[0].at("Co60"), 0.0);
  // The capture channel dominates: its whole-evaluation and channel contributors
  // are equal (one channel) and lead the list.
  ASSERT_GE(a.contributors.size(), 3u);
  EXPECT_EQ(a.contributors[0].source, "cross_sections");
  EXPECT_FALSE(a.contributors[0].reaction.has_value());
  EXPECT_EQ(a.contributors[1].reaction, "(n,gamma)");
  EXPECT_NEAR(a.contributors[0].variance[0].at("Co60"), a.contributors[1].variance[0].at("Co60"),
              1e-9 * a.contributors[0].variance[0].at("Co60"));
  // First order: (0.2 x Co60)^2.
  const double co60 = att->first.moments[0].at("Co60").mean;
  EXPECT_NEAR(std::sqrt(a.contributors[0].variance[0].at("Co60")) / co60, 0.2, 0.01);
  EXPECT_EQ(a.contributors.back().source, "half_life");
}

namespace {

// Co59 (n,gamma) Co60 under two spectra that see different cells of one
// covariance: spectrum 0 only the cell below 1 MeV, spectrum 1 only the one
// above.  The evaluation gives the cells sigmas 0.2 and 0.3 and correlation
// 0.2, so the capture rates under the two spectra are correlated 0.2.
struct TwoSpectra : ReplicaCase {
  TwoSpectra() {
    chain = editable_cobalt_chain();
    material = transmute_test::material(
        {{"Co59", 0.01}},
        {co59_with_covariance({flat(102, 37.0)},
                              {fold_test::lb5(102, 0, {1e-5, 1e6, 2e7}, {0.04, 0.012, 0.012, 0.09}, 0)})});
    spectra.push_back({{1e-5, 1e6, 2e7}, {1.0, 0.0}, std::nullopt});
    spectra.push_back({{1e-5, 1e6, 2e7}, {0.0, 1.0}, std::nullopt});
    // Equal fluences and short pulses: Co60 is half from each spectrum.
    steps.push_back({1e3, req::Irradiation{0, 1e14}});
    steps.push_back({1e3, req::Irradiation{1, 1e14}});
    for (int k = 0; k < 2; ++k) records.push_back(capture_record(chain));
  }
};

}  // namespace

TEST(ReplicaDriver, RatesUnderTwoSpectraFollowTheirCovarianceAcross) {
  TwoSpectra c;
  u::UncertaintyRequest r;
  r.samples = 3000;
  r.sources = {u::Source::CrossSections};
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Co60 = (m0 + m1) / 2 of its nominal, m lognormal multipliers of sigmas
  // 0.2 and 0.3 whose normals are correlated 0.2: Cov(m0, m1) = exp(0.2 s0 s1) - 1.
  const double s0 = std::sqrt(std::log1p(0.04)), s1 = std::sqrt(std::log1p(0.09));
  const double expected = 0.5 * std::sqrt(0.04 + 0.09 + 2.0 * std::expm1(0.2 * s0 * s1));
  // About 0.196, against 0.25 if the two rates moved together; sampling error about 0.003.
  EXPECT_NEAR(relative_spread(out->first, 1, "Co60"), expected, 0.012);
  // After the first pulse only spectrum 0 has acted: its 0.2.
  EXPECT_NEAR(relative_spread(out->first, 0, "Co60"), 0.2, 0.012);
  EXPECT_EQ(out->second.rates_sampled, 2u * 3000u);
  EXPECT_TRUE(out->second.covariance_repairs.empty());

  // Attribution to first order sees the same correlation: (0.5 x 0.2)^2 +
  // (0.5 x 0.3)^2 + 2 x 0.25 x 0.012.
  r.samples = 8;
  r.attribution = true;
  auto att = c.run(r);
  ASSERT_TRUE(att.has_value()) << att.error().message();
  const auto& whole = att->first.attribution->contributors.at(0);
  ASSERT_FALSE(whole.reaction.has_value());
  const double co60 = 2.0 * 0.01 * 37.0e-24 * 1e14 * 1e3;  // nominal, decay and burn-up below 1e-5
  EXPECT_NEAR(std::sqrt(whole.variance[1].at("Co60")) / co60, 0.5 * std::sqrt(0.04 + 0.09 + 2.0 * 0.012), 1e-3);
}

TEST(ReplicaDriver, EqualSpectraAreDrawnAndCountedOnce) {
  // Thirty spectra equal in content and flux error, and two equal ones
  // without an error: one flux draw per replica, one spectrum of each kind.
  Case c;
  c.spectra.clear();
  c.records.clear();
  c.steps.clear();
  const auto error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  for (std::size_t k = 0; k < 32; ++k) {
    c.spectra.push_back({{1e-5, 2e7}, {1.0}, k < 30 ? std::optional(error) : std::nullopt});
    c.records.push_back(capture_record(c.chain));
    c.steps.push_back({1e3, req::Irradiation{k, 1e14}});
  }
  u::UncertaintyRequest r;
  r.samples = 6;
  r.sources = {u::Source::FluxSpectrum, u::Source::CrossSections};
  auto out = c.run(r);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->second.spectra_with_flux_sigma, 1u);
  EXPECT_EQ(out->second.spectra_without_flux_sigma, 1u);
  EXPECT_EQ(out->second.flux_bins_sampled, 6u);
  // One capture multiplier per replica serves all 32 spectra.
  EXPECT_EQ(out->second.rates_sampled, 6u);
  EXPECT_EQ(out->second.not_perturbed.front(), "flux spectrum (spectra without a sigma only)");
  // The capture rate draws one multiplier per replica for every spectrum:
  // Co60 after 30 pulses moves as after one, by the same factor.
  const double one = relative_spread(out->first, 0, "Co60");
  EXPECT_GT(one, 0.05);
  EXPECT_NEAR(relative_spread(out->first, 29, "Co60"), one, 1e-4 * one);
}

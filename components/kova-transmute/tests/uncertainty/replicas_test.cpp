// The replica driver of one case: fixed and converging replica counts, the
// coverage it reports, the spread its draws give; two-mode decay branchings it
// draws, their first-order contributors and the order they are listed in.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kova_transmute/uncertainty/replicas.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"
#include "replica_case.hpp"
#include "transmute_fixtures.hpp"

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

namespace {

namespace col = kova_transmute::collapse;
namespace rep = kova_transmute::replicas;
namespace ui = kova_transmute::uncertainty_info;
namespace dbu = kova_transmute::decay_branching_uncertainty;
using transmute_test::chain_nuclide;
using transmute_test::edge;

const std::string EMISSION_SOURCE =
    "decay emission per branch (line intensities and decay energy follow the nominal branching)";

kova::chain::ChainReaction mode(std::string type, std::optional<std::string> target, double ratio,
                                std::optional<double> sigma = std::nullopt) {
  auto m = edge(std::move(type), std::move(target), ratio);
  m.branching_ratio_uncertainty = sigma;
  return m;
}

std::set<std::string> keys(const std::map<std::string, double>& m) {
  std::set<std::string> out;
  for (const auto& [k, _] : m) out.insert(k);
  return out;
}

// Parents decaying into the stable D1 and D2, cooled only:
//   P  (1000 s): 0.9 to D1 with sigma 0.01 on that mode, 0.1 to D2;
//   Q  (2000 s): 0.5 / 0.5, both modes stating sigma 0.02;
//   R: three modes with sigmas, W: sigma too wide for its 0.1 mode, U: no sigma.
constexpr double P_DENSITY = 1e-3, Q_DENSITY = 1e-4, P_HALF_LIFE = 1e3, Q_HALF_LIFE = 2e3;
struct BranchingCase {
  std::shared_ptr<const kova::chain::ChainMap> chain;
  pelm_materials::material::Material material;
  std::vector<req::TransmuteStep> steps{{1e3, std::nullopt}, {1e4, std::nullopt}};

  explicit BranchingCase(bool drawable) {
    std::vector<kova::chain::ChainNuclide> nuclides{
        chain_nuclide("R", 500.0,
                      {mode("beta-", "D1", 0.4, 0.01), mode("ec/beta+", "D2", 0.3, 0.01), mode("IT", "D1", 0.3, 0.01)}),
        chain_nuclide("W", 500.0, {mode("beta-", "D1", 0.9), mode("ec/beta+", "D2", 0.1, 0.05)}),
        chain_nuclide("U", 500.0, {mode("beta-", "D1", 0.6), mode("ec/beta+", "D2", 0.4)}),
        chain_nuclide("D1"),
        chain_nuclide("D2"),
    };
    std::map<std::string, double> densities{{"R", 1e-4}, {"W", 1e-4}, {"U", 1e-4}};
    if (drawable) {
      nuclides.push_back(
          chain_nuclide("P", P_HALF_LIFE, {mode("beta-", "D1", 0.9, 0.01), mode("ec/beta+", "D2", 0.1)}));
      nuclides.push_back(
          chain_nuclide("Q", Q_HALF_LIFE, {mode("beta-", "D1", 0.5, 0.02), mode("ec/beta+", "D2", 0.5, 0.02)}));
      densities["P"] = P_DENSITY;
      densities["Q"] = Q_DENSITY;
    }
    chain = transmute_test::chain_of(std::move(nuclides));
    material = transmute_test::material(densities);
  }

  kova::Result<std::pair<u::Ensemble, ui::Info>> run(const u::UncertaintyRequest& r) const {
    return rep::run_replicas(material, {}, steps, {}, chain, req::ChainFlags{true, false}, r, std::nullopt);
  }
};

std::vector<std::string> with_fixed(std::vector<std::string> front) {
  front.insert(front.end(), ui::FIXED_NOT_PERTURBED.begin(), ui::FIXED_NOT_PERTURBED.end());
  return front;
}

TEST(BranchingReplicas, LabelsAndCountsOfTheDrawnBranchings) {
  struct Case {
    const char* what;
    bool drawable;
    u::Source source;
    std::vector<std::string> not_perturbed;
    std::uint64_t sampled;
    std::set<std::string> perturbed;
  };
  constexpr std::uint64_t SAMPLES = 16;
  for (const auto& c : std::vector<Case>{
           {"two-mode parents drawn", true, u::Source::DecayBranching,
            with_fixed({"activation cross section (MF=33)", "decay energy", EMISSION_SOURCE, "half-life"}), 2 * SAMPLES,
            {"P", "Q"}},
           {"branching on, nothing drawable", false, u::Source::DecayBranching,
            with_fixed({"activation cross section (MF=33)", "decay energy", "half-life"}), 0, {}},
           {"branching off", true, u::Source::HalfLife,
            with_fixed({"activation cross section (MF=33)", "decay energy", "decay branching ratio"}), 0, {}},
       }) {
    SCOPED_TRACE(c.what);
    BranchingCase bc(c.drawable);
    u::UncertaintyRequest r;
    r.samples = SAMPLES;
    r.sources = {c.source};
    auto out = bc.run(r);
    ASSERT_TRUE(out) << out.error().message();
    const auto& info = out->second;
    EXPECT_EQ(info.not_perturbed, c.not_perturbed);
    EXPECT_EQ(info.decay_branchings_sampled, c.sampled);
    EXPECT_EQ(info.decay_branchings_perturbed, c.perturbed);
    EXPECT_EQ(info.samples, SAMPLES);
    if (c.source == u::Source::DecayBranching) {
      EXPECT_EQ(info.decay_branchings_three_or_more_modes, std::set<std::string>{"R"});
      EXPECT_EQ(info.decay_branchings_too_wide, std::set<std::string>{"W"});
      EXPECT_EQ(info.no_decay_branching_uncertainty, std::set<std::string>{"U"});
    }
  }
}

TEST(BranchingReplicas, DrawsMoveAtomsBetweenBranchesAndAreAttributed) {
  BranchingCase bc(true);
  u::UncertaintyRequest r;
  r.samples = 256;
  r.sources = {u::Source::DecayBranching};
  r.attribution = true;
  auto out = bc.run(r);
  ASSERT_TRUE(out) << out.error().message();
  const auto& [e, info] = *out;
  EXPECT_EQ(info.decay_branchings_sampled, 2u * 256u);

  // A branching draw changes neither the parent's own decay nor the number of
  // atoms that reach the two daughters together.
  const double both = e.inventories[0][1].at("D1") + e.inventories[0][1].at("D2");
  for (const auto& replica : e.inventories) {
    EXPECT_EQ(replica[1].at("P"), e.inventories[0][1].at("P"));
    EXPECT_NEAR(replica[1].at("D1") + replica[1].at("D2"), both, 1e-12 * both);
  }
  EXPECT_EQ(e.std_dev_at(1).at("P"), 0.0);

  // First order: D1 and D2 move by sigma x (atoms decayed so far) per parent.
  const auto decayed = [](double n0, double half_life, double t) { return n0 * (1.0 - std::exp2(-t / half_life)); };
  const double times[] = {1e3, 1.1e4};
  ASSERT_TRUE(e.attribution);
  const auto& a = *e.attribution;
  ASSERT_EQ(a.contributors.size(), 2u);
  struct Want {
    const char* parent;
    double n0, half_life, sigma;
  };
  const Want wants[] = {{"P", P_DENSITY, P_HALF_LIFE, 0.01}, {"Q", Q_DENSITY, Q_HALF_LIFE, 0.02}};  // P reaches further
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = a.contributors[i];
    const auto& w = wants[i];
    SCOPED_TRACE(w.parent);
    EXPECT_EQ(c.source, "decay_branching");
    EXPECT_EQ(c.nuclide, w.parent);
    EXPECT_FALSE(c.reaction);
    ASSERT_EQ(c.variance.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
      EXPECT_EQ(keys(c.variance[s]), (std::set<std::string>{"D1", "D2"}));
      const double want = std::pow(w.sigma * decayed(w.n0, w.half_life, times[s]), 2);
      EXPECT_NEAR(c.variance[s].at("D1"), want, 1e-6 * want);
      EXPECT_NEAR(c.variance[s].at("D2"), want, 1e-6 * want);
    }
  }

  // The sampled spread agrees with the first-order one (the response is linear).
  const double first_order = std::sqrt(a.contributors[0].variance[1].at("D1") + a.contributors[1].variance[1].at("D1"));
  EXPECT_NEAR(e.std_dev_at(1).at("D1"), first_order, 0.2 * first_order);

  // One source: its variances are this run's own.
  ASSERT_EQ(a.by_source.size(), 1u);
  EXPECT_EQ(a.by_source.at("decay_branching"), rep::variances_of(e, 2));
}

// Contributors are ordered by their reach at the last step; at equal reach by
// source, then nuclide, then reaction with the whole evaluation first.
//
// Ta and Tb are irradiated so briefly that their own densities do not change
// in the last bit, and their products Pa, Pb and the daughters D1, D2 have
// decayed away (to nothing tracked) by the last step: every contributor of
// theirs has reach 0 there, only earlier steps carry variance.  L is a
// long-lived nuclide of the material whose half-life still shows at the end.
TEST(FirstOrderAttribution, OrderAtEqualReach) {
  auto sigma = [](kova::chain::ChainNuclide n, double s) {
    n.half_life_uncertainty = s;
    return n;
  };
  const auto chain = transmute_test::chain_of({
      chain_nuclide("Ta", std::nullopt, {}, {edge("(n,gamma)", "Pa"), edge("(n,p)", "Pa")}),
      chain_nuclide("Tb", std::nullopt, {}, {edge("(n,gamma)", "Pb")}),
      sigma(chain_nuclide("Pa", 100.0, {mode("beta-", "D1", 0.7, 0.01), mode("ec/beta+", "D2", 0.3)}), 1.0),
      sigma(chain_nuclide("Pb", 100.0, {mode("beta-", "D1", 0.7, 0.01), mode("ec/beta+", "D2", 0.3)}), 1.0),
      chain_nuclide("D1", 10.0, {edge("beta-", std::nullopt)}),
      chain_nuclide("D2", 10.0, {edge("beta-", std::nullopt)}),
      sigma(chain_nuclide("L", 1.4e9, {edge("beta-", std::nullopt)}), 1.4e7),
  });
  const auto material = transmute_test::material({{"Ta", 1e-2}, {"Tb", 1e-2}, {"L", 1e-2}});
  const std::vector<req::TransmuteStep> steps{{1e3, req::Irradiation{0, 1e4}}, {1e6, std::nullopt}, {1e6, std::nullopt}};
  col::CollapseRecord record;
  record.rates["Ta"]["(n,gamma)"] = 1e-24;
  record.rates["Ta"]["(n,p)"] = 1e-24;
  record.rates["Ta"]["(n,a)"] = 0.0;  // a channel without rate has no contributor
  record.rates["Tb"]["(n,gamma)"] = 1e-24;
  record.chain = chain;

  kova_transmute::covariance_sample::Sampler sampler;
  auto& ta = sampler.factors["Ta"];
  ta.kinds = {"(n,a)", "(n,gamma)", "(n,p)"};
  ta.matrix = {0.3, 0.0, 0.0, 0.05, 0.1, 0.0, 0.0, 0.05, 0.2};
  auto& tb = sampler.factors["Tb"];
  tb.kinds = {"(n,gamma)"};
  tb.matrix = {0.1};
  const std::vector<kova_transmute::covariance_sample::Sampler> samplers{sampler};

  auto half_lives = dbu::half_life_candidates(*chain);
  // Drawn, but neither in the material nor ever in its inventory: no contributor.
  half_lives.half_lives_perturbed.push_back({"Zz", 10.0, 1.0});
  const auto branching = dbu::candidates(*chain);
  ASSERT_EQ(branching.two_modes.size(), 2u);
  const std::optional<rep::ReplicaChains> step_chains(rep::ReplicaChains{chain, {chain}});

  auto out = rep::first_order_contributors(material, steps, {record}, chain, req::ChainFlags{true, false}, step_chains,
                                          &samplers, &half_lives, &branching);
  ASSERT_TRUE(out) << out.error().message();

  struct Id {
    std::string source, nuclide;
    std::optional<std::string> reaction;
  };
  std::vector<Id> got;
  for (const auto& c : *out) got.push_back({c.source, c.nuclide, c.reaction});
  const std::vector<Id> want{
      {"half_life", "L", std::nullopt},  // the only one still reaching the last step
      {"cross_sections", "Ta", std::nullopt},
      {"cross_sections", "Ta", "(n,gamma)"},
      {"cross_sections", "Ta", "(n,p)"},
      {"cross_sections", "Tb", std::nullopt},
      {"cross_sections", "Tb", "(n,gamma)"},
      {"decay_branching", "Pa", std::nullopt},
      {"decay_branching", "Pb", std::nullopt},
      {"half_life", "Pa", std::nullopt},
      {"half_life", "Pb", std::nullopt},
  };
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].source, want[i].source) << "position " << i;
    EXPECT_EQ(got[i].nuclide, want[i].nuclide) << "position " << i;
    EXPECT_EQ(got[i].reaction, want[i].reaction) << "position " << i;
  }

  // The premise: one positive reach, every other contributor empty at the end
  // but carrying variance at the irradiation step.
  for (std::size_t i = 0; i < out->size(); ++i) {
    const auto& c = (*out)[i];
    ASSERT_EQ(c.variance.size(), 3u);
    EXPECT_EQ(c.variance.back().empty(), i != 0) << c.source << " " << c.nuclide;
    EXPECT_FALSE(c.variance.front().empty()) << c.source << " " << c.nuclide;
  }
}

}  // namespace

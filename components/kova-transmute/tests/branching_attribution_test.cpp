// Two-mode decay branchings drawn by the replica driver, their first-order
// contributors, and the order the contributors are listed in.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kova_transmute/uncertainty/replicas.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace col = kova_transmute::collapse;
namespace rep = kova_transmute::replicas;
namespace req = kova_transmute::request;
namespace u = kova_transmute::uncertainty;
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

// A replica's decay data: half-life, decay-energy and two-mode branching
// candidates and their draws, the chain edits of a replica and its decay
// data (replica_chain), and the time-correction factors of decay-photon
// tallies over half-life replicas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kova_transmute/uncertainty/d1s_uncertainty.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/uncertainty/random_streams.hpp"

namespace db = kova_transmute::decay_branching_uncertainty;
namespace rs = kova_transmute::random_streams;
using kova::chain::ChainMap;
using kova::chain::ChainNuclide;
using kova_transmute::decay_branching_uncertainty::ChainEdits;

namespace {
// Builds a test nuclide with the given half-life, one photon source whose two lines have
// intensities `intensity` and `2 * intensity`, and two beta- modes into Ni60 with ratios 0.6 and
// 0.4, which sum to 1.
ChainNuclide emitter(std::string name, std::optional<double> half_life, double intensity) {
  ChainNuclide n(std::move(name));
  n.half_life = half_life;
  kova::chain::DecaySource src;
  src.particle = "photon";
  src.distribution = kova::chain::DiscreteSpectrum{{1.17e6, 1.33e6}, {intensity, 2 * intensity}};
  n.sources.push_back(src);
  for (double r : {0.6, 0.4}) {
    kova::chain::ChainReaction m;
    m.type = "beta-";
    m.target = "Ni60";
    m.branching_ratio = r;
    n.decay_modes.push_back(m);
  }
  return n;
}
}  // namespace

// ChainEdits::apply returns an edited copy of the chain: a new half-life scales a nuclide's source
// intensities, a branching list overwrites its modes' ratios in order, and names missing from the
// chain are skipped.
TEST(ChainEdits, HalfLivesScaleSourcesAndBranchingSetsModes) {
  ChainMap chain{{"Co60", emitter("Co60", 100.0, 4.0)}, {"Fe56", emitter("Fe56", std::nullopt, 1.0)}};
  ChainEdits e;
  // "Absent" is not in the chain, and the check below shows that apply does not add it.
  e.half_lives = {{"Co60", 200.0}, {"Fe56", 7.0}, {"Absent", 1.0}};
  // Co60's list has a third value but only two modes to set; Fe56's list has one value for two
  // modes.
  e.branching = {{"Co60", {0.9, 0.1, 0.5}}, {"Fe56", {0.2}}};
  auto out = ChainEdits::apply(e, chain);
  EXPECT_EQ(out.at("Co60").half_life, 200.0);
  // Going from 100 to 200 halves the intensities, {4, 8} to {2, 4}: they scale by old over new
  // half-life.
  EXPECT_EQ(out.at("Co60").sources[0].intensities(), (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(out.at("Co60").decay_modes[0].branching_ratio, 0.9);
  EXPECT_EQ(out.at("Co60").decay_modes[1].branching_ratio, 0.1);
  // A stable nuclide gets the half-life and unscaled sources.
  EXPECT_EQ(out.at("Fe56").half_life, 7.0);
  EXPECT_EQ(out.at("Fe56").sources[0].intensities(), (std::vector<double>{1.0, 2.0}));
  // Only mode 0 is in Fe56's one-value list, so mode 1 keeps the 0.4 it had.
  EXPECT_EQ(out.at("Fe56").decay_modes[1].branching_ratio, 0.4);  // shorter list
  EXPECT_FALSE(out.contains("Absent"));
  // The input is untouched.
  EXPECT_EQ(chain.at("Co60").sources[0].intensities(), (std::vector<double>{4.0, 8.0}));
  // Edits naming only absent nuclides change nothing.
  ChainEdits none;
  none.half_lives = {{"X", 1.0}};
  none.branching = {{"Y", {1.0}}};
  auto same = ChainEdits::apply(none, chain);
  EXPECT_EQ(same.at("Co60").half_life, chain.at("Co60").half_life);
  EXPECT_EQ(same.at("Co60").sources[0].intensities(), chain.at("Co60").sources[0].intensities());
}

TEST(ReplicaChain, HalfLivesAndDecayEnergies) {
  using kova::chain::DecayEnergyComponent;
  ChainNuclide co = emitter("Co60", 100.0, 4.0);
  co.decay_energy = 2.6e6;
  co.decay_energy_components = {DecayEnergyComponent{1e5, std::nullopt},
                                DecayEnergyComponent{2.5e6, 2.5e4}, DecayEnergyComponent{3e3, std::nullopt}};
  ChainNuclide mn = emitter("Mn56", 9000.0, 1.0);
  mn.decay_energy = 1e6;
  mn.decay_energy_uncertainty = 1e5;
  ChainMap chain{{"Co60", co}, {"Mn56", mn}, {"Fe56", emitter("Fe56", std::nullopt, 1.0)}};
  std::map<std::string, double> inv{{"Co60", 1.0}, {"Mn56", 1.0}, {"Fe56", 1.0}, {"U999", 1.0}};

  // With no half-lives and no seed the replica keeps only inventory nuclides found in the chain,
  // so U999 is dropped, and it leaves the decay data as it was.
  auto plain = kova_transmute::decay_branching_uncertainty::replica_chain(chain, inv, {}, std::nullopt);
  EXPECT_EQ(plain.size(), 3u);
  EXPECT_FALSE(plain.contains("U999"));
  EXPECT_EQ(plain.at("Co60").decay_energy, 2.6e6);
  EXPECT_EQ(plain.at("Co60").sources[0].intensities(), co.sources[0].intensities());

  auto hl = kova_transmute::decay_branching_uncertainty::replica_chain(
      chain, inv, {{"Co60", 100.0}, {"Mn56", -1.0}, {"Fe56", 50.0}}, std::nullopt);
  EXPECT_EQ(hl.at("Co60").sources[0].intensities(), co.sources[0].intensities());
  EXPECT_EQ(hl.at("Mn56").half_life, -1.0);
  EXPECT_EQ(hl.at("Mn56").sources[0].intensities(), mn.sources[0].intensities());
  EXPECT_EQ(hl.at("Fe56").half_life, 50.0);

  // The seed pair {5, 3} draws the decay energies; b uses another inventory with the same pair.
  auto a = kova_transmute::decay_branching_uncertainty::replica_chain(chain, inv, {}, std::pair<std::uint64_t, std::uint32_t>{5, 3});
  auto b = kova_transmute::decay_branching_uncertainty::replica_chain(chain, {{"Co60", 2.0}}, {}, std::pair<std::uint64_t, std::uint32_t>{5, 3});
  // Only gamma states a sigma: three normals, beta and alpha stay, the total follows.
  std::uint64_t s = rs::stream_state(5, 3, rs::fnv1a("Co60") ^ rs::DECAY_ENERGY_KEY);
  auto z = rs::standard_normals(s, 3);
  // Gamma is the second of three components, so it takes z[1], with a relative sigma of 2.5e4 /
  // 2.5e6 = 0.01.
  double gamma = 2.5e6 * rs::lognormal_multiplier(z[1], 0.01);
  EXPECT_EQ(a.at("Co60").decay_energy_components[1]->value, gamma);
  EXPECT_EQ(a.at("Co60").decay_energy_components[0]->value, 1e5);
  EXPECT_EQ(a.at("Co60").decay_energy, 1e5 + gamma + 3e3);
  EXPECT_EQ(b.at("Co60").decay_energy, a.at("Co60").decay_energy);
  std::uint64_t t = rs::stream_state(5, 3, rs::fnv1a("Mn56") ^ rs::DECAY_ENERGY_KEY);
  // Mn56 has no components, so its total is drawn from one normal with relative sigma 1e5 / 1e6 =
  // 0.1.
  EXPECT_EQ(a.at("Mn56").decay_energy, 1e6 * rs::lognormal_multiplier(rs::standard_normals(t, 1)[0], 0.1));
  // The Fe56 test nuclide never sets a decay energy, and the replica keeps 0.
  EXPECT_EQ(a.at("Fe56").decay_energy, 0.0);
}

TEST(TcfEnsemble, HalfLifeReplicas) {
  namespace d1s = kova_transmute::d1s_uncertainty;
  namespace u = kova_transmute::uncertainty;
  auto chain = std::make_shared<ChainMap>();
  auto co = emitter("Co60", 1.66e8, 1.0);
  // Only Co60 states a half-life sigma: 2e6 on 1.66e8 s.
  co.half_life_uncertainty = 2e6;
  co.decay_modes.clear();
  chain->emplace("Co60", co);
  auto mn = emitter("Mn56", 9283.0, 1.0);
  mn.decay_modes.clear();
  chain->emplace("Mn56", mn);  // relevant parent, no stated sigma
  auto far = emitter("Na24", 54000.0, 1.0);
  far.half_life_uncertainty = 10.0;  // feeds no parent: neither drawn nor listed
  far.decay_modes.clear();
  chain->emplace("Na24", far);
  const std::vector<double> steps{1e7, 1e6};
  // Each campaign gives one source rate per timestep, so both have two entries, matching the two
  // steps.
  const std::vector<std::vector<double>> campaigns{{1e10, 0.0}, {5e9, 0.0}};

  u::UncertaintyRequest off;
  // The request samples only cross sections, so no half-life is drawn: the result has no replicas,
  // counts as converged and lists both decay sources as not perturbed.
  off.sources = {u::Source::CrossSections};
  auto none = d1s::time_correction_factor_ensemble({"Co60"}, steps, campaigns, chain, off);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->replicas.empty());
  EXPECT_TRUE(none->converged);
  EXPECT_EQ(none->not_perturbed, (std::vector<std::string>{"half-life", "decay branching ratio"}));

  u::UncertaintyRequest ten;
  ten.samples = 10;
  ten.seed = 9;
  // Ten samples with seed 9. Co60 is the only parent with a sigma, so it alone is perturbed and
  // Mn56 is reported as having none.
  auto e = d1s::time_correction_factor_ensemble({"Co60", "Mn56"}, steps, campaigns, chain, ten);
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(e->replicas.size(), 10u);
  EXPECT_TRUE(e->converged);
  EXPECT_EQ(e->sources, (std::vector<std::string>{"half_life"}));
  EXPECT_EQ(e->half_lives_perturbed, (std::set<std::string>{"Co60"}));
  EXPECT_EQ(e->no_half_life_uncertainty, (std::set<std::string>{"Mn56"}));
  // A replica holds one entry per campaign, and each maps a parent to its factors per step.
  ASSERT_EQ(e->replicas[0].size(), 2u);
  EXPECT_NE(e->replicas[0][0].at("Co60").back(), e->replicas[1][0].at("Co60").back());
  // The same seed draws the same half-life whatever the parents or campaigns.
  auto only = d1s::time_correction_factor_ensemble({"Co60"}, steps, {{1e10, 0.0}}, chain, ten);
  // Replica 3 gives the same Co60 factors with one parent and one campaign as with two of each.
  EXPECT_EQ(only->replicas[3][0].at("Co60"), e->replicas[3][0].at("Co60"));

  // Mn56 alone has nothing to draw, so the result is empty yet still counts as converged.
  auto mn_only = d1s::time_correction_factor_ensemble({"Mn56"}, steps, campaigns, chain, ten);
  EXPECT_TRUE(mn_only->replicas.empty());
  EXPECT_TRUE(mn_only->converged);

  u::UncertaintyRequest open;
  // With no sample count set, the ensemble stops somewhere from 128 to 1024 replicas, always in
  // whole blocks of 64.
  auto conv = d1s::time_correction_factor_ensemble({"Co60"}, steps, campaigns, chain, open);
  ASSERT_TRUE(conv.has_value());
  EXPECT_GE(conv->replicas.size(), 128u);
  EXPECT_LE(conv->replicas.size(), 1024u);
  EXPECT_EQ(conv->replicas.size() % 64, 0u);

  // One source rate for two timesteps is rejected with the error message checked below.
  auto bad = d1s::time_correction_factor_ensemble({"Co60"}, steps, {{1.0}}, chain, ten);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "timesteps (2) and source_rates (1) must have the same length");
}

namespace {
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

// A4 and C3 have finite positive sigmas and are drawn, listed by name. E6 and Z1 have sigmas too
// large to carry, B2 has a zero sigma, and D5 (half-life 0) and the stable Fe56 appear in no list.
TEST(HalfLives, CandidatesAndDraws) {
  kova::chain::ChainMap chain;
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
  // Pinned value of the draw for seed 42, replica 7.
  EXPECT_EQ(drawn.at("Co59"), 10.169549955264781);
  auto again = db::sample_half_lives(c.half_lives_perturbed, 42, 7);
  EXPECT_EQ(again, db::sample_half_lives(c.half_lives_perturbed, 42, 7));
  // The same seed with replica 8 draws another half-life for C3.
  EXPECT_NE(again.at("C3"), db::sample_half_lives(c.half_lives_perturbed, 42, 8).at("C3"));
}

TEST(DecayEnergySigma, ComponentsBeforeTotal) {
  using kova::chain::DecayEnergyComponent;
  kova::chain::ChainNuclide n("X");
  n.decay_energy = 100;
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_uncertainty = 5;
  EXPECT_TRUE(db::has_decay_energy_sigma(n));
  n.decay_energy_uncertainty = 1e300;  // (sigma / E)^2 overflows
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_uncertainty = 5;
  // A component stating a sigma overrides the total: here one it cannot carry.
  n.decay_energy_components[kova::chain::GAMMA] = DecayEnergyComponent{0.0, 1.0};
  // A gamma component with sigma 1 on an energy of 0 cannot carry its sigma, so the sigma on the
  // total no longer counts.
  EXPECT_FALSE(db::has_decay_energy_sigma(n));
  n.decay_energy_components[kova::chain::BETA] = DecayEnergyComponent{40.0, 2.0};
  // A beta component with a usable sigma makes the nuclide count as having one again.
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
  // W has a sigma three times P1's on the same ratios and is listed as too wide; Q, whose ratio is
  // NaN, joins it.
  add("W", {mode(0.999, 0.0003), mode(0.001, std::nullopt)});
  add("N", {mode(0.5, std::nullopt), mode(0.5, 0.0)});
  add("T", {mode(0.5, 0.01), mode(0.3, std::nullopt), mode(0.2, std::nullopt)});
  add("U", {mode(0.5, 0.01), mode(0.5, 0.02)});
  // E's two sigmas differ by a relative 1e-12 and still count as equal.
  add("E", {mode(0.5, 0.01), mode(0.5, 0.01 * (1 + 1e-12))});
  add("Q", {mode(std::numeric_limits<double>::quiet_NaN(), 0.01), mode(0.5, std::nullopt)});
  // A single mode is no two-mode pair and appears in none of the lists.
  add("One", {mode(1.0, 0.1)});
  auto c = db::candidates(chain);
  // The three accepted pairs come out sorted by parent name.
  ASSERT_EQ(c.two_modes.size(), 3u);
  EXPECT_EQ(c.two_modes[0].parent, "E");
  // Fields: parent, index of the mode that states the sigma, index of the other mode, the first
  // mode's ratio, the pair's total and the sigma.
  EXPECT_EQ(c.two_modes[1], (db::TwoModes{"P0", 1, 0, 0.7, 0.7 + 0.3, 0.01}));
  EXPECT_EQ(c.two_modes[2], (db::TwoModes{"P1", 0, 1, 0.999, 0.999 + 0.001, 0.0001}));
  EXPECT_EQ(c.no_decay_branching_uncertainty, (std::set<std::string>{"N"}));
  EXPECT_EQ(c.decay_branchings_three_or_more_modes, (std::set<std::string>{"T"}));
  EXPECT_EQ(c.decay_branchings_unequal_sigmas, (std::set<std::string>{"U"}));
  EXPECT_EQ(c.decay_branchings_too_wide, (std::set<std::string>{"Q", "W"}));

  // Draws keep the pair's total; a draw beyond the total is clamped and counted.
  std::uint64_t floored = 0;
  // A sigma of 10 on 0.5 within a total of 1.0, so many draws fall outside [0, 1].
  db::TwoModes wide{"Wd", 1, 0, 0.5, 1.0, 10.0};
  std::uint64_t expect_floored = 0;
  for (int r = 0; r < 50; ++r) {
    std::uint64_t st = rs::stream_state(3, r, rs::fnv1a("Wd") ^ rs::BRANCHING_KEY);
    // Rebuilds the draw from the stream of replica r, keyed by the parent's hash XOR
    // BRANCHING_KEY.
    double t = 0.5 + rs::standard_normals(st, 1)[0] * 10.0;
    if (t < 0.0 || t > 1.0) ++expect_floored;
    // `floored` is passed by reference and adds up over all 50 calls.
    auto s = db::sample({wide}, 3, r, floored);
    const auto& v = s.at("Wd");
    // The mode with the sigma gets the draw clamped to [0, total]; the other gets the rest of the
    // total.
    EXPECT_EQ(v[1], std::clamp(t, 0.0, 1.0));
    EXPECT_EQ(v[0], 1.0 - v[1]);
  }
  EXPECT_EQ(floored, expect_floored);
}

// Replicas solved through the case's compiled schedule give every replica the
// densities the stepper gives it one step at a time on its own edited chains,
// bit for bit, whatever the seed and the number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kova/common/parallel.hpp"
#include "replica_case.hpp"

namespace col = kova_transmute::collapse;
namespace rep = kova_transmute::replicas;
namespace req = kova_transmute::request;
namespace u = kova_transmute::uncertainty;
namespace fu = kova_transmute::flux_uncertainty;
using namespace transmute_test;

namespace {

kova::chain::ChainReaction mode(std::string type, std::string target, double ratio, std::optional<double> sigma) {
  auto m = edge(std::move(type), std::move(target), ratio);
  m.branching_ratio_uncertainty = sigma;
  return m;
}

// Cobalt activation beside a fissile nuclide and its products, with sampled
// capture rates (a 20 % covariance on Co-59 capture), flux errors on both
// spectra, half-life sigmas and two two-mode branchings with sigmas; pulses
// at two flux magnitudes, a repeated pulse and cooldowns.
struct Case : ReplicaCase {
  explicit Case(double flux_sigma) {
    chain = std::make_shared<kova::chain::ChainMap>();
    flags = req::ChainFlags{true, true};
    auto pu = chain_nuclide("Pu241", 4.5e8,
                            {mode("beta-", "Am241", 0.99998, 2e-6), mode("alpha", "U237", 2e-5, 2e-6)},
                            {edge("(n,fission)", std::nullopt), edge("(n,gamma)", "Pu242")});
    pu.fission_yields = kova::chain::FissionYieldSet::create(
        {{0.0253, {{"Sr90", 0.06}, {"Cs137", 0.07}, {"I131", 0.03}}}, {5e5, {{"Sr90", 0.05}, {"Cs137", 0.06}}}});
    for (auto& n : std::vector<kova::chain::ChainNuclide>{
             chain_nuclide("Co59", std::nullopt, {}, {edge("(n,gamma)", "Co60"), edge("(n,p)", "Fe59")}),
             chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")}),
             chain_nuclide("Fe59", 3.844e6, {edge("beta-", "Co59")}),
             chain_nuclide("Ni60"),
             std::move(pu),
             chain_nuclide("Am241", 1.364e10, {edge("alpha", "Np237")}),
             chain_nuclide("U237", 5.8e5, {edge("beta-", "Np237")}),
             chain_nuclide("Np237"),
             chain_nuclide("Pu242"),
             chain_nuclide("Sr90", 9.1e8, {edge("beta-", "Y90")}),
             chain_nuclide("Y90", 2.3e5, {edge("beta-", "Zr90")}),
             chain_nuclide("Zr90"),
             chain_nuclide("Cs137", 9.5e8, {mode("beta-", "Ba137_m1", 0.946, 0.002), mode("beta-", "Ba137", 0.054, 0.002)}),
             chain_nuclide("Ba137_m1", 153.1, {edge("IT", "Ba137")}),
             chain_nuclide("Ba137"),
             chain_nuclide("I131", 6.9e5, {edge("beta-", "Xe131")}),
             chain_nuclide("Xe131"),
             chain_nuclide("H1"),
             chain_nuclide("He4"),
         }) {
      auto name = n.name;
      chain->emplace(std::move(name), std::move(n));
    }
    for (const char* name : {"Co60", "Fe59", "Pu241", "Sr90", "Y90", "Cs137", "I131", "U237"})
      chain->at(name).half_life_uncertainty = *chain->at(name).half_life * 0.02;
    const auto capture_covariance = fold_test::ni(102, 0, 1, {1e-5, 2e7}, {0.04, 0.0});
    const auto co59 = co59_with_covariance({flat(102, 37.0), flat(103, 0.01)}, {capture_covariance});
    material = transmute_test::material({{"Co59", 0.01}, {"Pu241", 1e-4}}, {co59});
    spectra.push_back({{1e-5, 1.0, 2e7}, {0.6, 0.4}, fu::FluxError{fu::FluxError::StdDev{{0.6 * flux_sigma, 0.4 * flux_sigma}}}});
    spectra.push_back({{1e-5, 2e7}, {1.0}, fu::FluxError{fu::FluxError::StdDev{{flux_sigma}}}});
    steps = {{1e5, req::Irradiation{0, 1e14}}, {1e4, std::nullopt},        {2e5, req::Irradiation{1, 5e13}},
             {1e5, req::Irradiation{0, 1e14}}, {1e5, req::Irradiation{0, 2e12}}, {1e7, std::nullopt}};
    for (double scale : {1.0, 0.3}) {
      col::CollapseRecord rec = capture_record(chain, scale);
      rec.rates["Co59"]["(n,p)"] = 1e-26 * scale;
      rec.rates["Pu241"]["(n,fission)"] = 1e-21 * scale;
      rec.rates["Pu241"]["(n,gamma)"] = 3e-22 * scale;
      rec.fission_weights["Pu241"] = {0.8 * scale, 1.0 - 0.8 * scale};
      records.push_back(std::move(rec));
    }
  }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every replica's densities and drawn half-lives, and the moments, to the bit.
void expect_same(const u::Ensemble& got, const u::Ensemble& want) {
  ASSERT_EQ(got.replicas(), want.replicas());
  for (std::size_t r = 0; r < want.replicas(); ++r) {
    ASSERT_EQ(got.inventories.steps(r), want.inventories.steps(r));
    for (std::size_t k = 0; k < want.inventories.steps(r); ++k) {
      const auto a = got.inventories.at(r, k), b = want.inventories.at(r, k);
      ASSERT_EQ(a.size(), b.size()) << "replica " << r << " step " << k;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        ASSERT_EQ(i->first, j->first) << "replica " << r << " step " << k;
        ASSERT_TRUE(same_bits(i->second, j->second)) << "replica " << r << " step " << k << " " << i->first << ": "
                                                     << i->second << " != " << j->second;
      }
    }
    EXPECT_EQ(got.half_lives[r], want.half_lives[r]);
  }
  ASSERT_EQ(got.moments.size(), want.moments.size());
  for (std::size_t k = 0; k < want.moments.size(); ++k) {
    ASSERT_EQ(got.moments[k].size(), want.moments[k].size());
    for (const auto& [name, m] : want.moments[k]) {
      const auto& g = got.moments[k].at(name);
      EXPECT_EQ(g.count, m.count);
      EXPECT_TRUE(same_bits(g.mean, m.mean) && same_bits(g.m2, m.m2)) << name << " at step " << k;
    }
  }
}

TEST(CompiledReplicas, GiveTheSteppedReplicasBitForBit) {
  using S = u::Source;
  struct Run {
    const char* what;
    double flux_sigma;
    std::vector<S> sources;
    std::vector<std::uint64_t> seeds;
    std::uint64_t samples;
    bool some_stepped;  // draws that floor a group flux to zero change the pattern
  };
  const std::vector<Run> runs{
      // Two batches: of 64 and of 2.
      {"every source", 0.05, {}, {1, 7, 20240611}, 66, false},
      {"group fluxes drawn to zero", 1.5, {}, {2}, 24, true},
      {"rates only: the collapses' own chains", 0.05, {S::CrossSections, S::FluxSpectrum}, {3}, 24, false},
      {"decay data only: the replica chains", 0.05, {S::HalfLife, S::DecayBranching}, {4}, 24, false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const Case c(run.flux_sigma);
    for (const std::uint64_t seed : run.seeds) {
      SCOPED_TRACE(seed);
      u::UncertaintyRequest r;
      r.seed = seed;
      r.sources = run.sources;
      r.samples = run.samples;
      const auto want = kova::parallel::with_threads(1, [&] {
        return c.run(r, {rep::ReplicaSolver::Stepped, nullptr});
      });
      ASSERT_TRUE(want) << want.error().message();
      ASSERT_GT(want->first.std_dev_at(0).at("Co60"), 0.0);
      for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        rep::ReplicaSolve::Counts counts;
        const auto got = kova::parallel::with_threads(threads, [&] {
          return c.run(r, {rep::ReplicaSolver::Compiled, &counts});
        });
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(counts.compiled + counts.stepped, run.samples);
        EXPECT_GT(counts.compiled, 0u);
        EXPECT_EQ(counts.stepped > 0, run.some_stepped);
        expect_same(got->first, want->first);
        // One float64 block per replica, on one index of the nuclides some
        // replica holds: within 1.25 x 8 bytes per nuclide, replica and step.
        const auto& inventories = got->first.inventories;
        std::set<std::string> held;
        for (std::size_t i = 0; i < inventories.size(); ++i)
          for (std::size_t k = 0; k < inventories.steps(i); ++k)
            for (const auto& [name, _] : inventories.at(i, k)) held.insert(name);
        EXPECT_EQ(*inventories.index(), u::NuclideIndex(held.begin(), held.end()));
        EXPECT_LE(static_cast<double>(inventories.bytes()),
                  1.25 * 8.0 * static_cast<double>(held.size() * c.steps.size() * inventories.size()));
        EXPECT_EQ(got->second.samples, want->second.samples);
        EXPECT_EQ(got->second.rates_sampled, want->second.rates_sampled);
        EXPECT_EQ(got->second.flux_bins_floored, want->second.flux_bins_floored);
      }
    }
  }
}

// Without a sample count the replicas run batch by batch until the probe
// settles; the batch solved while the last one was pushed is dropped, and the
// ensemble is the same on one thread and on many.
TEST(CompiledReplicas, SettleOnTheSameReplicasOnAnyNumberOfThreads) {
  const Case c(0.05);
  u::UncertaintyRequest r;
  r.seed = 9;
  const auto want = kova::parallel::with_threads(1, [&] { return c.run(r, {rep::ReplicaSolver::Compiled, nullptr}); });
  ASSERT_TRUE(want) << want.error().message();
  EXPECT_TRUE(want->second.converged);
  EXPECT_EQ(want->second.samples % 64, 0u);  // whole batches
  EXPECT_GE(want->second.samples, 128u);
  EXPECT_LT(want->second.samples, 1024u);  // settled before the cap
  for (const int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    rep::ReplicaSolve::Counts counts;
    const auto got = kova::parallel::with_threads(threads, [&] {
      return c.run(r, {rep::ReplicaSolver::Compiled, &counts});
    });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(counts.compiled + counts.stepped, want->second.samples);  // the dropped batch is not counted
    expect_same(got->first, want->first);
    EXPECT_EQ(got->second.samples, want->second.samples);
    EXPECT_EQ(got->second.rates_sampled, want->second.rates_sampled);
    EXPECT_EQ(got->second.flux_bins_sampled, want->second.flux_bins_sampled);
  }
}

// The attribution's per-source ensembles and first-order solves go through
// the compiled schedule as the replicas do, and give the stepped ones' numbers.
TEST(CompiledReplicas, AttributeTheVarianceAsTheSteppedReplicasDo) {
  const Case c(0.05);
  u::UncertaintyRequest r;
  r.seed = 3;
  r.samples = 24;
  r.attribution = true;
  const auto want = kova::parallel::with_threads(1, [&] { return c.run(r, {rep::ReplicaSolver::Stepped, nullptr}); });
  ASSERT_TRUE(want) << want.error().message();
  rep::ReplicaSolve::Counts counts;
  const auto got = kova::parallel::with_threads(8, [&] { return c.run(r, {rep::ReplicaSolver::Compiled, &counts}); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(counts.stepped, 0u);
  EXPECT_EQ(counts.compiled, 24u * 5);  // the run and one run per applied source
  expect_same(got->first, want->first);
  const auto& a = *got->first.attribution;
  const auto& b = *want->first.attribution;
  EXPECT_EQ(a.by_source, b.by_source);
  ASSERT_EQ(a.contributors.size(), b.contributors.size());
  ASSERT_GT(a.contributors.size(), 10u);
  for (std::size_t i = 0; i < b.contributors.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.contributors[i].source, b.contributors[i].source);
    EXPECT_EQ(a.contributors[i].nuclide, b.contributors[i].nuclide);
    EXPECT_EQ(a.contributors[i].reaction, b.contributors[i].reaction);
    EXPECT_EQ(a.contributors[i].variance, b.contributors[i].variance);  // exact doubles
  }
}

}  // namespace

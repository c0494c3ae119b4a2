// The estimates a replica ensemble answers (activity, decay heat and contact
// dose, in total and by nuclide, and the decay-photon lines) for a case that
// draws half-lives, decay branchings and decay energies: the same bits on one
// thread and on many, and the bits they had when every replica's inventory
// was copied into a map and valued on a chain of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kova/common/parallel.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::request;
using namespace transmute_test;
using kova_transmute::derived::DerivedQuantity;
using kova_transmute::derived::Estimate;
using kova_transmute::results::TransmutationResults;

constexpr std::uint32_t ID = 9;

kova::chain::DecaySource photon_lines(std::vector<double> energies, std::vector<double> intensities) {
  kova::chain::DecaySource s;
  s.particle = "photon";
  s.distribution = kova::chain::DiscreteSpectrum{std::move(energies), std::move(intensities)};
  return s;
}

kova::chain::DecaySource photon_continuum(std::vector<double> energies, std::vector<double> intensities) {
  kova::chain::DecaySource s;
  s.particle = "photon";
  s.distribution = kova::chain::TabularSpectrum{std::move(energies), std::move(intensities), 1};
  return s;
}

// Co59 captures into Co60, and its (n,p), (n,2n) and (n,a) make Fe59, Co58
// and Mn56, which decay with photons (Co58 also with a continuum and by two
// modes whose branching is drawn).  Half-lives, decay energies (whole, or by
// component) carry uncertainties.
std::shared_ptr<const kova::chain::ChainMap> activation_chain() {
  auto co60 = chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")});
  co60.half_life_uncertainty = 0.004 * CO60_HALF_LIFE;
  co60.decay_energy = 2.6e6;
  co60.decay_energy_components = {kova::chain::DecayEnergyComponent{9.6e4, 2e3},
                                  kova::chain::DecayEnergyComponent{2.5e6, 1e4}, std::nullopt};
  co60.sources = {photon_lines({1.1732e6, 1.3325e6}, {0.9985, 0.9998})};
  auto fe59 = chain_nuclide("Fe59", 3.845e6, {edge("beta-", "Co59")});
  fe59.half_life_uncertainty = 1e4;
  fe59.decay_energy = 1.3e6;
  fe59.decay_energy_uncertainty = 2e4;
  fe59.sources = {photon_lines({1.0992e6, 1.2916e6}, {0.565, 0.432})};
  auto co58 = chain_nuclide("Co58", 6.1223e6, {edge("ec/beta+", "Fe58", 0.85), edge("beta-", "Ni58", 0.15)});
  co58.decay_modes[0].branching_ratio_uncertainty = 0.01;
  co58.decay_modes[1].branching_ratio_uncertainty = 0.01;
  co58.half_life_uncertainty = 2e3;
  co58.decay_energy = 1.0e6;
  co58.sources = {photon_lines({8.108e5, 5.11e5}, {0.994, 0.30}), photon_continuum({1e5, 4e5, 1e6}, {1e-8, 3e-8, 0.0})};
  auto mn56 = chain_nuclide("Mn56", 9284.0, {edge("beta-", "Fe56")});
  mn56.half_life_uncertainty = 3.0;
  mn56.decay_energy = 2.5e6;
  mn56.decay_energy_components = {kova::chain::DecayEnergyComponent{8.3e5, 1e4},
                                  kova::chain::DecayEnergyComponent{1.7e6, 3e4}, std::nullopt};
  mn56.sources = {photon_lines({8.468e5, 1.8107e6, 8.468e5}, {0.989, 0.272, 1e-3})};
  return chain_of({
      chain_nuclide("Co59", std::nullopt, {},
                    {edge("(n,gamma)", "Co60"), edge("(n,p)", "Fe59"), edge("(n,2n)", "Co58"),
                     edge("(n,a)", "Mn56")}),
      co60, fe59, co58, mn56, chain_nuclide("Ni60"), chain_nuclide("Fe58"), chain_nuclide("Ni58"),
      chain_nuclide("Fe56"), chain_nuclide("H1"), chain_nuclide("He4"),
  });
}

// Two pulses of different fluxes, each followed by a cooldown.
kova::Result<TransmutationResults> run_case() {
  static const auto co59 =
      nuclide("Co59", {flat(102, 37.0), flat(103, 0.05), flat(16, 0.7), flat(107, 0.03), flat(2, 6.0)});
  auto m = material({{"Co59", 0.01}, {"Fe56", 0.02}}, {co59}, ID);
  m.volume = 2.0;
  const MultigroupSpectrum one_group{{1.0, 1e6}, {1.0}, std::nullopt};
  const std::vector<TransmuteStep> steps{
      {1e6, Irradiation{0, 1e14}}, {1e5, std::nullopt}, {1e6, Irradiation{0, 5e13}}, {1e7, std::nullopt}};
  kova_transmute::uncertainty::UncertaintyRequest request;
  request.samples = 48;
  request.seed = 11;
  request.sources = {kova_transmute::uncertainty::Source::HalfLife, kova_transmute::uncertainty::Source::DecayBranching,
                     kova_transmute::uncertainty::Source::DecayEnergy};
  return kova_transmute::material_transmute::transmute_material_shielded(
      m, {one_group}, steps, activation_chain(), nullptr, {true, false}, request, std::nullopt);
}

// Every number the estimates of every composition hold, in a fixed order.
struct Numbers {
  std::vector<double> values;
  void add(double x) { values.push_back(x); }
  void add(const std::optional<double>& x) {
    values.push_back(x.has_value() ? 1.0 : 0.0);
    if (x) values.push_back(*x);
  }
  void add(const Estimate& e) {
    add(e.nominal), add(e.mean), add(e.std_dev), add(static_cast<double>(e.replicas)), add(e.std_dev_error),
        add(e.covered);
  }
  void add(const std::map<std::string, Estimate>& by) {
    add(static_cast<double>(by.size()));
    for (const auto& [name, e] : by) add(e);
  }
  // FNV-1a over the bits.
  std::uint64_t digest() const {
    std::uint64_t h = 14695981039346656037ull;
    for (const double x : values) {
      const auto bits = std::bit_cast<std::uint64_t>(x);
      for (int k = 0; k < 8; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 1099511628211ull;
    }
    return h;
  }
};

Numbers estimates(const TransmutationResults& r, const kova::chain::ChainMap& chain) {
  Numbers out;
  for (std::size_t step = 0; step <= r.times.size() - 1; ++step) {
    for (const auto& q : {DerivedQuantity::activity(), DerivedQuantity::decay_heat(),
                          DerivedQuantity::contact_dose(false, 2.0), DerivedQuantity::contact_dose(true, 1.5)}) {
      const auto total = r.derived_total(ID, step, chain, q);
      EXPECT_TRUE(total && *total);
      if (total && *total) out.add(**total);
    }
    for (const auto& by : {r.activity_uncertainty_by_nuclide(ID, step, chain),
                           r.decay_heat_uncertainty_by_nuclide(ID, step, chain),
                           r.contact_dose_uncertainty_by_nuclide(ID, step, chain, false, 2.0)}) {
      EXPECT_TRUE(by && *by);
      if (by && *by) out.add(**by);
    }
    const auto lines = r.photon_spectrum_uncertainty(ID, step, chain);
    EXPECT_TRUE(lines && *lines);
    if (!lines || !*lines) continue;
    for (const auto& l : **lines) {
      out.add(l.energy), out.add(l.nominal), out.add(l.mean), out.add(l.std_dev), out.add(l.std_dev_error);
      out.add(l.covered), out.add(static_cast<double>(l.emitting)), out.add(static_cast<double>(l.replicas));
    }
  }
  return out;
}

TEST(ReplicaEstimates, KeepTheirBitsOnAnyNumberOfThreads) {
  const auto chain = activation_chain();
  std::vector<Numbers> runs;
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    kova::parallel::with_threads(threads, [&] {
      const auto r = run_case();
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(r->ensembles.contains(ID));
      ASSERT_EQ(r->ensembles.at(ID).replicas(), 48u);
      runs.push_back(estimates(*r, *chain));
    });
  }
  ASSERT_EQ(runs.size(), 3u);
  // Pinned from the evaluation through name-keyed copies and replica chains.
  constexpr std::uint64_t PINNED = 0x91e690af01a1db68;
  for (const auto& run : runs) EXPECT_EQ(run.values, runs[0].values);
  EXPECT_EQ(runs[0].digest(), PINNED) << std::hex << runs[0].digest() << " from " << std::dec << runs[0].values.size()
                                      << " numbers";
}

}  // namespace

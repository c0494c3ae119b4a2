// End to end: a cobalt material irradiated by a flat one-group spectrum, then
// cooled, against the analytic activation answer; collapse reuse between
// materials; what the results store answers afterwards.
#include <gtest/gtest.h>

#include <cmath>

#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using namespace kova_transmute::collapse;
using namespace transmute_test;

const double LN2 = std::log(2.0);
// The cross section is in barns, and the 1e-24 factors below convert it to cm^2, so the rate per
// Co59 atom is 37e-24 × 1e14 = 3.7e-9 per second.
constexpr double SIGMA = 37.0;    // b, Co59 capture
constexpr double FLUX = 1e14;     // n/cm^2/s
constexpr double PULSE = 1e7;     // s
constexpr double COOLING = 3e7;   // s
constexpr double N0 = 1e-2;       // atoms/b-cm

// Group edges run from 1 eV to 1 MeV, the single group carries all the weight, and there is no
// flux error.
MultigroupSpectrum one_group() { return {{1.0, 1e6}, {1.0}, std::nullopt}; }
std::vector<TransmuteStep> pulse_then_cooldown(double flux = FLUX) {
  // The first step irradiates at the given flux for PULSE seconds; the nullopt step only decays,
  // for COOLING seconds.
  return {{PULSE, Irradiation{0, flux}}, {COOLING, std::nullopt}};
}

struct Analytic {
  double co59, co60, ni60;
};
Analytic analytic(double flux, bool cooled) {
  const double r = SIGMA * 1e-24 * flux;
  const double lambda = LN2 / CO60_HALF_LIFE;
  const double co59 = N0 * std::exp(-r * PULSE);
  double co60 = N0 * r / (lambda - r) * (std::exp(-r * PULSE) - std::exp(-lambda * PULSE));
  if (cooled) co60 *= std::exp(-lambda * COOLING);
  return {co59, co60, N0 - co59 - co60};
}

// One shared nuclide record, as the nuclide cache hands it out.
pelm_nuclide::nuclide::NuclidePtr co59_data() {
  // The record is static, so every cobalt material shares one NuclidePtr; it has capture (MT 102)
  // at SIGMA and a flat 6 b on MT 2.
  static const auto data = nuclide("Co59", {flat(102, SIGMA), flat(2, 6.0)});
  return data;
}
pelm_materials::material::Material cobalt(std::uint32_t id) { return material({{"Co59", N0}}, {co59_data()}, id); }

// The tolerance is relative, 1e-9 of the expected value, so an expected zero demands an exact
// zero.
void expect_close(double got, double want) { EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)); }

TEST(Driver, PulseAndCooldownMatchTheAnalyticAnswer) {
  auto m = cobalt(4);
  auto r = transmute_material_shielded(m, {one_group()}, pulse_then_cooldown(), cobalt_chain(), nullptr,
                                       {true, false}, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // Times are cumulative: the start, the end of the pulse and the end of cooling.
  EXPECT_EQ(r->times, (std::vector<double>{0.0, PULSE, PULSE + COOLING}));
  for (const bool cooled : {false, true}) {
    const auto want = analytic(FLUX, cooled);
    const std::size_t step = cooled ? 2 : 1;
    expect_close(*r->get_nuclide_density(4, "Co59", step), want.co59);
    expect_close(*r->get_nuclide_density(4, "Co60", step), want.co60);
    expect_close(*r->get_nuclide_density(4, "Ni60", step), want.ni60);
  }
  EXPECT_EQ(r->get_nuclide_density(4, "Co59", 0), N0);
  // Co60 was never in the starting composition, so the lookup gives no value; step 3 and material
  // 5 do not exist and also give none.
  EXPECT_FALSE(r->get_nuclide_density(4, "Co60", 0));  // absent, not 0
  EXPECT_FALSE(r->get_nuclide_density(4, "Co59", 3));
  EXPECT_FALSE(r->get_nuclide_density(5, "Co59", 1));
  const auto evolution = r->get_nuclide_evolution(4, "Co60");
  ASSERT_TRUE(evolution);
  EXPECT_EQ(evolution->size(), 3u);
  // The evolution, by contrast, has one entry per time and fills the missing start with 0.
  EXPECT_EQ((*evolution)[0], 0.0);

  // Stored rates: the pulse's capture rate, nothing on the cooldown.
  EXPECT_EQ(r->source_rates.at(4), (std::vector<double>{FLUX, 0.0}));
  const auto& table = r->step_rates.at(4);
  ASSERT_EQ(table.size(), 2u);
  // The pulse's capture rate per atom is 37e-24 × 1e14 = 3.7e-9 s^-1, and the cooldown's table is
  // empty.
  EXPECT_NEAR(table[0]->at("Co59").at("(n,gamma)").at(0).rate, SIGMA * 1e-24 * FLUX, 1e-22);
  EXPECT_TRUE(table[1]->empty());
  EXPECT_EQ(r->branching_reports.at(4).size(), 2u);
  // The later tests' expectations show the first count as the collapses computed and the second as
  // the materials served, so one material gives (1, 1).
  EXPECT_EQ(r->collapse_reuse, std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
  EXPECT_TRUE(r->uncertainty_info.empty());
  // No uncertainty request was passed, so there is no info and no per-nuclide uncertainty.
  EXPECT_FALSE(r->get_nuclide_uncertainty(4, "Co60", 1));

  // Production routes: Co60 comes from Co59 by capture; Ni60 by capture and decay.
  const auto co60 = r->get_production_routes(4, "Co60", 0, 1, 3);
  ASSERT_TRUE(co60);
  ASSERT_EQ(co60->size(), 1u);
  EXPECT_EQ((*co60)[0].text(), "Co59(n,gamma)Co60");
  EXPECT_EQ((*co60)[0].share, 1.0);
  // The pulse production is PULSE × N0 × rate = 1e7 × 1e-2 × 3.7e-9 = 3.7e-4 to within 1e-15,
  // which uses the starting Co59 density rather than the burnt-down one.
  EXPECT_NEAR((*co60)[0].production, PULSE * N0 * SIGMA * 1e-24 * FLUX, 1e-15);
  const auto ni60 = r->get_production_routes(4, "Ni60", 0, 1, 3);
  ASSERT_TRUE(ni60);
  ASSERT_EQ(ni60->size(), 1u);
  // Ni60 is reached only through Co60's beta- decay, so its single route has two links.
  EXPECT_EQ((*ni60)[0].text(), "Co59(n,gamma)Co60(BETA-)Ni60");
  EXPECT_TRUE(r->get_production_routes(4, "Co59", 0, 1, 3)->empty());
  // Co59 is only consumed, and a window from step 0 to step 0 spans nothing, so both results are
  // empty; an unknown material is an error.
  EXPECT_TRUE(r->get_production_routes(4, "Co60", 0, 0, 3)->empty());
  EXPECT_FALSE(r->get_production_routes(9, "Co60", 0, 1, 3));

  // The capture rate resolved onto the group, and nothing on a cooldown.
  const auto spectrum = r->get_reaction_rate_spectrum(4, "Co59", "(n,gamma)", 0);
  ASSERT_TRUE(spectrum && *spectrum);
  EXPECT_EQ((*spectrum)->first, (std::vector<double>{1.0, 1e6}));
  EXPECT_NEAR((*spectrum)->second.at(0), SIGMA * 1e-24 * FLUX, 1e-22);
  // On the cooldown step the query succeeds but holds no spectrum.
  EXPECT_FALSE(r->get_reaction_rate_spectrum(4, "Co59", "(n,gamma)", 1).value());
  EXPECT_TRUE(r->get_isomeric_branching(4, 1)->empty());

  // The caller's material is unchanged apart from its loaded data.
  EXPECT_EQ(m.composition.at("Co59"), N0);
}

TEST(Driver, MaterialsShareOneCollapseWhateverTheirFlux) {
  auto a = cobalt(1);
  auto b = cobalt(2);
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &a},
                                   {std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(2 * FLUX)), &b}};
  auto r = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // Two materials at different flux magnitudes are served by one collapse, giving (1, 2), and each
  // density still matches the analytic answer for its own flux.
  EXPECT_EQ(r->collapse_reuse, std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  expect_close(*r->get_nuclide_density(1, "Co60", 1), analytic(FLUX, false).co60);
  expect_close(*r->get_nuclide_density(2, "Co60", 1), analytic(2 * FLUX, false).co60);

  // A flux error makes the spectra distinct collapses.
  auto with_error = cases[1].spectra();
  // A standard deviation of 0.1 on the group of the second spectrum makes it a second collapse:
  // (2, 2).
  with_error[0].flux_error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  cases[1].schedule = share_schedule(std::move(with_error), cases[1].steps());
  auto distinct = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(distinct);
  EXPECT_EQ(distinct->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{2}));

  // So do other group edges; equal spectra held apart share theirs.
  auto c = cobalt(3);
  auto d = cobalt(4);
  // Material 2 returns to the plain one-group spectrum and keeps its own steps.
  cases[1].schedule = share_schedule({one_group()}, cases[1].steps());
  // Material 3's edges reach 2 MeV instead of 1 MeV, so it gets its own collapse; material 4
  // matches material 1 and shares with it, giving two collapses for four materials.
  cases.push_back({std::nullopt,
                   share_schedule({MultigroupSpectrum{{1.0, 2e6}, {1.0}, std::nullopt}}, pulse_then_cooldown(FLUX)),
                   &c});
  cases.push_back({std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &d});
  auto edges = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{4}));
}

TEST(Driver, StepsWithTheSameRatesShareOneRateTable) {
  // Materials 1 and 3 irradiate at one flux, material 2 at another: the
  // pulses of 1 and 3 share their table, the cooldowns all share the empty one.
  auto a = cobalt(1);
  auto b = cobalt(2);
  auto c = cobalt(3);
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &a},
                                   {std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(2 * FLUX)), &b},
                                   {std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &c}};
  auto r = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  const auto& one = r->step_rates.at(1);
  const auto& two = r->step_rates.at(2);
  const auto& three = r->step_rates.at(3);
  ASSERT_EQ(one.size(), 2u);
  // The tables are compared by pointer: equal flux shares one table, different flux does not, and
  // every cooldown shares the same empty table.
  EXPECT_EQ(one[0], three[0]);
  EXPECT_NE(one[0], two[0]);
  EXPECT_EQ(one[1], two[1]);
  // Doubling the flux doubles the stored capture rate.
  EXPECT_EQ(two[0]->at("Co59").at("(n,gamma)").at(0).rate, 2.0 * one[0]->at("Co59").at("(n,gamma)").at(0).rate);
}

TEST(Driver, SpectrumAboveTheEvaluationIsRefused) {
  auto m = material({{"Co59", N0}}, {nuclide("Co59", {reaction(102, {1e-5, 2e7}, {1.0, 1.0})})});
  // The top group, 1.8e7 to 2.2e7 eV, holds 0.01 of the spectrum and the evaluation ends at 2e7
  // eV. Half the group's width lies above that, so 0.5 × 0.01 = 0.5 % is uncovered, as the message
  // states.
  const MultigroupSpectrum sp{{1.0, 1.8e7, 2.2e7}, {0.99, 0.01}, std::nullopt};
  auto r = transmute_material_shielded(m, {sp}, {{1.0, Irradiation{0, 1.0}}}, cobalt_chain(), nullptr,
                                       {true, false}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "0.500% of the spectrum lies above 2.0000e7 eV, the last energy point in Co59's evaluation. No cross "
            "section exists there, so the rates on Co59 would be understated by that share. Cut the spectrum at the "
            "evaluation's top energy, or use a library evaluated to higher energy.");
  // Exactly 0.1 % passes.
  const MultigroupSpectrum edge_case{{1.0, 1.8e7, 2.2e7}, {0.998, 0.002}, std::nullopt};
  // Here 0.5 × 0.002 gives 0.1 %, which is accepted, so the refusal point lies between these two
  // shares.
  EXPECT_TRUE(transmute_material_shielded(m, {edge_case}, {{1.0, Irradiation{0, 1.0}}}, cobalt_chain(), nullptr,
                                          {true, false}, std::nullopt, std::nullopt));
}

TEST(Driver, ChainMissingTheMaterialAndUnsourcedNuclides) {
  // The spelling hint comes first, whether or not the schedule irradiates.
  for (const auto& steps : {std::vector<TransmuteStep>{{1.0, std::nullopt}}, pulse_then_cooldown()}) {
    // Am241m is absent from the cobalt chain, and both schedules, the cooldown-only one and the
    // pulse then cooldown, must report the same spelling hint.
    auto m = material({{"Am241m", 1.0}});
    auto r = transmute_material_shielded(m, {one_group()}, steps, cobalt_chain(), nullptr, {true, false},
                                         std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "none of the material's nuclides (Am241m) appear in the transmutation chain; check the chain covers "
              "this composition (metastables are spelled e.g. Am241_m1, not Am241m)");
  }

  // Co59 has reactions in the chain but no data and no configured source: an
  // irradiation would silently leave it untouched, so the run is refused.
  auto bare = material({{"Co59", N0}});
  // Unlike cobalt(), this material is given no nuclide data.
  auto refused = transmute_material_shielded(bare, {one_group()}, pulse_then_cooldown(), cobalt_chain(), nullptr,
                                             {true, false}, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("no cross-section source is configured for Co59"));
  // With no flux at all there is nothing to miss.
  auto zero = transmute_material_shielded(bare, {one_group()}, pulse_then_cooldown(0.0), cobalt_chain(), nullptr,
                                          {true, false}, std::nullopt, std::nullopt);
  ASSERT_TRUE(zero) << zero.error().message();
}

TEST(Driver, SecondMaterialFailingInTheRunFailsTheCall) {
  auto a = cobalt(1);
  auto b = cobalt(2);
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({one_group()}, pulse_then_cooldown()), &a},
                                   {std::nullopt, share_schedule({one_group()}, pulse_then_cooldown()), &b}};
  // Without the reactions subsection the matrix builder refuses the rates.
  auto r = transmute_materials(cases, cobalt_chain(), nullptr, {false, false}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("material 1 (position 0): ")) << r.error().message();
}

TEST(Driver, ReplicaStepsRepeatTheSchedule) {
  auto m = cobalt(1);
  auto start = m.clone();
  CollapseRecord record{{{"Co59", {{"(n,gamma)", SIGMA * 1e-24}}}}, {}, cobalt_chain()};
  // replica_steps replays the schedule from the cloned start using only the recorded collapse
  // (Co59 capture in cm^2), giving one composition per step; after the pulse and cooling, Co60
  // matches the cooled analytic value.
  auto steps = replica_steps(start, pulse_then_cooldown(), {record}, *cobalt_chain(), {true, false});
  ASSERT_TRUE(steps) << steps.error().message();
  ASSERT_EQ(steps->size(), 2u);
  expect_close((*steps)[1].composition.at("Co60"), analytic(FLUX, true).co60);
  // An empty schedule gives no steps.
  EXPECT_TRUE(replica_steps(start, {}, {}, *cobalt_chain(), {true, false})->empty());
}

}  // namespace

namespace {

TEST(Driver, HalfLifeUncertaintyReachesTheStore) {
  // The chain is copied so that the 1 % half-life uncertainty on Co60 stays in this test's chain.
  auto chain = std::make_shared<kova::chain::ChainMap>(*cobalt_chain());
  chain->at("Co60").half_life_uncertainty = 0.01 * CO60_HALF_LIFE;
  auto m = cobalt(5);
  // A volume is set because activity requires material.volume.
  m.volume = 1.0;
  kova_transmute::uncertainty::UncertaintyRequest request;
  request.samples = 8;
  request.sources = {kova_transmute::uncertainty::Source::HalfLife};
  auto r = transmute_material_shielded(m, {one_group()}, pulse_then_cooldown(), chain, nullptr, {true, false},
                                       request, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->ensembles.contains(5));
  ASSERT_TRUE(r->uncertainty_info.contains(5));
  // At the start every sample equals the initial state, so the spread is zero; after cooling, the
  // sampled half-life spreads Co60.
  EXPECT_EQ(r->get_nuclide_uncertainty(5, "Co60", 0), 0.0);
  EXPECT_GT(*r->get_nuclide_uncertainty(5, "Co60", 2), 0.0);
  EXPECT_EQ(r->get_nuclide_uncertainty_evolution(5, "Co60")->size(), 3u);
  // Inventories are empty at step 0, while step 2 holds one per sample, 8 in all.
  EXPECT_TRUE(r->uncertainty_inventories(5, 0)->empty());
  EXPECT_EQ(r->uncertainty_inventories(5, 2)->size(), 8u);
  EXPECT_FALSE(r->uncertainty_breakdown(5, "Co60", 2));  // no attribution asked for
  // The activity spreads with the half-life.
  const auto activity = r->activity_uncertainty_by_nuclide(5, 2, *chain);
  ASSERT_TRUE(activity && *activity);
  EXPECT_GT(*(*activity)->at("Co60").std_dev, 0.0);
  EXPECT_EQ((*activity)->at("Co60").replicas, 8u);
}

}  // namespace

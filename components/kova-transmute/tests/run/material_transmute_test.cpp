// The entry points of the transmutation driver.  End to end: a cobalt
// material irradiated by a flat one-group spectrum, then cooled, against the
// analytic activation answer; collapse reuse between materials; what the
// results store answers afterwards.  The request checks (validate_request),
// and the qualified names by which the driver's users reach its parts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "kova/common/parallel.hpp"
#include "kova_transmute/run/configured_chain.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using namespace kova_transmute::collapse;
using namespace transmute_test;

// Used to turn a half-life into a decay constant; std::log is not constexpr, so this constant is
// const rather than constexpr.
const double LN2 = std::log(2.0);
constexpr double SIGMA = 37.0;    // b, Co59 capture
constexpr double FLUX = 1e14;     // n/cm^2/s
constexpr double PULSE = 1e7;     // s
constexpr double COOLING = 3e7;   // s
// SIGMA × 1e-24 turns barns into cm², so the capture rate per atom is 37e-24 × 1e14 = 3.7e-9 per
// second, and a PULSE burns r × PULSE = 0.037 of the cobalt.
constexpr double N0 = 1e-2;       // atoms/b-cm

// A single group from 1 eV to 1 MeV holding all of the spectrum's mass, with no flux error.
MultigroupSpectrum one_group() { return {{1.0, 1e6}, {1.0}, std::nullopt}; }
// Irradiation on spectrum 0 for PULSE seconds, then a cooldown of COOLING seconds, so the stored
// times are 0, 1e7 and 4e7.
std::vector<TransmuteStep> pulse_then_cooldown(double flux = FLUX) {
  return {{PULSE, Irradiation{0, flux}}, {COOLING, std::nullopt}};
}

struct Analytic {
  double co59, co60, ni60;
};
// A two-member Bateman solution. Co59 is removed only by capture at rate r, Co60 only by decay at
// lambda, and Ni60 takes the rest; lambda must differ from r or the Co60 term divides by zero.
Analytic analytic(double flux, bool cooled) {
  const double r = SIGMA * 1e-24 * flux;
  const double lambda = LN2 / CO60_HALF_LIFE;
  // With no flux during the cooldown, Co59 holds this value after cooling too: exp(-0.037) ≈
  // 0.9637, so about 9.637e-3.
  const double co59 = N0 * std::exp(-r * PULSE);
  double co60 = N0 * r / (lambda - r) * (std::exp(-r * PULSE) - std::exp(-lambda * PULSE));
  // Only Co60 changes while cooling; its decay products flow into Ni60 through the conservation
  // below.
  if (cooled) co60 *= std::exp(-lambda * COOLING);
  // Atoms are conserved: whatever left Co59 and is not Co60 must be Ni60.
  return {co59, co60, N0 - co59 - co60};
}

// One shared nuclide record, as the nuclide cache hands it out.
pelm_nuclide::nuclide::NuclidePtr co59_data() {
  // The record is static, so every call hands out the same pointer. Materials built with cobalt()
  // therefore carry identical data, which the collapse-sharing tests below count on.
  static const auto data = nuclide("Co59", {flat(102, SIGMA), flat(2, 6.0)});
  return data;
}
pelm_materials::material::Material cobalt(std::uint32_t id) { return material({{"Co59", N0}}, {co59_data()}, id); }

// The tolerance is relative. A want of exactly 0 leaves zero tolerance and so demands equality.
void expect_close(double got, double want) { EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)); }

TEST(Driver, PulseAndCooldownMatchTheAnalyticAnswer) {
  auto m = cobalt(4);
  // The {true, false} options keep what the rate tables below need; the test further down shows
  // that {false, false} makes the rates refused.
  auto r = transmute_material_shielded(m, {one_group()}, pulse_then_cooldown(), cobalt_chain(), nullptr,
                                       {true, false}, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // The start time is stored too, so a schedule of two steps yields three inventories.
  EXPECT_EQ(r->times, (std::vector<double>{0.0, PULSE, PULSE + COOLING}));
  for (const bool cooled : {false, true}) {
    const auto want = analytic(FLUX, cooled);
    const std::size_t step = cooled ? 2 : 1;
    expect_close(*r->get_nuclide_density(4, "Co59", step), want.co59);
    expect_close(*r->get_nuclide_density(4, "Co60", step), want.co60);
    expect_close(*r->get_nuclide_density(4, "Ni60", step), want.ni60);
  }
  // Step 0 is the starting composition, untouched.
  EXPECT_EQ(r->get_nuclide_density(4, "Co59", 0), N0);
  // A nuclide absent from an inventory yields no value rather than a zero density. The same holds
  // for a step past the end and for an unknown material id.
  EXPECT_FALSE(r->get_nuclide_density(4, "Co60", 0));  // absent, not 0
  EXPECT_FALSE(r->get_nuclide_density(4, "Co59", 3));
  EXPECT_FALSE(r->get_nuclide_density(5, "Co59", 1));
  // The evolution has one entry per stored time. At the start, where get_nuclide_density gives
  // nothing, the evolution records Co60 as 0.0.
  const auto evolution = r->get_nuclide_evolution(4, "Co60");
  ASSERT_TRUE(evolution);
  EXPECT_EQ(evolution->size(), 3u);
  EXPECT_EQ((*evolution)[0], 0.0);

  // Stored rates: the pulse's capture rate, nothing on the cooldown.
  EXPECT_EQ(r->source_rates.at(4), (std::vector<double>{FLUX, 0.0}));
  // One shared rate table per step, indexed as nuclide → reaction → list of edges.
  const auto& table = r->step_rates.at(4);
  ASSERT_EQ(table.size(), 2u);
  // The stored rate is per atom per second: 37e-24 × 1e14 = 3.7e-9.
  EXPECT_NEAR(table[0]->at("Co59").at("(n,gamma)").at(0).rate, SIGMA * 1e-24 * FLUX, 1e-22);
  // A cooldown collapses nothing, so its table is empty.
  EXPECT_TRUE(table[1]->empty());
  EXPECT_EQ(r->branching_reports.at(4).size(), 2u);
  // Across these tests the pair reads as collapses done and collapses asked for; one material on
  // one spectrum gives (1, 1).
  EXPECT_EQ(r->collapse_reuse, std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
  // No uncertainty request was made, so nothing is stored and no uncertainty is answered.
  EXPECT_TRUE(r->uncertainty_info.empty());
  EXPECT_FALSE(r->get_nuclide_uncertainty(4, "Co60", 1));

  // Production routes: Co60 comes from Co59 by capture; Ni60 by capture and decay.
  const auto co60 = r->get_production_routes(4, "Co60", 0, 1, 3).value();
  // The outer .value() unwraps the call's result. The inner optional is empty only for an unknown
  // material, as the check for id 9 shows.
  ASSERT_TRUE(co60);
  ASSERT_EQ(co60->size(), 1u);
  EXPECT_EQ((*co60)[0].text(), "Co59(n,gamma)Co60");
  EXPECT_EQ((*co60)[0].share, 1.0);
  // Production is taken from the starting density, not the depleting one: 1e7 × 1e-2 × 3.7e-9 =
  // 3.7e-4.
  EXPECT_NEAR((*co60)[0].production, PULSE * N0 * SIGMA * 1e-24 * FLUX, 1e-15);
  const auto ni60 = r->get_production_routes(4, "Ni60", 0, 1, 3).value();
  ASSERT_TRUE(ni60);
  ASSERT_EQ(ni60->size(), 1u);
  // A route's text chains each step, with the decay mode written in capitals.
  EXPECT_EQ((*ni60)[0].text(), "Co59(n,gamma)Co60(BETA-)Ni60");
  // Co59 is never produced, so it gets an empty list rather than no list. A window whose two step
  // bounds coincide also holds nothing.
  EXPECT_TRUE(r->get_production_routes(4, "Co59", 0, 1, 3).value()->empty());
  EXPECT_TRUE(r->get_production_routes(4, "Co60", 0, 0, 3).value()->empty());
  EXPECT_FALSE(r->get_production_routes(9, "Co60", 0, 1, 3).value());

  // The capture rate resolved onto the group, and nothing on a cooldown.
  const auto spectrum = r->get_reaction_rate_spectrum(4, "Co59", "(n,gamma)", 0);
  // The result wraps an optional pair of group boundaries and per-group rates; both levels must
  // hold a value.
  ASSERT_TRUE(spectrum && *spectrum);
  EXPECT_EQ((*spectrum)->first, (std::vector<double>{1.0, 1e6}));
  EXPECT_NEAR((*spectrum)->second.at(0), SIGMA * 1e-24 * FLUX, 1e-22);
  // A cooldown step has no reaction-rate spectrum.
  EXPECT_FALSE(r->get_reaction_rate_spectrum(4, "Co59", "(n,gamma)", 1).value());
  EXPECT_TRUE(r->get_isomeric_branching(4, 1)->empty());

  // The caller's material is unchanged apart from its loaded data.
  EXPECT_EQ(m.composition.at("Co59"), N0);
}

// The flux only scales the collapsed rates, so two materials on equal spectra and the same data
// collapse once and are asked twice.
TEST(Driver, MaterialsShareOneCollapseWhateverTheirFlux) {
  auto a = cobalt(1);
  auto b = cobalt(2);
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &a},
                                   {std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(2 * FLUX)), &b}};
  auto r = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->collapse_reuse, std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  expect_close(*r->get_nuclide_density(1, "Co60", 1), analytic(FLUX, false).co60);
  expect_close(*r->get_nuclide_density(2, "Co60", 1), analytic(2 * FLUX, false).co60);

  // A flux error makes the spectra distinct collapses.
  auto with_error = cases[1].spectra();
  // A one-group standard deviation is attached to the second material's spectrum only.
  with_error[0].flux_error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  cases[1].schedule = share_schedule(std::move(with_error), cases[1].steps());
  auto distinct = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(distinct);
  // The spectra now differ by their flux error, so each is collapsed on its own: two done, two
  // asked.
  EXPECT_EQ(distinct->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{2}));

  // So do other group edges; equal spectra held apart share theirs.
  auto c = cobalt(3);
  auto d = cobalt(4);
  // Removing the flux error again lets a, b and d share one collapse. c's top edge of 2e6 makes it
  // a second collapse, giving two done out of four asked.
  cases[1].schedule = share_schedule({one_group()}, cases[1].steps());
  cases.push_back({std::nullopt,
                   share_schedule({MultigroupSpectrum{{1.0, 2e6}, {1.0}, std::nullopt}}, pulse_then_cooldown(FLUX)),
                   &c});
  cases.push_back({std::nullopt, share_schedule({one_group()}, pulse_then_cooldown(FLUX)), &d});
  auto edges = transmute_materials(cases, cobalt_chain(), nullptr, {true, false}, std::nullopt);
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{4}));
}

// Rate tables are shared by pointer between equal steps, not only by value.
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
  // Pointer equality: materials 1 and 3 hold the very same table object.
  EXPECT_EQ(one[0], three[0]);
  EXPECT_NE(one[0], two[0]);
  // Both cooldowns are empty, so they share one table even though the materials' fluxes differ.
  EXPECT_EQ(one[1], two[1]);
  // Doubling the flux doubles the stored rate exactly, with no rounding allowed.
  EXPECT_EQ(two[0]->at("Co59").at("(n,gamma)").at(0).rate, 2.0 * one[0]->at("Co59").at("(n,gamma)").at(0).rate);
}

// The last group spans 1.8e7 to 2.2e7 and holds 0.01 of the mass; half of its width lies above
// 2e7, so 0.5% of the spectrum sits past the evaluation.
TEST(Driver, SpectrumAboveTheEvaluationIsRefused) {
  auto m = material({{"Co59", N0}}, {nuclide("Co59", {reaction(102, {1e-5, 2e7}, {1.0, 1.0})})});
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
  // Here the last group holds 0.002, so 0.002 × 0.5 = 0.1% lies above 2e7, which is exactly the
  // limit that still passes.
  EXPECT_TRUE(transmute_material_shielded(m, {edge_case}, {{1.0, Irradiation{0, 1.0}}}, cobalt_chain(), nullptr,
                                          {true, false}, std::nullopt, std::nullopt));
}

TEST(Driver, ChainMissingTheMaterialAndUnsourcedNuclides) {
  // The spelling hint comes first, whether or not the schedule irradiates.
  for (const auto& steps : {std::vector<TransmuteStep>{{1.0, std::nullopt}}, pulse_then_cooldown()}) {
    // The composition names no nuclide the chain holds; the first loop run has no irradiating
    // step.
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
  // The material has no loaded data, and the null source argument leaves nowhere to load it from.
  auto refused = transmute_material_shielded(bare, {one_group()}, pulse_then_cooldown(), cobalt_chain(), nullptr,
                                             {true, false}, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("no cross-section source is configured for Co59"));
  // With no flux at all there is nothing to miss.
  auto zero = transmute_material_shielded(bare, {one_group()}, pulse_then_cooldown(0.0), cobalt_chain(), nullptr,
                                          {true, false}, std::nullopt, std::nullopt);
  // The pulse runs at zero flux, so no rate is needed and the missing data is not an error.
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
  // The error is prefixed with the failing material's id and its position in the request.
  EXPECT_TRUE(r.error().message().starts_with("material 1 (position 0): ")) << r.error().message();
}

TEST(Driver, ReplicaStepsRepeatTheSchedule) {
  auto m = cobalt(1);
  auto start = m.clone();
  // The record maps Co59's capture to its cross section in cm²; the steps multiply it by each
  // irradiation's flux.
  CollapseRecord record{{{"Co59", {{"(n,gamma)", SIGMA * 1e-24}}}}, {}, cobalt_chain()};
  // One composition is returned per step, without the starting one, so the second entry is the end
  // of the cooldown.
  auto steps = replica_steps(start, pulse_then_cooldown(), {record}, *cobalt_chain(), {true, false});
  ASSERT_TRUE(steps) << steps.error().message();
  ASSERT_EQ(steps->size(), 2u);
  expect_close((*steps)[1].composition.at("Co60"), analytic(FLUX, true).co60);
  // An empty schedule with no records gives an empty list, not an error.
  EXPECT_TRUE(replica_steps(start, {}, {}, *cobalt_chain(), {true, false})->empty());
}

}  // namespace

namespace {

TEST(Driver, HalfLifeUncertaintyReachesTheStore) {
  // The chain is copied so the 1% half-life uncertainty does not reach the chain other tests use.
  auto chain = std::make_shared<kova::chain::ChainMap>(*cobalt_chain());
  chain->at("Co60").half_life_uncertainty = 0.01 * CO60_HALF_LIFE;
  auto m = cobalt(5);
  m.volume = 1.0;
  kova_transmute::uncertainty::UncertaintyRequest request;
  request.samples = 8;
  request.sources = {kova_transmute::uncertainty::Source::HalfLife};
  auto r = transmute_material_shielded(m, {one_group()}, pulse_then_cooldown(), chain, nullptr, {true, false},
                                       request, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->ensembles.contains(5));
  ASSERT_TRUE(r->uncertainty_info.contains(5));
  // Every replica starts from the same composition, so the spread at step 0 is exactly zero.
  EXPECT_EQ(r->get_nuclide_uncertainty(5, "Co60", 0), 0.0);
  EXPECT_GT(*r->get_nuclide_uncertainty(5, "Co60", 2), 0.0);
  EXPECT_EQ(r->get_nuclide_uncertainty_evolution(5, "Co60")->size(), 3u);
  // No replica inventories are kept for the start; step 2 holds one per sample, eight in all.
  EXPECT_TRUE(r->uncertainty_inventories(5, 0)->empty());
  EXPECT_EQ(r->uncertainty_inventories(5, 2)->size(), 8u);
  // The breakdown is only filled when attribution is requested, which this request does not do.
  EXPECT_FALSE(r->uncertainty_breakdown(5, "Co60", 2));  // no attribution asked for
  // The activity spreads with the half-life.
  const auto activity = r->activity_uncertainty_by_nuclide(5, 2, *chain);
  ASSERT_TRUE(activity && *activity);
  EXPECT_GT(*(*activity)->at("Co60").std_dev, 0.0);
  EXPECT_EQ((*activity)->at("Co60").replicas, 8u);
}

}  // namespace

// ------------------------------------------------------------------ request checks

namespace {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using transmute_test::material;

// Bad values for the table below; a NaN boundary, dt or mass must each be rejected.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// By default, a single group from 1 to 2 eV holding all of the mass.
MultigroupSpectrum spectrum(std::vector<double> b = {1.0, 2.0}, std::vector<double> m = {1.0}) {
  return MultigroupSpectrum{std::move(b), std::move(m), std::nullopt};
}
TransmuteStep pulse(double dt, std::size_t s = 0, double rate = 1.0) { return {dt, Irradiation{s, rate}}; }
TransmuteStep cool(double dt) { return {dt, std::nullopt}; }

// Returns "ok" when the request validates, otherwise the message, so each table row compares a
// single string.
std::string error_of(std::vector<TransmuteCase>& cases) {
  auto r = validate_request(cases);
  return r ? std::string("ok") : r.error().message();
}

TEST(RequestChecks, EmptyRequestFailsEvenWithUncertainty) {
  std::vector<TransmuteCase> cases;
  auto r = transmute_materials(cases, transmute_test::cobalt_chain(), nullptr, {},
                               kova_transmute::uncertainty::UncertaintyRequest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no materials to transmute");
}

TEST(RequestChecks, OneCaseTable) {
  struct Case {
    const char* what;
    std::vector<MultigroupSpectrum> spectra;
    std::vector<TransmuteStep> steps;
    std::string expected;
  };
  // Masses must be finite and not below zero. -0.0 compares equal to zero and passes, while
  // -1e-300 fails.
  const std::vector<Case> table = {
      {"valid", {spectrum()}, {pulse(1.0), cool(0.0)}, "ok"},
      {"boundary count", {spectrum({1, 2, 3}, {1, 1, 1})}, {}, "spectrum 0: boundaries (3) must be one longer than masses (3)"},
      {"nan boundary", {spectrum({1, NOT_A_NUMBER}, {1})}, {}, "spectrum 0: boundary 1 is NaN, not a finite energy"},
      {"inf boundary", {spectrum({-INF, 1}, {1})}, {}, "spectrum 0: boundary 0 is -inf, not a finite energy"},
      {"flat boundaries", {spectrum({1, 1, 2}, {1, 1})}, {},
       "spectrum 0: boundaries must ascend strictly, but boundary 0 is 1 and boundary 1 is 1"},
      {"negative zero mass passes", {spectrum({1, 2}, {-0.0})}, {}, "ok"},
      {"tiny negative mass", {spectrum({1, 2}, {-1e-300})}, {}, "spectrum 0: masses must be finite and non-negative"},
      {"nan mass", {spectrum({1, 2}, {NOT_A_NUMBER})}, {}, "spectrum 0: masses must be finite and non-negative"},
      {"second spectrum", {spectrum(), spectrum({2, 1}, {1})}, {},
       "spectrum 1: boundaries must ascend strictly, but boundary 0 is 2 and boundary 1 is 1"},
      {"negative dt", {spectrum()}, {cool(-1.5)}, "step 0: dt = -1.5 is negative"},
      {"nan dt", {spectrum()}, {cool(NOT_A_NUMBER)}, "step 0: dt = NaN is not a finite duration"},
      {"index", {spectrum()}, {cool(1), pulse(1, 1)}, "step 1: spectrum index 1 out of range (1 spectra)"},
      {"negative rate", {spectrum()}, {pulse(1, 0, -2)}, "step 0: rate = -2 is negative"},
      {"infinite rate", {spectrum()}, {pulse(1, 0, INF)}, "step 0: rate = inf is not a finite flux"},
  };
  // Each row gets a fresh material and a schedule of its own.
  for (const auto& c : table) {
    auto m = material({{"Co59", 1e-2}});
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule(c.spectra, c.steps), &m}};
    EXPECT_EQ(error_of(cases), c.expected) << c.what;
  }
}

// A flux error must give one standard deviation per group; a single value for two groups is
// refused.
TEST(RequestChecks, FluxErrorMustFitTheSpectrum) {
  auto m = material({{"Co59", 1e-2}});
  auto sp = spectrum({1, 2, 3}, {0.5, 0.5});
  sp.flux_error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({sp}, {}), &m}};
  EXPECT_EQ(error_of(cases), "spectrum 0: the flux error gives 1 standard deviations for 2 groups");
  std::get<kova_transmute::flux_uncertainty::FluxError::StdDev>(sp.flux_error->kind).values = {0.1, NOT_A_NUMBER};
  cases[0].schedule = share_schedule({sp}, {});
  EXPECT_EQ(error_of(cases), "spectrum 0: flux standard deviations must be finite and non-negative");
}

TEST(RequestChecks, SeveralCases) {
  auto a = material({{"Co59", 1e-2}});
  auto b = material({{"Co59", 1e-2}});
  {
    // material() without an id gives both materials id 0, and results keyed by id would collide.
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {}), &a},
                                     {std::nullopt, share_schedule({spectrum()}, {}), &b}};
    EXPECT_EQ(error_of(cases),
              "materials at positions 0 and 1 both have id 0; the results are keyed by material id, so give each "
              "material a distinct one");
  }
  // With distinct ids, the checks move on to each case's spectra and steps.
  b.id = 7;
  {
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {}), &a},
                                     {std::nullopt, share_schedule({spectrum({1, 2}, {-1})}, {}), &b}};
    EXPECT_EQ(error_of(cases), "material 7 (position 1): spectrum 0: masses must be finite and non-negative");
  }
  {
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {pulse(1)}), &a},
                                     {std::nullopt, share_schedule({spectrum()}, {pulse(1), cool(1)}), &b}};
    EXPECT_EQ(error_of(cases),
              "material 7 (position 1): its schedule has 2 steps and the first material's has 1; every material "
              "must share one timeline");
  }
  {
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {pulse(1), cool(2)}), &a},
                                     {std::nullopt, share_schedule({spectrum()}, {pulse(1), cool(3)}), &b}};
    EXPECT_EQ(error_of(cases),
              "material 7 (position 1): step 1 lasts 3 s and the first material's lasts 2 s; every material must "
              "share one timeline");
  }
  {
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {pulse(1), cool(2)}), &a},
                                     {std::nullopt, share_schedule({spectrum()}, {cool(1), cool(2)}), &b}};
    EXPECT_EQ(error_of(cases),
              "material 7 (position 1): step 0 is a cooldown and the first material's is an irradiation; every "
              "material must irradiate on the same steps");
  }
  {
    // Many materials, checked in parallel: the lowest position with a bad
    // spectrum or step is reported, ahead of a lower one off the timeline.
    std::vector<pelm_materials::material::Material> many;
    // Ids run from 100 to 399, so position p is material 100 + p.
    for (int i = 0; i < 300; ++i) {
      many.push_back(material({{"Co59", 1e-2}}));
      many.back().id = static_cast<std::uint32_t>(100 + i);
    }
    std::vector<TransmuteCase> cases;
    // Most materials hold one schedule; a few their own.
    const auto shared = share_schedule({spectrum()}, {pulse(1), cool(2)});
    for (auto& m : many) cases.push_back({std::nullopt, shared, &m});
    // Position 40 breaks only the timeline. Positions 150 (boundaries), 170 (negative dt) and 260
    // (NaN mass) break their own schedules, and 150 is the lowest of those.
    cases[40].schedule = share_schedule({spectrum()}, {pulse(1), cool(5)});
    cases[170].schedule = share_schedule({spectrum()}, {pulse(1), cool(-1)});
    cases[150].schedule = share_schedule({spectrum({2, 1}, {1})}, {pulse(1), cool(2)});
    cases[260].schedule = share_schedule({spectrum({1, 2}, {NOT_A_NUMBER})}, {pulse(1), cool(2)});
    // The same message must come back on one thread and on eight.
    for (int threads : {1, 8}) {
      EXPECT_EQ(kova::parallel::with_threads(threads, [&] { return error_of(cases); }),
                "material 250 (position 150): spectrum 0: boundaries must ascend strictly, but boundary 0 is 2 and "
                "boundary 1 is 1")
          << threads;
    }
    // Once the per-case faults are repaired, the timeline mismatch at position 40 is reported.
    cases[150].schedule = shared;
    cases[170].schedule = share_schedule({spectrum()}, {pulse(1), cool(2)});
    cases[260].schedule = shared;
    EXPECT_EQ(error_of(cases),
              "material 140 (position 40): step 1 lasts 5 s and the first material's lasts 2 s; every material must "
              "share one timeline");
  }
  {
    // Rates and spectrum indices may differ between materials.
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {pulse(1, 0, 5)}), &a},
                                     {std::nullopt, share_schedule({spectrum(), spectrum()}, {pulse(1, 1, 9)}), &b}};
    // Only step durations and the irradiate-or-cool pattern must match between materials.
    EXPECT_EQ(error_of(cases), "ok");
  }
}

TEST(RequestChecks, DriveCheckOnlyForIrradiations) {
  auto chain = transmute_test::cobalt_chain();
  // The material holds only nuclides the chain has no reactions for, so an irradiation could drive
  // nothing.
  auto m = material({{"Ni60", 1e-2}, {"Co60", 1e-3}}, {}, std::nullopt, "");
  auto r = transmute_material_shielded(m, {spectrum()}, {pulse(1.0)}, chain, nullptr, {true, false}, std::nullopt,
                                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this chain drives none of the material's nuclides, so the irradiation would produce nothing and every "
            "step would return the starting composition.\n  material holds: Co60 Ni60\n  chain has reactions for: "
            "Co59\nA chain is scoped to the nuclides it was built from, so build one for this material rather than "
            "reusing one built for another.");
  // A cooldown needs no drive, so the same material passes.
  auto cooled = transmute_material_shielded(m, {spectrum()}, {cool(1.0)}, chain, nullptr, {true, false},
                                            std::nullopt, std::nullopt);
  ASSERT_TRUE(cooled) << cooled.error().message();
}

// The clone must be deep: its boundaries, masses and flux-error values are separate copies.
TEST(RequestChecks, SpectrumCloneIsIndependent) {
  using kova_transmute::flux_uncertainty::FluxError;
  MultigroupSpectrum original = spectrum({1.0, 2.0, 3.0}, {0.25, 0.75});
  original.flux_error = FluxError{FluxError::StdDev{{0.1, 0.2}}};
  MultigroupSpectrum copy = original.clone();
  // clone() returns the spectrum by value, not a pointer or a reference.
  static_assert(std::is_same_v<decltype(original.clone()), MultigroupSpectrum>);
  EXPECT_EQ(copy.boundaries, original.boundaries);
  EXPECT_EQ(copy.masses, original.masses);
  EXPECT_EQ(copy.flux_error, original.flux_error);
  // Every list of the copy is its own: editing it leaves the original alone.
  copy.boundaries[0] = 0.5;
  copy.masses.push_back(1.0);
  std::get<FluxError::StdDev>(copy.flux_error->kind).values[1] = 0.9;
  EXPECT_EQ(original.boundaries, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(original.masses, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(std::get<FluxError::StdDev>(original.flux_error->kind).values, (std::vector<double>{0.1, 0.2}));
}

}  // namespace

// ------------------------------------------------------------------ the qualified names of the driver's parts

// The qualified names by which the driver's users reach its parts resolve
// to the declarations that hold them.  Compiling this part is the test.

namespace {

// Each alias must name the same type as its declaring namespace; a mismatch fails compilation.
static_assert(std::is_same_v<kova_transmute::uncertainty::Info, kova_transmute::uncertainty_info::Info>);
static_assert(std::is_same_v<kova_transmute::material_transmute::ChainEdits,
                             kova_transmute::decay_branching_uncertainty::ChainEdits>);

using kova_transmute::load_configured_chain;
using kova_transmute::derived::replica_chain;
using kova_transmute::material_transmute::replica_steps;
using kova_transmute::material_transmute::run_replicas;

// Equal addresses show the using-declaration names the very same function.
TEST(PublicNames, FunctionsResolveToTheirDefinitions) {
  EXPECT_EQ(&load_configured_chain, &kova_transmute::configured_chain::load_configured_chain);
}

}  // namespace

// Request checks of the transmutation driver and step durations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "kova/common/parallel.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/schedule.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using transmute_test::material;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The default is the smallest spectrum the checks accept: one group between boundaries 1 and 2
// with mass 1 and no flux error.
MultigroupSpectrum spectrum(std::vector<double> b = {1.0, 2.0}, std::vector<double> m = {1.0}) {
  return MultigroupSpectrum{std::move(b), std::move(m), std::nullopt};
}
// A pulse irradiates with spectrum `s` at `rate` for `dt`, and a cooldown is a step with no
// irradiation, so tables can build schedules in one expression each.
TransmuteStep pulse(double dt, std::size_t s = 0, double rate = 1.0) { return {dt, Irradiation{s, rate}}; }
TransmuteStep cool(double dt) { return {dt, std::nullopt}; }

// The result becomes one string, "ok" on success and the error text otherwise, so every table row
// compares with a single EXPECT_EQ.
std::string error_of(std::vector<TransmuteCase>& cases) {
  auto r = validate_request(cases);
  return r ? std::string("ok") : r.error().message();
}

// An empty case list fails with its own message even when an uncertainty request is given, so
// nothing about sampling is reached.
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
  // Each row is one material with one schedule, checked alone. In "boundary count" three masses
  // need four boundaries, so three fails. A mass of -0.0 passes because it compares equal to zero,
  // while -1e-300 is below zero and fails. In "second spectrum" the message names the failing
  // spectrum's position, 1. In "index" the step at position 1 asks for spectrum 1 when only
  // spectrum 0 exists.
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
  // Each row gets a fresh material, so no row can leave state behind for the next.
  for (const auto& c : table) {
    auto m = material({{"Co59", 1e-2}});
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule(c.spectra, c.steps), &m}};
    EXPECT_EQ(error_of(cases), c.expected) << c.what;
  }
}

// A StdDev flux error needs one value per group. Here three boundaries make two groups against one
// value, so the count check fails first.
TEST(RequestChecks, FluxErrorMustFitTheSpectrum) {
  auto m = material({{"Co59", 1e-2}});
  auto sp = spectrum({1, 2, 3}, {0.5, 0.5});
  sp.flux_error = kova_transmute::flux_uncertainty::FluxError{
      kova_transmute::flux_uncertainty::FluxError::StdDev{{0.1}}};
  std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({sp}, {}), &m}};
  EXPECT_EQ(error_of(cases), "spectrum 0: the flux error gives 1 standard deviations for 2 groups");
  std::get<kova_transmute::flux_uncertainty::FluxError::StdDev>(sp.flux_error->kind).values = {0.1, NOT_A_NUMBER};
  // The case is rebuilt from the edited spectrum, now holding two deviations one of which is NaN,
  // so the count passes and the finiteness check fails.
  cases[0].schedule = share_schedule({sp}, {});
  EXPECT_EQ(error_of(cases), "spectrum 0: flux standard deviations must be finite and non-negative");
}

// Across cases the checks want distinct material ids and one shared timeline: the same step count,
// the same durations and irradiation on the same steps. Any error is prefixed with the material's
// id and position.
TEST(RequestChecks, SeveralCases) {
  auto a = material({{"Co59", 1e-2}});
  // Both materials keep the default id 0, so the first block fails on the duplicate id.
  auto b = material({{"Co59", 1e-2}});
  {
    std::vector<TransmuteCase> cases{{std::nullopt, share_schedule({spectrum()}, {}), &a},
                                     {std::nullopt, share_schedule({spectrum()}, {}), &b}};
    EXPECT_EQ(error_of(cases),
              "materials at positions 0 and 1 both have id 0; the results are keyed by material id, so give each "
              "material a distinct one");
  }
  // With distinct ids the later blocks get past the id check and reach the schedule comparisons.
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
    // Position p gets id 100 + p, so position 150 is reported as material 250 and position 40 as
    // material 140.
    for (int i = 0; i < 300; ++i) {
      many.push_back(material({{"Co59", 1e-2}}));
      many.back().id = static_cast<std::uint32_t>(100 + i);
    }
    std::vector<TransmuteCase> cases;
    // Most materials hold one schedule; a few their own.
    const auto shared = share_schedule({spectrum()}, {pulse(1), cool(2)});
    for (auto& m : many) cases.push_back({std::nullopt, shared, &m});
    // The odd cases are a longer cooldown at 40 (off the timeline), a negative dt at 170,
    // descending boundaries at 150 and a NaN mass at 260.
    cases[40].schedule = share_schedule({spectrum()}, {pulse(1), cool(5)});
    cases[170].schedule = share_schedule({spectrum()}, {pulse(1), cool(-1)});
    cases[150].schedule = share_schedule({spectrum({2, 1}, {1})}, {pulse(1), cool(2)});
    cases[260].schedule = share_schedule({spectrum({1, 2}, {NOT_A_NUMBER})}, {pulse(1), cool(2)});
    // With one thread and with eight the same error must come back. It is position 150, the lowest
    // with a bad spectrum or step, chosen ahead of 170 and 260 and ahead of the timeline mismatch
    // at the lower position 40.
    for (int threads : {1, 8}) {
      EXPECT_EQ(kova::parallel::with_threads(threads, [&] { return error_of(cases); }),
                "material 250 (position 150): spectrum 0: boundaries must ascend strictly, but boundary 0 is 2 and "
                "boundary 1 is 1")
          << threads;
    }
    // Once the other three are restored, only position 40's 5 s cooldown is left, so the timeline
    // error is the one reported.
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
    // The timeline compares only durations and which steps irradiate. Here rates 5 and 9 differ
    // and the second material irradiates with its second spectrum, and the request still passes.
    EXPECT_EQ(error_of(cases), "ok");
  }
}

// The material holds only Co60 and Ni60, and the message shows the cobalt chain has reactions only
// for Co59. An irradiation is therefore refused, while the same material under a cooldown-only
// schedule runs.
TEST(RequestChecks, DriveCheckOnlyForIrradiations) {
  auto chain = transmute_test::cobalt_chain();
  auto m = material({{"Ni60", 1e-2}, {"Co60", 1e-3}}, {}, std::nullopt, "");
  auto r = transmute_material_shielded(m, {spectrum()}, {pulse(1.0)}, chain, nullptr, {true, false}, std::nullopt,
                                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this chain drives none of the material's nuclides, so the irradiation would produce nothing and every "
            "step would return the starting composition.\n  material holds: Co60 Ni60\n  chain has reactions for: "
            "Co59\nA chain is scoped to the nuclides it was built from, so build one for this material rather than "
            "reusing one built for another.");
  auto cooled = transmute_material_shielded(m, {spectrum()}, {cool(1.0)}, chain, nullptr, {true, false},
                                            std::nullopt, std::nullopt);
  ASSERT_TRUE(cooled) << cooled.error().message();
}

// A clone must share no list with its source: boundaries, masses and flux deviations are edited on
// the copy and checked unchanged on the original.
TEST(RequestChecks, SpectrumCloneIsIndependent) {
  using kova_transmute::flux_uncertainty::FluxError;
  MultigroupSpectrum original = spectrum({1.0, 2.0, 3.0}, {0.25, 0.75});
  original.flux_error = FluxError{FluxError::StdDev{{0.1, 0.2}}};
  MultigroupSpectrum copy = original.clone();
  // clone returns a spectrum by value, not a pointer or reference.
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

// Units map to fixed factors: 2 min is 120 s and 1.5 hours is 5400 s. A year ("a", "y", "years")
// is 365.25 days, so 1 a = 365.25 × 86400 = 3.15576e7 s.
TEST(Durations, UnitTable) {
  using kova_transmute::schedule::duration_to_seconds;
  struct Case {
    const char* unit;
    double value;
    double seconds;
  };
  for (const Case& c : std::vector<Case>{{"s", 3, 3},
                                         {"seconds", 1, 1},
                                         {"min", 2, 120},
                                         {"hours", 1.5, 5400},
                                         {"d", 2, 172800},
                                         {"a", 1, 3.15576e7},
                                         {"y", 2, 6.31152e7},
                                         {"years", 1, 3.15576e7}}) {
    auto r = duration_to_seconds(c.unit, c.value);
    ASSERT_TRUE(r) << c.unit;
    EXPECT_EQ(*r, c.seconds) << c.unit;
  }
  // Negative zero is accepted as a duration and keeps its sign bit through the conversion.
  auto neg_zero = duration_to_seconds("s", -0.0);
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
  // Unit names must match exactly: "m", a capitalised "Hours", a leading space and the empty
  // string are all rejected, with a message listing the accepted units.
  for (const char* unit : {"m", "Hours", " s", ""}) {
    auto r = duration_to_seconds(unit, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("unknown duration unit \"{}\"; use one of: s, min, h, d, a (year)",
                                               unit));
  }
  // A negative, NaN or infinite value gives the value message even under the unknown unit
  // "fortnight", so an unknown unit never hides a bad value.
  for (double bad : {-1.0, NOT_A_NUMBER, INF}) {
    for (const char* unit : {"s", "fortnight"}) {
      auto r = duration_to_seconds(unit, bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "duration value must be a finite, non-negative number");
    }
  }
}

}  // namespace

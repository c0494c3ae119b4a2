// One schedule step: reachable set, exact exponentials and CRAM48, the
// floors a step drops traces by (the compiled form agreeing), and the
// refusals of a step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/cram.hpp"
#include "kova_decay/decay.hpp"
#include "kova_transmute/solve/compiled_schedule.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"
#include "transmute_fixtures.hpp"

namespace {

using kova_transmute::compiled_schedule::CompiledSchedule;
using kova_transmute::compiled_schedule::StepSetting;
using kova_transmute::transmutation_stepper::ForwardEulerStepper;
using namespace transmute_test;

const double LN2 = std::log(2.0);

TEST(Stepper, CooldownDecaysByTheExactExponential) {
  auto chain = cobalt_chain();
  auto m = material({{"Co60", 1e-3}, {"Ni60", 1e-4}, {"Xx1", 5.0}}, {}, 3);
  m.volume = 2.0;
  const double dt = CO60_HALF_LIFE;
  auto r = ForwardEulerStepper{}.step(m, *chain, {}, {}, true, false, dt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NEAR(r->composition.at("Co60"), 0.5e-3, 1e-15);
  EXPECT_NEAR(r->composition.at("Ni60"), 1e-4 + 0.5e-3, 1e-15);
  EXPECT_EQ(r->composition.at("Xx1"), 5.0);  // not in the chain: carried as it is
  EXPECT_EQ(r->id, 3u);
  EXPECT_EQ(r->volume, 2.0);
  EXPECT_TRUE(r->nuclides.empty());
  EXPECT_EQ(r->density_units, pelm_materials::material::DensityUnits::Sum);
}

TEST(Stepper, ZeroDurationAndFloor) {
  auto chain = cobalt_chain();
  auto m = material({{"Co60", 1e-3}, {"Ni60", 1e-33}});
  auto r = ForwardEulerStepper{}.step(m, *chain, {}, {}, true, false, 0.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->composition.at("Co60"), 1e-3);
  EXPECT_FALSE(r->composition.contains("Ni60"));
  // Below the floor but carrying the material's activity: kept.
  auto lone = ForwardEulerStepper{}.step(material({{"Co60", 1e-34}, {"Ni60", 1e-3}}), *chain, {}, {}, true, false,
                                         0.0);
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->composition.at("Co60"), 1e-34);
}

// The floor is a share (1e-29) of the material's atoms at the start of the
// step, so the same composition keeps the same nuclides at any amount: a
// material of 1e-27 atoms/b-cm in all keeps a trace of 3e-56, one of 40
// drops a trace of 2e-28.  The stepper and the compiled form agree.
TEST(Stepper, DropsTracesByTheirShareOfTheMaterialsAtoms) {
  auto chain = cobalt_chain();
  const kova::matrix::RateMap none;
  const kova::matrix::WeightMap no_weights;
  const std::vector<StepSetting> cooldown{{chain.get(), &none, &no_weights}};
  struct Case {
    double share;  // of Co59 (stable) in the material's atoms
    bool kept;
  };
  for (const double total : {1e-27, 1e-3, 40.0}) {
    for (const auto& c : std::vector<Case>{{3e-29, true}, {0.5e-29, false}}) {
      for (const double dt : {0.0, 1e5}) {
        SCOPED_TRACE(::testing::Message() << "total " << total << ", share " << c.share << ", dt " << dt);
        const double trace = c.share * total;
        const auto m = material({{"Co59", trace}, {"Ni60", total}});
        auto r = ForwardEulerStepper{}.step(m, *chain, none, no_weights, true, false, dt);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->composition.contains("Co59"), c.kept);
        if (c.kept) {
          EXPECT_EQ(r->composition.at("Co59"), trace);
        }
        EXPECT_EQ(r->composition.at("Ni60"), total);
        const auto compiled = CompiledSchedule::compile(m, cooldown, true, false);
        ASSERT_TRUE(compiled);
        const std::vector<std::pair<std::size_t, double>> steps{{0, dt}, {0, dt}};
        const auto run = compiled->run(m, steps);
        ASSERT_TRUE(run) << run.error().message();
        EXPECT_EQ(run->back().composition, r->composition);
      }
    }
  }
}

// A half-life without a decay constant (infinite, or so small that
// ln 2 / T overflows) means stable, as it does for the decay quantities: the
// stepper and the compiled schedule leave the nuclide in place, and it has
// no activity.
TEST(Stepper, HalfLivesWithoutADecayConstantAreStable) {
  const kova::matrix::RateMap none;
  const kova::matrix::WeightMap no_weights;
  for (const double t : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(::testing::Message() << "half-life " << t);
    ASSERT_FALSE(kova::chain::decay_constant(t));
    const auto chain = chain_of({chain_nuclide("Xx1", t, {edge("beta-", "Xx2")}), chain_nuclide("Xx2")});
    const auto m = material({{"Xx1", 1e-3}, {"Xx2", 1e-4}});
    const auto r = ForwardEulerStepper{}.step(m, *chain, none, no_weights, true, false, 1e3);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->composition, m.composition);
    const kova_decay::decay::Densities kept(r->composition.begin(), r->composition.end());
    EXPECT_TRUE(kova_decay::decay::activity_by_nuclide(kept, *chain, 1.0).empty());
    const std::vector<StepSetting> cooldown{{chain.get(), &none, &no_weights}};
    const auto compiled = CompiledSchedule::compile(m, cooldown, true, false);
    ASSERT_TRUE(compiled);
    const auto run = compiled->run(m, std::vector<std::pair<std::size_t, double>>{{0, 1e3}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->back().composition, m.composition);
  }
}

// A nuclide the chain does not hold has no decay data and no reactions: it
// is stable, and every step, irradiation or cooldown, carries it as it is
// beside what the chain makes of the rest.  The compiled form carries it
// alike, over many steps.
TEST(Stepper, CarriesNuclidesTheChainDoesNotHoldUnchanged) {
  auto chain = cobalt_chain();
  const kova::matrix::RateMap capture{{"Co59", {{"(n,gamma)", 3.7e-9}}}};
  const kova::matrix::RateMap none;
  const kova::matrix::WeightMap no_weights;
  const std::vector<StepSetting> settings{{chain.get(), &capture, &no_weights}, {chain.get(), &none, &no_weights}};
  struct Case {
    const char* what;
    std::map<std::string, double> start;
    std::vector<std::pair<std::size_t, double>> steps;  // setting (0 pulse, 1 cooldown), dt
  };
  const std::vector<Case> cases{
      {"a pulse and a cooldown", {{"Co59", 0.09}, {"Mn54", 0.01}}, {{0, 60.0}, {1, 60.0}}},
      {"a cooldown alone", {{"Co59", 0.09}, {"Cs137", 0.01}}, {{1, 60.0}}},
      {"a decaying nuclide beside two the chain lacks", {{"Co60", 1e-3}, {"Cs137", 2e-3}, {"Mn54", 5e-4}},
       {{1, CO60_HALF_LIFE}, {0, 3600.0}, {1, 1e9}}},
      {"a trace the chain lacks", {{"Co59", 0.1}, {"Mn54", 1e-20}}, {{0, 1e7}, {1, 1e7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = material(c.start);
    const auto compiled = CompiledSchedule::compile(start, settings, true, false);
    ASSERT_TRUE(compiled);
    const auto run = compiled->run(start, c.steps);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->size(), c.steps.size());
    auto current = start.clone();
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const auto& setting = settings[c.steps[k].first];
      auto next = ForwardEulerStepper{}.step(current, *setting.chain, *setting.rates, *setting.weights, true, false,
                                             c.steps[k].second);
      ASSERT_TRUE(next) << next.error().message();
      for (const auto& [name, density] : c.start) {
        if (chain->contains(name)) continue;
        EXPECT_EQ(next->composition.at(name), density) << name << ", step " << k;
      }
      EXPECT_EQ((*run)[k].composition, next->composition) << "step " << k;  // exact doubles
      current = std::move(*next);
    }
  }
}

TEST(Stepper, NothingInTheChainIsACopy) {
  auto m = material({{"Xx1", 1.0}});
  auto r = ForwardEulerStepper{}.step(m, *cobalt_chain(), {}, {}, true, false, 10.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->composition, m.composition);
  // An inventory that has decayed away stays empty instead of failing.
  auto empty = material({});
  ASSERT_TRUE(ForwardEulerStepper{}.step(empty, *cobalt_chain(), {}, {}, true, false, 10.0));
}

TEST(Stepper, CaptureChainMatchesTheBatemanSolution) {
  auto chain = cobalt_chain();
  const double n0 = 1e-2, rate = 3.7e-9, dt = 1e7;
  const double lambda = LN2 / CO60_HALF_LIFE;
  auto m = material({{"Co59", n0}});
  kova::matrix::RateMap rates{{"Co59", {{"(n,gamma)", rate}}}};
  auto r = ForwardEulerStepper{}.step(m, *chain, rates, {}, true, false, dt);
  ASSERT_TRUE(r) << r.error().message();
  const double co59 = n0 * std::exp(-rate * dt);
  const double co60 = n0 * rate / (lambda - rate) * (std::exp(-rate * dt) - std::exp(-lambda * dt));
  EXPECT_NEAR(r->composition.at("Co59"), co59, 1e-12 * co59);
  EXPECT_NEAR(r->composition.at("Co60"), co60, 1e-10 * co60);
  EXPECT_NEAR(r->composition.at("Ni60"), n0 - co59 - co60, 1e-8 * (n0 - co59 - co60));

  // A zero rate adds nothing through that reaction.
  kova::matrix::RateMap none{{"Co59", {{"(n,gamma)", 0.0}}}};
  auto same = ForwardEulerStepper{}.step(m, *chain, none, {}, true, false, dt);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->composition.size(), 1u);

  // Rates without a loaded reactions subsection are refused by the matrix builder.
  EXPECT_FALSE(ForwardEulerStepper{}.step(m, *chain, rates, {}, false, false, dt));
}

TEST(Stepper, AFactorisationWithoutMemoryIsAnOutOfMemoryError) {
  // Co-59 and Co-60 feed each other through capture and (n,2n): a coupled
  // block, whose factors need buffers of their own.
  auto chain = chain_of({
      chain_nuclide("Co59", std::nullopt, {}, {edge("(n,gamma)", "Co60")}),
      chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")}, {edge("(n,2n)", "Co59")}),
      chain_nuclide("Ni60"),
  });
  auto m = material({{"Co59", 1e-2}});
  kova::matrix::RateMap rates{{"Co59", {{"(n,gamma)", 3.7e-9}}}, {"Co60", {{"(n,2n)", 1e-10}}}};
  kova::cram::testing::fail_factor_buffers_after(0);
  auto r = ForwardEulerStepper{}.step(m, *chain, rates, {}, true, false, 1e7);
  kova::cram::testing::fail_factor_buffers_never();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_out_of_memory());
  EXPECT_EQ(r.error().message(), "CRAM48 solver error: Failed to allocate sparse LU workspace");
  EXPECT_TRUE(ForwardEulerStepper{}.step(m, *chain, rates, {}, true, false, 1e7));
}

TEST(Stepper, FissionWithoutYieldsIsRefused) {
  // Pu241 fissions into two stable products with yield 1 each, or has no
  // yields of its own and borrows from a nuclide that has none.
  auto fissile = [](bool own_yields, std::optional<std::string> parent) {
    auto pu = chain_nuclide("Pu241", std::nullopt, {}, {edge("(n,fission)", std::nullopt)});
    if (own_yields)
      pu.fission_yields = kova::chain::FissionYieldSet::create({{0.0, {{"Sr88", 1.0}, {"Xe136", 1.0}}}});
    pu.fission_yield_parent = std::move(parent);
    return chain_of({std::move(pu), chain_nuclide("U235"), chain_nuclide("Sr88"), chain_nuclide("Xe136")});
  };
  const double n0 = 1e-3, rate = 2e-8, dt = 30 * 86400.0;
  const auto m = material({{"Pu241", n0}});
  const kova::matrix::RateMap rates{{"Pu241", {{"(n,fission)", rate}}}};
  const kova::matrix::WeightMap weights{{"Pu241", {1.0}}};

  struct Case {
    std::optional<std::string> parent;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"U235",
            "Pu241 has a non-zero (n,fission) rate but no fission-product yields, neither its own nor borrowed (its "
            "yield parent U235 has none), so its fissions would remove atoms without producing fission products. "
            "Give the fission-yields subsection yields for U235"},
           {std::nullopt,
            "Pu241 has a non-zero (n,fission) rate but no fission-product yields, neither its own nor borrowed (it "
            "names no yield parent), so its fissions would remove atoms without producing fission products. Give "
            "the fission-yields subsection yields for Pu241"}}) {
    auto r = ForwardEulerStepper{}.step(m, *fissile(false, c.parent), rates, weights, true, true, dt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // A zero fission rate loses nothing and runs.
    const kova::matrix::RateMap idle{{"Pu241", {{"(n,fission)", 0.0}}}};
    EXPECT_TRUE(ForwardEulerStepper{}.step(m, *fissile(false, c.parent), idle, weights, true, true, dt));
  }

  // With yields, every fission turns one atom into two.
  auto r = ForwardEulerStepper{}.step(m, *fissile(true, std::nullopt), rates, weights, true, true, dt);
  ASSERT_TRUE(r) << r.error().message();
  const double left = r->composition.at("Pu241");
  EXPECT_NEAR(left, n0 * std::exp(-rate * dt), 1e-12 * n0);
  double total = 0.0;
  for (const auto& [name, density] : r->composition) total += density;
  EXPECT_NEAR(total, n0 + (n0 - left), 1e-12 * n0);
}

}  // namespace

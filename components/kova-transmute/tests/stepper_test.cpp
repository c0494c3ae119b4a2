// One schedule step: reachable set, exact exponentials and CRAM48.
#include <gtest/gtest.h>

#include <cmath>

#include "kova_transmute/driver/transmutation_stepper.hpp"
#include "transmute_fixtures.hpp"

namespace {

using kova_transmute::transmutation_stepper::ForwardEulerStepper;
using namespace transmute_test;

// Turns CO60_HALF_LIFE into the decay constant lambda for the Bateman check.
const double kLn2 = std::log(2.0);

// With dt equal to one Co60 half-life, exp(-lambda dt) is 0.5, so Co60 falls from 1e-3 to 0.5e-3.
// The lost 0.5e-3 reaches Ni60 through the beta- edge, giving 1e-4 + 0.5e-3. Id, volume and Sum
// units pass through, but loaded nuclides do not.
TEST(Stepper, CooldownDecaysByTheExactExponential) {
  auto chain = cobalt_chain();
  auto m = material({{"Co60", 1e-3}, {"Ni60", 1e-4}, {"Xx1", 5.0}}, {}, 3);
  m.volume = 2.0;
  const double dt = CO60_HALF_LIFE;
  auto r = ForwardEulerStepper{}.step(m, *chain, {}, {}, true, false, dt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NEAR(r->composition.at("Co60"), 0.5e-3, 1e-15);
  EXPECT_NEAR(r->composition.at("Ni60"), 1e-4 + 0.5e-3, 1e-15);
  // When chain nuclides are present, a nuclide the chain lacks is dropped from the result.
  EXPECT_FALSE(r->composition.contains("Xx1"));  // not in the chain: not carried
  EXPECT_EQ(r->id, 3u);
  EXPECT_EQ(r->volume, 2.0);
  EXPECT_TRUE(r->nuclides.empty());
  EXPECT_EQ(r->density_units, pelm_materials::material::DensityUnits::Sum);
}

TEST(Stepper, ZeroDurationAndFloor) {
  auto chain = cobalt_chain();
  // 1e-31 of Ni60 beside 1e-3 of Co60 falls under the floor and is dropped even when dt is zero.
  auto m = material({{"Co60", 1e-3}, {"Ni60", 1e-31}});
  auto r = ForwardEulerStepper{}.step(m, *chain, {}, {}, true, false, 0.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->composition.at("Co60"), 1e-3);
  EXPECT_FALSE(r->composition.contains("Ni60"));
  // Below the floor but carrying the material's activity: kept.
  auto lone = ForwardEulerStepper{}.step(material({{"Co60", 1e-31}, {"Ni60", 1e-3}}), *chain, {}, {}, true, false,
                                         0.0);
  ASSERT_TRUE(lone);
  // Co60 stays bit-for-bit unchanged because it is the only radioactive nuclide present.
  EXPECT_EQ(lone->composition.at("Co60"), 1e-31);
}

// When none of the material's nuclides is in the chain, the step returns the composition
// unchanged.
TEST(Stepper, NothingInTheChainIsACopy) {
  auto m = material({{"Xx1", 1.0}});
  auto r = ForwardEulerStepper{}.step(m, *cobalt_chain(), {}, {}, true, false, 10.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->composition, m.composition);
  // An inventory that has decayed away stays empty instead of failing.
  auto empty = material({});
  // An empty composition must still produce a result instead of an error.
  ASSERT_TRUE(ForwardEulerStepper{}.step(empty, *cobalt_chain(), {}, {}, true, false, 10.0));
}

// rate*dt is 0.037 and lambda*dt is about 0.0417. That leaves Co59 near 9.64e-3 and Co60 near
// 3.56e-4. Ni60 is n0 minus both, roughly 7e-6, a small difference of close numbers, which is why
// its tolerance is the loosest.
TEST(Stepper, CaptureChainMatchesTheBatemanSolution) {
  auto chain = cobalt_chain();
  const double n0 = 1e-2, rate = 3.7e-9, dt = 1e7;
  const double lambda = kLn2 / CO60_HALF_LIFE;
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
  // Only Co59 remains: Co60 and Ni60 never enter the composition.
  EXPECT_EQ(same->composition.size(), 1u);

  // Rates without a loaded reactions subsection are refused by the matrix builder.
  EXPECT_FALSE(ForwardEulerStepper{}.step(m, *chain, rates, {}, false, false, dt));
}

TEST(Stepper, FissionWithoutYieldsIsRefused) {
  // Pu241 fissions into two stable products with yield 1 each, or has no
  // yields of its own and borrows from a nuclide that has none.
  auto fissile = [](bool own_yields, std::optional<std::string> parent) {
    // The fission edge has no target, so any products can only come from yields.
    auto pu = chain_nuclide("Pu241", std::nullopt, {}, {edge("(n,fission)", std::nullopt)});
    if (own_yields)
      pu.fission_yields = kova::chain::FissionYieldSet::create({{0.0, {{"Sr88", 1.0}, {"Xe136", 1.0}}}});
    pu.fission_yield_parent = std::move(parent);
    return chain_of({std::move(pu), chain_nuclide("U235"), chain_nuclide("Sr88"), chain_nuclide("Xe136")});
  };
  // rate*dt is 2e-8 * 2.592e6 = 0.05184, so about 9.49e-4 of Pu241 should remain.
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
    // The sixth argument is true here, and the refusal message must name the nuclide that needs
    // yields: the parent if one is given, otherwise Pu241 itself.
    auto r = ForwardEulerStepper{}.step(m, *fissile(false, c.parent), rates, weights, true, true, dt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // A zero fission rate loses nothing and runs.
    const kova::matrix::RateMap idle{{"Pu241", {{"(n,fission)", 0.0}}}};
    // With a rate of exactly 0, the missing yields are not an error.
    EXPECT_TRUE(ForwardEulerStepper{}.step(m, *fissile(false, c.parent), idle, weights, true, true, dt));
  }

  // With yields, every fission turns one atom into two.
  auto r = ForwardEulerStepper{}.step(m, *fissile(true, std::nullopt), rates, weights, true, true, dt);
  ASSERT_TRUE(r) << r.error().message();
  const double left = r->composition.at("Pu241");
  EXPECT_NEAR(left, n0 * std::exp(-rate * dt), 1e-12 * n0);
  double total = 0.0;
  for (const auto& [name, density] : r->composition) total += density;
  // Each fission removes one Pu241 atom and adds one Sr88 and one Xe136. So the total is n0 plus
  // the fissioned amount n0 - left.
  EXPECT_NEAR(total, n0 + (n0 - left), 1e-12 * n0);
}

}  // namespace

// A material's schedule compiled once: the very materials the stepper
// gives, patterns shared between materials, the template of a replica's
// draws, and the schedule loops stopping between steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kova/common/stop.hpp"
#include "kova/cram.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/solve/compiled_schedule.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"
#include "transmute_fixtures.hpp"

namespace {

using kova_transmute::compiled_schedule::CompiledSchedule;
using kova_transmute::compiled_schedule::StepSetting;
using kova_transmute::transmutation_stepper::ForwardEulerStepper;
using namespace transmute_test;

// Pu241 with the decay modes `pu241_decay`, fission (yields at two
// energies) and capture, with its products and theirs; Fe56 with three
// reactions and their products and light nuclides; then `more`.
std::shared_ptr<const kova::chain::ChainMap> fission_chain(std::vector<kova::chain::ChainReaction> pu241_decay,
                                                           std::vector<kova::chain::ChainNuclide> more) {
  auto fissile = chain_nuclide("Pu241", 4.5e8, std::move(pu241_decay),
                               {edge("(n,fission)", std::nullopt), edge("(n,gamma)", "Pu242")});
  fissile.fission_yields =
      kova::chain::FissionYieldSet::create({{0.0253, {{"Sr90", 0.06}, {"Cs137", 0.07}, {"I131", 0.03}}},
                                            {5e5, {{"Sr90", 0.05}, {"Cs137", 0.06}, {"Xe135", 0.01}}}});
  std::vector<kova::chain::ChainNuclide> nuclides{
      std::move(fissile),
      chain_nuclide("Am241", 1.364e10, {edge("alpha", "Np237")}),
      chain_nuclide("Np237"),
      chain_nuclide("Pu242"),
      chain_nuclide("Sr90", 9.1e8, {edge("beta-", "Y90")}),
      chain_nuclide("Y90", 2.3e5, {edge("beta-", "Zr90")}),
      chain_nuclide("Zr90"),
      chain_nuclide("Cs137", 9.5e8, {edge("beta-", "Ba137_m1", 0.946), edge("beta-", "Ba137", 0.054)}),
      chain_nuclide("Ba137_m1", 153.1, {edge("IT", "Ba137")}),
      chain_nuclide("Ba137"),
      chain_nuclide("I131", 6.9e5, {edge("beta-", "Xe131")}),
      chain_nuclide("Xe131"),
      chain_nuclide("Xe135", 3.3e4, {edge("beta-", "Cs135")}),
      chain_nuclide("Cs135"),
      chain_nuclide("Fe56", std::nullopt, {}, {edge("(n,gamma)", "Fe57"), edge("(n,p)", "Mn56"),
                                               edge("(n,a)", "Cr53")}),
      chain_nuclide("Fe57"),
      chain_nuclide("Mn56", 9284.0, {edge("beta-", "Fe56")}),
      chain_nuclide("Cr53"),
      chain_nuclide("H1"),
      chain_nuclide("He4"),
  };
  for (auto& n : more) nuclides.push_back(std::move(n));
  return chain_of(std::move(nuclides));
}

// A schedule over a few chains: the compiled form gives, step after step,
// the very materials the stepper gives one step at a time.
TEST(CompiledSchedule, GivesTheStepperMaterialsBitForBit) {
  const auto wide = fission_chain({edge("beta-", "Am241")},
                                  {
                                      // Its daughter is outside the chain.
                                      chain_nuclide("Na24", 5.4e4, {edge("beta-", "Mg24")}),
                                      // Decays away for good.
                                      chain_nuclide("Xx9", 1.0, {edge("beta-", "Nowhere")}),
                                  });
  const kova::matrix::RateMap strong{{"Pu241", {{"(n,fission)", 3e-9}, {"(n,gamma)", 1e-9}}},
                                     {"Fe56", {{"(n,gamma)", 2e-10}, {"(n,p)", 1e-12}, {"(n,a)", 4e-13}}}};
  const kova::matrix::RateMap weak{{"Pu241", {{"(n,fission)", 3e-12}, {"(n,gamma)", 0.0}}},
                                   {"Fe56", {{"(n,gamma)", 2e-13}}}};
  const kova::matrix::WeightMap weights{{"Pu241", {0.7, 0.3}}};
  const kova::matrix::RateMap none;
  const kova::matrix::WeightMap no_weights;

  struct Case {
    const char* what;
    std::shared_ptr<const kova::chain::ChainMap> chain;
    std::map<std::string, double> start;
    bool fission_yields;
    std::vector<std::pair<std::size_t, double>> steps;  // setting (0 strong, 1 weak, 2 cooldown), dt
  };
  const std::vector<Case> cases{
      {"capture and cooldowns", cobalt_chain(), {{"Co59", 1e-2}, {"Co60", 1e-9}}, false,
       {{0, 86400.0}, {2, 3600.0}, {1, 1e6}, {2, 3e8}, {0, 0.0}}},
      {"fission, light products and isomers", wide, {{"Pu241", 1e-3}, {"Fe56", 0.08}, {"Na24", 1e-6}}, true,
       {{0, 1e7}, {2, 200.0}, {1, 86400.0}, {2, 1e9}, {0, 3600.0}}},
      {"a pulse train, whose repeated steps reuse their factorisations", wide,
       {{"Pu241", 1e-3}, {"Fe56", 0.08}}, true,
       {{0, 86400.0}, {2, 3600.0}, {0, 86400.0}, {2, 3600.0}, {1, 86400.0}, {0, 86400.0}, {2, 3600.0}}},
      {"decays away to nothing", wide, {{"Xx9", 1e-3}}, true, {{2, 1e3}, {2, 10.0}, {0, 10.0}}},
      {"a trace that carries the activity", cobalt_chain(), {{"Co60", 1e-34}, {"Ni60", 1e-3}}, false,
       {{2, 0.0}, {2, 1.0}}},
      {"nuclides the chain does not hold, carried as they are", wide,
       {{"Pu241", 1e-3}, {"Fe56", 0.08}, {"Og294", 1e-2}, {"Mn54", 1e-7}}, true,
       {{0, 1e7}, {2, 200.0}, {1, 86400.0}, {2, 1e9}, {0, 3600.0}}},
      {"decays away beside a nuclide the chain does not hold", wide, {{"Xx9", 1e-3}, {"Og294", 1e-5}}, true,
       {{2, 1e3}, {2, 10.0}, {0, 10.0}}},
      {"only nuclides the chain does not hold", wide, {{"Og294", 1e-5}, {"Mn54", 1e-3}}, true, {{0, 10.0}, {2, 1e3}}},
  };
  // One factorisation cache shared by every case, as the threads of a call
  // share theirs between materials: each case runs through it twice (the
  // second time every step is found there) and gives the rows it gives
  // without it, bit for bit.
  kova::cram::FactorCache shared;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kova::matrix::RateMap& first = c.chain == wide ? strong : kova::matrix::RateMap{{"Co59", {{"(n,gamma)", 3.7e-9}}}};
    const kova::matrix::RateMap& second = c.chain == wide ? weak : kova::matrix::RateMap{{"Co59", {{"(n,gamma)", 1e-12}}}};
    const std::vector<StepSetting> settings{{c.chain.get(), &first, &weights},
                                            {c.chain.get(), &second, &weights},
                                            {c.chain.get(), &none, &no_weights}};
    auto start = material(c.start, {}, 7);
    start.volume = 3.0;
    const auto compiled = CompiledSchedule::compile(start, settings, true, c.fission_yields);
    ASSERT_TRUE(compiled);
    const auto run = compiled->run(start, c.steps);
    ASSERT_TRUE(run) << run.error().message();
    const auto rows = compiled->run_rows(c.steps);
    ASSERT_TRUE(rows) << rows.error().message();
    for (int pass = 0; pass < 2; ++pass) {
      const auto cached = compiled->run_rows(c.steps, &shared);
      ASSERT_TRUE(cached) << cached.error().message();
      ASSERT_EQ(cached->has_value(), rows->has_value());
      if (!rows->has_value()) continue;
      EXPECT_EQ(std::memcmp((*cached)->densities.data(), (*rows)->densities.data(),
                            (*rows)->densities.size() * sizeof(double)), 0) << "pass " << pass;
      EXPECT_EQ((*cached)->held, (*rows)->held);
    }
    // Materials compiled through shared patterns (this one, others over the
    // same nuclides, one over fewer) give the rows of their own compiles.
    CompiledSchedule::Patterns patterns;
    std::vector<std::map<std::string, double>> starts{c.start, c.start};
    for (auto& [_, density] : starts[1]) density *= 0.37;
    if (c.start.size() > 1) starts.push_back({*c.start.begin()});
    for (const auto& d : starts) {
      const auto m = material(d, {}, 7);
      const auto own = CompiledSchedule::compile(m, settings, true, c.fission_yields);
      const auto pooled = CompiledSchedule::compile(m, settings, true, c.fission_yields, &patterns);
      ASSERT_TRUE(own && pooled);
      EXPECT_EQ(pooled->names(), own->names());
      const auto a = own->run_rows(c.steps);
      const auto b = pooled->run_rows(c.steps);
      ASSERT_TRUE(a && b);
      ASSERT_EQ(a->has_value(), b->has_value());
      if (!a->has_value()) continue;
      EXPECT_EQ(std::memcmp((*a)->densities.data(), (*b)->densities.data(), (*a)->densities.size() * sizeof(double)),
                0);
      EXPECT_EQ((*a)->held, (*b)->held);
    }
    ASSERT_EQ(run->size(), c.steps.size());
    auto current = start.clone();
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const auto& setting = settings[c.steps[k].first];
      auto next = ForwardEulerStepper{}.step(current, *setting.chain, *setting.rates, *setting.weights, true,
                                             c.fission_yields, c.steps[k].second);
      ASSERT_TRUE(next) << next.error().message();
      const auto& got = (*run)[k];
      EXPECT_EQ(got.composition, next->composition) << "step " << k;  // exact doubles
      EXPECT_EQ(got.id, next->id);
      EXPECT_EQ(got.volume, next->volume);
      EXPECT_EQ(got.density_units, next->density_units);
      EXPECT_EQ(got.nuclides.size(), next->nuclides.size());
      current = std::move(*next);
    }
  }
  EXPECT_GT(shared.hits(), 10u);
}

TEST(CompiledSchedule, LeavesUncoveredMaterialsToTheStepper) {
  // Nuclides outside the chain, densities that are not positive, an empty
  // material and a setting the stepper refuses are not compiled.
  const kova::matrix::RateMap rates{{"Co59", {{"(n,gamma)", 1e-9}}}};
  const kova::matrix::WeightMap none;
  auto chain = cobalt_chain();
  const std::vector<StepSetting> settings{{chain.get(), &rates, &none}};
  struct Case {
    const char* what;
    std::map<std::string, double> start;
  };
  for (const auto& c : std::vector<Case>{{"zero density", {{"Co59", 1e-3}, {"Co60", 0.0}}},
                                         {"empty", {}}}) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CompiledSchedule::compile(material(c.start), settings, true, false));
    CompiledSchedule::Patterns patterns;
    EXPECT_FALSE(CompiledSchedule::compile(material(c.start), settings, true, false, &patterns));
  }
  // A nuclide one setting's chain holds and another's lacks: the stepper
  // steps it where its chain holds it and carries it where not.
  const auto wider = chain_of({chain_nuclide("Co59", std::nullopt, {}, {edge("(n,gamma)", "Co60")}),
                               chain_nuclide("Co60", 1.66e8, {edge("beta-", "Ni60")}), chain_nuclide("Ni60"),
                               chain_nuclide("Xx1", 10.0, {edge("beta-", "Ni60")})});
  const kova::matrix::RateMap no_rates;
  const std::vector<StepSetting> two_chains{{chain.get(), &rates, &none}, {wider.get(), &no_rates, &none}};
  EXPECT_FALSE(CompiledSchedule::compile(material({{"Co59", 1e-3}, {"Xx1", 1.0}}), two_chains, true, false));
  // A nuclide no setting's chain holds is carried by the compiled form too.
  EXPECT_TRUE(CompiledSchedule::compile(material({{"Co59", 1e-3}, {"Xx2", 1.0}}), two_chains, true, false));
  // Rates without a loaded reactions subsection: the stepper reports it.
  EXPECT_FALSE(CompiledSchedule::compile(material({{"Co59", 1e-3}}), settings, false, false));
  EXPECT_TRUE(CompiledSchedule::compile(material({{"Co59", 1e-3}}), settings, true, false));
  // A refusal is kept for the same nuclides, under those flags only.
  CompiledSchedule::Patterns patterns;
  EXPECT_FALSE(CompiledSchedule::compile(material({{"Co59", 1e-3}}), settings, false, false, &patterns));
  EXPECT_FALSE(CompiledSchedule::compile(material({{"Co59", 2e-3}}), settings, false, false, &patterns));
  EXPECT_TRUE(CompiledSchedule::compile(material({{"Co59", 2e-3}}), settings, true, false, &patterns));
}


// A replica's draws change the values of the compiled matrices, never their
// entries: the template gives, draw by draw, the rows the stepper gives one
// step at a time on a chain and rates holding the drawn data; a draw that
// would change the entries (a rate drawn to zero, a missing or added rate, a
// half-life that is not positive and finite) gives no values.
TEST(CompiledSchedule, TemplateGivesTheStepperRowsOfEveryDraw) {
  const auto chain = fission_chain({edge("beta-", "Am241", 0.99), edge("alpha", "U237", 0.01)},
                                   {chain_nuclide("U237", 5.8e5, {edge("beta-", "Np237")})});
  // Rates per unit flux of one spectrum, driving two pulses of different
  // flux magnitudes; the third setting is a cooldown.
  const kova::matrix::RateMap nominal{{"Pu241", {{"(n,fission)", 3e-23}, {"(n,gamma)", 1e-23}}},
                                      {"Fe56", {{"(n,gamma)", 2e-24}, {"(n,p)", 1e-26}, {"(n,a)", 4e-27}}}};
  const kova::matrix::WeightMap weights{{"Pu241", {0.7, 0.3}}};
  const kova::matrix::WeightMap no_weights;
  const kova::matrix::RateMap none;
  const double flux[2] = {1e14, 3e12};
  auto scaled = [](const kova::matrix::RateMap& rates, double factor) {
    kova::matrix::RateMap out;
    for (const auto& [name, kinds] : rates)
      for (const auto& [kind, rate] : kinds) out[name][kind] = rate * factor;
    return out;
  };
  const auto pulse = scaled(nominal, flux[0]), weak = scaled(nominal, flux[1]);
  const std::vector<StepSetting> settings{{chain.get(), &pulse, &weights},
                                          {chain.get(), &weak, &weights},
                                          {chain.get(), &none, &no_weights}};
  const std::vector<CompiledSchedule::Template::Setting> forms{{chain.get(), &weights, 0, flux[0]},
                                                               {chain.get(), &weights, 0, flux[1]},
                                                               {chain.get(), &no_weights, std::nullopt, 0.0}};
  const std::vector<std::pair<std::size_t, double>> steps{{0, 86400.0}, {2, 3600.0}, {0, 86400.0},
                                                          {1, 1e6},     {2, 3e8},    {0, 86400.0}};
  // The same with a nuclide the chain does not hold: carried as it is.
  for (const auto& densities : std::vector<std::map<std::string, double>>{
           {{"Pu241", 1e-3}, {"Fe56", 0.08}}, {{"Pu241", 1e-3}, {"Fe56", 0.08}, {"Og294", 0.02}}}) {
    SCOPED_TRACE(::testing::Message() << densities.size() << " nuclides");
    const auto start = material(densities, {}, 4);
    const auto compiled = CompiledSchedule::compile(start, settings, true, true);
    ASSERT_TRUE(compiled);
    const kova::matrix::RateMap* nominal_rates[] = {&nominal};
    const auto form = CompiledSchedule::Template::make(*compiled, forms, nominal_rates);
    ASSERT_TRUE(form);

    using HalfLives = std::map<std::string, double>;
    using Branching = std::map<std::string, std::vector<double>>;
    auto times = [&](std::map<std::pair<std::string, std::string>, double> factors) {
      auto out = nominal;
      for (const auto& [key, f] : factors) out.at(key.first).at(key.second) *= f;
      return out;
    };
    struct Case {
      const char* what;
      kova::matrix::RateMap rates;
      HalfLives half_lives;
      Branching branching;
      bool covered;
    };
    const std::vector<Case> cases{
        {"nothing drawn", nominal, {}, {}, true},
        {"rates", times({{{"Pu241", "(n,fission)"}, 1.3}, {{"Fe56", "(n,p)"}, 0.4}}), {}, {}, true},
        {"half-lives, of nuclides outside the schedule too",
         nominal, {{"Cs137", 9.5e8 * 2.0}, {"Xx1", 4.0}, {"Y90", 2.3e5 * 0.7}, {"Pu241", 4.1e8}}, {}, true},
        {"branching, a ratio drawn to zero, a longer list", nominal, {}, {{"Cs137", {0.9, 0.1}}, {"Pu241", {1.0, 0.0, 0.5}}},
         true},
        {"all at once", times({{{"Pu241", "(n,gamma)"}, 0.8}}), {{"Mn56", 9000.0}}, {{"Cs137", {0.5}}}, true},
        {"a rate drawn to zero", times({{{"Fe56", "(n,a)"}, 0.0}}), {}, {}, false},
        {"a rate drawn below zero", times({{{"Fe56", "(n,a)"}, -1.0}}), {}, {}, false},
        {"a rate that is not a number", times({{{"Fe56", "(n,a)"}, std::nan("")}}), {}, {}, false},
        {"a rate the draw lacks", [&] { auto r = nominal; r.at("Fe56").erase("(n,a)"); return r; }(), {}, {}, false},
        {"a rate the draw adds", [&] { auto r = nominal; r["Fe56"]["(n,2n)"] = 1e-26; return r; }(), {}, {}, false},
        {"a half-life of zero", nominal, {{"Cs137", 0.0}}, {}, false},
        {"an infinite half-life", nominal, {{"Cs137", INFINITY}}, {}, false},
        {"a half-life for a stable nuclide", nominal, {{"Fe57", 1e6}}, {}, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const kova::matrix::RateMap* rates[] = {&c.rates};
      const auto values = form->values({rates, &c.half_lives, &c.branching});
      ASSERT_EQ(values.has_value(), c.covered);
      if (!values) continue;
      const auto rows = compiled->run_rows(steps, nullptr, &*values);
      ASSERT_TRUE(rows && rows->has_value()) << (rows ? "" : rows.error().message());
      // The chain and rates holding the draws, stepped one step at a time.
      auto edited = *chain;
      for (const auto& [name, t] : c.half_lives)
        if (edited.contains(name)) edited.at(name).half_life = t;
      for (const auto& [name, ratios] : c.branching)
        for (std::size_t k = 0; k < std::min(ratios.size(), edited.at(name).decay_modes.size()); ++k)
          edited.at(name).decay_modes[k].branching_ratio = ratios[k];
      const auto drawn_pulse = scaled(c.rates, flux[0]), drawn_weak = scaled(c.rates, flux[1]);
      const kova::matrix::RateMap* step_rates[] = {&drawn_pulse, &drawn_weak, &none};
      auto current = start.clone();
      const auto& names = compiled->names();
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const auto [setting, dt] = steps[k];
        auto next = ForwardEulerStepper{}.step(current, edited, *step_rates[setting], *settings[setting].weights, true,
                                               true, dt);
        ASSERT_TRUE(next) << next.error().message();
        std::map<std::string, double> got;
        for (std::size_t i = 0; i < names.size(); ++i) {
          if ((*rows)->held[k * names.size() + i]) got.emplace(names[i], (*rows)->densities[k * names.size() + i]);
        }
        EXPECT_EQ(got, next->composition) << "step " << k;  // exact doubles
        current = std::move(*next);
      }
    }
    // A schedule compiled with other rates than the template is told is not
    // given a template.
    const auto other = scaled(nominal, 2.0);
    const kova::matrix::RateMap* other_rates[] = {&other};
    EXPECT_FALSE(CompiledSchedule::Template::make(*compiled, forms, other_rates));
  }
}

// Each schedule loop looks at its call's stop token between steps: raised
// from another thread while a long schedule runs, it ends the loop with
// Stopped, so none of the steps made is handed back.
TEST(StepLoops, StopBetweenStepsWhenTheTokenIsRaised) {
  const auto chain = cobalt_chain();
  const kova::matrix::RateMap rates{{"Co59", {{"(n,gamma)", 3.7e-9}}}};
  const kova::matrix::RateMap none;
  const kova::matrix::WeightMap no_weights;
  const std::vector<StepSetting> settings{{chain.get(), &rates, &no_weights}, {chain.get(), &none, &no_weights}};
  const auto start = material({{"Co59", 1e-2}, {"Co60", 1e-9}});
  // Long enough that running it through takes far longer than the raise.
  constexpr std::size_t STEPS = 200000;
  std::vector<std::pair<std::size_t, double>> rows;
  std::vector<kova_transmute::request::TransmuteStep> steps;
  for (std::size_t k = 0; k < STEPS; ++k) {
    // Lengths that never repeat, so that no step is served from a cache.
    const double dt = 3600.0 + static_cast<double>(k);
    rows.emplace_back(k % 2, dt);
    steps.push_back({dt, k % 2 == 0 ? std::optional(kova_transmute::request::Irradiation{0, 1e14}) : std::nullopt});
  }
  const auto compiled = CompiledSchedule::compile(start, settings, true, false);
  ASSERT_TRUE(compiled);
  const kova_transmute::collapse::CollapseRecord record{{{"Co59", {{"(n,gamma)", 37e-24}}}}, {}, chain};
  struct Loop {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Loop> loops{
      {"compiled rows", [&] { (void)compiled->run_rows(rows); }},
      {"compiled materials", [&] { (void)compiled->run(start, rows); }},
      {"one step at a time",
       [&] { (void)kova_transmute::collapse::replica_steps(start, steps, {record}, *chain, {true, false}); }},
  };
  for (const auto& loop : loops) {
    kova::stop::Token token;
    std::atomic<bool> stopped{false};
    std::thread call([&] {
      const kova::stop::Scope scope(&token);
      try {
        loop.run();
      } catch (const kova::stop::Stopped&) {
        stopped = true;
      }
    });
    token.raise();
    call.join();
    EXPECT_TRUE(stopped) << loop.what;
  }
}

}  // namespace

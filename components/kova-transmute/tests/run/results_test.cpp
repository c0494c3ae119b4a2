// Queries of the results store and the derived quantities over an ensemble:
// routes and the bounds of their search, isomeric branching, the estimates of activity, decay heat, contact
// dose (which needs no volume) and photon lines over replicas, the same bits
// on any number of threads; each material's stepped compositions as one
// block on a shared nuclide index.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "kova/common/machine.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova_decay/contact_dose.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/run/results.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::results;
using kova::matrix::EdgeRate;
using namespace transmute_test;

TEST(Store, TimesAndRouteText) {
  const auto r = TransmutationResults::create({1.0, 2.5, 0.0});
  EXPECT_EQ(r.times, (std::vector<double>{0.0, 1.0, 3.5, 3.5}));
  struct Case {
    std::vector<RouteLink> links;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {{}, ""},
           {{{"W186", "(n,2n)", "W185_m1"}, {"W185_m1", "IT", "W185"}}, "W186(n,2n)W185_m1(IT)W185"},
           {{{"Co59", "(n,gamma)", "Co60"}, {"Co60", "beta-", "Ni60"}}, "Co59(n,gamma)Co60(BETA-)Ni60"},
           {{{"A", "", "B"}}, "A()B"},
       }) {
    EXPECT_EQ((ProductionRoute{c.links, 0.0, 0.0}.text()), c.text);
  }
}

TEST(Store, IsomericBranchingSplitsAndOrder) {
  auto r = TransmutationResults::create({1.0, 1.0});
  r.add_initial(1, material({{"P", 2.0}, {"Q", 1.0}}), {1.0, 0.0});
  StepRateTable table;
  table["P"]["(n,gamma)"] = {EdgeRate{"Pg", 1.0}, EdgeRate{"Pm", 3.0}};
  table["Q"]["(n,2n)"] = {EdgeRate{"Qm", 2.0}, EdgeRate{"Qg", 2.0}};
  table["Q"]["(n,p)"] = {EdgeRate{"X", 5.0}};                              // one target: left out
  table["Q"]["(n,a)"] = {EdgeRate{"Y", 0.0}, EdgeRate{"Z", 0.0}};          // no rate: left out
  table["Z"]["(n,gamma)"] = {EdgeRate{"Z1", 1.0}, EdgeRate{"Z2", 1.0}};    // parent absent: production 0
  table["P"]["fission"] = {EdgeRate{std::nullopt, 9.0}, EdgeRate{"F", 1.0}};  // a single named target
  r.add_step_rates(1, table);
  r.add_step(1, material({{"P", 1.0}}));
  r.add_step_rates(1, {});
  r.add_step(1, material({{"P", 1.0}}));
  const auto channels = r.get_isomeric_branching(1, 0);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 3u);
  EXPECT_EQ((*channels)[0].parent, "P");  // 4 x 2 = 8
  EXPECT_EQ((*channels)[0].split, (std::vector<std::pair<std::string, double>>{{"Pm", 0.75}, {"Pg", 0.25}}));
  EXPECT_EQ((*channels)[1].parent, "Q");  // 4 x 1
  EXPECT_EQ((*channels)[1].split, (std::vector<std::pair<std::string, double>>{{"Qg", 0.5}, {"Qm", 0.5}}));
  EXPECT_EQ((*channels)[2].parent, "Z");
  EXPECT_EQ((*channels)[2].production, 0.0);
  EXPECT_TRUE(r.get_isomeric_branching(1, 1)->empty());
  EXPECT_FALSE(r.get_isomeric_branching(1, 2));
  EXPECT_FALSE(r.get_isomeric_branching(2, 0));
}

TEST(Store, RoutesWithEqualSharesSortByLengthThenText) {
  auto r = TransmutationResults::create({1.0});
  r.chain = chain_of({
      chain_nuclide("A", std::nullopt, {}, {edge("(n,gamma)", "T"), edge("(n,p)", "M")}),
      chain_nuclide("B", std::nullopt, {}, {edge("(n,gamma)", "T")}),
      chain_nuclide("M", std::nullopt, {}, {edge("(n,gamma)", "T")}),
      chain_nuclide("T"),
  });
  r.add_initial(1, material({{"A", 1.0}, {"B", 1.0}}), {1.0});
  StepRateTable table;
  table["A"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  table["A"]["(n,p)"] = {EdgeRate{"M", 1.0}};
  table["B"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  table["M"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  r.add_step_rates(1, table);
  r.add_step(1, material({{"T", 1.0}}));
  const auto routes = r.get_production_routes(1, "T", 0, 2, 3).value();
  ASSERT_TRUE(routes);
  ASSERT_EQ(routes->size(), 3u);
  EXPECT_EQ((*routes)[0].text(), "A(n,gamma)T");
  EXPECT_EQ((*routes)[1].text(), "B(n,gamma)T");
  EXPECT_EQ((*routes)[2].text(), "A(n,p)M(n,gamma)T");
  EXPECT_NEAR((*routes)[0].share, 1.0 / 3.0, 1e-15);
}

// An ensemble of two replicas over one step, with Co60 in one of them only.
TransmutationResults with_ensemble(std::optional<double> volume) {
  auto r = TransmutationResults::create({10.0});
  auto start = material({{"Co60", 1e-6}});
  start.volume = volume;
  auto end = material({{"Co60", 2e-6}});
  end.volume = volume;
  r.add_initial(3, start, {0.0});
  r.add_step_rates(3, {});
  r.add_step(3, end);
  kova_transmute::uncertainty::Ensemble e(1, std::nullopt);
  e.push_with_half_lives({{{"Co60", 1e-6}}}, {});
  e.push_with_half_lives({{{"Ni60", 1e-6}}}, {});
  r.ensembles.emplace(3, std::move(e));
  return r;
}

kova::chain::ChainMap co60_with_lines() {
  auto co60 = chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")});
  kova::chain::DecaySource lines;
  lines.particle = "photon";
  lines.distribution = kova::chain::DiscreteSpectrum{{1.1732e6, 1.3325e6}, {1e-9, 1e-9}};
  co60.sources.push_back(lines);
  return *chain_of({co60, chain_nuclide("Ni60")});
}

TEST(Derived, WithoutEnsembleEverythingIsNone) {
  auto r = TransmutationResults::create({1.0});
  r.add_initial(1, material({{"Co60", 1.0}}), {0.0});
  const auto chain = co60_with_lines();
  EXPECT_FALSE(*r.activity_uncertainty_by_nuclide(1, 0, chain));
  EXPECT_FALSE(*r.photon_spectrum_uncertainty(1, 0, chain));
  EXPECT_FALSE(*r.derived_total(1, 0, chain, kova_transmute::derived::DerivedQuantity::decay_heat()));
}

TEST(Derived, ActivityOverTheReplicas) {
  const auto r = with_ensemble(2.0);
  const auto chain = co60_with_lines();
  const double per_density = 2.0 * 1e24 * std::log(2.0) / CO60_HALF_LIFE;
  // At the start every replica holds the starting inventory: no spread.
  const auto start = r.derived_total(3, 0, chain, kova_transmute::derived::DerivedQuantity::activity());
  ASSERT_TRUE(start && *start);
  EXPECT_NEAR((*start)->nominal, 1e-6 * per_density, 1e-6);
  EXPECT_EQ((*start)->replicas, 2u);
  EXPECT_EQ((*start)->std_dev, 0.0);
  // After the step: replica values 1e-6 and 0 (Co60 fell out of one).
  const auto by = r.activity_uncertainty_by_nuclide(3, 1, chain);
  ASSERT_TRUE(by && *by);
  const auto& co = (*by)->at("Co60");
  EXPECT_NEAR(co.nominal, 2e-6 * per_density, 1e-6);
  EXPECT_NEAR(*co.mean, 0.5e-6 * per_density, 1e-6);
  EXPECT_NEAR(*co.std_dev, std::sqrt(0.5) * 1e-6 * per_density, 1e-3);
  const auto lines = r.photon_spectrum_uncertainty(3, 1, chain);
  ASSERT_TRUE(lines && *lines);
  ASSERT_EQ((*lines)->size(), 2u);
  EXPECT_EQ((**lines)[0].energy, 1.1732e6);
  EXPECT_EQ((**lines)[0].emitting, 1u);
  EXPECT_NEAR((**lines)[0].nominal, 2.0 * 2e-6 * 1e24 * 1e-9, 1e-3);

  auto missing = r.derived_total(3, 5, chain, kova_transmute::derived::DerivedQuantity::activity());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no material 3 at step 5");
}

TEST(Derived, VolumeIsNeededExceptForTheContactDose) {
  const auto r = with_ensemble(std::nullopt);
  const auto chain = co60_with_lines();
  auto activity = r.activity_uncertainty_by_nuclide(3, 1, chain);
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().message(), "activity requires material.volume in cm^3");
  auto heat = r.decay_heat_uncertainty_by_nuclide(3, 1, chain);
  ASSERT_FALSE(heat);
  EXPECT_EQ(heat.error().message(), "decay_heat requires material.volume in cm^3");
  auto lines = r.photon_spectrum_uncertainty(3, 1, chain);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(), "decay_photon_spectrum requires material.volume in cm^3");
}

// The derived quantities of a large ensemble take a while: each stops between
// replicas once its call is asked to stop, and gives nothing.
TEST(Derived, EveryQuantityStopsBetweenReplicas) {
  const auto r = with_ensemble(2.0);
  const auto chain = co60_with_lines();
  using kova_transmute::derived::DerivedQuantity;
  struct Query {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Query> queries{
      {"total", [&] { (void)r.derived_total(3, 1, chain, DerivedQuantity::decay_heat()); }},
      {"by nuclide", [&] { (void)r.activity_uncertainty_by_nuclide(3, 1, chain); }},
      {"decay heat by nuclide", [&] { (void)r.decay_heat_uncertainty_by_nuclide(3, 1, chain); }},
      {"photon lines", [&] { (void)r.photon_spectrum_uncertainty(3, 1, chain); }},
  };
  kova::stop::Token token;
  token.raise();
  const kova::stop::Scope scope(&token);
  for (const auto& q : queries) EXPECT_THROW(q.run(), kova::stop::Stopped) << q.what;
}

}  // namespace

namespace {

TEST(Store, RoutesOfALaterStepStartFromThatStepsComposition) {
  auto r = TransmutationResults::create({1.0, 1.0});
  r.chain = chain_of({chain_nuclide("A", std::nullopt, {}, {edge("(n,gamma)", "T")}),
                      chain_nuclide("B", std::nullopt, {}, {edge("(n,gamma)", "T")}), chain_nuclide("T")});
  r.add_initial(1, material({{"A", 1.0}}), {1.0, 1.0});
  StepRateTable table;
  table["A"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  table["B"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  r.add_step_rates(1, table);
  r.add_step(1, material({{"B", 2.0}}));  // A has become B (a made-up chain, to tell the steps apart)
  r.add_step_rates(1, table);
  r.add_step(1, material({{"T", 2.0}}));
  const auto first = r.get_production_routes(1, "T", 0, 1, 0).value();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].text(), "A(n,gamma)T");
  const auto second = r.get_production_routes(1, "T", 1, 1, 0).value();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].text(), "B(n,gamma)T");
  EXPECT_EQ((*second)[0].production, 2.0);
}

}  // namespace

namespace {
namespace inventory_block {

using pelm_materials::material::Material;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every field a stored composition answers with, densities bit for bit.
void expect_same_material(const Material& got, const Material& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.transmutable, want.transmutable);
  EXPECT_EQ(got.nuclide_order, want.nuclide_order);
  EXPECT_EQ(got.fraction_type, want.fraction_type);
  EXPECT_EQ(got.density, want.density);
  EXPECT_EQ(got.density_units, want.density_units);
  EXPECT_EQ(got.temperature, want.temperature);
  EXPECT_EQ(bits(got.temperature_kelvin), bits(want.temperature_kelvin));
  EXPECT_EQ(got.volume.has_value(), want.volume.has_value());
  if (got.volume && want.volume) {
    EXPECT_EQ(bits(*got.volume), bits(*want.volume));
  }
  EXPECT_EQ(got.photon_data, want.photon_data);
  EXPECT_EQ(got.nuclides.size(), want.nuclides.size());
  ASSERT_EQ(got.composition.size(), want.composition.size());
  for (auto g = got.composition.begin(), w = want.composition.begin(); g != got.composition.end(); ++g, ++w) {
    EXPECT_EQ(g->first, w->first);
    EXPECT_EQ(bits(g->second), bits(w->second)) << g->first;
  }
}

// A described starting material, as the driver hands it over.
Material start_of(std::uint32_t id, std::map<std::string, double> densities) {
  Material m = material(std::move(densities), {}, id, "600K");
  m.temperature_kelvin = 600.0;
  m.name = "steel " + std::to_string(id);
  m.volume = 3.5;
  m.nuclide_order = std::vector<std::string>{"Fe56", "Co59"};
  m.photon_data = {{"Fe", "builtin"}};
  return m;
}

// What a step leaves: the start's description in sum mode with new densities.
Material step_of(const Material& start, std::map<std::string, double> densities) {
  return Material::from_nuclide_densities_with(std::move(densities), start, {});
}

TEST(InventoryBlock, StepsComeBackAsStoredWhateverTheyHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::map<std::string, double>> steps;
  };
  const std::vector<Case> cases = {
      {"a nuclide absent at a middle step", {{{"Co59", 1.0}, {"Co60", 2e-9}}, {{"Co59", 0.9}}, {{"Co59", 0.8}, {"Co60", 1e-9}}}},
      {"a nuclide appearing late", {{{"Co59", 1.0}}, {{"Co59", 1.0}}, {{"Co59", 0.5}, {"Ni60", 0.5}}}},
      {"zero, negative zero, NaN and tiny densities kept", {{{"A", 0.0}, {"B", -0.0}, {"C", nan}, {"D", 5e-324}}}},
      {"an empty composition", {{}, {{"Co59", 1.0}}}},
      {"no steps", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Material start = start_of(1, {{"Co59", 1.0}, {"Fe56", 2.0}});
    std::vector<Material> steps;
    for (const auto& d : c.steps) steps.push_back(step_of(start, d));
    // Packed at once, and pushed one by one (the index widening as new nuclides arrive).
    const auto packed = MaterialHistory::pack(start, steps);
    MaterialHistory pushed(start);
    for (const auto& s : steps) pushed.push(s);
    for (const MaterialHistory* h : {&packed, static_cast<const MaterialHistory*>(&pushed)}) {
      ASSERT_EQ(h->size(), steps.size() + 1);
      expect_same_material(h->material(0), start);
      for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k + 1);
        expect_same_material(h->material(k + 1), steps[k]);
        const auto pairs = h->composition(k + 1);
        EXPECT_EQ(pairs.size(), steps[k].composition.size());
        for (const char* name : {"Co59", "Co60", "Ni60", "A", "B", "C", "Zz"}) {
          const auto d = h->density(k + 1, name);
          const auto it = steps[k].composition.find(name);
          ASSERT_EQ(d.has_value(), it != steps[k].composition.end()) << name;
          if (d) {
            EXPECT_EQ(bits(*d), bits(it->second)) << name;
          }
        }
      }
    }
  }
}

TEST(InventoryBlock, StepsDescribedOtherwiseAreKeptWhole) {
  const Material start = start_of(4, {{"Co59", 1.0}});
  struct Case {
    const char* what;
    void (*change)(Material&);
  };
  const std::vector<Case> cases = {
      {"another name", [](Material& m) { m.name = "renamed"; }},
      {"no volume", [](Material& m) { m.volume.reset(); }},
      {"a mass density", [](Material& m) {
         m.density_units = pelm_materials::material::DensityUnits::GramsPerCm3;
         m.density = 7.9;
       }},
      {"loaded data", [](Material& m) { m.nuclides.emplace("Co59", nullptr); }},
      {"another temperature", [](Material& m) { m.temperature = "900K"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Material odd = step_of(start, {{"Co59", 0.5}, {"Co60", 0.25}});
    c.change(odd);
    const std::vector<Material> steps = {step_of(start, {{"Co59", 0.9}}), odd, step_of(start, {{"Co59", 0.4}})};
    const auto packed = MaterialHistory::pack(start, steps);
    MaterialHistory pushed(start);
    for (const auto& s : steps) pushed.push(s);
    for (const MaterialHistory* h : {&packed, static_cast<const MaterialHistory*>(&pushed)}) {
      for (std::size_t k = 0; k < steps.size(); ++k) expect_same_material(h->material(k + 1), steps[k]);
      EXPECT_EQ(h->density(2, "Co60"), 0.25);
      EXPECT_FALSE(h->density(3, "Co60"));
    }
  }
}

TEST(InventoryBlock, DenseRowsGiveTheCompositionsTheyHold) {
  const Material start = start_of(2, {{"Co59", 1.0}});
  const std::vector<std::string> names = {"Co59", "Co60", "Fe59", "Ni60"};  // Fe59 never held
  struct Case {
    const char* what;
    std::vector<double> densities;
    std::vector<char> held;
    std::vector<std::map<std::string, double>> want;
  };
  const std::vector<Case> cases = {
      {"held and dropped cells", {0.9, 1e-3, 0.0, 0.0, /**/ 0.8, 0.0, 0.0, 2e-4, /**/ 0.7, 5e-4, 0.0, 3e-4},
       {1, 1, 0, 0, /**/ 1, 0, 0, 1, /**/ 1, 1, 0, 1},
       {{{"Co59", 0.9}, {"Co60", 1e-3}}, {{"Co59", 0.8}, {"Ni60", 2e-4}}, {{"Co59", 0.7}, {"Co60", 5e-4}, {"Ni60", 3e-4}}}},
      {"a held zero", {0.0, 0.0, 0.0, 0.0}, {1, 0, 0, 0}, {{{"Co59", 0.0}}}},
      {"nothing held", {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0}, {{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto h = MaterialHistory::from_rows(start, names, c.want.size(), c.densities, c.held);
    std::vector<Material> steps;
    for (const auto& d : c.want) steps.push_back(step_of(start, d));
    const auto packed = MaterialHistory::pack(start, steps);
    ASSERT_EQ(h.size(), c.want.size() + 1);
    EXPECT_EQ(*h.index(), *packed.index());  // only nuclides some composition holds
    for (std::size_t k = 0; k < c.want.size(); ++k) expect_same_material(h.material(k + 1), steps[k]);
  }
}

TEST(InventoryBlock, MaterialsHoldingTheSameNuclidesShareOneIndex) {
  auto r = TransmutationResults::create({1.0, 1.0});
  // id -> compositions after each step
  const std::vector<std::pair<std::uint32_t, std::vector<std::map<std::string, double>>>> stored = {
      {1, {{{"Co59", 1.0}, {"Co60", 1.0}}, {{"Co59", 0.5}}}},
      {2, {{{"Co59", 2.0}}, {{"Co59", 1.5}, {"Co60", 0.5}}}},  // same nuclides over the run, other steps
      {3, {{{"Fe56", 1.0}}, {{"Fe56", 1.0}, {"Fe55", 1e-3}}}},
      {4, {{{"Co59", 1.0}, {"Co60", 1.0}}, {{"Co59", 0.5}}}},
  };
  for (const auto& [id, steps] : stored) {
    const Material start = start_of(id, steps.front());
    if (id % 2 == 0) {
      std::vector<Material> list;
      for (const auto& d : steps) list.push_back(step_of(start, d));
      r.set_history(id, MaterialHistory::pack(start, std::move(list)));
    } else {
      r.add_initial(id, start, {1.0, 1.0});
      for (const auto& d : steps) r.add_step(id, step_of(start, d));
    }
  }
  const auto& index = [&](std::uint32_t id) { return r.inventories.at(id).index(); };
  EXPECT_EQ(*index(1), (NuclideIndex{"Co59", "Co60"}));
  EXPECT_EQ(index(1).get(), index(2).get());
  EXPECT_EQ(index(1).get(), index(4).get());
  EXPECT_EQ(*index(3), (NuclideIndex{"Fe55", "Fe56"}));
  EXPECT_NE(index(1).get(), index(3).get());
  // Each material still answers with its own densities through the shared index.
  for (const auto& [id, steps] : stored) {
    SCOPED_TRACE(testing::Message() << "material " << id);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const auto m = r.material_at(id, k + 1);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->composition, steps[k]);
      for (const auto& [name, density] : steps[k]) EXPECT_EQ(r.get_nuclide_density(id, name, k + 1), density);
    }
    EXPECT_FALSE(r.material_at(id, steps.size() + 1));
  }
  EXPECT_EQ(r.get_nuclide_evolution(1, "Co60"), (std::vector<double>{1.0, 1.0, 0.0}));
  // Histories filled directly share their indices once asked to.
  TransmutationResults direct = TransmutationResults::create({1.0});
  for (const std::uint32_t id : {5u, 6u}) {
    const Material start = start_of(id, {{"Co59", 1.0}});
    direct.inventories[id] = MaterialHistory::pack(start, {step_of(start, {{"Co59", 0.5}, {"Co60", 0.5}})});
  }
  EXPECT_NE(direct.inventories.at(5).index().get(), direct.inventories.at(6).index().get());
  direct.share_indices();
  EXPECT_EQ(direct.inventories.at(5).index().get(), direct.inventories.at(6).index().get());  // the start is the first step's
  EXPECT_EQ(r.get_nuclide_density(1, "Co60", 2), std::nullopt);
}

TEST(InventoryBlock, HistoriesMadeWithAPoolShareItsIndices) {
  // Rows over equal names (other vectors) holding the same columns get one
  // index; an index that is a prefix of another is told apart from it.
  IndexPool pool;
  const std::vector<std::string> names{"Co59", "Co60", "Ni60"};
  const std::vector<std::string> again = names;
  const std::vector<double> row{1.0, 0.5, 2e-3};
  auto make = [&](std::uint32_t id, const std::vector<std::string>& over, std::vector<char> held) {
    return MaterialHistory::from_rows(start_of(id, {{"Co59", 1.0}}), over, 1, row, held, &pool);
  };
  const auto two = make(7, names, {1, 1, 0});
  const auto two_again = make(8, again, {1, 1, 0});
  const auto one = make(9, names, {1, 0, 0});
  const auto three = make(10, again, {1, 1, 1});
  const auto one_again = make(11, again, {1, 0, 0});
  EXPECT_EQ(*two.index(), (NuclideIndex{"Co59", "Co60"}));
  EXPECT_EQ(two.index().get(), two_again.index().get());
  EXPECT_EQ(*one.index(), (NuclideIndex{"Co59"}));
  EXPECT_EQ(one.index().get(), one_again.index().get());
  EXPECT_EQ(*three.index(), names);
  EXPECT_NE(one.index().get(), two.index().get());
  EXPECT_NE(two.index().get(), three.index().get());
  EXPECT_EQ(two_again.density(1, "Co60"), 0.5);
  EXPECT_EQ(two_again.density(1, "Ni60"), std::nullopt);
  // Storing keeps the pooled index.
  auto r = TransmutationResults::create({1.0});
  const NuclideIndex* pooled = two.index().get();
  r.set_history(7, two);
  r.set_history(8, two_again);
  EXPECT_EQ(r.inventories.at(7).index().get(), pooled);
  EXPECT_EQ(r.inventories.at(8).index().get(), pooled);
}

}  // namespace inventory_block
}  // namespace

// ------------------------------------------------------------------ contact dose over replicas

// The contact dose over a replica ensemble.  Unlike activity and decay heat
// it is a surface dose rate of a half-space, so it needs no volume: a
// material without one still gets its estimate.
namespace {
namespace contact_dose {

using namespace kova_transmute::results;
using kova_decay::contact_dose::DoseQuantity;
using Densities = std::map<std::string, double>;

constexpr std::uint32_t MATERIAL_ID = 7;

// Co60 with its two lines; iron attenuates but is not in the chain.
kova::chain::ChainMap co60_chain() {
  auto co60 = transmute_test::chain_nuclide("Co60", transmute_test::CO60_HALF_LIFE,
                                            {transmute_test::edge("beta-", "Ni60")});
  kova::chain::DecaySource lines;
  lines.particle = "photon";
  lines.distribution = kova::chain::DiscreteSpectrum{{1.1732e6, 1.3325e6}, {0.9985, 0.9998}};
  co60.sources.push_back(lines);
  return *transmute_test::chain_of({co60, transmute_test::chain_nuclide("Ni60")});
}

const Densities START_DENSITIES{{"Co60", 1e-6}, {"Fe56", 0.08}};
const Densities END_DENSITIES{{"Co60", 2e-6}, {"Fe56", 0.08}};

// One step; the materials carry no volume.  The replicas at the end of the
// step are given; the last one may lack Co60 or be empty.
TransmutationResults store(const std::vector<Densities>& replicas) {
  auto r = TransmutationResults::create({10.0});
  auto start = transmute_test::material(START_DENSITIES);
  auto end = transmute_test::material(END_DENSITIES);
  start.volume.reset();
  end.volume.reset();
  r.add_initial(MATERIAL_ID, start, {0.0});
  r.add_step_rates(MATERIAL_ID, {});
  r.add_step(MATERIAL_ID, end);
  kova_transmute::uncertainty::Ensemble e(1, std::nullopt);
  for (const auto& d : replicas)
    e.push_with_half_lives({kova_transmute::uncertainty::Inventory(d.begin(), d.end())}, {});
  r.ensembles.emplace(MATERIAL_ID, std::move(e));
  return r;
}

double dose(const Densities& d, const kova::chain::ChainMap& chain, bool effective, double build_up) {
  kova_decay::decay::Densities in(d.begin(), d.end());
  auto r = kova_decay::contact_dose::contact_dose_by_nuclide(
      in, chain, effective ? DoseQuantity::Effective : DoseQuantity::AbsorbedAir, build_up);
  EXPECT_TRUE(r) << r.error().message();
  if (!r) return 0.0;
  const auto it = r->find("Co60");
  return it == r->end() ? 0.0 : it->second;
}

// Sample mean and standard deviation (divisor n - 1), two-pass.
std::pair<double, double> mean_sd(const std::vector<double>& x) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double ss = 0.0;
  for (double v : x) ss += (v - mean) * (v - mean);
  return {mean, std::sqrt(ss / static_cast<double>(x.size() - 1))};
}

TEST(ContactDoseUncertainty, NeedsNoVolume) {
  const std::vector<Densities> replicas{
      {{"Co60", 1e-6}, {"Fe56", 0.08}},
      {{"Co60", 3e-6}, {"Fe56", 0.08}},
      {{"Fe56", 0.08}},  // Co60 fell out of this replica
  };
  const auto r = store(replicas);
  const auto chain = co60_chain();
  ASSERT_FALSE(r.material_at(MATERIAL_ID, 1)->volume);

  struct Case {
    bool effective;
    double build_up;
  };
  for (const auto& c : std::vector<Case>{{false, 2.0}, {true, 2.0}, {false, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "effective " << c.effective << ", build-up " << c.build_up);
    const auto by = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, c.effective, c.build_up);
    ASSERT_TRUE(by) << by.error().message();
    ASSERT_TRUE(*by);
    // Only the emitter is listed; iron only attenuates.
    ASSERT_EQ((*by)->size(), 1u);
    const auto& co = (*by)->at("Co60");
    const double nominal = dose(END_DENSITIES, chain, c.effective, c.build_up);
    EXPECT_GT(nominal, 0.0);
    EXPECT_DOUBLE_EQ(co.nominal, nominal);
    EXPECT_EQ(co.replicas, 3u);
    std::vector<double> values;
    for (const auto& d : replicas) values.push_back(dose(d, chain, c.effective, c.build_up));
    EXPECT_EQ(values[2], 0.0);
    const auto [mean, sd] = mean_sd(values);
    ASSERT_TRUE(co.mean && co.std_dev);
    EXPECT_NEAR(*co.mean, mean, 1e-12 * mean);
    EXPECT_NEAR(*co.std_dev, sd, 1e-12 * sd);

    // The material total is the same single emitter.
    const auto total = r.derived_total(
        MATERIAL_ID, 1, chain, kova_transmute::derived::DerivedQuantity::contact_dose(c.effective, c.build_up));
    ASSERT_TRUE(total && *total) << (total ? "" : total.error().message());
    EXPECT_DOUBLE_EQ((*total)->nominal, nominal);
    EXPECT_NEAR(*(*total)->mean, mean, 1e-12 * mean);

    // At the start every replica holds the starting inventory: no spread.
    const auto start = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, c.effective, c.build_up);
    ASSERT_TRUE(start && *start);
    const auto& s = (*start)->at("Co60");
    EXPECT_DOUBLE_EQ(s.nominal, dose(START_DENSITIES, chain, c.effective, c.build_up));
    EXPECT_EQ(s.replicas, 3u);
    EXPECT_DOUBLE_EQ(*s.mean, s.nominal);
    EXPECT_EQ(*s.std_dev, 0.0);
  }

  // The build-up factor is a plain multiplier of every value.
  const auto two = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 2.0);
  const auto one = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 1.0);
  const auto& a = (*two)->at("Co60");
  const auto& b = (*one)->at("Co60");
  EXPECT_NEAR(a.nominal, 2.0 * b.nominal, 1e-14 * a.nominal);
  EXPECT_NEAR(*a.std_dev, 2.0 * *b.std_dev, 1e-12 * *a.std_dev);

  // Activity still asks for the volume on the same store.
  const auto activity = r.activity_uncertainty_by_nuclide(MATERIAL_ID, 1, chain);
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().message(), "activity requires material.volume in cm^3");
}

// A replica the dose cannot be evaluated for fails the whole answer with the
// dose's own message; at the start, where every replica is the starting
// inventory, the same store answers.
TEST(ContactDoseUncertainty, AReplicaFailureIsTheAnswer) {
  const auto r = store({{{"Co60", 1e-6}, {"Fe56", 0.08}}, {}});
  const auto chain = co60_chain();
  const auto end = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 2.0);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(),
            "Material has no nuclides at a positive density; cannot compute the linear attenuation coefficient a "
            "contact dose divides by");
  const auto start = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, false, 2.0);
  ASSERT_TRUE(start && *start) << (start ? "" : start.error().message());
  EXPECT_EQ((*start)->at("Co60").replicas, 2u);

  // A store without an ensemble for the material answers none.
  auto plain = TransmutationResults::create({10.0});
  auto m = transmute_test::material(START_DENSITIES);
  m.volume.reset();
  plain.add_initial(MATERIAL_ID, m, {0.0});
  const auto none = plain.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, false, 2.0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace contact_dose
}  // namespace

// ------------------------------------------------------------------ replica estimates

// The estimates a replica ensemble answers (activity, decay heat and contact
// dose, in total and by nuclide, and the decay-photon lines) for a case that
// draws half-lives, decay branchings and decay energies: the same bits on one
// thread and on many, and the bits they had when every replica's inventory
// was copied into a map and valued on a chain of its own.
namespace {
namespace replica_estimates {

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

}  // namespace replica_estimates
}  // namespace

// ------------------------------------------------------------------ bounds of a route search

// A chain whose nuclides decay by many modes makes the paths to a product
// multiply: a search that would record, or walk, more than its bounds allow
// is refused by name, while one at its bounds answers as an unbounded search
// would; a search asked to stop stops.
namespace {
namespace route_bounds {

// A(n,gamma)B over a step of 1000 s, then B decays to C by `b_modes` modes
// and C to P by `c_modes` modes (half-lives of 10 s, so nearly all of each
// decays within the step): b_modes x c_modes routes A(n,gamma)B(BETA-)C(BETA-)P
// of three links each, found at depths (1, 2) by following
// 1 + b_modes + b_modes x c_modes links.
TransmutationResults fan(std::size_t b_modes, std::size_t c_modes) {
  std::vector<kova::chain::ChainReaction> b_decays, c_decays;
  for (std::size_t i = 0; i < b_modes; ++i) b_decays.push_back(edge("beta-", "C", 1.0 / double(b_modes)));
  for (std::size_t i = 0; i < c_modes; ++i) c_decays.push_back(edge("beta-", "P", 1.0 / double(c_modes)));
  auto r = TransmutationResults::create({1000.0});
  r.chain = chain_of({
      chain_nuclide("A", std::nullopt, {}, {edge("(n,gamma)", "B")}),
      chain_nuclide("B", 10.0, b_decays),
      chain_nuclide("C", 10.0, c_decays),
      chain_nuclide("P"),
  });
  r.add_initial(1, material({{"A", 1.0}}), {1.0});
  StepRateTable table;
  table["A"]["(n,gamma)"] = {EdgeRate{"B", 1e-10}};
  r.add_step_rates(1, table);
  r.add_step(1, material({{"A", 1.0}, {"P", 1e-7}}));
  return r;
}

// Each route's text, share and production, the numbers as their bits.
std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> bits_of(const std::vector<ProductionRoute>& routes) {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> out;
  for (const auto& r : routes) {
    out.emplace_back(r.text(), std::bit_cast<std::uint64_t>(r.share), std::bit_cast<std::uint64_t>(r.production));
  }
  return out;
}

TEST(ProductionRoutes, ASearchBeyondItsBoundsIsRefusedAndOneAtThemAnswers) {
  // Three modes of B and four of C: 12 routes of 3 links (36 in all), found
  // by following 1 + 3 + 12 = 16 links; a product never reached is looked
  // for along the same 16.
  const auto r = fan(3, 4);
  constexpr const char* ASKED = "(reaction_depth 1, decay_depth 2)";
  struct Case {
    const char* what;
    const char* product;
    RouteBounds bounds;
    std::size_t routes;       // answered, when `refusal` is empty
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"every bound reached", "P", {12, 36, 16}, 12, ""},
      {"one route over", "P", {11, 36, 16}, 0,
       fmt::format("the production routes of P in material 1 at step 0 {} number more than 11; ask with smaller "
                   "depths", ASKED)},
      {"one link held over", "P", {12, 35, 16}, 0,
       fmt::format("the production routes of P in material 1 at step 0 {} hold more than 35 links in all; ask "
                   "with smaller depths", ASKED)},
      {"one link followed over", "P", {12, 36, 15}, 0,
       fmt::format("the search for the production routes of P in material 1 at step 0 {} followed more than 15 "
                   "links without finishing; ask with smaller depths", ASKED)},
      {"nothing reached, every link followed", "Z", {0, 0, 16}, 0, ""},
      {"nothing reached, one link followed over", "Z", {0, 0, 15}, 0,
       fmt::format("the search for the production routes of Z in material 1 at step 0 {} followed more than 15 "
                   "links without finishing; ask with smaller depths", ASKED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = r.get_production_routes(1, c.product, 0, 1, 2, c.bounds);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
    EXPECT_EQ((*got)->size(), c.routes);
    // The same answer, bit for bit, as a search within the default bounds.
    const auto free = r.get_production_routes(1, c.product, 0, 1, 2);
    ASSERT_TRUE(free && *free);
    EXPECT_EQ(bits_of(**got), bits_of(**free));
  }
}

TEST(ProductionRoutes, AMillionRoutesAreAnsweredAndMoreAreRefused) {
  // B and C decay by a thousand modes each: a million routes, the most a
  // search records.
  {
    const auto r = fan(1000, 1000);
    const auto got = r.get_production_routes(1, "P", 0, 1, 2);
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
    EXPECT_EQ((*got)->size(), 1'000'000u);
    EXPECT_EQ((*got)->front().text(), "A(n,gamma)B(BETA-)C(BETA-)P");
  }
  // A thousand and one modes of B: 1,001,000.
  const auto r = fan(1001, 1000);
  const auto got = r.get_production_routes(1, "P", 0, 1, 2);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "the production routes of P in material 1 at step 0 (reaction_depth 1, decay_depth 2) number more "
            "than 1000000; ask with smaller depths");
}

TEST(ProductionRoutes, AnAnswerTheMemoryLeftCannotHoldIsRefusedByName) {
  // 90,000 routes of three links and 27 characters: with what the caller
  // makes of them (400 bytes a route, 8 a link and a byte a character, about
  // as Python objects), 90,000 x (48 + 400 + 27 x 2) + 270,000 x 8 bytes.
  const auto r = fan(300, 300);
  RouteBounds bounds;
  bounds.caller = {400.0, 8.0, 1.0};
  const double bytes = 90'000.0 * (sizeof(ProductionRoutes::Route) + 400.0 + 27.0 * 2.0) + 270'000.0 * 8.0;
  const auto within = [&](std::uint64_t room) {
    kova::machine::Room machine;
    machine.address_space = room;
    const kova::machine::ScopedRoom scoped(machine);
    return r.find_production_routes(1, "P", 0, 1, 2, bounds);
  };
  // A tenth of the room is kept free: an answer of more than 90 % is refused.
  const auto short_room = static_cast<std::uint64_t>(bytes / 0.9 * 0.999);
  const auto refused = within(short_room);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_out_of_memory());
  EXPECT_EQ(refused.error().message(),
            fmt::format("the production routes of P in material 1 at step 0 (reaction_depth 1, decay_depth 2) would "
                        "take about {:.0f} bytes ({:.2f} GiB) once answered: 90000 routes of 270000 links in all and "
                        "2430000 characters of text, at {} bytes a route, 8 a link and 2 a character.\n"
                        "The process may use {} bytes (RLIMIT_AS, set by ulimit -v).\n"
                        "Ask with smaller depths, or free memory or raise the limit.",
                        bytes, bytes / double(1u << 30), sizeof(ProductionRoutes::Route) + 400, short_room));
  // With room for it, the answer is the one an unlimited machine gives.
  const auto answered = within(static_cast<std::uint64_t>(bytes / 0.9 * 1.001));
  ASSERT_TRUE(answered && *answered) << (answered ? "" : answered.error().message());
  const auto spelled = r.get_production_routes(1, "P", 0, 1, 2);
  ASSERT_TRUE(spelled && *spelled);
  ASSERT_EQ((*answered)->routes.size(), (*spelled)->size());
  EXPECT_EQ((*answered)->links.size(), 3u);  // each distinct link once
  for (std::size_t k = 0; k < (*spelled)->size(); k += 997) {
    const auto& route = (*answered)->routes[k];
    EXPECT_EQ((*answered)->text_of(route), (**spelled)[k].text());
    EXPECT_EQ(bits_of({(*answered)->spelled_out(route)}), bits_of({(**spelled)[k]}));
  }
}

TEST(ProductionRoutes, ASearchAskedToStopStops) {
  // Three thousand modes each and a product never reached: nine million
  // links to follow, none of which a stopped call takes.
  const auto r = fan(3000, 3000);
  kova::stop::Token token;
  token.raise();
  const kova::stop::Scope scope(&token);
  EXPECT_THROW(static_cast<void>(r.get_production_routes(1, "Z", 0, 1, 2)), kova::stop::Stopped);
}

}  // namespace route_bounds
}  // namespace

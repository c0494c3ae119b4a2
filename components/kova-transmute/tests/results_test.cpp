// Queries of the results store and the derived quantities over an ensemble.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "kova/common/stop.hpp"
#include "kova_transmute/run/results.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::results;
using kova::matrix::EdgeRate;
using namespace transmute_test;

TEST(Store, TimesAndRouteText) {
  // Step lengths add up into times that start at zero, one more time than there are steps: 0, then
  // 1.0, then 1.0 + 2.5 = 3.5, and the zero-length third step repeats 3.5.
  const auto r = TransmutationResults::create({1.0, 2.5, 0.0});
  EXPECT_EQ(r.times, (std::vector<double>{0.0, 1.0, 3.5, 3.5}));
  struct Case {
    std::vector<RouteLink> links;
    std::string text;
  };
  // The expected texts give the first parent, then each link's reaction in parentheses followed by
  // its target. A bare decay mode such as beta- comes out upper-cased. An empty reaction gives
  // empty parentheses, and no links give an empty string.
  for (const auto& c : std::vector<Case>{
           {{}, ""},
           {{{"W186", "(n,2n)", "W185_m1"}, {"W185_m1", "IT", "W185"}}, "W186(n,2n)W185_m1(IT)W185"},
           {{{"Co59", "(n,gamma)", "Co60"}, {"Co60", "beta-", "Ni60"}}, "Co59(n,gamma)Co60(BETA-)Ni60"},
           {{{"A", "", "B"}}, "A()B"},
       }) {
    // Production and share are set to zero because the text depends on the links alone.
    EXPECT_EQ((ProductionRoute{c.links, 0.0, 0.0}.text()), c.text);
  }
}

TEST(Store, IsomericBranchingSplitsAndOrder) {
  auto r = TransmutationResults::create({1.0, 1.0});
  // There is one source rate per step, and this run has two steps.
  r.add_initial(1, material({{"P", 2.0}, {"Q", 1.0}}), {1.0, 0.0});
  StepRateTable table;
  // P's two targets have rates 1 and 3, a total of 4. So Pm takes 3/4 = 0.75 and Pg takes 1/4 =
  // 0.25, and the split lists the larger share first.
  table["P"]["(n,gamma)"] = {EdgeRate{"Pg", 1.0}, EdgeRate{"Pm", 3.0}};
  // Equal rates of 2 give each isomer 0.5. With the shares tied, the expected split puts Qg before
  // Qm by name.
  table["Q"]["(n,2n)"] = {EdgeRate{"Qm", 2.0}, EdgeRate{"Qg", 2.0}};
  table["Q"]["(n,p)"] = {EdgeRate{"X", 5.0}};                              // one target: left out
  table["Q"]["(n,a)"] = {EdgeRate{"Y", 0.0}, EdgeRate{"Z", 0.0}};          // no rate: left out
  table["Z"]["(n,gamma)"] = {EdgeRate{"Z1", 1.0}, EdgeRate{"Z2", 1.0}};    // parent absent: production 0
  // The unnamed target does not count, so only F is left and the channel is not a branching.
  table["P"]["fission"] = {EdgeRate{std::nullopt, 9.0}, EdgeRate{"F", 1.0}};  // a single named target
  r.add_step_rates(1, table);
  r.add_step(1, material({{"P", 1.0}}));
  r.add_step_rates(1, {});
  r.add_step(1, material({{"P", 1.0}}));
  // Step 0 weighs the first table's rates by the starting composition, where P is 2.0 and Q is
  // 1.0, not by the composition after the step.
  const auto channels = r.get_isomeric_branching(1, 0);
  ASSERT_TRUE(channels);
  // Of the table's six reaction entries, three channels remain, ordered by falling production: P
  // with 8, Q with 4, then Z with 0.
  ASSERT_EQ(channels->size(), 3u);
  EXPECT_EQ((*channels)[0].parent, "P");  // 4 x 2 = 8
  EXPECT_EQ((*channels)[0].split, (std::vector<std::pair<std::string, double>>{{"Pm", 0.75}, {"Pg", 0.25}}));
  EXPECT_EQ((*channels)[1].parent, "Q");  // 4 x 1
  EXPECT_EQ((*channels)[1].split, (std::vector<std::pair<std::string, double>>{{"Qg", 0.5}, {"Qm", 0.5}}));
  EXPECT_EQ((*channels)[2].parent, "Z");
  EXPECT_EQ((*channels)[2].production, 0.0);
  // The second step's table is empty, which gives an empty list rather than a failure.
  EXPECT_TRUE(r.get_isomeric_branching(1, 1)->empty());
  // Step 2 would be a third step of two, and material 2 was never added, so both calls fail.
  EXPECT_FALSE(r.get_isomeric_branching(1, 2));
  EXPECT_FALSE(r.get_isomeric_branching(2, 0));
}

TEST(Store, RoutesWithEqualSharesSortByLengthThenText) {
  auto r = TransmutationResults::create({1.0});
  // T is reached from A directly, from B directly, and from A through M in two links.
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
  const auto routes = r.get_production_routes(1, "T", 0, 2, 3);
  ASSERT_TRUE(routes);
  // Each of the three routes carries an equal share of 1/3, so the order falls to the number of
  // links and then to the text, with A before B.
  ASSERT_EQ(routes->size(), 3u);
  EXPECT_EQ((*routes)[0].text(), "A(n,gamma)T");
  EXPECT_EQ((*routes)[1].text(), "B(n,gamma)T");
  EXPECT_EQ((*routes)[2].text(), "A(n,p)M(n,gamma)T");
  EXPECT_NEAR((*routes)[0].share, 1.0 / 3.0, 1e-15);
}

// An ensemble of two replicas over one step, with Co60 in one of them only.
TransmutationResults with_ensemble(std::optional<double> volume) {
  // This is a single step of length 10 on material 3. Its stored Co60 density doubles from 1e-6 to
  // 2e-6 while the replicas disagree.
  auto r = TransmutationResults::create({10.0});
  auto start = material({{"Co60", 1e-6}});
  start.volume = volume;
  auto end = material({{"Co60", 2e-6}});
  end.volume = volume;
  r.add_initial(3, start, {0.0});
  r.add_step_rates(3, {});
  r.add_step(3, end);
  kova_transmute::uncertainty::Ensemble e(1, std::nullopt);
  // The first replica keeps Co60 at 1e-6 and the second holds Ni60 instead, so at the end of the
  // step one replica has no Co60 at all.
  e.push_with_half_lives({{{"Co60", 1e-6}}}, {});
  e.push_with_half_lives({{{"Ni60", 1e-6}}}, {});
  r.ensembles.emplace(3, std::move(e));
  return r;
}

kova::chain::ChainMap co60_with_lines() {
  // Co60 decays by beta- to Ni60 and emits two photon lines of equal intensity 1e-9. Ni60 is given
  // no half-life and no edges.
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
  // The outer result holds because the query itself is valid; the empty inner value means there is
  // no ensemble to spread over.
  EXPECT_FALSE(*r.activity_uncertainty_by_nuclide(1, 0, chain));
  EXPECT_FALSE(*r.photon_spectrum_uncertainty(1, 0, chain));
  EXPECT_FALSE(*r.derived_total(1, 0, chain, kova_transmute::derived::DerivedQuantity::decay_heat()));
}

TEST(Derived, ActivityOverTheReplicas) {
  const auto r = with_ensemble(2.0);
  const auto chain = co60_with_lines();
  // This is the activity of a unit density in this material: the volume 2.0, times the factor
  // 1e24, times the decay constant ln 2 over the half-life.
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
  // The nominal value comes from the stored material's 2e-6, while the mean and the spread come
  // from the replicas only.
  EXPECT_NEAR(co.nominal, 2e-6 * per_density, 1e-6);
  EXPECT_NEAR(*co.mean, 0.5e-6 * per_density, 1e-6);
  // With replica values a and 0, the mean is a/2. The squared deviations sum to a^2/2, and
  // dividing by n - 1 = 1 gives a standard deviation of a times sqrt(0.5).
  EXPECT_NEAR(*co.std_dev, std::sqrt(0.5) * 1e-6 * per_density, 1e-3);
  const auto lines = r.photon_spectrum_uncertainty(3, 1, chain);
  ASSERT_TRUE(lines && *lines);
  ASSERT_EQ((*lines)->size(), 2u);
  EXPECT_EQ((**lines)[0].energy, 1.1732e6);
  // Only Co60 emits this line, so one nuclide is counted.
  EXPECT_EQ((**lines)[0].emitting, 1u);
  // The expected line strength is volume 2.0 times density 2e-6 times 1e24 times the line's
  // intensity 1e-9, with no decay constant in it.
  EXPECT_NEAR((**lines)[0].nominal, 2.0 * 2e-6 * 1e24 * 1e-9, 1e-3);

  auto missing = r.derived_total(3, 5, chain, kova_transmute::derived::DerivedQuantity::activity());
  // Step 5 lies past the single step, so the call fails with a message naming both the material
  // and the step.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no material 3 at step 5");
}

TEST(Derived, VolumeIsNeededExceptForTheContactDose) {
  const auto r = with_ensemble(std::nullopt);
  const auto chain = co60_with_lines();
  // With no volume, each of these per-volume quantities fails, and its message names the quantity
  // and the missing material.volume.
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
  // The token is raised before the scope is entered. So the first check between replicas already
  // finds it raised, and every query throws Stopped instead of returning.
  token.raise();
  const kova::stop::Scope scope(&token);
  for (const auto& q : queries) EXPECT_THROW(q.run(), kova::stop::Stopped) << q.what;
}

TEST(Derived, RunningMoments) {
  using kova_transmute::derived::running_moments;
  // A single value gives neither a mean nor a standard deviation; both come back empty.
  EXPECT_EQ(running_moments({1.0}), std::make_pair(std::optional<double>(), std::optional<double>()));
  const auto [mean, sd] = running_moments({1.0, 2.0, 3.0, 4.0});
  // For 1, 2, 3 and 4 the mean is 2.5. The squared deviations 2.25, 0.25, 0.25 and 2.25 sum to 5,
  // and dividing by n - 1 = 3 gives a variance of 5/3.
  EXPECT_DOUBLE_EQ(*mean, 2.5);
  EXPECT_NEAR(*sd, std::sqrt(5.0 / 3.0), 1e-15);
}

}  // namespace

namespace {

TEST(Store, RoutesOfALaterStepStartFromThatStepsComposition) {
  auto r = TransmutationResults::create({1.0, 1.0});
  r.chain = chain_of({chain_nuclide("A", std::nullopt, {}, {edge("(n,gamma)", "T")}),
                      chain_nuclide("B", std::nullopt, {}, {edge("(n,gamma)", "T")}), chain_nuclide("T")});
  // The source rates are 1.0 in both steps, so a route's production is its density times its rate.
  r.add_initial(1, material({{"A", 1.0}}), {1.0, 1.0});
  StepRateTable table;
  table["A"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  table["B"]["(n,gamma)"] = {EdgeRate{"T", 1.0}};
  r.add_step_rates(1, table);
  r.add_step(1, material({{"B", 2.0}}));  // A has become B (a made-up chain, to tell the steps apart)
  r.add_step_rates(1, table);
  r.add_step(1, material({{"T", 2.0}}));
  // Step 0 starts from A, so its one route begins at A.
  const auto first = r.get_production_routes(1, "T", 0, 1, 0);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].text(), "A(n,gamma)T");
  // Step 1 starts from the composition after step 0, where B has density 2.0. So the route begins
  // at B and produces 2.0 x 1.0 = 2.0.
  const auto second = r.get_production_routes(1, "T", 1, 1, 0);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].text(), "B(n,gamma)T");
  EXPECT_EQ((*second)[0].production, 2.0);
}

}  // namespace

namespace {
namespace inventory_block {

using pelm_materials::material::Material;

// Comparing bit patterns makes a NaN equal to itself and tells -0.0 from 0.0, which == would not
// do.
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
  // Loaded nuclide data is compared by count only.
  EXPECT_EQ(got.nuclides.size(), want.nuclides.size());
  // Sizes are asserted first so that the paired walk below stays within both compositions.
  ASSERT_EQ(got.composition.size(), want.composition.size());
  for (auto g = got.composition.begin(), w = want.composition.begin(); g != got.composition.end(); ++g, ++w) {
    EXPECT_EQ(g->first, w->first);
    EXPECT_EQ(bits(g->second), bits(w->second)) << g->first;
  }
}

// A described starting material, as the driver hands it over.
Material start_of(std::uint32_t id, std::map<std::string, double> densities) {
  // The material gets its own densities, an id and a temperature text. The rest of the description
  // is filled in below so that every compared field has a value.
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
  // Each step copies the start's description, so a step differs from the start only in its
  // densities.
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
    // Both ways of building must give the same answers; the cast gives the list a single element
    // type.
    for (const MaterialHistory* h : {&packed, static_cast<const MaterialHistory*>(&pushed)}) {
      // Index 0 is the starting material, so a history of n steps has n + 1 entries.
      ASSERT_EQ(h->size(), steps.size() + 1);
      expect_same_material(h->material(0), start);
      for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k + 1);
        expect_same_material(h->material(k + 1), steps[k]);
        const auto pairs = h->composition(k + 1);
        EXPECT_EQ(pairs.size(), steps[k].composition.size());
        // The names include ones a step lacks, and Zz, which no step holds. A density must be
        // present exactly when the step's composition has the name, even when the stored value is
        // zero or NaN.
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
    // The middle step changes one part of its description while its densities stay those of an
    // ordinary step.
    c.change(odd);
    const std::vector<Material> steps = {step_of(start, {{"Co59", 0.9}}), odd, step_of(start, {{"Co59", 0.4}})};
    const auto packed = MaterialHistory::pack(start, steps);
    MaterialHistory pushed(start);
    for (const auto& s : steps) pushed.push(s);
    for (const MaterialHistory* h : {&packed, static_cast<const MaterialHistory*>(&pushed)}) {
      for (std::size_t k = 0; k < steps.size(); ++k) expect_same_material(h->material(k + 1), steps[k]);
      // Step 2 is the changed step and still gives its Co60. Step 3 holds no Co60 and gives
      // nothing.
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
    // The densities are laid out step by step, one row of four per step, in the order of names.
    // The held flags mark which cells belong to the composition: a held 0.0 stays as an entry,
    // while an unheld cell is dropped.
    const auto h = MaterialHistory::from_rows(start, names, c.want.size(), c.densities, c.held);
    std::vector<Material> steps;
    for (const auto& d : c.want) steps.push_back(step_of(start, d));
    const auto packed = MaterialHistory::pack(start, steps);
    ASSERT_EQ(h.size(), c.want.size() + 1);
    // In the first case the index is Co59, Co60 and Ni60; Fe59 is never held, so it does not enter
    // the index.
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
  // Even ids are packed whole and stored with set_history, while odd ids are built step by step.
  // This way both ways of storing meet the same sharing.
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
  // Materials 1, 2 and 4 all hold Co59 and Co60 somewhere over the run, though in different steps,
  // and so they point to one index object.
  EXPECT_EQ(index(1).get(), index(2).get());
  EXPECT_EQ(index(1).get(), index(4).get());
  // The index lists names in sorted order, so Fe55, which only arrives in the last step, still
  // comes before Fe56.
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
    // One past the last step, there is no material.
    EXPECT_FALSE(r.material_at(id, steps.size() + 1));
  }
  // The evolution runs from the start through each step and gives 0.0 where the step lacks Co60.
  // For the same absence, get_nuclide_density gives nothing.
  EXPECT_EQ(r.get_nuclide_evolution(1, "Co60"), (std::vector<double>{1.0, 1.0, 0.0}));
  // Histories filled directly share their indices once asked to.
  TransmutationResults direct = TransmutationResults::create({1.0});
  for (const std::uint32_t id : {5u, 6u}) {
    const Material start = start_of(id, {{"Co59", 1.0}});
    // Assigning to inventories directly skips the sharing that set_history and add_step perform,
    // so the two histories first hold separate but equal indices.
    direct.inventories[id] = MaterialHistory::pack(start, {step_of(start, {{"Co59", 0.5}, {"Co60", 0.5}})});
  }
  EXPECT_NE(direct.inventories.at(5).index().get(), direct.inventories.at(6).index().get());
  direct.share_indices();
  EXPECT_EQ(direct.inventories.at(5).index().get(), direct.inventories.at(6).index().get());  // the start is the first step's
  // Material 1 has no Co60 at step 2, so the density is empty rather than 0.
  EXPECT_EQ(r.get_nuclide_density(1, "Co60", 2), std::nullopt);
}

TEST(InventoryBlock, HistoriesMadeWithAPoolShareItsIndices) {
  // Rows over equal names (other vectors) holding the same columns get one
  // index; an index that is a prefix of another is told apart from it.
  IndexPool pool;
  const std::vector<std::string> names{"Co59", "Co60", "Ni60"};
  // again is a separate vector equal to names, so sharing must go by the names' values, not by
  // which vector holds them.
  const std::vector<std::string> again = names;
  const std::vector<double> row{1.0, 0.5, 2e-3};
  auto make = [&](std::uint32_t id, const std::vector<std::string>& over, std::vector<char> held) {
    // Each history has one step built from the same row; only held picks which of its columns
    // enter the composition.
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
  // {Co59} is a prefix of {Co59, Co60}, and both are prefixes of the full names, yet each gets its
  // own index.
  EXPECT_NE(one.index().get(), two.index().get());
  EXPECT_NE(two.index().get(), three.index().get());
  EXPECT_EQ(two_again.density(1, "Co60"), 0.5);
  // Ni60's cell holds 2e-3 in the row, but it is not held, so it has no density.
  EXPECT_EQ(two_again.density(1, "Ni60"), std::nullopt);
  // Storing keeps the pooled index.
  auto r = TransmutationResults::create({1.0});
  const NuclideIndex* pooled = two.index().get();
  // set_history keeps the pool's index instead of putting in an index of its own.
  r.set_history(7, two);
  r.set_history(8, two_again);
  EXPECT_EQ(r.inventories.at(7).index().get(), pooled);
  EXPECT_EQ(r.inventories.at(8).index().get(), pooled);
}

}  // namespace inventory_block
}  // namespace

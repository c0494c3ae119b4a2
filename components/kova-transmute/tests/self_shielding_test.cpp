// Lump chords, the slowing-down flux shape and the shielding report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kova/common/text.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::self_shielding;

TEST(Chord, ShapesTable) {
  const double pi = 3.141592653589793;
  struct Case {
    Shape shape;
    std::optional<double> volume;
    double chord;
  };
  const double v = 10.0;
  const double h = v / (pi * 0.5 * 0.5);
  for (const auto& c : std::vector<Case>{
           {{Shape::Sphere{}}, v, 4.0 / 3.0 * std::cbrt(3.0 * v / (4.0 * pi))},
           {{Shape::Cube{}}, v, 2.0 * std::cbrt(v) / 3.0},
           {{Shape::Foil{0.1}}, std::nullopt, 0.2},
           {{Shape::Wire{0.05}}, std::nullopt, 0.1},
           {{Shape::Cylinder{0.5}}, v, 2.0 * 0.5 * h / (0.5 + h)},
       }) {
    auto r = c.shape.chord_cm(c.volume);
    ASSERT_TRUE(r);
    EXPECT_NEAR(*r, c.chord, 1e-12 * c.chord);
  }
  auto missing = Shape{Shape::Sphere{}}.chord_cm(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("self-shielding with this shape needs the material's volume"));
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    auto r = Shape{Shape::Cube{}}.chord_cm(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("self-shielding with this shape needs a positive volume, got {} cm^3",
                                               kova::text::plain(bad)));
  }
}

TEST(FallingReaderTest, GivesTheBitsOfCrossSectionAt) {
  // Steps (a repeated energy), exact grid points, both ends, a threshold
  // reaction, a grid that does not ascend, and energies that rise again.
  using transmute_test::reaction;
  const std::vector<double> energies{30.0, 8.0, 7.999, 6.0, 4.0, 3.0, 5.0, 2.0, 2.0, 1.5, 1.0, 0.5, 0.0, -1.0, 0.25};
  for (const auto& r : {reaction(102, {1, 2, 2, 4, 8}, {10, 20, 30, 50, 80}),
                        reaction(16, {1, 2, 2, 4, 8}, {0, 20, 30, 50, 80}, 1),
                        reaction(1, {1, 3, 2, 8}, {1, 3, 2, 8}), reaction(2, {}, {})}) {
    FallingReader reader(r.get());
    for (const double e : energies) EXPECT_EQ(reader.at(e), r->cross_section_at(e).value_or(0.0)) << e;
  }
  EXPECT_EQ(FallingReader(nullptr).at(1.0), 0.0);
}

TEST(FluxShapeTest, HydrogenMeshAndFlatLimit) {
  // A = 1: du = 5/24, so ceil(28.3242/du) = 136 steps, 137 points.
  const auto shape = flux_shape({}, 1.0, 1.0);
  ASSERT_EQ(shape.energies.size(), 137u);
  EXPECT_EQ(shape.energies.front(), 2e7);
  // No mixture, no scattering: the flux is flat.
  for (double v : shape.values) EXPECT_EQ(v, 1.0);
  EXPECT_EQ(shape.at(3e7), 1.0);
  EXPECT_EQ(flux_shape({}, 1.0, 0.0).energies.size(), 137u);
}

// A member slows neutrons down by its mass number; a natural element
// (A = 0 in its name) by its mean mass, the evaluation's atomic weight
// ratio, not as hydrogen would.
TEST(MixtureTotalTest, MassNumberOfIsotopesAndNaturalElements) {
  struct Case {
    const char* name;
    std::optional<double> awr;
    std::optional<double> mass;
  };
  for (const Case& c : std::vector<Case>{{"C12", 11.9, 12.0}, {"C0", 11.9078, 11.9078}, {"C0", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(testing::Message() << c.name << (c.awr ? " with" : " without") << " an atomic weight ratio");
    auto carbon = std::make_shared<pelm_nuclide::nuclide::Nuclide>(
        *transmute_test::nuclide(c.name, {transmute_test::flat(1, 5.0), transmute_test::flat(2, 4.7)}));
    carbon->atomic_weight_ratio = c.awr;
    const auto m = transmute_test::material({{c.name, 0.08}}, {carbon});
    const auto mixture = mixture_total(m, {{c.name, 0.08}},
                                       [](const pelm_nuclide::nuclide::Nuclide& n) { return &n.reactions.front(); });
    ASSERT_EQ(mixture.size(), 1u);
    EXPECT_EQ(mixture[0].mass_number, c.mass);
    EXPECT_EQ(mixture[0].scatters(), c.mass.has_value());
  }
}

TEST(FluxShapeTest, ResonanceDepressesTheFlux) {
  // A heavy absorber with a big total cross section in [1, 10] eV.
  const auto total = transmute_test::reaction(1, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                              {10, 10, 1e4, 1e4, 10, 10});
  const auto elastic = transmute_test::flat(2, 10.0);
  MixtureTotal mixture{{0.05, total, elastic, nullptr, 238.0}};
  const auto shape = flux_shape(mixture, 1.0, 238.0);
  EXPECT_LT(shape.at(5.0), 0.2);
  EXPECT_NEAR(shape.at(1e6), 1.0, 0.05);
  EXPECT_EQ(shape.at(1e-9), shape.values.back());
}

TEST(FluxShapeTest, ScatteringNeitherMakesNorLosesNeutrons) {
  // A pure scatterer (total = elastic) in a big lump: every collision only
  // moves neutrons down in lethargy, so the flux per unit lethargy stays flat
  // however many collisions it takes to slow down, light or heavy.
  for (const double a : {1.0, 12.0, 59.0, 238.0}) {
    const auto scatter = transmute_test::flat(2, 10.0);
    MixtureTotal mixture{{0.08, transmute_test::flat(1, 10.0), scatter, nullptr, a}};
    const auto shape = flux_shape(mixture, 1e3, a);
    double lowest = 1.0, highest = 1.0;
    for (const double v : shape.values) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    EXPECT_NEAR(lowest, 1.0, 1e-9) << "A = " << a;
    EXPECT_NEAR(highest, 1.0, 1e-9) << "A = " << a;
  }
}

TEST(FluxShapeTest, EveryScattererOfTheMixtureSlowsNeutronsDown) {
  // Pure scatterers of several masses in a thick lump, the flux shaped on
  // the mesh of each of them in turn: each one's collisions only move
  // neutrons down within its own collision range (hydrogen's reaching
  // thousands of points of a heavy nuclide's mesh, a heavy nuclide's falling
  // within one point of hydrogen's), so the flux stays flat, as it would
  // outside the lump.
  const std::vector<double> masses{1.0, 12.0, 59.0, 238.0};
  MixtureTotal mixture;
  for (const double a : masses) {
    mixture.push_back({0.02, transmute_test::flat(1, 8.0), transmute_test::flat(2, 8.0), nullptr, a});
  }
  for (const double mesh : masses) {
    const auto shape = flux_shape(mixture, 1e3, mesh);
    const auto [lowest, highest] = std::minmax_element(shape.values.begin(), shape.values.end());
    EXPECT_NEAR(*lowest, 1.0, 1e-9) << "mesh of A = " << mesh;
    EXPECT_NEAR(*highest, 1.0, 1e-9) << "mesh of A = " << mesh;
  }
}

TEST(FluxShapeTest, OnlyAbsorptionRemovesNeutrons) {
  // Above 1 MeV a member's total holds 3 b of reactions that emit neutrons
  // again (inelastic scattering, (n,2n)) besides 6 b of elastic scattering
  // and its absorption. Given the absorption (MT 27), only that takes
  // neutrons out of the flux; without it, everything that is not elastic
  // does, and the flux falls to escape over escape and removal.
  const std::vector<double> e{1e-5, 1e6, 1.0001e6, 2e7};
  const auto total = transmute_test::reaction(1, e, {6.1, 6.1, 9.1, 9.1});
  const auto elastic = transmute_test::flat(2, 6.0);
  const auto absorption = transmute_test::flat(27, 0.1);
  const double n = 0.05, chord = 2.0;
  struct Case {
    pelm_nuclide::reaction::ReactionPtr absorption;
    double removed_above;  // barns taken out of the flux above 1 MeV
  };
  for (const auto& c : std::vector<Case>{{absorption, 0.1}, {nullptr, 3.1}}) {
    const auto shape = flux_shape({{n, total, elastic, c.absorption, 59.0}}, chord, 59.0);
    const double escape = 1.0 / chord;
    EXPECT_NEAR(shape.at(5e6), escape / (escape + n * c.removed_above), 1e-6);
    EXPECT_NEAR(shape.at(10.0), escape / (escape + n * 0.1), 1e-6);
  }
}

TEST(FluxShapeTest, AbsorptionAboveDepressesTheFluxBelow) {
  // A black absorbing band over [10, 20] eV in a scatterer, in a thick lump:
  // the neutrons that reach 5 eV are those that slowed down through the band
  // without being absorbed. The scattering source carries that loss, so the
  // flux below the band stays far below its level above the band.
  const std::vector<double> e{1e-5, 9.99, 10.0, 20.0, 20.01, 2e7};
  const auto total = transmute_test::reaction(1, e, {10, 10, 1e4, 1e4, 10, 10});
  const auto scatter = transmute_test::flat(2, 10.0);
  MixtureTotal mixture{{0.05, total, scatter, nullptr, 12.0}};
  const auto shape = flux_shape(mixture, 1e4, 12.0);
  EXPECT_NEAR(shape.at(1e3), 1.0, 1e-9);
  EXPECT_LT(shape.at(5.0), 0.01);
}

TEST(FluxShapeTest, ShieldedCollapseReportsTheFactor) {
  const auto total = transmute_test::reaction(1, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                              {10, 10, 1e4, 1e4, 10, 10});
  const auto capture = transmute_test::reaction(102, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                                {0, 0, 9990, 9990, 0, 0});
  const auto elastic = transmute_test::flat(2, 10.0);
  auto m = transmute_test::material({{"U238", 0.05}, {"Xx", 1.0}},
                                    {transmute_test::nuclide("U238", {total, capture, elastic}),
                                     transmute_test::nuclide("Xx", {transmute_test::flat(102, 1.0)})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("U238", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "U239")}),
       transmute_test::chain_nuclide("Xx", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Xy")})});
  const std::vector<double> b{0.5, 20.0};
  const std::vector<double> masses{1.0};
  auto flat = kova_transmute::multigroup::collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
  auto shielded = kova_transmute::multigroup::collapse_with_lists(m, *chain, {}, masses, b, Shielding{1.0});
  const auto& info = shielded.shielding_info;
  EXPECT_EQ(info.method, "slowing-down");
  EXPECT_EQ(info.chord_cm, 1.0);
  EXPECT_EQ(info.shielded, std::vector<std::string>{"U238"});
  EXPECT_EQ(info.not_shielded.at("Xx"), "mass number not parsable from the name");
  ASSERT_TRUE(info.strongest_factor);
  EXPECT_LT(*info.strongest_factor, 0.5);
  EXPECT_TRUE(info.would_shield.empty());
  EXPECT_LT(shielded.rates.at("U238").at("(n,gamma)"), flat.rates.at("U238").at("(n,gamma)"));
  EXPECT_EQ(shielded.rates.at("Xx").at("(n,gamma)"), flat.rates.at("Xx").at("(n,gamma)"));
}

TEST(FluxShapeTest, NuclideWithoutElasticStaysFlatAndIsOnlyReportedNotShielded) {
  const auto total = transmute_test::reaction(1, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                              {10, 10, 1e4, 1e4, 10, 10});
  const auto capture = transmute_test::reaction(102, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                                {0, 0, 9990, 9990, 0, 0});
  auto m = transmute_test::material({{"U238", 0.05}}, {transmute_test::nuclide("U238", {total, capture})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("U238", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "U239")})});
  const std::vector<double> b{0.5, 20.0};
  const std::vector<double> masses{1.0};
  auto flat = kova_transmute::multigroup::collapse_with_lists(m, *chain, {}, masses, b, std::nullopt);
  auto shielded = kova_transmute::multigroup::collapse_with_lists(m, *chain, {}, masses, b, Shielding{1.0});
  const auto& info = shielded.shielding_info;
  EXPECT_TRUE(info.shielded.empty());
  EXPECT_EQ(info.not_shielded.at("U238"), "no MT=2 elastic");
  EXPECT_EQ(shielded.rates.at("U238").at("(n,gamma)"), flat.rates.at("U238").at("(n,gamma)"));
}

// A resonance at 5 eV (total 10 b off resonance, nine tenths of the peak
// captured) tabulated on 321 log-spaced points over [0.5, 20] eV.
struct Resonance {
  std::vector<double> grid, total, capture, elastic;
  Resonance() {
    for (int k = 0; k <= 320; ++k) {
      const double e = 0.5 * std::pow(40.0, k / 320.0);
      const double peak = 2e4 / (1.0 + std::pow((e - 5.0) / 0.05, 2));
      grid.push_back(e);
      total.push_back(10.0 + peak);
      capture.push_back(0.9 * peak + 0.1);
      elastic.push_back(9.9 + 0.1 * peak);
    }
  }
};

TEST(ShieldedCollapse, AGroupAndTheGroupsThatTileItAgree) {
  // The same field, flat in energy over [0.5, 20] eV, given as one group and
  // as eight groups whose bounds are grid points. The shielded capture rate,
  // its per-group breakdown, an isomeric list folded over it and the
  // covariance fold's rate pieces all come out the same on both structures,
  // and all agree with the collapsed rate.
  namespace mg = kova_transmute::multigroup;
  namespace br = kova_transmute::branching_rule;
  const Resonance r;
  auto m = transmute_test::material(
      {{"Co59", 0.05}}, {transmute_test::nuclide("Co59", {transmute_test::reaction(1, r.grid, r.total),
                                                          transmute_test::reaction(102, r.grid, r.capture),
                                                          transmute_test::reaction(2, r.grid, r.elastic)})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("Co59", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Co60")})});
  // An isomer taking three tenths of the capture.
  kova::chain::BranchCurve isomer;
  isomer.target = "Co60_m1";
  isomer.energies = {r.grid.front(), r.grid.back()};
  isomer.values = {0.3, 0.3};
  isomer.quantity = kova::chain::BranchQuantity::Yield;
  kova::chain::BranchState state;
  state.mt = 102;
  state.lfs = 1;
  state.list_complete = false;
  state.level_route = "energy";
  isomer.states = std::make_shared<const std::vector<kova::chain::BranchState>>(std::vector{state});
  auto rule = br::ListRule::create("Co59", "(n,gamma)", std::make_shared<const br::CurveList>(std::vector{isomer}));
  ASSERT_TRUE(rule && *rule);
  const br::RulesByParent rules{{"Co59", {**rule}}};

  const std::vector<double> wide{r.grid.front(), r.grid.back()};
  std::vector<double> fine;
  for (std::size_t k = 0; k < r.grid.size(); k += 40) fine.push_back(r.grid[k]);
  const Shielding lump{1.0};
  struct Outcome {
    double rate, per_group, isomer, pieces, factor, band;
  };
  auto run = [&](const std::vector<double>& b) {
    std::vector<double> masses;
    for (std::size_t g = 0; g + 1 < b.size(); ++g) masses.push_back((b[g + 1] - b[g]) / (b.back() - b.front()));
    const auto collapsed = mg::collapse_with_lists(m, *chain, rules, masses, b, lump);
    const auto dilute = mg::collapse_with_lists(m, *chain, rules, masses, b, std::nullopt);
    Outcome out{};
    out.rate = collapsed.rates.at("Co59").at("(n,gamma)");
    out.band = out.rate / dilute.rates.at("Co59").at("(n,gamma)");
    const auto per_group = mg::per_group_reaction_rates(m, *chain, masses, b, lump);
    for (const double v : per_group.at("Co59").at("(n,gamma)")) out.per_group += v;
    const auto& list = *collapsed.list_rates.at("Co59").at(0);
    out.isomer = list.partials.at(0) * list.rate_factor;
    const auto setup = mg::CollapseSetup::create(m, masses, lump);
    const mg::Collapse c{&m, masses, b, &*setup, 1.0, lump};
    const auto* reactions = c.reactions_for("Co59");
    const auto shape = c.shape_for("Co59", *reactions).shape;
    const kova_transmute::covariance_fold::FluxDensity density{b, masses, &*shape};
    const auto pieces = density.xs_over(*reactions->at(102), b);
    for (const double v : pieces.value()) out.pieces += v * 1e-24;
    out.factor = collapsed.shielding_info.strongest_factor.value();
    return out;
  };
  const auto one = run(wide);
  const auto tiled = run(fine);
  EXPECT_LT(one.band, 0.5);
  EXPECT_NEAR(tiled.rate, one.rate, 1e-12 * one.rate);
  for (const auto& o : {one, tiled}) {
    EXPECT_NEAR(o.per_group, o.rate, 1e-12 * o.rate);
    EXPECT_NEAR(o.isomer, 0.3 * o.rate, 1e-12 * o.rate);
    EXPECT_NEAR(o.pieces, o.rate, 1e-12 * o.rate);
  }
  // The strongest factor is the band's own on one group, and that of the
  // group holding the resonance, smaller still, on the tiling groups.
  EXPECT_NEAR(one.factor, one.band, 1e-12);
  EXPECT_LT(tiled.factor, one.factor);
}

TEST(ShieldingInfoTest, Merge) {
  ShieldingInfo a;
  a.shielded = {"Fe56"};
  a.would_shield = {{"Au197", 0.5}, {"Fe56", 0.9}};
  a.not_shielded = {{"H1", "first"}};
  ShieldingInfo b;
  b.method = "slowing-down";
  b.chord_cm = 2.0;
  b.strongest_factor = 0.7;
  b.shielded = {"Fe56", "U238"};
  b.would_shield = {{"Au197", 0.4}, {"Fe56", 0.95}};
  b.not_shielded = {{"H1", "second"}, {"C12", "c"}};
  a.merge(b);
  EXPECT_EQ(a.method, "slowing-down");
  EXPECT_EQ(a.chord_cm, 2.0);
  EXPECT_EQ(a.strongest_factor, 0.7);
  EXPECT_EQ(a.shielded, (std::vector<std::string>{"Fe56", "U238"}));
  EXPECT_EQ(a.would_shield.at("Au197"), 0.4);
  EXPECT_EQ(a.would_shield.at("Fe56"), 0.9);
  EXPECT_EQ(a.not_shielded.at("H1"), "first");
  EXPECT_EQ(a.not_shielded.at("C12"), "c");
}

}  // namespace

// Lump chords, the slowing-down flux shape and the shielding report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kova/common/text.hpp"
#include "kova_transmute/driver/multigroup.hpp"
#include "kova_transmute/driver/self_shielding.hpp"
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

TEST(FluxShapeTest, HydrogenMeshAndFlatLimit) {
  // A = 1: du = 5/24, so ceil(28.3242/du) = 136 steps, 137 points.
  const auto shape = flux_shape({}, nullptr, 1.0, 0.0, 1.0);
  ASSERT_EQ(shape.energies.size(), 137u);
  EXPECT_EQ(shape.energies.front(), 2e7);
  // No mixture, no scattering: the flux is flat.
  for (double v : shape.values) EXPECT_EQ(v, 1.0);
  EXPECT_EQ(shape.at(3e7), 1.0);
  EXPECT_EQ(flux_shape({}, nullptr, 1.0, 0.0, 0.0).energies.size(), 137u);
}

TEST(FluxShapeTest, ResonanceDepressesTheFlux) {
  // A heavy absorber with a big total cross section in [1, 10] eV.
  const auto total = transmute_test::reaction(1, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                              {10, 10, 1e4, 1e4, 10, 10});
  const auto elastic = transmute_test::flat(2, 10.0);
  MixtureTotal mixture{{0.05, total}};
  const auto shape = flux_shape(mixture, elastic.get(), 1.0, 0.05, 238.0);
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
    MixtureTotal mixture{{0.08, transmute_test::flat(1, 10.0)}};
    const auto shape = flux_shape(mixture, scatter.get(), 1e3, 0.08, a);
    double lowest = 1.0, highest = 1.0;
    for (const double v : shape.values) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    EXPECT_NEAR(lowest, 1.0, 1e-9) << "A = " << a;
    EXPECT_NEAR(highest, 1.0, 1e-9) << "A = " << a;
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
  MixtureTotal mixture{{0.05, total}};
  const auto shape = flux_shape(mixture, scatter.get(), 1e4, 0.05, 12.0);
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

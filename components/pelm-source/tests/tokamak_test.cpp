// Tokamak plasma model and its discretisation into ring sources.
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "pelm_source/tokamak.hpp"

using namespace pelm_source::tokamak;
using pelm_source::distribution::energy::Normal;
using pelm_source::distribution::energy::Uniform;
using pelm_source::source::BoxedRing;

namespace {

// 2π as a double, used for the full rotation and for the phi bounds that are compared exactly.
constexpr double TWO_PI = 6.283185307179586;

// The ITER-like plasma of the documentation example, with a coarse grid.
TokamakPlasma example() {
  // Every field is set so that validate() passes; tests edit a copy and often shrink
  // mesh_resolution and grid_density.
  TokamakPlasma p;
  p.major_radius = 906.0;
  p.minor_radius = 292.258;
  p.elongation = 1.557;
  p.triangularity = 0.270;
  p.mode = ConfinementMode::H;
  p.ion_density_centre = 1.09e20;
  p.ion_density_peaking_factor = 1;
  p.ion_density_pedestal = 1.09e20;
  p.ion_density_separatrix = 3e19;
  p.ion_temperature_centre = 45.9e3;
  p.ion_temperature_peaking_factor = 8.06;
  p.ion_temperature_beta = 6.0;
  p.ion_temperature_pedestal = 6.09e3;
  p.ion_temperature_separatrix = 0.1e3;
  p.pedestal_radius = 0.8 * 292.258;
  p.shafranov_factor = 0.44789;
  p.start_angle = 0.0;
  p.rotation_angle = TWO_PI;
  p.mesh_resolution = {100, 100};
  p.grid_density = 500;
  p.fuel = {{FuelIon::Deuterium, 0.5}, {FuelIon::Tritium, 0.5}};
  return p;
}

// Returns "ok" for a valid plasma so that both outcomes compare as one string.
std::string refusal(const TokamakPlasma& p) {
  auto r = p.validate();
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(TokamakValidate, ExamplePassesAndRefusalsAreInOrder) {
  EXPECT_EQ(refusal(example()), "ok");
  struct Case {
    void (*edit)(TokamakPlasma&);
    std::string message;
  };
  // Each lambda breaks one rule, sometimes moving other fields so the earlier checks still pass.
  // In the Shafranov case a = 300 gives a limit of 150 and |-150| = 150 is not below it, while
  // major radius 1000 and pedestal 200 keep the radius checks satisfied. A NaN major_radius gets
  // the finiteness message, but a NaN triangularity gets the range message.
  const Case cases[] = {
      {[](TokamakPlasma& p) { p.major_radius = 0; }, "major_radius must be positive (got 0)"},
      {[](TokamakPlasma& p) { p.minor_radius = -1; }, "minor_radius must be positive (got -1)"},
      {[](TokamakPlasma& p) { p.major_radius = 300; p.minor_radius = 300; },
       "minor_radius must be less than major_radius (got 300 >= 300)"},
      {[](TokamakPlasma& p) { p.elongation = 0; }, "elongation must be positive (got 0)"},
      {[](TokamakPlasma& p) { p.triangularity = NAN; }, "triangularity must be between -1 and 1 (got NaN)"},
      {[](TokamakPlasma& p) { p.pedestal_radius = p.minor_radius; },
       "pedestal_radius must be less than minor_radius (got 292.258 >= 292.258)"},
      {[](TokamakPlasma& p) { p.major_radius = 1000; p.minor_radius = 300; p.pedestal_radius = 200; p.shafranov_factor = -150; },
       "abs(shafranov_factor) must be less than half the minor radius (got 150 >= 150)"},
      {[](TokamakPlasma& p) { p.ion_density_separatrix = 0; }, "ion_density_separatrix must be positive (got 0)"},
      {[](TokamakPlasma& p) { p.ion_temperature_centre = -1; }, "ion_temperature_centre must not be negative (got -1)"},
      {[](TokamakPlasma& p) { p.start_angle = 7; }, "start_angle must be between -2*pi and 2*pi (got 7)"},
      {[](TokamakPlasma& p) { p.rotation_angle = 0; }, "rotation_angle must be a non-zero value between -2*pi and 2*pi (got 0)"},
      {[](TokamakPlasma& p) { p.mesh_resolution = {0, 100}; }, "mesh_resolution must be positive in both directions (got (0, 100))"},
      {[](TokamakPlasma& p) { p.grid_density = 0; }, "grid_density must be positive (got 0)"},
      {[](TokamakPlasma& p) { p.fuel.clear(); }, "fuel must contain at least one species"},
      {[](TokamakPlasma& p) { p.fuel = {{FuelIon::Deuterium, 1.0}, {FuelIon::Tritium, 0.0}}; },
       "fuel fractions must be greater than 0 and at most 1 (got 0 for Tritium)"},
      {[](TokamakPlasma& p) { p.fuel = {{FuelIon::Deuterium, 0.5}, {FuelIon::Tritium, 0.6}}; },
       "fuel fractions must sum to 1 (got 1.1)"},
      {[](TokamakPlasma& p) { p.ion_density_centre = INFINITY; }, "ion_density_centre must be finite (got inf)"},
      {[](TokamakPlasma& p) { p.major_radius = NAN; }, "major_radius must be finite (got NaN)"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh example(), so edits never accumulate.
    TokamakPlasma p = example();
    c.edit(p);
    EXPECT_EQ(refusal(p), c.message);
  }
  // Accepted boundary values.
  const std::vector<void (*)(TokamakPlasma&)> accepted = {
      [](TokamakPlasma& p) { p.ion_temperature_pedestal = 0; },
      [](TokamakPlasma& p) { p.rotation_angle = -TWO_PI; p.start_angle = TWO_PI; },
      [](TokamakPlasma& p) { p.fuel = {{FuelIon::Deuterium, 0.5}, {FuelIon::Tritium, 0.5 + 5e-10}}; },
      [](TokamakPlasma& p) { p.fuel = {{FuelIon::Tritium, 1.0}}; },
  };
  // These edits sit on the accepted edge: a zero pedestal temperature, angles of exactly ±2π,
  // fractions whose sum is off by 5e-10, and pure tritium, which validate accepts although
  // reactions() refuses it.
  for (auto edit : accepted) {
    TokamakPlasma p = example();
    edit(p);
    EXPECT_EQ(refusal(p), "ok");
  }
}

// With fractions 0.5 and 0.5, DT gets 0.5 × 0.5 = 0.25 and DD 0.5 × 0.5 / 2 = 0.125, with DT
// listed first; pure deuterium gives DD 1 × 1 / 2 = 0.5.
TEST(TokamakModel, ReactionsOfTheFuel) {
  TokamakPlasma p = example();
  auto r = *p.reactions();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::make_pair(FusionReactants::DT, 0.25));
  EXPECT_EQ(r[1], std::make_pair(FusionReactants::DD, 0.125));
  p.fuel = {{FuelIon::Deuterium, 1.0}};
  EXPECT_EQ(*p.reactions(), (std::vector{std::make_pair(FusionReactants::DD, 0.5)}));
  p.fuel = {{FuelIon::Tritium, 1.0}};
  EXPECT_EQ(p.reactions().error().message(),
            "fuel must contain deuterium: T-T fusion is not supported (Kova has no T(t,2n) neutron spectrum model)");
}

// Profiles hit the centre and separatrix values exactly, and the pedestal value within 1e6 for
// density and 1e-6 for temperature; in L mode both fall to 0 at the edge. Positions just beyond a,
// below 0 or NaN are refused, and the message prints the position with enough digits to tell it
// from a.
TEST(TokamakModel, Profiles) {
  TokamakPlasma p = example();
  const double a = p.minor_radius;
  EXPECT_EQ(*p.ion_density(0.0), p.ion_density_centre);
  EXPECT_NEAR(*p.ion_density(p.pedestal_radius), p.ion_density_pedestal, 1e6);
  EXPECT_EQ(*p.ion_density(a), p.ion_density_separatrix);
  EXPECT_EQ(*p.ion_temperature(0.0), p.ion_temperature_centre);
  EXPECT_NEAR(*p.ion_temperature(p.pedestal_radius), p.ion_temperature_pedestal, 1e-6);
  EXPECT_EQ(*p.ion_temperature(a), p.ion_temperature_separatrix);
  p.mode = ConfinementMode::L;
  EXPECT_EQ(*p.ion_density(0.0), p.ion_density_centre);
  EXPECT_EQ(*p.ion_density(a), 0.0);
  EXPECT_EQ(*p.ion_temperature(a), 0.0);
  EXPECT_EQ(p.ion_density(std::nextafter(a, 1e9)).error().message(),
            "minor radius position must be between 0 and the plasma minor radius 292.258 cm (got 292.25800000000004 cm)");
  EXPECT_FALSE(p.ion_temperature(-1e-300));
  EXPECT_FALSE(p.ion_temperature(NAN));
}

TEST(TokamakModel, MappingAndReactivity) {
  for (double alpha : {0.0, 1.0, 2.5, -3.0}) {
    // With these arguments the centre a = 0 maps to r = 505, z = 0 for every alpha, and a = 100 at
    // alpha = 0 maps to r = 600.
    const RZ rz = convert_a_alpha_to_r_z(0.0, alpha, 5.0, 100.0, 500.0, 0.3, 1.7);
    EXPECT_EQ(rz.r, 505.0);
    EXPECT_EQ(rz.z, 0.0);
  }
  const RZ edge = convert_a_alpha_to_r_z(100.0, 0.0, 5.0, 100.0, 500.0, 0.3, 1.7);
  EXPECT_EQ(edge.r, 600.0);
  // Reactivity is 0 at zero or negative temperature; at 10 keV the DT and DD values must match
  // reference values within 0.1 % and 0.2 %.
  EXPECT_EQ(fusion_reactivity(FusionReactants::DT, 0.0), 0.0);
  EXPECT_EQ(fusion_reactivity(FusionReactants::DD, -5.0), 0.0);
  EXPECT_NEAR(fusion_reactivity(FusionReactants::DT, 1e4) / 1.136e-22, 1.0, 1e-3);
  EXPECT_NEAR(fusion_reactivity(FusionReactants::DD, 1e4) / 6.02e-25, 1.0, 2e-3);
}

TEST(TokamakSources, ExamplePlasma) {
  TokamakPlasma p = example();
  p.grid_density = 100;
  p.mesh_resolution = {20, 20};
  auto sources = *p.sources();
  ASSERT_FALSE(sources.empty());
  double total = 0.0;
  bool seen_dd = false;
  // The mesh box spans r from R - a - shafranov ≈ 613.294 to R + a + shafranov ≈ 1198.706 cm, and
  // z over ±a × elongation ≈ ±455.05 cm. With 20 × 20 cells each ring is therefore about 29.27 cm
  // wide and 45.50 cm tall.
  const double r_min = (906.0 - 292.258) - 0.44789, r_max = 0.44789 + (906.0 + 292.258);
  const double h = 292.258 * 1.557;
  // Every source is an isotropic ring with a Normal energy and a full-turn phi. Strengths are
  // normalised over all cells and both reactions, and every DT source must come before the first
  // DD one.
  for (const auto& s : sources) {
    total += s.strength;
    EXPECT_TRUE(s.direction.is_isotropic());
    const auto& n = std::get<Normal>(s.energy);
    const bool dd = n.mean < 5e6;
    if (dd) seen_dd = true;
    else EXPECT_FALSE(seen_dd) << "DT sources come first";
    EXPECT_NEAR(n.mean, dd ? 2.45e6 : 14.05e6, dd ? 0.2e6 : 0.2e6);
    const auto& ring = *std::get<BoxedRing>(s.position);
    const auto& radius = std::get<Uniform>(ring.radius.value);
    const auto& z = std::get<Uniform>(ring.z.value);
    const auto& phi = std::get<Uniform>(ring.phi.value);
    EXPECT_NEAR(radius.high - radius.low, (r_max - r_min) / 20, 1e-9);
    EXPECT_NEAR(z.high - z.low, 2 * h / 20, 1e-9);
    EXPECT_EQ(phi.low, 0.0);
    EXPECT_EQ(phi.high, TWO_PI);
    EXPECT_EQ(ring.origin, (pelm_source::source::Vec3{0, 0, 0}));
  }
  EXPECT_TRUE(seen_dd);
  EXPECT_NEAR(total, 1.0, 1e-12);
  // The mesh corners lie outside the D-shaped plasma.
  EXPECT_LT(sources.size(), 2u * 20 * 20);
}

TEST(TokamakSources, SpecialCases) {
  TokamakPlasma p = example();
  p.grid_density = 40;
  p.mesh_resolution = {10, 10};

  // Negative rotation: phi on [start + rotation, start].
  TokamakPlasma neg = p;
  neg.rotation_angle = -std::numbers::pi / 2;
  const auto neg_sources = *neg.sources();
  for (const auto& s : neg_sources) {
    const auto& phi = std::get<Uniform>(std::get<BoxedRing>(s.position)->phi.value);
    EXPECT_EQ(phi.low, -std::numbers::pi / 2);
    EXPECT_EQ(phi.high, 0.0);
  }

  // Pure deuterium: DD only, strengths sum to 1.
  TokamakPlasma dd = p;
  // Pure deuterium yields DD sources only, all with means below 5e6 eV, and their strengths still
  // total 1.
  dd.fuel = {{FuelIon::Deuterium, 1.0}};
  double total = 0.0;
  const auto dd_sources = *dd.sources();
  for (const auto& s : dd_sources) {
    EXPECT_LT(std::get<Normal>(s.energy).mean, 5e6);
    total += s.strength;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);

  // Cold plasma: nothing fuses.
  TokamakPlasma cold = p;
  // With every temperature at 0, no cell has any reactivity, so the total is zero and sources()
  // returns the error.
  cold.ion_temperature_centre = cold.ion_temperature_pedestal = cold.ion_temperature_separatrix = 0.0;
  EXPECT_EQ(cold.sources().error().message(),
            "total neutron source density is zero: the ion temperatures or densities are too low to produce fusion "
            "reactions");

  // Too hot for the spectrum fit.
  TokamakPlasma hot = p;
  hot.ion_temperature_centre = 1e6;
  hot.ion_temperature_pedestal = 5e5;
  // rfind(prefix, 0) == 0 holds only when the message starts with the range text, so only that
  // prefix is compared.
  EXPECT_EQ(hot.sources().error().message().rfind("Ion temperature must be between 0 and 100 keV", 0), 0u);

  // One grid point (r = a/2, alpha = pi): one cell per reaction.
  TokamakPlasma one = p;
  // grid_density 1 gives a single grid point, so one mesh cell is occupied, and it yields one
  // source per reaction, DT and DD.
  one.grid_density = 1;
  auto single = *one.sources();
  ASSERT_EQ(single.size(), 2u);
  EXPECT_NEAR(single[0].strength + single[1].strength, 1.0, 1e-15);

  // A single mesh cell covers the whole box.
  TokamakPlasma box = p;
  // One cell spans the whole box, so its radius bounds must equal the box edges exactly, computed
  // in this order of operations.
  box.mesh_resolution = {1, 1};
  auto cell = *box.sources();
  ASSERT_EQ(cell.size(), 2u);
  const auto& radius = std::get<Uniform>(std::get<BoxedRing>(cell[0].position)->radius.value);
  EXPECT_EQ(radius.low, (906.0 - 292.258) - 0.44789);
  EXPECT_EQ(radius.high, 0.44789 + (906.0 + 292.258));

  // Invalid plasmas fail before anything is computed; huge meshes are refused.
  TokamakPlasma bad = p;
  // Validation runs first, so sources() returns the validate() message unchanged.
  bad.elongation = -1;
  EXPECT_EQ(bad.sources().error().message(), "elongation must be positive (got -1)");
  TokamakPlasma huge = p;
  // 1e6 × 1e6 = 1e12 cells exceeds the limit of 1e8 cells, so the mesh is refused with a message
  // naming both.
  huge.mesh_resolution = {1'000'000, 1'000'000};
  EXPECT_EQ(huge.sources().error().message(),
            "mesh_resolution (1000000, 1000000) is too large: at most 100000000 cells are supported");
}

// Lump chords, the slowing-down flux shape and the shielding report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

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

// Bin shares of a 1/E field and of a field flat in energy.
std::vector<double> one_over_e(const std::vector<double>& bounds) {
  std::vector<double> out;
  for (std::size_t g = 0; g + 1 < bounds.size(); ++g) out.push_back(std::log(bounds[g + 1] / bounds[g]));
  return out;
}
std::vector<double> flat_field(const std::vector<double>& bounds) {
  std::vector<double> out;
  for (std::size_t g = 0; g + 1 < bounds.size(); ++g) out.push_back(bounds[g + 1] - bounds[g]);
  return out;
}
// The whole range of the data in a few groups.
const std::vector<double> WIDE{1e-5, 1.0, 1e3, 1e6, 2e7};

// Bounds log-spaced from lo to hi, `per_decade` to a decade: a field on them
// flat in each bin follows 1/E closely.
std::vector<double> fine_bounds(double lo, double hi, int per_decade) {
  const int n = static_cast<int>(std::ceil(std::log10(hi / lo) * per_decade));
  std::vector<double> out;
  for (int i = 0; i <= n; ++i) out.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / n));
  return out;
}

// The mean of the shape over [lo, hi] (within one group), by trapezoids
// over its points there.
double mean_over(const FluxShape& shape, double lo, double hi) {
  double sum = 0.0, prev_e = lo, prev_v = shape.inside(lo, lo, hi);
  auto points = shape.points_between(lo, hi);
  points.push_back(hi);
  for (const double e : points) {
    const double v = shape.inside(e, lo, hi);
    sum += (e - prev_e) * (prev_v + v) / 2.0;
    prev_e = e;
    prev_v = v;
  }
  return sum / (hi - lo);
}

// E_3(x) = int_1^inf e^-xt / t^3 dt, as int_0^1 s e^(-x/s) ds (t = 1/s), by
// many midpoints: independent of the series and continued fraction the
// library uses.
double e3_by_quadrature(double x) {
  constexpr int n = 200000;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double s = (i + 0.5) / n;
    sum += s * std::exp(-x / s);
  }
  return sum / n;
}

TEST(Chord, LumpForms) {
  // Each lump shape carries its form with its chord; a cylinder its height
  // over its diameter.
  const double pi = 3.141592653589793;
  const double v = 10.0;
  struct Case {
    Shape shape;
    Lump lump;
    double aspect;
  };
  for (const auto& c : std::vector<Case>{{{Shape::Foil{0.1}}, Lump::Slab, 0.0},
                                         {{Shape::Wire{0.05}}, Lump::LongCylinder, 0.0},
                                         {{Shape::Sphere{}}, Lump::Sphere, 0.0},
                                         {{Shape::Cube{}}, Lump::Cube, 0.0},
                                         {{Shape::Cylinder{0.5}}, Lump::Cylinder, v / (pi * 0.25) / 1.0}}) {
    const auto s = c.shape.shielding(v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chord_cm, *c.shape.chord_cm(v));
    EXPECT_EQ(s->lump, c.lump);
    EXPECT_NEAR(s->aspect, c.aspect, 1e-12 * c.aspect);
  }
  EXPECT_FALSE(Shape{Shape::Sphere{}}.shielding(std::nullopt));
  EXPECT_EQ(Shielding{2.0}.lump, Lump::Unknown);
}

TEST(EscapeTest, SlabAndSphereClosedForms) {
  // A slab of optical thickness tau = x / 2 lets (1 - 2 E_3(tau)) / (2 tau)
  // of a uniform isotropic source out; a sphere of radius R, a = Sigma R =
  // 3x / 4, (3 / 8a^3) (2a^2 - 1 + (1 + 2a) e^-2a).
  const Escape slab(Shielding{1.0, Lump::Slab});
  for (const double tau : {1e-4, 0.01, 0.05, 0.5, 0.999999, 1.0, 1.000001, 2.5, 30.0}) {
    const double expected = (1.0 - 2.0 * e3_by_quadrature(tau)) / (2.0 * tau);
    EXPECT_NEAR(slab.escape(2.0 * tau), expected, 1e-7 * expected) << "tau = " << tau;
  }
  // E_3 from SciPy's expn at tau = 0.05, 0.5, 1 and 2.5.
  const std::vector<std::pair<double, double>> e3{{0.05, 0.4549188497484767},
                                                  {0.5, 0.22160436427517846},
                                                  {1.0, 0.1096919671977602},
                                                  {2.5, 0.016295369376668836}};
  for (const auto& [tau, e] : e3) {
    EXPECT_NEAR(slab.escape(2.0 * tau), (1.0 - 2.0 * e) / (2.0 * tau), 1e-13) << "tau = " << tau;
  }
  const Escape sphere(Shielding{1.0, Lump::Sphere});
  for (const double a : {1e-3, 0.1, 0.4999, 0.5, 0.5001, 1.0, 7.0}) {
    const double expected = 3.0 / (8.0 * a * a * a) * (2.0 * a * a - 1.0 + (1.0 + 2.0 * a) * std::exp(-2.0 * a));
    EXPECT_NEAR(sphere.escape(4.0 * a / 3.0), expected, a < 0.01 ? 1e-7 : 1e-12) << "a = " << a;
  }
  EXPECT_NEAR(sphere.escape(4.0 / 3.0), 0.5272521936411892, 1e-12);
  // Small lumps: the collision probability grows as x <l^2> / (2 <l>^2), 9x/16
  // for a sphere.
  EXPECT_NEAR(sphere.collision(1e-6) / 1e-6, 9.0 / 16.0, 1e-5);
}

TEST(EscapeTest, CylindersAndCubesFromTheirChords) {
  // A long cylinder's escape against an independent double integral of its
  // transmission, T(x) = (4 / pi) int cos(b) db int sin^2(t) e^(-x cos b /
  // sin t) dt over [0, pi/2]^2.
  const Escape wire(Shielding{1.0, Lump::LongCylinder});
  const double pi = 3.141592653589793;
  for (const double x : {0.01, 0.3, 1.0, 3.0, 20.0}) {
    constexpr int n = 1500;
    double t = 0.0;
    for (int i = 0; i < n; ++i) {
      const double b = (i + 0.5) * (pi / 2) / n;
      for (int j = 0; j < n; ++j) {
        const double th = (j + 0.5) * (pi / 2) / n;
        t += std::cos(b) * std::sin(th) * std::sin(th) * std::exp(-x * std::cos(b) / std::sin(th));
      }
    }
    t *= (4.0 / pi) * (pi / 2 / n) * (pi / 2 / n);
    EXPECT_NEAR(wire.escape(x), (1.0 - t) / x, 2e-4 * wire.escape(x)) << "x = " << x;
  }
  // A chord alone escapes as a long cylinder.
  EXPECT_EQ(Escape(Shielding{1.0}).escape(2.0), wire.escape(2.0));
  // A cylinder of finite height lies between a slab (flat) and a long
  // cylinder (tall); its chords come from lines through it.
  const Escape slab(Shielding{1.0, Lump::Slab});
  const Escape disc(Shielding{1.0, Lump::Cylinder, 0.01});
  const Escape rod(Shielding{1.0, Lump::Cylinder, 100.0});
  for (const double x : {0.1, 1.0, 5.0}) {
    EXPECT_NEAR(disc.escape(x), slab.escape(x), 0.03 * slab.escape(x)) << x;
    EXPECT_NEAR(rod.escape(x), wire.escape(x), 0.01 * wire.escape(x)) << x;
  }
  // A cube's corners give it short chords: at x = 5 it lets out 0.178, a
  // random-chord Monte Carlo of 2 million lines says, where the sphere, slab
  // and long cylinder of the same chord all let out 0.193.
  const Escape cube(Shielding{1.0, Lump::Cube});
  EXPECT_NEAR(cube.escape(5.0), 0.178, 0.003);
  // Every form: nothing collides in a vanishing lump, and a big one lets out
  // 1 / x.
  for (const Lump lump : {Lump::Slab, Lump::Sphere, Lump::Cube, Lump::Cylinder, Lump::LongCylinder}) {
    const Escape e(Shielding{1.0, lump, 1.0});
    EXPECT_NEAR(e.escape(1e-7), 1.0, 1e-5);
    EXPECT_NEAR(e.escape(1e7) * 1e7, 1.0, 1e-3);
  }
}

TEST(LumpZonesTest, ZonesMakeUpTheLump) {
  // The zones' volumes fill the lump, their collision probabilities are
  // reciprocal (V_a P_ab = V_b P_ba), and a neutron born anywhere in the lump
  // escapes as the lump's own escape probability says, however finely it is
  // cut: ten zones for a thin lump, twenty-three for a thick one.
  const std::pair<Cut, std::size_t> cuts[] = {{Cut::Thin, 10}, {Cut::Thick, 23}};
  for (const auto& [cut, count] : cuts) {
    for (const Lump lump : {Lump::Slab, Lump::Sphere, Lump::LongCylinder, Lump::Cube, Lump::Cylinder}) {
      SCOPED_TRACE(static_cast<int>(lump));
      SCOPED_TRACE(count);
      const Shielding shielding{1.0, lump, 0.3};
      const LumpZones zones(shielding, cut);
      const Escape own(shielding);
      const std::size_t n = zones.size();
      EXPECT_EQ(n, count);
      const auto v = zones.volumes();
      double all = 0.0;
      for (const double x : v) all += x;
      EXPECT_NEAR(all, 1.0, 1e-12);
      std::vector<double> p(n * n), e(n);
      for (const double x : {1e-5, 1e-3, 0.1, 1.0, 7.0, 100.0, 1e4, 1e7}) {
        zones.at(x, p, e);
        double escape = 0.0;
        for (std::size_t a = 0; a < n; ++a) escape += v[a] * e[a];
        EXPECT_NEAR(escape, own.escape(x), 3e-3 * own.escape(x) + 1e-12) << "x = " << x;
        // Reciprocity holds for the zones' own forms, within the tables.
        if (lump == Lump::Cube || lump == Lump::Cylinder || x > 1e6) continue;
        for (std::size_t a = 0; a < n; ++a) {
          for (std::size_t b = 0; b < n; ++b) {
            EXPECT_NEAR(v[a] * p[a * n + b], v[b] * p[b * n + a], 1e-9 * v[a] * p[a * n + b] + 1e-250);
          }
        }
      }
      // The surface zone lets out more than the middle.
      zones.at(10.0, p, e);
      EXPECT_GT(e.front(), 10.0 * e.back());
    }
  }
}

TEST(LumpZonesTest, TheThickCutIsFinerNearTheSurfaceAndDownToTheMiddle) {
  // Its surface zone is a tenth of the thin cut's, and its middle zone a
  // smaller share of the lump.
  for (const Lump lump : {Lump::Slab, Lump::Sphere, Lump::LongCylinder}) {
    SCOPED_TRACE(static_cast<int>(lump));
    const LumpZones thin(Shielding{1.0, lump}, Cut::Thin), thick(Shielding{1.0, lump}, Cut::Thick);
    EXPECT_NEAR(thick.volumes().front(), 0.1 * thin.volumes().front(), 0.01 * thin.volumes().front());
    EXPECT_LT(thick.volumes().back(), 0.5 * thin.volumes().back());
  }
}

TEST(LumpZonesTest, MiddleDepth) {
  // Half a slab's thickness, a sphere's and a long cylinder's radius, from
  // the mean chord (2t, 4R/3, 2R); a cube takes the form whose zones it
  // takes, a lump of unknown form escapes as a long cylinder.
  EXPECT_DOUBLE_EQ(LumpZones::middle_depth_cm(Shielding{2.0, Lump::Slab}), 0.5);
  EXPECT_DOUBLE_EQ(LumpZones::middle_depth_cm(Shielding{4.0, Lump::Sphere}), 3.0);
  EXPECT_DOUBLE_EQ(LumpZones::middle_depth_cm(Shielding{2.0, Lump::LongCylinder}), 1.0);
  EXPECT_DOUBLE_EQ(LumpZones::middle_depth_cm(Shielding{2.0}), 1.0);
  const double cube = LumpZones::middle_depth_cm(Shielding{3.0, Lump::Cube});
  EXPECT_TRUE(cube == 0.75 || cube == 2.25 || cube == 1.5) << cube;
}

TEST(FluxShapeTest, InsideTakesTheSideOfTheGroup) {
  // At a bound between groups of different fluxes the shape holds two
  // values, the group above's first.
  const FluxShape shape{{10.0, 5.0, 5.0, 1.0}, {1.0, 0.8, 0.4, 0.2}};
  EXPECT_EQ(shape.inside(5.0, 5.0, 10.0), 0.8);
  EXPECT_EQ(shape.inside(5.0, 1.0, 5.0), 0.4);
  EXPECT_EQ(shape.at(5.0), 0.8);
  EXPECT_EQ(shape.inside(7.0, 5.0, 10.0), shape.at(7.0));
  EXPECT_EQ(shape.points_between(1.0, 10.0), (std::vector<double>{5.0}));
  EXPECT_EQ(FluxShape{}.inside(3.0, 1.0, 5.0), 1.0);
}

TEST(FluxShapeTest, NoMaterialLeavesTheField) {
  // No mixture: nothing collides and the flux is the field.
  const auto shape = flux_shape({}, Shielding{1.0, Lump::Slab}, one_over_e(WIDE), WIDE);
  ASSERT_FALSE(shape.values.empty());
  for (const double v : shape.values) EXPECT_EQ(v, 1.0);
  EXPECT_EQ(shape.energies.front(), 2e7);
  EXPECT_EQ(shape.at(3e7), 1.0);
  // Without a field there is nothing to shape.
  EXPECT_TRUE(flux_shape({}, Shielding{1.0}, std::vector<double>(4, 0.0), WIDE).values.empty());
}

TEST(FluxShapeTest, ResonanceDepressesTheFlux) {
  // A heavy absorber with a big total cross section in [1, 10] eV.
  const auto total = transmute_test::reaction(1, {1e-5, 0.99, 1.0, 10.0, 10.01, 2e7},
                                              {10, 10, 1e4, 1e4, 10, 10});
  const auto elastic = transmute_test::flat(2, 10.0);
  MixtureTotal mixture{{0.05, total, elastic, nullptr, 238.0}};
  const auto bounds = fine_bounds(1e-5, 2e7, 100);
  const auto shape = flux_shape(mixture, Shielding{1.0}, one_over_e(bounds), bounds);
  EXPECT_LT(shape.at(5.0), 0.2);
  EXPECT_NEAR(shape.at(1e6), 1.0, 0.05);
  EXPECT_EQ(shape.at(1e-9), shape.values.back());
}

TEST(FluxShapeTest, ScatteringNeitherMakesNorLosesNeutrons) {
  // Pure scatterers (total = elastic) in a big lump in a field that follows
  // 1/E (in fine bins, flat in each): every collision only moves neutrons
  // down in lethargy, so the lump's flux per unit lethargy stays the
  // field's however many collisions it takes to slow down, light or heavy,
  // one scatterer or several: each bin keeps its flux, but for the few
  // thousandths by which the field's bins, flat in energy, fall short of
  // 1/E.  Hydrogen's range reaches the top of the field, above which no
  // neutrons come: the flux at E lacks E / 20 MeV of its source, nothing
  // below 1 keV.
  const auto bounds = fine_bounds(1.0, 2e7, 200);
  std::vector<MixtureTotal> mixtures;
  MixtureTotal all;
  for (const double a : {1.0, 12.0, 59.0, 238.0}) {
    mixtures.push_back({{0.08, transmute_test::flat(1, 10.0), transmute_test::flat(2, 10.0), nullptr, a}});
    all.push_back({0.02, transmute_test::flat(1, 8.0), transmute_test::flat(2, 8.0), nullptr, a});
  }
  mixtures.push_back(all);
  for (std::size_t m = 0; m < mixtures.size(); ++m) {
    const bool hydrogen = m == 0 || m + 1 == mixtures.size();
    for (const Lump lump : {Lump::Slab, Lump::Sphere}) {
      const auto shape = flux_shape(mixtures[m], Shielding{1e3, lump}, one_over_e(bounds), bounds);
      for (std::size_t g = 0; g + 1 < bounds.size(); g += 7) {
        if (hydrogen && bounds[g] > 1e3) continue;
        EXPECT_NEAR(mean_over(shape, bounds[g], bounds[g + 1]), 1.0, 5e-3)
            << "mixture " << m << " at " << bounds[g] << " eV";
      }
    }
  }
}

TEST(FluxShapeTest, TheFieldFeedsTheSlowingDown) {
  // A thick lump of a pure scatterer (A = 59): neutrons come into each energy
  // from the field's neutrons scattered down from above.  In a 1/E field
  // that is what scattering takes away, and the flux stays the field's; in a
  // field flat in energy more come from above than leave (per unit lethargy
  // the field rises with energy), and the flux inside exceeds it.  At the top
  // of the field nothing comes from above.
  const auto bounds = fine_bounds(100.0, 1000.0, 200);
  MixtureTotal mixture{{0.09, transmute_test::flat(1, 6.0), transmute_test::flat(2, 6.0), nullptr, 59.0}};
  const Shielding lump{2.0, Lump::Slab};
  const auto level = flux_shape(mixture, lump, one_over_e(bounds), bounds);
  const auto flat = flux_shape(mixture, lump, flat_field(bounds), bounds);
  const std::size_t g = 100;  // about 316 eV
  EXPECT_NEAR(mean_over(level, bounds[g], bounds[g + 1]), 1.0, 1e-4);
  EXPECT_GT(mean_over(flat, bounds[g], bounds[g + 1]), 1.01);
  EXPECT_LT(mean_over(flat, bounds[g], bounds[g + 1]), 1.06);
  EXPECT_LT(level.at(1000.0), 0.8);
  EXPECT_LT(flat.at(1000.0), 0.8);
}

TEST(FluxShapeTest, OnlyAbsorptionRemovesNeutrons) {
  // Above 1 MeV a member's total holds 3 b of reactions that emit neutrons
  // again (inelastic scattering, (n,2n)) besides 6 b of elastic scattering
  // and its absorption.  Given the absorption (MT 27), only that takes
  // neutrons out of the flux: with none, the flux is the field's; with 0.1 b,
  // a little below it.  Without MT 27, everything that is not elastic does,
  // and the flux falls well below.
  const std::vector<double> e{1e-5, 1e6, 1.0001e6, 2e7};
  const auto total = transmute_test::reaction(1, e, {6.1, 6.1, 9.1, 9.1});
  const auto elastic = transmute_test::flat(2, 6.0);
  const double n = 0.05;
  const Shielding lump{2.0, Lump::Slab};
  const auto bounds = fine_bounds(1e3, 2e7, 50);
  auto at = [&](pelm_nuclide::reaction::ReactionPtr absorption) {
    const auto shape = flux_shape({{n, total, elastic, absorption, 59.0}}, lump, one_over_e(bounds), bounds);
    return mean_over(shape, 5e6, 5.1e6);
  };
  EXPECT_NEAR(at(transmute_test::reaction(27, e, {0.1, 0.1, 0.0, 0.0})), 1.0, 1e-12);
  const double little = at(transmute_test::flat(27, 0.1));
  const double much = at(nullptr);
  EXPECT_LT(little, 1.0);
  EXPECT_GT(little, 0.98);
  EXPECT_LT(much, 0.9);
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
  const auto bounds = fine_bounds(1.0, 2e7, 100);
  const auto shape = flux_shape(mixture, Shielding{1e4}, one_over_e(bounds), bounds);
  EXPECT_NEAR(mean_over(shape, bounds[300], bounds[301]), 1.0, 0.02);  // 1 keV
  EXPECT_LT(shape.at(5.0), 0.01);
}

// A capture resonance of width `gamma` eV (Breit-Wigner, peak `peak` b) at
// `e0` over `potential` b of elastic scattering, tabulated finely across
// the resonance and sparsely elsewhere.
struct NarrowResonance {
  std::vector<double> grid, total, capture, elastic;
  double e0, gamma, peak, potential;
  NarrowResonance(double e0_, double gamma_, double peak_, double potential_)
      : e0(e0_), gamma(gamma_), peak(peak_), potential(potential_) {
    std::vector<double> e{1e-5, 1.0, 100.0, 1e3};
    for (int k = -400; k <= 400; ++k) e.push_back(e0 + gamma * 0.5 * std::sinh(k / 40.0));
    e.push_back(1e5);
    e.push_back(2e7);
    std::sort(e.begin(), e.end());
    for (const double x : e) {
      grid.push_back(x);
      capture.push_back(capture_at(x));
      elastic.push_back(potential);
      total.push_back(potential + capture.back());
    }
  }
  double capture_at(double x) const { return peak / (1.0 + std::pow((x - e0) / (0.5 * gamma), 2)); }
};

TEST(FluxShapeTest, NarrowResonancesAreResolved) {
  // A 1 eV wide capture resonance of a heavy nuclide (A = 98) at 4.45 keV,
  // far narrower than a collision's reach there (176 eV): the neutrons
  // scattered into it come from above, where the flux is the field's, so in
  // a 1/E field the flux in a slab of mean chord l is the narrow-resonance
  // one, P_esc(x) + (1 - P_esc(x)) Sigma_p / Sigma_t at x = Sigma_t l.  The
  // capture factor of the group holding it, from the collapse, agrees with
  // that integrated finely; a solve on a coarser mesh than the resonance
  // would not see the dip.
  const NarrowResonance r(4450.0, 1.0, 3000.0, 6.0);
  const double n = 0.0629, chord = 0.2;  // a 1 mm foil
  auto m = transmute_test::material(
      {{"Mo98", n}}, {transmute_test::nuclide("Mo98", {transmute_test::reaction(1, r.grid, r.total),
                                                       transmute_test::reaction(102, r.grid, r.capture),
                                                       transmute_test::reaction(2, r.grid, r.elastic)})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("Mo98", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Mo99")})});
  const std::vector<double> b{3000.0, 4365.2, 4570.9, 6000.0};
  const auto masses = one_over_e(b);
  namespace mg = kova_transmute::multigroup;
  const auto shielded = mg::per_group_reaction_rates(m, *chain, masses, b, Shielding{chord, Lump::Slab});
  const auto dilute = mg::per_group_reaction_rates(m, *chain, masses, b, std::nullopt);
  const double factor = shielded.at("Mo98").at("(n,gamma)")[1] / dilute.at("Mo98").at("(n,gamma)")[1];
  const Escape slab(Shielding{chord, Lump::Slab});
  double num = 0.0, den = 0.0;
  constexpr int steps = 400000;
  for (int i = 0; i < steps; ++i) {
    const double e = b[1] + (i + 0.5) * (b[2] - b[1]) / steps;
    const double sc = r.capture_at(e);
    const double st = n * (r.potential + sc);
    const double p = slab.escape(st * chord);
    num += sc * (p + (1.0 - p) * n * r.potential / st);
    den += sc;
  }
  EXPECT_LT(factor, 0.5);
  EXPECT_NEAR(factor, num / den, 0.01 * num / den);
}

TEST(FluxShapeTest, TheLumpsFormSetsItsEscape) {
  // One material and chord, four forms: a slab lets out the fewest
  // neutrons, so its capture is the most shielded; a sphere the most; a
  // chord alone is taken as a long cylinder.
  const NarrowResonance r(132.0, 5.0, 5000.0, 6.0);
  auto m = transmute_test::material(
      {{"Co59", 0.09}}, {transmute_test::nuclide("Co59", {transmute_test::reaction(1, r.grid, r.total),
                                                          transmute_test::reaction(102, r.grid, r.capture),
                                                          transmute_test::reaction(2, r.grid, r.elastic)})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("Co59", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Co60")})});
  const std::vector<double> b{50.0, 500.0};
  const std::vector<double> masses{1.0};
  namespace mg = kova_transmute::multigroup;
  auto rate = [&](std::optional<Shielding> s) {
    return mg::collapse_with_lists(m, *chain, {}, masses, b, s).rates.at("Co59").at("(n,gamma)");
  };
  const double dilute = rate(std::nullopt);
  const double slab = rate(Shielding{0.2, Lump::Slab}) / dilute;
  const double wire = rate(Shielding{0.2, Lump::LongCylinder}) / dilute;
  const double sphere = rate(Shielding{0.2, Lump::Sphere}) / dilute;
  EXPECT_EQ(rate(Shielding{0.2}) / dilute, wire);
  EXPECT_LT(slab, wire);
  EXPECT_LT(wire, sphere);
  EXPECT_GT(sphere / slab, 1.02);
}

TEST(FluxShapeTest, GroupsWithoutFluxAreLeftAlone) {
  // A group without flux between two with flux holds a strong resonance:
  // the shape there is 1, the report's strongest factor comes from the
  // groups with flux only, and the bounds of the groups with different
  // fluxes hold the value of each side.
  const NarrowResonance r(5.0, 0.1, 2e4, 10.0);
  auto m = transmute_test::material(
      {{"U238", 0.05}}, {transmute_test::nuclide("U238", {transmute_test::reaction(1, r.grid, r.total),
                                                          transmute_test::reaction(102, r.grid, r.capture),
                                                          transmute_test::reaction(2, r.grid, r.elastic)})});
  auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("U238", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "U239")})});
  const std::vector<double> b{0.5, 4.0, 6.0, 20.0};
  const std::vector<double> masses{0.3, 0.0, 0.7};
  namespace mg = kova_transmute::multigroup;
  const auto setup = mg::CollapseSetup::create(m, masses, Shielding{1.0});
  const mg::Collapse c{&m, masses, b, &*setup, 1.0, Shielding{1.0}};
  const auto shape = c.shape_for("U238", *c.reactions_for("U238")).shape;
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->inside(5.0, 4.0, 6.0), 1.0);
  EXPECT_NE(shape->inside(4.0, 0.5, 4.0), shape->inside(4.0, 4.0, 6.0));
  const auto shielded = mg::collapse_with_lists(m, *chain, {}, masses, b, Shielding{1.0});
  ASSERT_TRUE(shielded.shielding_info.strongest_factor);
  EXPECT_GT(*shielded.shielding_info.strongest_factor, 0.5);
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

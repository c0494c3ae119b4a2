// Angular and spatial distributions and particle sources.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "pelm_source/source.hpp"
#include "pelm_source/random.hpp"

using namespace pelm_source;
using namespace pelm_source::distribution;
using pelm_source::random::SeededGenerator;
using pelm_source::random::ScriptedGenerator;

// Creation divides by the length, so (0, 0, 2) becomes (0, 0, 1), and a vector whose squared
// length is zero is refused.
TEST(Angular, MonodirectionalNormalisesAndRefusesZero) {
  auto m = *angular::Monodirectional::make(0.0, 0.0, 2.0);
  EXPECT_EQ(m.direction, (angular::Vec3{0.0, 0.0, 1.0}));
  EXPECT_EQ(angular::Monodirectional::make(0, 0, 0).error().message(), "Direction vector cannot be zero");
  // The squared length underflows to zero.
  EXPECT_EQ(angular::Monodirectional::make(1e-200, 0, 0).error().message(), "Direction vector cannot be zero");
  // Non-finite components are refused; a long vector is scaled down before
  // its length is taken, so its square does not overflow.
  EXPECT_EQ(angular::Monodirectional::make(NAN, 0, 1).error().message(),
            "Direction vector must be finite (got [NaN, 0, 1])");
  EXPECT_EQ(angular::Monodirectional::make(INFINITY, 0, 0).error().message(),
            "Direction vector must be finite (got [inf, 0, 0])");
  // Squaring 1e200 would overflow to infinity, so the scaled-down result must still be an exact
  // unit axis. 3e200 and 4e200 give 0.6 and 0.8 of the 3-4-5 triangle, compared within a few ulps
  // since the scaling rounds.
  EXPECT_EQ(angular::Monodirectional::make(1e200, 0, 0)->direction, (angular::Vec3{1.0, 0.0, 0.0}));
  EXPECT_EQ(angular::Monodirectional::make(0, -1e300, 0)->direction, (angular::Vec3{0.0, -1.0, 0.0}));
  const auto big = angular::Monodirectional::make(3e200, 4e200, 0)->direction;
  EXPECT_DOUBLE_EQ(big[0], 0.6);
  EXPECT_DOUBLE_EQ(big[1], 0.8);
  EXPECT_EQ(big[2], 0.0);

  // Wrapped in AngularDistribution, a monodirectional source returns its stored direction and
  // consumes no numbers.
  angular::AngularDistribution d{m};
  ScriptedGenerator none({});
  EXPECT_EQ(d.sample(none), (angular::Vec3{0.0, 0.0, 1.0}));
  EXPECT_EQ(none.uniform_draws(), 0u);
}

TEST(Angular, IsotropicScriptedAndStatistics) {
  auto iso = angular::AngularDistribution::isotropic();
  // Isotropic maps u to mu = 2u - 1 and v to phi = 2πv, where 6.283185307179586 is 2π as a double.
  // x and y scale the cos and sin of phi by sqrt(1 - mu²).
  ScriptedGenerator g({0.75, 0.25});
  const auto v = iso.sample(g);  // mu = 0.5, phi = pi/2
  const double s = std::sqrt(1.0 - 0.25);
  EXPECT_EQ(v[0], s * std::cos(0.25 * 6.283185307179586));
  EXPECT_EQ(v[1], s * std::sin(0.25 * 6.283185307179586));
  EXPECT_EQ(v[2], 0.5);

  SeededGenerator rng(99);
  double mean_z = 0.0, mean_z2 = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const auto d = iso.sample(rng);
    // Every direction must be a unit vector within 1e-12, and mu stays in [-1, 1). For mu uniform
    // on [-1, 1] the mean is 0 and the mean square is 1/3.
    ASSERT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-12);
    ASSERT_GE(d[2], -1.0);
    ASSERT_LT(d[2], 1.0);
    mean_z += d[2];
    mean_z2 += d[2] * d[2];
  }
  EXPECT_NEAR(mean_z / n, 0.0, 0.01);
  EXPECT_NEAR(mean_z2 / n, 1.0 / 3.0, 0.01);
}

// Fixed coordinates consume no numbers; the point is the origin plus (r cos phi, r sin phi, z),
// here 10 + 2 cos 0.5, 20 + 2 sin 0.5 and 30 - 1.
TEST(Spatial, FixedRingTakesNoDraws) {
  spatial::CylindricalRing ring{spatial::Univariate::fixed(2.0), spatial::Univariate::fixed(0.5),
                                spatial::Univariate::fixed(-1.0), {10.0, 20.0, 30.0}};
  ScriptedGenerator none({});
  const auto p = ring.sample(none);
  EXPECT_EQ(p[0], 10.0 + 2.0 * std::cos(0.5));
  EXPECT_EQ(p[1], 2.0 * std::sin(0.5) + 20.0);
  EXPECT_EQ(p[2], -1.0 + 30.0);
}

// The radius is drawn uniformly on [10, 20), phi over a full turn, and z in [-5, 5) around an
// origin at z = 100, so z lies in [95, 105); the 1e-9 slack covers rounding in cos, sin and hypot.
TEST(Spatial, UniformRingStaysInItsAnnulus) {
  spatial::CylindricalRing ring{spatial::Univariate{*energy::Uniform::make(10, 20)},
                                spatial::Univariate{*energy::Uniform::make(0, 6.283185307179586)},
                                spatial::Univariate{*energy::Uniform::make(-5, 5)},
                                {0.0, 0.0, 100.0}};
  SeededGenerator g(5);
  double mean_r = 0.0;
  const int n = 50000;
  for (int i = 0; i < n; ++i) {
    const auto p = ring.sample(g);
    const double r = std::hypot(p[0], p[1]);
    ASSERT_GE(r, 10.0 - 1e-9);
    ASSERT_LT(r, 20.0 + 1e-9);
    ASSERT_GE(p[2], 95.0);
    ASSERT_LT(p[2], 105.0);
    mean_r += r;
  }
  // A radius uniform in r averages 15, while one uniform in area would average (2/3)(20³ -
  // 10³)/(20² - 10²) ≈ 15.56, well outside the 0.1 tolerance.
  EXPECT_NEAR(mean_r / n, 15.0, 0.1);  // uniform in r, not in area
}

// The default neutron source sits at the origin, isotropic, with strength 1 and the single energy
// 14.06e6 eV. A photon source without an energy is refused, and supplying one makes it valid.
TEST(Source, DefaultsAndPhotonRefusal) {
  auto s = *source::Source::with_default_energy(source::ParticleType::Neutron, std::nullopt);
  EXPECT_EQ(std::get<source::Vec3>(s.position), (source::Vec3{0, 0, 0}));
  EXPECT_TRUE(s.direction.is_isotropic());
  EXPECT_EQ(s.strength, 1.0);
  const auto& e = std::get<energy::Discrete>(s.energy);
  EXPECT_EQ(e.energies, std::vector<double>{14060000.0});

  auto photon = source::Source::with_default_energy(source::ParticleType::Photon, std::nullopt);
  ASSERT_FALSE(photon);
  EXPECT_EQ(photon.error().message(),
            "PhotonSource requires an explicit energy: photons have no default birth energy (pass e.g. energy=1e6 "
            "or kova.sources.Discrete([1e6], [1.0]))");
  auto with = source::Source::with_default_energy(source::ParticleType::Photon, energy::Discrete::point(1e6));
  ASSERT_TRUE(with);

  source::ParticleSource ps{source::ParticleType::Neutron, s};
  // The point energy consumes nothing, so only the two direction numbers are drawn: mu = 2 × 0.5 -
  // 1 = 0 and phi = 0 give (1, 0, 0).
  ScriptedGenerator g({0.5, 0.0});  // isotropic: mu = 0, phi = 0
  const auto p = ps.sample(g);
  EXPECT_EQ(g.uniform_draws(), 2u);
  EXPECT_EQ(p.energy, 14060000.0);
  EXPECT_TRUE(p.alive);
  EXPECT_EQ(p.id, 0u);
  EXPECT_EQ(p.particle, source::ParticleType::Neutron);
  EXPECT_EQ(p.direction, (source::Vec3{1.0, 0.0, 0.0}));
}

TEST(Source, DrawOrderOfARingSource) {
  // Ring with Uniform coordinates (3 draws), isotropic (2), Histogram (3).
  spatial::CylindricalRing ring{spatial::Univariate{*energy::Uniform::make(0, 4)},
                                spatial::Univariate{*energy::Uniform::make(0, 2)},
                                spatial::Univariate{*energy::Uniform::make(0, 8)},
                                {0.0, 0.0, 0.0}};
  source::Source s{source::BoxedRing(ring), angular::AngularDistribution::isotropic(),
                   *energy::Histogram::make({0.0, 1.0, 2.0}, {1.0, 1.0}), 0.25};
  source::ParticleSource ps{source::ParticleType::Photon, s};
  // The draw order is position, direction, energy. Radius 0.5 × 4 = 2, phi 0 and z 0.25 × 8 = 2
  // give (2, 0, 2), and 0.5 and 0.0 give direction (1, 0, 0). The histogram then takes 0.5 for bin
  // 1, 0.0 to keep it, and 0.5 for 1 + 0.5 × 1 = 1.5.
  ScriptedGenerator g({0.5, 0.0, 0.25, 0.5, 0.0, 0.5, 0.0, 0.5});
  const auto p = ps.sample(g);
  EXPECT_EQ(g.uniform_draws(), 8u);
  EXPECT_EQ(p.position, (source::Vec3{2.0, 0.0, 2.0}));
  EXPECT_EQ(p.direction, (source::Vec3{1.0, 0.0, 0.0}));
  EXPECT_EQ(p.energy, 1.5);
  EXPECT_EQ(p.particle, source::ParticleType::Photon);

  // Copies are deep: a copy samples the same and survives the original.
  auto copy = std::make_unique<source::ParticleSource>(ps);
  ps.source.position = source::Vec3{1, 1, 1};
  ScriptedGenerator g2({0.5, 0.0, 0.25, 0.5, 0.0, 0.5, 0.0, 0.5});
  EXPECT_EQ(copy->sample(g2).position, (source::Vec3{2.0, 0.0, 2.0}));
}

#include "pelm_source/distribution/angular.hpp"

#include <cmath>

namespace pelm_source::distribution::angular {

kova::Result<Monodirectional> Monodirectional::make(double u, double v, double w) {
  const double s = u * u + v * v + w * w;
  if (s == 0.0) return kova::fail("Direction vector cannot be zero");
  const double norm = std::sqrt(s);
  return Monodirectional{{u / norm, v / norm, w / norm}};
}

Vec3 AngularDistribution::sample(random::Generator& g) const {
  if (const auto* mono = std::get_if<Monodirectional>(&value)) return mono->direction;
  constexpr double kTwoPi = 6.283185307179586;
  const double u1 = g.uniform();
  const double mu = u1 + u1 - 1.0;  // cosine with the z axis, uniform on [-1, 1)
  const double phi = g.uniform() * kTwoPi;
  const double s = std::sqrt(1.0 - mu * mu);
  return {s * std::cos(phi), s * std::sin(phi), mu};
}

}  // namespace pelm_source::distribution::angular

// Birth directions: isotropic, or a fixed direction made a unit vector (finite
// and non-zero required; a vector whose squared length overflows is scaled by
// its largest component first).
#include "pelm_source/distribution/angular.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kova/common/text.hpp"

namespace pelm_source::distribution::angular {

kova::Result<Monodirectional> Monodirectional::make(double u, double v, double w) {
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(w))
    return kova::fail("Direction vector must be finite (got {})", kova::text::plain_list(std::array{u, v, w}));
  const double s = u * u + v * v + w * w;
  if (s == 0.0) return kova::fail("Direction vector cannot be zero");
  if (std::isfinite(s)) {
    const double norm = std::sqrt(s);
    return Monodirectional{{u / norm, v / norm, w / norm}};
  }
  // The squared length overflows: divide by the largest component first, so
  // the scaled vector has length between 1 and sqrt(3).
  const double m = std::max({std::abs(u), std::abs(v), std::abs(w)});
  const double a = u / m, b = v / m, c = w / m;
  const double norm = std::sqrt(a * a + b * b + c * c);
  return Monodirectional{{a / norm, b / norm, c / norm}};
}

Vec3 AngularDistribution::sample(random::Generator& g) const {
  if (const auto* mono = std::get_if<Monodirectional>(&value)) return mono->direction;
  constexpr double TWO_PI = 6.283185307179586;
  const double u1 = g.uniform();
  const double mu = u1 + u1 - 1.0;  // cosine with the z axis, uniform on [-1, 1)
  const double phi = g.uniform() * TWO_PI;
  const double s = std::sqrt(1.0 - mu * mu);
  return {s * std::cos(phi), s * std::sin(phi), mu};
}

}  // namespace pelm_source::distribution::angular

#pragma once
// Birth positions in cylindrical coordinates: a ring whose radius, azimuth
// and height are each drawn from a one-dimensional distribution.  Lengths in
// cm, angles in radians.
#include <array>
#include <variant>

#include "pelm_source/distribution/energy.hpp"
#include "pelm_source/random.hpp"

namespace pelm_source::distribution::spatial {

using Vec3 = std::array<double, 3>;

// One coordinate: a Discrete (a fixed value is a one-entry Discrete, which
// costs no draw), a Uniform or a Normal.
struct Univariate {
  std::variant<energy::Discrete, energy::Uniform, energy::Normal> value;

  static Univariate fixed(double x) { return {energy::Discrete::point(x)}; }
  double sample(random::Generator& g) const;
};

// x = origin[0] + r cos(phi), y = r sin(phi) + origin[1], z = h + origin[2];
// the axis is parallel to z through `origin`.
struct CylindricalRing {
  Univariate radius;
  Univariate phi;  // from +x towards +y
  Univariate z;
  Vec3 origin{0.0, 0.0, 0.0};

  // Radius, azimuth and height drawn in that order.  Nothing is folded or
  // truncated: a negative radius lands on the other side of the axis.
  Vec3 sample(random::Generator& g) const;
};

}  // namespace pelm_source::distribution::spatial

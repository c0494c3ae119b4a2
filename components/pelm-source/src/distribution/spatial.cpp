// Birth positions on a cylindrical ring: radius, azimuth and height drawn in
// that order, so a seed gives the same positions.
#include "pelm_source/distribution/spatial.hpp"

#include <cmath>

namespace pelm_source::distribution::spatial {

double Univariate::sample(random::Generator& g) const {
  return std::visit([&](const auto& d) { return d.sample(g); }, value);
}

Vec3 CylindricalRing::sample(random::Generator& g) const {
  const double r = radius.sample(g);
  const double angle = phi.sample(g);
  const double h = z.sample(g);
  return {origin[0] + r * std::cos(angle), r * std::sin(angle) + origin[1], h + origin[2]};
}

}  // namespace pelm_source::distribution::spatial

#pragma once
// Birth directions of source particles: isotropic, or one fixed unit vector.
#include <array>
#include <variant>

#include "kova/common/error.hpp"
#include "pelm_source/random.hpp"

namespace pelm_source::distribution::angular {

using Vec3 = std::array<double, 3>;

// Directions uniform over the unit sphere.
struct Isotropic {};

// Every particle leaves along `direction`, a unit vector.
struct Monodirectional {
  Vec3 direction{0.0, 0.0, 1.0};

  // Normalises (u, v, w); refuses a vector whose squared length is exactly 0
  // (underflow included).  Non-finite components are not refused.
  static kova::Result<Monodirectional> make(double u, double v, double w);
};

struct AngularDistribution {
  std::variant<Isotropic, Monodirectional> value;

  static AngularDistribution isotropic() { return {Isotropic{}}; }
  bool is_isotropic() const noexcept { return std::holds_alternative<Isotropic>(value); }

  // Monodirectional: the stored vector, no draw.  Isotropic: two draws, the
  // cosine with the z axis first, then the azimuth.
  Vec3 sample(random::Generator& g) const;
};

}  // namespace pelm_source::distribution::angular

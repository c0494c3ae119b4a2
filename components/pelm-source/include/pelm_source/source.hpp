#pragma once
// Particle sources: where, in which direction and at which energy source
// particles are born, and the relative weight of a source among several.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "kova/common/error.hpp"
#include "pelm_source/distribution/angular.hpp"
#include "pelm_source/distribution/energy.hpp"
#include "pelm_source/distribution/spatial.hpp"
#include "pelm_source/random.hpp"

namespace pelm_source::source {

using Vec3 = std::array<double, 3>;

enum class ParticleType { Neutron, Photon };

// "neutron" or "photon".
const char* particle_type_name(ParticleType t) noexcept;

// A transport particle as a source emits it.
struct Particle {
  Vec3 position{0.0, 0.0, 0.0};   // cm
  Vec3 direction{0.0, 0.0, 1.0};  // unit vector by convention
  double energy = 0.0;            // eV
  bool alive = true;
  std::uint32_t id = 0;
  ParticleType particle = ParticleType::Neutron;
};

// A ring held behind an owning pointer that copies deeply, so a source stays
// a value type while its large alternative is kept off the variant.
class BoxedRing {
 public:
  explicit BoxedRing(distribution::spatial::CylindricalRing ring)
      : ring_(std::make_unique<distribution::spatial::CylindricalRing>(std::move(ring))) {}
  BoxedRing(const BoxedRing& o) : ring_(std::make_unique<distribution::spatial::CylindricalRing>(*o.ring_)) {}
  BoxedRing(BoxedRing&&) noexcept = default;
  BoxedRing& operator=(const BoxedRing& o) {
    if (this != &o) ring_ = std::make_unique<distribution::spatial::CylindricalRing>(*o.ring_);
    return *this;
  }
  BoxedRing& operator=(BoxedRing&&) noexcept = default;
  const distribution::spatial::CylindricalRing& operator*() const noexcept { return *ring_; }
  const distribution::spatial::CylindricalRing* operator->() const noexcept { return ring_.get(); }

 private:
  std::unique_ptr<distribution::spatial::CylindricalRing> ring_;
};

// Point (a fixed birth point) or CylindricalRing.
using SourceSpatialDistribution = std::variant<Vec3, BoxedRing>;

using SourceEnergyDistribution = std::variant<distribution::energy::Discrete, distribution::energy::Histogram,
                                              distribution::energy::Uniform, distribution::energy::Normal>;

// One draw of an energy distribution.
double sample_energy(const SourceEnergyDistribution& energy, random::Generator& g);

struct Source {
  SourceSpatialDistribution position;
  distribution::angular::AngularDistribution direction;
  SourceEnergyDistribution energy;
  double strength = 1.0;  // relative weight; not validated

  // A point source at the origin, isotropic, strength 1, with the given
  // energy; without one, neutrons default to 14.06 MeV and photons fail.
  static kova::Result<Source> with_default_energy(ParticleType particle,
                                                  std::optional<SourceEnergyDistribution> energy);
};

struct ParticleSource {
  ParticleType particle = ParticleType::Neutron;
  Source source;

  // Position, then direction, then energy; the particle is alive with id 0.
  Particle sample(random::Generator& g) const;
};

}  // namespace pelm_source::source

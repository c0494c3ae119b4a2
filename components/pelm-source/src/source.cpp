// Sampling a source particle: position, direction and energy drawn in that
// order from one generator, so a seed gives the same particles.  A neutron
// source without an energy is born at 14.06 MeV; a photon source must name
// one.
#include "pelm_source/source.hpp"

namespace pelm_source::source {

const char* particle_type_name(ParticleType t) noexcept {
  return t == ParticleType::Photon ? "photon" : "neutron";
}

double sample_energy(const SourceEnergyDistribution& energy, random::Generator& g) {
  return std::visit([&](const auto& d) { return d.sample(g); }, energy);
}

kova::Result<Source> Source::with_default_energy(ParticleType particle,
                                                 std::optional<SourceEnergyDistribution> energy) {
  if (!energy) {
    if (particle == ParticleType::Photon)
      return kova::fail(
          "PhotonSource requires an explicit energy: photons have no default birth energy (pass e.g. "
          "energy=1e6 or kova.sources.Discrete([1e6], [1.0]))");
    // D-T fusion neutrons, 14.06 MeV.
    energy = distribution::energy::Discrete::point(14060000.0);
  }
  return Source{Vec3{0.0, 0.0, 0.0}, distribution::angular::AngularDistribution::isotropic(), std::move(*energy),
                1.0};
}

Particle ParticleSource::sample(random::Generator& g) const {
  Particle p;
  if (const auto* point = std::get_if<Vec3>(&source.position)) p.position = *point;
  else p.position = std::get<BoxedRing>(source.position)->sample(g);
  p.direction = source.direction.sample(g);
  p.energy = sample_energy(source.energy, g);
  p.particle = particle;
  return p;
}

}  // namespace pelm_source::source

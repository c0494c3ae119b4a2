// Particle: position, direction, energy, alive flag, id and kind.
#include "kova_python/particle.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::particle {

// The properties only read the wrapped value, so Python code cannot change a Particle after
// construction.
py::ClassDef<PyParticle> PyParticle::python_class() {
  return py::ClassDef<PyParticle>("Particle", "A transport particle: position (cm), direction, energy (eV), alive flag, id and type.")
      .constructor(
          "Particle(position: Sequence[float], direction: Sequence[float], energy: float, alive: bool | None, id: int "
          "| None)",
          [](py::Args& a) {
            // Position and direction are each converted to exactly three doubles; direction is
            // stored as given, without normalising.
            const auto position = a.get<std::array<double, 3>>("position");
            const auto direction = a.get<std::array<double, 3>>("direction");
            const double energy = a.get<double>("energy");
            const auto alive = a.get<std::optional<bool>>("alive");
            const auto id = a.get<std::optional<std::uint32_t>>("id");
            pelm_source::source::Particle p;
            p.position = position;
            p.direction = direction;
            p.energy = energy;
            // An omitted alive flag gives true and an omitted id gives 0, so Particle(pos, dir,
            // 1e6, None, None) is a live particle with id 0.
            p.alive = alive.value_or(true);
            p.id = id.value_or(0);
            // The type is always set to neutron, so every Particle made by this constructor
            // reports "neutron" in particle_type.
            p.particle = pelm_source::source::ParticleType::Neutron;
            return PyParticle{p};
          })
      .property("position", "list[float]", "Position [x, y, z] in cm.",
                [](const PyParticle& self) { return std::vector<double>(self.value.position.begin(), self.value.position.end()); })
      .property("direction", "list[float]", "Direction [u, v, w], a unit vector by convention.",
                [](const PyParticle& self) { return std::vector<double>(self.value.direction.begin(), self.value.direction.end()); })
      .property("energy", "float", "Energy in eV.", [](const PyParticle& self) { return self.value.energy; })
      .property("alive", "bool", "Whether the particle is still being transported.",
                [](const PyParticle& self) { return self.value.alive; })
      .property("id", "int", "Identifier of the particle.", [](const PyParticle& self) { return self.value.id; })
      .property("particle_type", "str", "\"neutron\" or \"photon\".",
                [](const PyParticle& self) { return std::string(pelm_source::source::particle_type_name(self.value.particle)); })
      .repr([](const PyParticle& self) {
        // Energy is formatted through kova::text::sci and position through debug_list. Direction,
        // the alive flag and the id are left out of the repr.
        return fmt::format("Particle(type={}, energy={}, position={})",
                           pelm_source::source::particle_type_name(self.value.particle),
                           kova::text::sci(self.value.energy, 6), kova::text::debug_list(self.value.position));
      });
}

}  // namespace kova_python::particle

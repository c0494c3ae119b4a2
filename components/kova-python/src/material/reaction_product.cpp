// ReactionProduct and AngleDistribution: secondary particles of a reaction and
// the sampling of their outgoing energies and scattering cosines.  Draws come
// from the calling thread's generator, seeded by the operating system.
#include "kova_python/material/reaction_product.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/random.hpp"
#include "pelm_nuclide/secondary/sampling.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::reaction_product {
namespace {

namespace rp = pelm_nuclide::reaction_product;
namespace sampling = pelm_nuclide::secondary::sampling;

using Sample = std::pair<double, double>;  // (outgoing energy eV, cosine)

// Any value other than Photon is reported as "neutron".
const char* particle_name(rp::ProductParticle p) {
  return p == rp::ProductParticle::Photon ? "photon" : "neutron";
}

// The distribution a single sample uses: with one applicability table per
// distribution, the first whose running probability reaches a uniform draw
// (the last when none does); otherwise the first, without drawing.
std::size_t choose_distribution(const rp::ReactionProduct& p, double e, pelm_nuclide::random::Generator& rng) {
  const std::size_t n = p.distributions.size();
  if (p.applicability.empty() || p.applicability.size() != n) return 0;
  const double u = rng.uniform();
  double sum = 0.0;
  // Example: applicability values 0.3 and 0.7 at e with u = 0.5: the running sum 0.3 stays below
  // u, then 1.0 reaches it, so index 1 is chosen. If the values add up to less than u, the loop
  // ends and the last distribution is used.
  for (std::size_t i = 0; i < n; ++i) {
    sum += p.applicability[i].evaluate(e);
    if (sum >= u) return i;
  }
  return n - 1;
}

// The incident energy of a sampling call: a non-finite one has no place on
// any incident-energy grid.
double incoming_energy(py::Args& a) {
  // Finite negative energies pass this check; only NaN and the infinities are rejected.
  const auto e = a.get<double>("incoming_energy");
  if (!std::isfinite(e))
    py::raise(PyExc_ValueError, "incoming_energy must be a finite number of eV (got {})", kova::text::plain(e));
  return e;
}

// Exactly one distribution is used without calling choose_distribution, so no selection draw is
// spent on it.
Sample sample_product(const rp::ReactionProduct& p, double e) {
  auto& rng = pelm_nuclide::random::thread_generator();
  const std::size_t n = p.distributions.size();
  if (n == 0) {
    // No distribution: the energy is kept and the direction is isotropic.
    const double u = rng.uniform();
    // Maps a uniform u in [0, 1] onto a cosine in [-1, 1]; for example u = 0.25 gives -0.5.
    return {e, 2.0 * u - 1.0};
  }
  const std::size_t i = n == 1 ? 0 : choose_distribution(p, e, rng);
  return sampling::sample(p.distributions[i], e, rng);
}

// Samples every distribution regardless of the applicability tables. A product with no
// distributions gives an empty list, not the isotropic fallback of sample_product.
std::vector<Sample> sample_each(const rp::ReactionProduct& p, double e) {
  auto& rng = pelm_nuclide::random::thread_generator();
  std::vector<Sample> out;
  out.reserve(p.distributions.size());
  for (const auto& d : p.distributions) out.push_back(sampling::sample(d, e, rng));
  return out;
}

}  // namespace

py::ClassDef<PyReactionProduct> PyReactionProduct::python_class() {
  return py::ClassDef<PyReactionProduct>(
             "ReactionProduct",
             "A particle emitted by a reaction, with its secondary angle-energy distributions.")
      .constructor("ReactionProduct(particle: str, emission_mode: str, decay_rate: float)",
                   [](py::Args& a) -> PyReactionProduct {
                     // A particle other than exactly "photon" becomes Neutron, so "Photon" does
                     // too.
                     const auto particle = a.get<std::string>("particle");
                     auto emission_mode = a.get<std::string>("emission_mode");
                     const auto decay_rate = a.get<double>("decay_rate");
                     // A constructed product starts with no distributions, so its sample returns
                     // the incident energy with an isotropic cosine.
                     PyReactionProduct p;
                     p.value.particle = particle == "photon" ? rp::ProductParticle::Photon
                                                             : rp::ProductParticle::Neutron;
                     p.value.emission_mode = std::move(emission_mode);
                     p.value.decay_rate = decay_rate;
                     return p;
                   })
      .property("particle", "str", "The emitted particle: \"neutron\" or \"photon\".",
                [](const PyReactionProduct& self) { return particle_name(self.value.particle); })
      .property("emission_mode", "str", "Emission mode as stored in the library (\"prompt\", \"delayed\", ...).",
                [](const PyReactionProduct& self) { return self.value.emission_mode; })
      .property("num_distributions", "int", "Number of secondary distributions.",
                [](const PyReactionProduct& self) { return self.value.distributions.size(); })
      .property("distribution_types", "list[str]",
                "Kind of each secondary distribution, in order (\"UncorrelatedAngleEnergy\", \"KalbachMann\", "
                "\"CorrelatedAngleEnergy\", \"Evaporation\", \"NBodyPhaseSpace\").",
                [](const PyReactionProduct& self) {
                  // One entry per distribution, in order, each taken from kind_name.
                  std::vector<std::string> out;
                  out.reserve(self.value.distributions.size());
                  for (const auto& d : self.value.distributions) out.emplace_back(d.kind_name());
                  return out;
                })
      .property("angle_distribution", "AngleDistribution | None",
                "A copy of the angular part of the first distribution when it is an uncorrelated "
                "distribution with angular data; None otherwise.",
                [](const PyReactionProduct& self) -> std::optional<PyAngleDistribution> {
                  // Only the first distribution is examined. A later uncorrelated one, or one
                  // without angular energies, gives None.
                  if (self.value.distributions.empty()) return std::nullopt;
                  const auto* u =
                      std::get_if<rp::angle_energy::UncorrelatedAngleEnergy>(&self.value.distributions.front());
                  if (!u || u->angle.energy.empty()) return std::nullopt;
                  // Returns a copy of the angular data, so the AngleDistribution never points back
                  // into the product.
                  return PyAngleDistribution{u->angle};
                })
      .method("sample($self, incoming_energy: float) -> tuple[float, float]",
              "Sample (outgoing energy in eV, scattering cosine) at an incident energy in eV.\n\n"
              "Without distributions the energy is returned unchanged with an isotropic cosine; with several, "
              "one is chosen by the applicability probabilities when every distribution has one, else the "
              "first is used.",
              [](const PyReactionProduct& self, py::Args& a) {
                // The energy is checked before any draw is taken.
                const auto e = incoming_energy(a);
                return sample_product(self.value, e);
              })
      .method("sample_multiple($self, incoming_energy: float) -> list[tuple[float, float]]",
              "Sample every distribution once at an incident energy in eV: one (outgoing energy, cosine) "
              "pair per distribution, in order.",
              [](const PyReactionProduct& self, py::Args& a) {
                // Passes the checked energy to sample_each, which draws once per distribution in
                // order.
                const auto e = incoming_energy(a);
                return sample_each(self.value, e);
              })
      .method("is_particle_type($self, particle_name: str) -> bool",
              "Whether the product is the named particle (\"neutron\" or \"photon\", exact text).",
              [](const PyReactionProduct& self, py::Args& a) {
                // Comparisons are exact and case-sensitive. Any other text gives False, even for a
                // product that is a neutron.
                const auto name = a.get<std::string>("particle_name");
                if (name == "photon") return self.value.particle == rp::ProductParticle::Photon;
                if (name == "neutron") return self.value.particle == rp::ProductParticle::Neutron;
                return false;
              })
      .method("is_prompt($self) -> bool", "Whether the emission mode is \"prompt\".",
              [](const PyReactionProduct& self) { return self.value.emission_mode == "prompt"; })
      .method("is_delayed($self) -> bool", "Whether the emission mode is \"delayed\".",
              [](const PyReactionProduct& self) { return self.value.emission_mode == "delayed"; })
      .method("get_decay_rate($self) -> float", "Decay rate of the delayed-neutron precursor (1/s).",
              [](const PyReactionProduct& self) { return self.value.decay_rate; })
      .repr([](const PyReactionProduct& self) {
        // Shows the number of distributions, not their kinds.
        return fmt::format("ReactionProduct(particle='{}', emission_mode='{}', distributions={})",
                           particle_name(self.value.particle), self.value.emission_mode,
                           self.value.distributions.size());
      });
}

py::ClassDef<PyAngleDistribution> PyAngleDistribution::python_class() {
  return py::ClassDef<PyAngleDistribution>(
             "AngleDistribution", "Tabulated scattering-cosine distributions, one per incident energy.")
      .property("energy", "list[float]", "Incident energies (eV).",
                [](const PyAngleDistribution& self) { return self.value.energy; })
      .property("num_energy_points", "int", "Number of incident energies.",
                [](const PyAngleDistribution& self) { return self.value.energy.size(); })
      .method("sample($self, incoming_energy: float) -> float",
              "Sample scattering cosine (mu) for a given incoming energy",
              [](const PyAngleDistribution& self, py::Args& a) {
                // The same finiteness check as for ReactionProduct.sample applies here.
                const auto e = incoming_energy(a);
                // Draws come from the calling thread's generator, so results cannot be reproduced
                // by a seed from Python.
                return sampling::sample(self.value, pelm_nuclide::random::thread_generator(), e);
              })
      .repr([](const PyAngleDistribution& self) {
        return fmt::format("AngleDistribution(energy_points={})", self.value.energy.size());
      });
}

}  // namespace kova_python::material::reaction_product

// kova.PhotonContinuum: a nuclide's decay photon continuum and its emission
// rate.
#include "kova_python/material/photon_continuum.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::photon_continuum {

namespace {

// The code is an index into NAMES, so 0 gives "histogram" and 2 gives "linear-log". Any code of 5
// or more gives None.
std::optional<std::string> law_name(std::uint8_t code) {
  static constexpr const char* NAMES[] = {"histogram", "linear-linear", "linear-log", "log-linear", "log-log"};
  if (code < std::size(NAMES)) return std::string(NAMES[code]);
  return std::nullopt;
}

}  // namespace

// Continuum::create checks the tabulation and the law, and its error is returned unchanged. The
// integral then runs over the checked arrays. A histogram step uses the rate at its left end;
// every other accepted law uses the trapezoid rule. Example: energies [0, 10, 20] and rates [1, 3,
// 5] give 10·1 + 10·3 = 40 as a histogram, and 10·2 + 10·4 = 60 as linear-linear.
std::expected<double, kova::continuum::UnreadableContinuum> emission_rate(
    const kova_decay::decay::PhotonContinuum& c) {
  auto readable = kova::continuum::Continuum::create(c.energies, c.rates, c.interpolation);
  if (!readable) return std::unexpected(readable.error());
  const auto e = readable->energies();
  const auto r = readable->densities();
  double sum = 0.0;
  // With fewer than two points there is no interval, so the rate is 0.
  if (e.size() < 2) return sum;
  const bool histogram = readable->interpolation() == kova::continuum::HISTOGRAM;
  for (std::size_t i = 0; i + 1 < e.size(); ++i) {
    const double width = e[i + 1] - e[i];
    sum += histogram ? width * r[i] : width * (r[i] + r[i + 1]) / 2.0;
  }
  return sum;
}

py::ClassDef<PyPhotonContinuum> PyPhotonContinuum::python_class() {
  return py::ClassDef<PyPhotonContinuum>(
             "PhotonContinuum",
             "One nuclide's decay photon continuum within a material's inventory: the part of the\n"
             "decay spectrum given as a density over energy rather than as lines.  Its rates are\n"
             "photons/s/eV (for the whole material, or per cm3 or per g, as the continuum was\n"
             "requested) and cannot be added to line rates.  Made by\n"
             "Material.decay_photon_continua; immutable.")
      .property("nuclide", "str", "The emitting nuclide.",
                [](const PyPhotonContinuum& self) { return self.value.nuclide; })
      .property("energies", "list[float]", "The tabulated energies in eV (a copy).",
                [](const PyPhotonContinuum& self) { return self.value.energies; })
      .property("rates", "list[float]", "The emission-rate density at each energy (a copy).",
                [](const PyPhotonContinuum& self) { return self.value.rates; })
      .property("interpolation", "str | None",
                "How the rates are read between energies: 'histogram', 'linear-linear', 'linear-log',\n"
                "'log-linear' or 'log-log'; None when the data state no law.",
                [](const PyPhotonContinuum& self) { return law_name(self.value.interpolation); })
      .property("emission_rate", "float",
                "The integral of the rates over the tabulated energies (photons/s, or per cm3 or per\n"
                "g).  Raises ValueError when the continuum cannot be integrated (no law, a law other\n"
                "than histogram or linear-linear, or a malformed tabulation).",
                [](const PyPhotonContinuum& self) {
                  // The property raises ValueError, naming the nuclide, where the repr below
                  // prints None instead.
                  auto rate = emission_rate(self.value);
                  if (!rate) {
                    py::raise(PyExc_ValueError, "the decay photon continuum of {} {}", self.value.nuclide,
                              rate.error().to_string());
                  }
                  return *rate;
                })
      .repr([](const PyPhotonContinuum& self) {
        const auto law = law_name(self.value.interpolation);
        // The rate is computed again on each repr; a continuum that cannot be read shows
        // emission_rate=None rather than raising.
        const auto rate = emission_rate(self.value);
        return fmt::format("PhotonContinuum(nuclide={}, points={}, interpolation={}, emission_rate={})",
                           kova::text::quoted(self.value.nuclide), self.value.energies.size(),
                           law ? kova::text::quoted(*law) : std::string("None"),
                           rate ? kova::text::sci(*rate, 4) : std::string("None"));
      });
}

}  // namespace kova_python::material::photon_continuum

// Registers the PhotonContinuum class on the module.
void kova_python::add_photon_continuum_class(py::Module& m) {
  m.add_class<material::photon_continuum::PyPhotonContinuum>();
}

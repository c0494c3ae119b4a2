// kova.sources.Discrete, Histogram, Uniform, Normal and fusion_neutron_spectrum.
#include "kova_python/source/energy.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "kova_python/html_repr.hpp"
#include "pelm_nuclide/group_structures.hpp"
#include "pelm_source/random.hpp"

namespace py = kova_python::bind;
namespace model = pelm_source::distribution::energy;
using kova::text::debug_list;
using kova::text::plain;

namespace kova_python::source::energy {

namespace {

// At most this many rows in a card; the rest are counted below the table.
constexpr std::size_t CARD_ROWS = 6;

// Gives the note under a truncated table: n = 10 gives "… 4 more", and any n up to 6 gives an
// empty string.
std::string more_rows(std::size_t n) {
  if (n <= CARD_ROWS) return "";
  return fmt::format("<div style=\"color:#656d76;font-size:11px;margin-top:4px;\">\u2026 {} more</div>", n - CARD_ROWS);
}

}  // namespace

// Discrete pairs each energy with a probability; make does all validation, so an error comes back
// as the Result instead of an object.
py::ClassDef<PyDiscrete> PyDiscrete::python_class() {
  return py::ClassDef<PyDiscrete>("Discrete", "Discrete energy distribution with specific energies and their probabilities.")
      .constructor("Discrete(energies: Sequence[float], probabilities: Sequence[float])",
                   [](py::Args& a) -> kova::Result<PyDiscrete> {
                     auto energies = a.get<std::vector<double>>("energies");
                     auto probabilities = a.get<std::vector<double>>("probabilities");
                     // KOVA_TRY returns early from the lambda with make's error, so no PyDiscrete
                     // is built from rejected input.
                     KOVA_TRY(auto d, model::Discrete::make(std::move(energies), std::move(probabilities)));
                     return PyDiscrete{std::move(d)};
                   })
      .method("sample($self) -> float",
              "Sample an energy value from the distribution.\n\nReturns:\n    float: One of the energies in eV, "
              "drawn with its relative probability.",
              [](const PyDiscrete& self) { return self.value.sample(pelm_source::random::thread_generator()); })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the (energy, probability) points as a table.\n\nReturns:\n    str: An HTML card.",
              [](const PyDiscrete& self) {
                // Only the first CARD_ROWS points are shown, but the subtitle counts all n.
                const auto& d = self.value;
                const std::size_t n = d.energies.size();
                std::vector<std::vector<std::string>> rows;
                for (std::size_t i = 0; i < std::min(n, CARD_ROWS); ++i)
                  rows.push_back({html_repr::num(d.energies[i]), html_repr::num(d.probabilities[i])});
                // The subtitle counts every point; more_rows notes those left out of the table.
                return html_repr::card("Discrete", fmt::format("{} point(s)", n),
                                       html_repr::table({"energy (eV)", "probability"}, rows, 0) + more_rows(n));
              })
      .property("energies", "list[float]", "Get the energy values.",
                [](const PyDiscrete& self) { return self.value.energies; })
      .property("probabilities", "list[float]", "Get the probability values.",
                [](const PyDiscrete& self) { return self.value.probabilities; })
      .repr([](const PyDiscrete& self) {
        return fmt::format("Discrete(energies={}, probabilities={})", debug_list(self.value.energies),
                           debug_list(self.value.probabilities));
      });
}

// Histogram accepts its edges either as a group-structure name or as a list of floats.
py::ClassDef<PyHistogram> PyHistogram::python_class() {
  return py::ClassDef<PyHistogram>("Histogram", "Histogram (piecewise-constant) energy distribution over energy bins.\n\n"
      "`boundaries` are the bin edges in eV (ascending, none below 0) or the name of a built-in group\n"
      "structure; `probabilities` one value per bin, in the same order from low to high energy: value i\n"
      "belongs to the bin from boundaries[i] to boundaries[i + 1].  A spectrum listed from high to low\n"
      "energy (a FISPACT-II fluxes file, for one) needs its values reversed first.  As a transmutation\n"
      "spectrum (the energy of a Pulse's NeutronSource) each value is the bin's share of the flux, with the\n"
      "flux flat in energy inside the bin: the group cross section is the plain energy average of sigma\n"
      "over the bin.  Right for narrow groups only; a wide bin misweights resonances and the thermal peak,\n"
      "so use a fine group structure such as 'CCFE-709'.")
      .constructor(
          "Histogram(boundaries: object, probabilities: Sequence[float])",
          [](py::Args& a) -> kova::Result<PyHistogram> {
            // Probabilities are read first, so a bad probabilities argument raises before the
            // boundaries are looked at.
            auto probabilities = a.get<std::vector<double>>("probabilities");
            PyObject* raw = a.raw("boundaries");
            std::vector<double> boundaries;
            // A string is taken as a group-structure name; an unknown name raises through unwrap.
            if (PyUnicode_Check(raw)) {
              const auto name = py::from_py<std::string>(raw);
              const auto edges = py::unwrap(pelm_nuclide::group_structures::get_group_structure(name));
              boundaries.assign(edges.begin(), edges.end());
            } else if (auto list = py::try_from_py<std::vector<double>>(raw)) {
              boundaries = std::move(*list);
            } else {
              py::raise(PyExc_TypeError,
                        "boundaries must be a list of energy edges (eV, ascending) or the name of a built-in group "
                        "structure (e.g. 'CCFE-709', 'VITAMIN-J-175')");
            }
            // make checks the edges against the probabilities, and its error is returned as the
            // Result.
            KOVA_TRY(auto h, model::Histogram::make(std::move(boundaries), std::move(probabilities)));
            return PyHistogram{std::move(h)};
          })
      .method("sample($self) -> float",
              "Sample an energy value from the distribution.\n\nReturns:\n    float: Energy in eV: a bin drawn "
              "with its probability, then a uniform position inside it.",
              [](const PyHistogram& self) { return self.value.sample(pelm_source::random::thread_generator()); })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the per-bin (range, probability) rows as a table.\n\nReturns:\n    str: An HTML "
              "card.",
              [](const PyHistogram& self) {
                const auto& h = self.value;
                // n counts bins, not edges, and each row reads boundaries[i + 1]. This assumes one
                // more edge than probabilities, as the class text describes.
                const std::size_t n = h.probabilities.size();
                std::vector<std::vector<std::string>> rows;
                for (std::size_t i = 0; i < std::min(n, CARD_ROWS); ++i)
                  rows.push_back({html_repr::num(h.boundaries[i]) + " - " + html_repr::num(h.boundaries[i + 1]),
                                  html_repr::num(h.probabilities[i])});
                // As with Discrete, the table is cut at CARD_ROWS rows and the subtitle gives the
                // full bin count.
                return html_repr::card("Histogram", fmt::format("{} bin(s)", n),
                                       html_repr::table({"energy bin (eV)", "probability"}, rows, 0) + more_rows(n));
              })
      .property("boundaries", "list[float]", "Get the bin boundaries.",
                [](const PyHistogram& self) { return self.value.boundaries; })
      .property("probabilities", "list[float]", "Get the per-bin probabilities, as supplied.",
                [](const PyHistogram& self) { return self.value.probabilities; })
      .repr([](const PyHistogram& self) {
        return fmt::format("Histogram(boundaries={}, probabilities={})", debug_list(self.value.boundaries),
                           debug_list(self.value.probabilities));
      });
}

// Uniform's bounds are checked only by make; the lambda passes them through unchanged.
py::ClassDef<PyUniform> PyUniform::python_class() {
  return py::ClassDef<PyUniform>("Uniform", "Uniform energy distribution between two bounds.")
      .constructor("Uniform(low: float, high: float)",
                   [](py::Args& a) -> kova::Result<PyUniform> {
                     const double low = a.get<double>("low");
                     const double high = a.get<double>("high");
                     KOVA_TRY(auto u, model::Uniform::make(low, high));
                     // The validated distribution is stored in the value field that sample and the
                     // properties read.
                     return PyUniform{u};
                   })
      .method("sample($self) -> float",
              "Sample an energy value from the distribution.\n\nReturns:\n    float: Sampled energy in eV, uniformly "
              "distributed between low and high.",
              [](const PyUniform& self) { return self.value.sample(pelm_source::random::thread_generator()); })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the low / high bounds.\n\nReturns:\n    str: An HTML card.",
              [](const PyUniform& self) {
                return html_repr::card("Uniform", "",
                                       html_repr::kv({{"low", html_repr::num(self.value.low)},
                                                      {"high", html_repr::num(self.value.high)}}));
              })
      .property("low", "float", "Get the lower energy bound.", [](const PyUniform& self) { return self.value.low; })
      .property("high", "float", "Get the upper energy bound.", [](const PyUniform& self) { return self.value.high; })
      .repr([](const PyUniform& self) {
        return fmt::format("Uniform(low={}, high={})", plain(self.value.low), plain(self.value.high));
      });
}

// Normal's parameters are validated by make, like the other distributions.
py::ClassDef<PyNormal> PyNormal::python_class() {
  return py::ClassDef<PyNormal>("Normal", "Normal (Gaussian) energy distribution.")
      .constructor("Normal(mean: float, std_dev: float)",
                   [](py::Args& a) -> kova::Result<PyNormal> {
                     const double mean = a.get<double>("mean");
                     const double std_dev = a.get<double>("std_dev");
                     KOVA_TRY(auto n, model::Normal::make(mean, std_dev));
                     return PyNormal{n};
                   })
      .method("sample($self) -> float",
              "Sample an energy value from the distribution.\n\nReturns:\n    float: Energy in eV, normally "
              "distributed (not truncated: negative values are possible).",
              [](const PyNormal& self) { return self.value.sample(pelm_source::random::thread_generator()); })
      .method("_repr_html_($self) -> str",
              "Rich Jupyter display: the mean and standard deviation.\n\nReturns:\n    str: An HTML card.",
              [](const PyNormal& self) {
                return html_repr::card("Normal", "",
                                       html_repr::kv({{"mean", html_repr::num(self.value.mean)},
                                                      {"std_dev", html_repr::num(self.value.std_dev)}}));
              })
      .property("mean", "float", "Get the mean energy.", [](const PyNormal& self) { return self.value.mean; })
      .property("std_dev", "float", "Get the standard deviation.",
                [](const PyNormal& self) { return self.value.std_dev; })
      .repr([](const PyNormal& self) {
        // plain formats the mean and std_dev for the repr.
        return fmt::format("Normal(mean={}, std_dev={})", plain(self.value.mean), plain(self.value.std_dev));
      });
}

// Builds the spectrum as a Normal, so the result samples and displays like any user-made Normal.
py::Function fusion_neutron_spectrum_function() {
  return py::function(
      "fusion_neutron_spectrum(ion_temp: float, reactants: str = \"DT\") -> Normal",
      "Energy spectrum of the neutrons of a thermonuclear plasma.\n\n"
      "The spectrum is a normal distribution whose mean rises above the reaction's zero-temperature neutron\n"
      "energy and whose width grows roughly as the square root of the temperature (Ballabio, Kallne and\n"
      "Gorini, Nucl. Fusion 38 (1998) 1723).\n\n"
      "Args:\n"
      "    ion_temp (float): Ion temperature in eV, above 0 and at most 100 keV.\n"
      "    reactants (str): \"DT\" (neutrons near 14.05 MeV) or \"DD\" (near 2.45 MeV).\n\n"
      "Returns:\n"
      "    Normal: Mean and standard deviation of the neutron energy in eV.\n\n"
      "Raises:\n"
      "    ValueError: For other reactants or a temperature out of range.",
      [](py::Args& a) -> kova::Result<PyNormal> {
        const double ion_temp = a.get<double>("ion_temp");
        const auto reactants = a.get<std::string>("reactants");
        model::FusionReactants r;
        // The match is exact and case-sensitive: "dt" or "D-T" raise ValueError.
        if (reactants == "DT") r = model::FusionReactants::DT;
        else if (reactants == "DD") r = model::FusionReactants::DD;
        else py::raise(PyExc_ValueError, "Invalid reactants. Must be 'DD' or 'DT'.");
        // The ion-temperature range is checked inside fusion_neutron_spectrum, and its error is
        // returned as the Result.
        KOVA_TRY(auto n, model::fusion_neutron_spectrum(r, ion_temp));
        return PyNormal{n};
      });
}

}  // namespace kova_python::source::energy

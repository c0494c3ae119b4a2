// kova._core.Material: what the current inventory emits and weighs in
// radiological terms (activity, decay heat, decay photon lines and continua,
// contact dose rate), from the configured transmutation chain's decay data;
// a nuclide the chain does not know is taken as stable, and the call says so.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "kova_decay/contact_dose.hpp"
#include "kova_decay/decay.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/material/material.hpp"
#include "kova_python/material/photon_continuum.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::material {
namespace {

using chain_source::nuclides_of;
using kova_decay::decay::Densities;
using kova_decay::decay::NuclideValues;
using pelm_materials::material::Material;

// The factor every atom count is multiplied by: the volume (totals), 1 (per
// cm3) or 1 / mass density (per g).  `per` is matched exactly.
double scale_for(const Material& m, const std::optional<std::string>& per, std::string_view quantity) {
  // With no `per` the caller wants a total, so the scale is the volume in cm3. A material without
  // a volume gets a ValueError that names the quantity and points to per='cm3' or per='g', rather
  // than a per-volume number.
  if (!per) {
    // The densities come from get_atoms_per_barn_cm, so multiplying each by the volume in cm3
    // turns a per-cm3 count into one for the whole material.
    if (m.volume) return *m.volume;
    py::raise(PyExc_ValueError,
              "{} requires material.volume in cm^3 for a total; pass per='cm3' or per='g' for a specific "
              "quantity, which needs no volume",
              quantity);
  }
  // The match is exact, so spellings such as 'G' or 'gram' reach the final unknown-per ValueError.
  if (*per == "g") {
    // A failing mass-density lookup is raised by py::unwrap before the sign test. Zero or a
    // negative density is refused because 1/density would be infinite or flip the sign. For
    // example, 8.0 g/cm3 gives a scale of 0.125, which turns a per-cm3 value into a per-gram one.
    const double density = py::unwrap(m.get_mass_density());
    if (density > 0) return 1.0 / density;
    py::raise(PyExc_ValueError, "{} with per='g' needs a positive mass density, got {}", quantity,
              kova::text::plain(density));
  }
  // per='cm3' leaves the per-cm3 densities as they are.
  if (*per == "cm3") return 1.0;
  py::raise(PyExc_ValueError,
            "unknown per={} for {}; expected None for a total, 'cm3' for a per-volume quantity, or 'g' for a "
            "per-mass one",
            kova::text::quoted(*per), quantity);
}

Densities densities_of(const Material& m) {
  // Any failure of the atom-density lookup is raised by py::unwrap. Each decay method calls this
  // once and hands the same densities to both its computation and warn_unknown_densities.
  const auto composition = py::unwrap(m.get_atoms_per_barn_cm());
  return Densities(composition.begin(), composition.end());
}

// A per-nuclide map as a dict in name order.
py::Dict<std::string, double> by_name(const NuclideValues& values) {
  py::Dict<std::string, double> d;
  // The pairs are copied and then sorted by name, so the Python dict's insertion order is
  // alphabetical whatever order NuclideValues has. For example, U235 and Co60 come out as Co60
  // first.
  d.items.assign(values.begin(), values.end());
  std::sort(d.items.begin(), d.items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return d;
}

// The total (0.0, not -0.0, when nothing contributes), or the map per nuclide.
py::Object total_or_map(const NuclideValues& values, bool by_nuclide) {
  if (by_nuclide) return py::to_py(by_name(values));
  // Adding 0.0 turns a -0.0 sum into +0.0 under IEEE round-to-nearest, so an inventory that
  // contributes nothing reports 0.0.
  return py::to_py(kova_decay::decay::total(values) + 0.0);
}

// Only these three exact names map to a decay-energy index. Anything else yields nullopt, which
// decay_heat turns into a ValueError listing the allowed names.
std::optional<std::size_t> component_index(std::string_view name) {
  if (name == "beta") return kova_decay::decay::BETA;
  if (name == "gamma") return kova_decay::decay::GAMMA;
  if (name == "alpha") return kova_decay::decay::ALPHA;
  return std::nullopt;
}

// The warning of warn_unknown_to_chain (material.hpp), from the densities a
// decay quantity was just computed from, so they are not computed again.
void warn_unknown_densities(const Densities& densities, const kova::chain::ChainMap& chain,
                            std::string_view quantity) {
  // When the chain knows every nuclide, no warning is issued.
  const auto unknown = kova_decay::decay::unknown_nuclides(densities, chain);
  if (unknown.empty()) return;
  // A single unknown nuclide switches every verb and pronoun of the message to the singular.
  const bool one = unknown.size() == 1;
  py::warn_user(fmt::format(
      "{} {} not in the configured transmutation chain, so {} taken as stable for the {}: none of {} decay "
      "counts. Configure a chain that holds {} (kova.set_transmutation_decay_data) to count {}",
      kova::text::prose_list(unknown, 8), one ? "is" : "are", one ? "it is" : "they are", quantity, one ? "its" : "their",
      one ? "it" : "them", one ? "it" : "them"));
}

}  // namespace

void detail::warn_unknown_to_chain(const Material& material, const kova::chain::ChainMap& chain,
                                   std::string_view quantity) {
  // Unlike the decay methods, this entry point has no densities in hand, so it computes them from
  // the material.
  warn_unknown_densities(densities_of(material), chain, quantity);
}

void detail::add_decay_members(MaterialClass& c) {
  c.method("activity($self, *, by_nuclide: bool = False, per: str | None = None) -> float | dict[str, float]",
           "Activity of the material's current inventory: Bq for the whole material (needs its volume),\n"
           "Bq/cm3 with per='cm3' or Bq/g with per='g'; by nuclide as a dict when `by_nuclide`.\n"
           "Half-lives come from the configured transmutation chain; nuclides it calls stable have\n"
           "no activity, and those it does not know at all are taken as stable, with a UserWarning\n"
           "naming them (as for every decay quantity of a Material).\n"
           "Spontaneous fission removes atoms without fission products (no spontaneous-fission\n"
           "yield data is read), so the products' share is missing.",
           [](const PyMaterial& self, py::Args& a) {
             // The arguments and scale_for are read before the chain is resolved, so a bad `per`
             // or a missing volume fails before any decay data is touched.
             const auto by_nuclide = a.get<bool>("by_nuclide");
             const auto per = a.get<std::optional<std::string>>("per");
             const double scale = scale_for(self.value, per, "activity");
             const auto densities = densities_of(self.value);
             // The chain is resolved afresh in each call; the material does not hold one.
             const auto chain = chain_source::resolve_chain();
             const auto values = kova_decay::decay::activity_by_nuclide(densities, nuclides_of(chain), scale);
             // The warning comes after the computation, so a computation that raises issues no
             // warning.
             warn_unknown_densities(densities, nuclides_of(chain), "activity");
             return total_or_map(values, by_nuclide);
           })
      .method("decay_heat($self, *, by_nuclide: bool = False, per: str | None = None, component: str | None = None) "
              "-> float | dict[str, float]",
              "Decay heat of the material's current inventory: W for the whole material (needs its\n"
              "volume), W/cm3 with per='cm3' or W/g with per='g'; by nuclide as a dict when\n"
              "`by_nuclide`.  `component` restricts it to the 'beta' (light particles), 'gamma'\n"
              "(electromagnetic) or 'alpha' (heavy particles) part of the decay energy.\n"
              "Spontaneous fission removes atoms without fission products (no spontaneous-fission\n"
              "yield data is read), so the products' share is missing.",
              [](const PyMaterial& self, py::Args& a) {
                const auto by_nuclide = a.get<bool>("by_nuclide");
                const auto per = a.get<std::optional<std::string>>("per");
                const auto component = a.get<std::optional<std::string>>("component");
                const double scale = scale_for(self.value, per, "decay_heat");
                const auto densities = densities_of(self.value);
                const auto chain = chain_source::resolve_chain();
                const auto& nuclides = nuclides_of(chain);
                // Without a component, the whole decay energy is used. This path returns values
                // directly, while the component path returns a result that can fail.
                if (!component) {
                  auto values = kova_decay::decay::decay_heat_by_nuclide(densities, nuclides, scale);
                  warn_unknown_densities(densities, nuclides, "decay heat");
                  return total_or_map(values, by_nuclide);
                }
                // The component name is checked only after the scale and the chain are in hand, so
                // a bad `per` is reported ahead of a bad component.
                const auto index = component_index(*component);
                if (!index) {
                  py::raise(PyExc_ValueError, "component must be one of {} or None, got {}",
                            R"(["beta", "gamma", "alpha"])", kova::text::quoted(*component));
                }
                auto values = kova_decay::decay::decay_heat_component_by_nuclide(densities, nuclides, scale, *index);
                // The per-component computation returns an error result, and its message becomes
                // the ValueError text.
                if (!values) py::raise(PyExc_ValueError, to_error(values.error()).message());
                warn_unknown_densities(densities, nuclides, "decay heat");
                return total_or_map(*values, by_nuclide);
              })
      .method("decay_photon_spectrum($self, *, per: str | None = None) -> tuple[list[float], list[float]]",
              "The discrete decay photon lines of the material's current inventory as (energies in\n"
              "eV, rates), ascending in energy; lines of exactly equal energy are merged.  Rates are\n"
              "photons/s for the whole material (needs its volume), per cm3 with per='cm3' or per g\n"
              "with per='g'.\n"
              "Spontaneous fission removes atoms without fission products (no spontaneous-fission\n"
              "yield data is read), so the products' share is missing.",
              [](const PyMaterial& self, py::Args& a) {
                const auto per = a.get<std::optional<std::string>>("per");
                const double scale = scale_for(self.value, per, "decay_photon_spectrum");
                const auto densities = densities_of(self.value);
                const auto chain = chain_source::resolve_chain();
                // The lines arrive as (energy, rate) pairs. The loop below keeps their order, so
                // any ascending order and merging of equal energies comes from decay_photon_lines.
                const auto lines = kova_decay::decay::decay_photon_lines(densities, nuclides_of(chain), scale);
                warn_unknown_densities(densities, nuclides_of(chain), "decay photon spectrum");
                // The pairs are split into two parallel lists of equal length, so Python receives
                // (energies, rates).
                std::pair<std::vector<double>, std::vector<double>> out;
                out.first.reserve(lines.size());
                out.second.reserve(lines.size());
                for (const auto& [energy, rate] : lines) {
                  out.first.push_back(energy);
                  out.second.push_back(rate);
                }
                return out;
              })
      .method("decay_photon_continua($self, *, per: str | None = None) -> list[PhotonContinuum]",
              "The tabulated decay photon continua of the material's current inventory, one per\n"
              "nuclide and tabulated photon source (nuclides in name order).  Rates are photons/s/eV\n"
              "for the whole material (needs its volume), per cm3 with per='cm3' or per g with\n"
              "per='g'.  They cannot be added to line rates.\n"
              "Spontaneous fission removes atoms without fission products (no spontaneous-fission\n"
              "yield data is read), so the products' share is missing.",
              [](const PyMaterial& self, py::Args& a) {
                const auto per = a.get<std::optional<std::string>>("per");
                const double scale = scale_for(self.value, per, "decay_photon_continua");
                const auto densities = densities_of(self.value);
                const auto chain = chain_source::resolve_chain();
                // The list is not const, so that each continuum can be moved into its Python
                // wrapper.
                auto continua = kova_decay::decay::decay_photon_continua(densities, nuclides_of(chain), scale);
                warn_unknown_densities(densities, nuclides_of(chain), "decay photon continua");
                std::vector<py::Object> out;
                out.reserve(continua.size());
                for (auto& continuum : continua)
                  out.push_back(py::wrap(photon_continuum::PyPhotonContinuum{std::move(continuum)}));
                return out;
              })
      .method("contact_dose($self, *, dose_quantity: str = \"absorbed-air\", build_up: float = 2.0, "
              "by_nuclide: bool = False) -> float | dict[str, float]",
              "Dose rate at the surface of a large lump of the material from its own decay photons:\n"
              "absorbed dose in air in Gy/h ('absorbed-air') or effective dose in Sv/h for\n"
              "antero-posterior irradiation ('effective').  `build_up` (> 0) stands in for the\n"
              "scattered photons.  Needs no volume; by nuclide as a dict when `by_nuclide`.\n"
              "Spontaneous fission removes atoms without fission products (no spontaneous-fission\n"
              "yield data is read), so the products' share is missing.",
              [](const PyMaterial& self, py::Args& a) {
                // No `per` is read and scale_for is not called, so this works without a volume, as
                // the docstring says.
                const auto dose_quantity = a.get<std::string>("dose_quantity");
                const auto build_up = a.get<double>("build_up");
                const auto by_nuclide = a.get<bool>("by_nuclide");
                using kova_decay::contact_dose::DoseQuantity;
                DoseQuantity quantity;
                // The dose quantity is matched exactly; any other string raises a ValueError
                // before the chain is resolved.
                if (dose_quantity == "absorbed-air") {
                  quantity = DoseQuantity::AbsorbedAir;
                } else if (dose_quantity == "effective") {
                  quantity = DoseQuantity::Effective;
                } else {
                  py::raise(PyExc_ValueError, "dose_quantity must be 'absorbed-air' or 'effective', got '{}'",
                            dose_quantity);
                }
                const auto densities = densities_of(self.value);
                const auto chain = chain_source::resolve_chain();
                const auto& nuclides = nuclides_of(chain);
                // The per-nuclide and total doses are separate library calls. Any failure either
                // reports is raised by py::unwrap before the warning is issued.
                if (by_nuclide) {
                  auto values = py::unwrap(
                      kova_decay::contact_dose::contact_dose_by_nuclide(densities, nuclides, quantity, build_up));
                  warn_unknown_densities(densities, nuclides, "contact dose");
                  return py::to_py(by_name(values));
                }
                const double total =
                    py::unwrap(kova_decay::contact_dose::contact_dose_total(densities, nuclides, quantity, build_up));
                warn_unknown_densities(densities, nuclides, "contact dose");
                // As in total_or_map, adding 0.0 keeps an empty total from reading -0.0.
                return py::to_py(total + 0.0);
              });
}

}  // namespace kova_python::material::material

// kova._core.Material: nuclear-data loading, energy grids, microscopic and
// macroscopic cross sections, the mean free path and the two Monte Carlo
// samplers (interacting nuclide, distance to collision).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kova/common/refusal.hpp"
#include "kova_python/material/material.hpp"
#include "kova_python/material/nuclide.hpp"
#include "pelm_materials/material/collision.hpp"
#include "pelm_nuclide/data.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::material {
namespace {

using pelm_materials::material::Material;
namespace collision = pelm_materials::material::collision;

// Refuses the call because of what the caller gave or asked for (a name, a
// number, or a sampler called before its cross sections exist): a ValueError.
template <typename... Args>
[[noreturn]] void refuse(fmt::format_string<Args...> f, Args&&... args) {
  // The refusal kind is value, which the caller sees as a ValueError, as the header comment says.
  kova::refuse(kova::Refusal::Kind::value, f, std::forward<Args>(args)...);
}

// The value of a sampler's result, or the call refused with its message.
template <typename T>
T refused_unless(kova::Result<T> r) {
  // An error result is refused with its own message. For T = void there is nothing to return.
  if (!r) refuse("{}", r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::tuple<std::vector<double>, std::vector<double>> macroscopic_cross_section(PyMaterial& self, py::Args& a) {
  const auto temperature = a.get<std::optional<std::string>>("temperature");
  // The raw object is taken so it can be tried as an integer MT first and as a reaction name
  // second.
  PyObject* reaction = a.raw("reaction");
  std::int32_t mt = 0;
  // An integer MT is used as given; whether any data exists for it is checked only after the
  // computation.
  if (auto i = py::try_from_py<std::int32_t>(reaction)) {
    mt = *i;
  } else if (PyUnicode_Check(reaction)) {
    const std::string name = py::from_py<std::string>(reaction);
    // Names are looked up exactly in REACTION_MT. An unknown name is a ValueError, and a value of
    // any other type is a TypeError.
    const auto& table = pelm_nuclide::data::REACTION_MT.get();
    auto it = table.find(name);
    if (it == table.end()) refuse("Unknown reaction name '{}'", name);
    mt = it->second;
  } else {
    py::raise(PyExc_TypeError, "reaction must be an integer MT number or a string reaction name");
  }

  Material& m = self.value;
  // Nuclear data is loaded on demand before the temperature is resolved, and a load failure is
  // refused with an "Error loading nuclides" prefix.
  if (auto r = m.ensure_nuclides_loaded(); !r) refuse("Error loading nuclides: {}", r.error().message());
  auto label = m.resolve_temperature(temperature);
  if (!label) refuse("{}", label.error().message());
  // The total (MT 1) is computed along with the requested MT; a request for MT 1 itself asks for
  // it only once. The docstring ties this call to the samplers and mean_free_path_neutron.
  const std::vector<std::int32_t> mts = mt == 1 ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{mt, 1};
  auto result = m.calculate_macroscopic_xs_at(*label, mts, true);
  if (!result) refuse("{}", result.error().message());
  auto& [grid, by_mt] = *result;
  auto it = by_mt.find(mt);
  // The computation can succeed and still hold nothing for the requested MT; that case is refused
  // with the MT number.
  if (it == by_mt.end()) refuse("No cross section data found for MT {}", mt);
  // The cross sections come first and the grid second, matching the (cross sections, energies)
  // order in the docstring.
  return {std::move(it->second), std::move(grid)};
}

// One sampler call: the energy and seed converted, a fresh generator, then
// the material's sampler.
template <typename Sampler>
auto sample(const PyMaterial& self, py::Args& a, Sampler sampler) {
  const auto energy = a.get<double>("energy");
  const auto seed = a.get<std::optional<std::uint64_t>>("seed");
  // A generator is made from `seed` in each call, so sampler calls share no random state through
  // this binding.
  auto g = collision::generator_for(seed);
  return refused_unless(sampler(self.value, energy, g));
}

}  // namespace

void detail::add_cross_section_members(MaterialClass& c) {
  c.method("read_nuclear_data($self, nuclide_path_map: dict[str, str] | str | None = None, "
           "photon_data: dict[str, str] | None = None) -> None",
           "Load the nuclear data of every nuclide of the material.\n"
           "\n"
           "`nuclide_path_map` is a dict of nuclide name -> data path (nuclides it does not name come\n"
           "from their configured source), a library keyword or directory, or None (every nuclide from\n"
           "its configured source).  `photon_data` maps element symbols to photon data paths.",
           [](PyMaterial& self, py::Args& a) {
             const auto photon = a.get<std::optional<std::map<std::string, std::string>>>("photon_data");
             std::optional<std::map<std::string, std::string>> paths;
             std::optional<std::string> source;
             // When the argument is absent, both `paths` and `source` stay empty and the load is
             // given no map and no source.
             if (PyObject* given = a.raw("nuclide_path_map")) {
               if (PyDict_Check(given)) {
                 // Keyed like the composition: "Co58m" is the material's Co58_m1.
                 std::map<std::string, std::string> canonical;
                 // Keys are made canonical, and insert_or_assign keeps the last path written for a
                 // key. std::map iterates names in sorted order, so with both "Co58_m1" and
                 // "Co58m" given, "Co58m" sorts later ('m' is above '_') and its path wins.
                 for (auto& [name, path] : a.get<std::map<std::string, std::string>>("nuclide_path_map"))
                   canonical.insert_or_assign(nuclide::canonical_or_given(name), std::move(path));
                 paths = std::move(canonical);
               } else if (PyUnicode_Check(given)) {
                 source = a.get<std::string>("nuclide_path_map");
               } else {
                 py::raise(PyExc_TypeError, "nuclide_path_map must be a dict or a str keyword");
               }
             }
             // Reading many nuclides, or downloading them, takes a while: Ctrl-C stops it.
             auto loaded = py::interruptible_holding_gil([&] {
               return self.value.load_nuclear_data_from_input(
                   paths, source ? std::optional<std::string_view>(*source) : std::nullopt, photon);
             });
             // The load's result is unwrapped only after the interruptible region has returned.
             py::unwrap(std::move(loaded));
           })
      .method("unified_energy_grid_neutron(self) -> list[float]",
              "The union of the nuclides' energy grids (eV) at the material's temperature.",
              [](PyMaterial& self) { return self.value.unified_energy_grid_neutron(); })
      .method("calculate_microscopic_xs_neutron($self, mt_filter: list[int] | None = None) -> "
              "dict[str, dict[int, list[float]]]",
              "Microscopic cross sections (barns) of every nuclide on the unified grid, per MT number\n"
              "(all MT numbers, or those of `mt_filter`).",
              [](PyMaterial& self, py::Args& a) {
                const auto filter = a.get<std::optional<std::vector<std::int32_t>>>("mt_filter");
                return self.value.calculate_microscopic_xs_neutron(filter);
              })
      .method("macroscopic_cross_section(self, reaction: int | str, temperature: str | None = None) -> "
              "tuple[list[float], list[float]]",
              "The macroscopic cross section (1/cm) of one reaction (an MT number or a reaction name\n"
              "such as '(n,gamma)') and the unified energy grid (eV), as (cross sections, energies).\n"
              "Also prepares the samplers and `mean_free_path_neutron`.",
              [](PyMaterial& self, py::Args& a) { return macroscopic_cross_section(self, a); })
      .method("mean_free_path_neutron($self, energy: float) -> float | None",
              "The neutron mean free path (cm) at `energy` (eV), or None where the total cross section is\n"
              "not positive.",
              [](PyMaterial& self, py::Args& a) -> std::optional<double> {
                const auto energy = a.get<double>("energy");
                // The energy is checked before the lookup, and an unusable energy is refused as a
                // ValueError.
                refused_unless(collision::check_energy("mean_free_path_neutron", energy));
                // Per the docstring, this relies on the total cross section that
                // macroscopic_cross_section prepares; the lookup's failure is refused with its
                // message.
                auto r = self.value.mean_free_path_neutron(energy);
                if (!r) refuse("{}", r.error().message());
                return *r;
              })
      .method("sample_interacting_nuclide($self, energy: float, seed: int | None = None) -> str",
              "Sample the nuclide a neutron of `energy` (eV) interacts with, in proportion to the\n"
              "nuclides' macroscopic total cross sections (call `macroscopic_cross_section` first).",
              [](const PyMaterial& self, py::Args& a) {
                // sample reads `energy` and `seed`, makes the generator, and refuses the sampler's
                // error result.
                return sample(self, a, collision::sample_interacting_nuclide);
              })
      .method("sample_distance_to_collision($self, energy: float, seed: int | None) -> float",
              "Sample the distance (cm) a neutron of `energy` (eV) travels to its next collision\n"
              "(call `macroscopic_cross_section` first).  `seed` is required; None uses a fixed state.",
              [](const PyMaterial& self, py::Args& a) {
                return sample(self, a, collision::sample_distance_to_collision);
              });
}

}  // namespace kova_python::material::material

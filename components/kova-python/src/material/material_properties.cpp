// kova._core.Material: its properties, the small queries that answer from
// the composition alone, and the text and HTML forms.
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "kova_python/html_repr.hpp"
#include "kova_python/material/material.hpp"
#include "kova_python/material/nuclide.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::material {
namespace {

using pelm_materials::material::DensityUnits;
using pelm_materials::material::Material;

// The user-facing order of the composition: the order the entries were
// given in, then any others by name.
std::vector<std::tuple<std::string, double>> nuclides_in_order(const Material& m) {
  // The result holds each composition entry exactly once.
  std::vector<std::tuple<std::string, double>> out;
  out.reserve(m.composition.size());
  // With no recorded order, the composition's own iteration order is used.
  if (!m.nuclide_order) {
    for (const auto& [name, amount] : m.composition) out.emplace_back(name, amount);
    return out;
  }
  // The set tracks names already emitted. An ordered name missing from the composition is skipped,
  // and a repeated one is kept only at its first place. The views point into m.nuclide_order,
  // which outlives the set. For example, the order [Fe56, O16, Fe56] over a composition of {Fe56,
  // H1, O16} gives Fe56, O16, then H1.
  std::unordered_set<std::string_view> listed;
  for (const std::string& name : *m.nuclide_order) {
    auto it = m.composition.find(name);
    if (it == m.composition.end() || !listed.insert(name).second) continue;
    out.emplace_back(it->first, it->second);
  }
  // Entries the order never named follow in the composition's iteration order.
  for (const auto& [name, amount] : m.composition)
    if (!listed.contains(name)) out.emplace_back(name, amount);
  return out;
}

// The unit reported by `density_units`: atom densities are atom densities,
// whether given as a total or as a sum.
std::string_view reported_units(DensityUnits u) {
  // Every kind other than the two mass units reports 'atom/barn-cm', so all atom-density kinds
  // share one label.
  switch (u.kind) {
    case DensityUnits::GramsPerCm3: return "g/cm3";
    case DensityUnits::KilogramsPerM3: return "kg/m3";
    default: return "atom/barn-cm";
  }
}

// Both repr and str use this form. It lists the composition in its iteration order, not in the
// order of nuclides_in_order.
std::string text_form(const Material& m) {
  std::string out = "Material:\n";
  if (m.density)
    out += fmt::format("  Density: {} {}\n", kova::text::plain(*m.density), m.density_units.text());
  else
    out += "  Density: not set\n";
  if (m.volume)
    out += fmt::format("  Volume: {} cm\u00b3\n", kova::text::plain(*m.volume));
  else
    out += "  Volume: not set\n";
  out += "  Composition:\n";
  for (const auto& [name, amount] : m.composition) out += fmt::format("    {}: {}\n", name, kova::text::plain(amount));
  return out;
}

std::string html_form(const Material& m) {
  namespace h = kova_python::html_repr;
  constexpr std::string_view MUTED = "<em style=\"color:#656d76;\">{}</em>";
  // An unnamed material is titled "Material: Material".
  const std::string title = fmt::format("Material: {}", m.name.value_or("Material"));
  std::vector<std::pair<std::string, std::string>> rows;
  if (m.id) rows.emplace_back("id", std::to_string(*m.id));
  if (m.density)
    rows.emplace_back("density", h::num(*m.density) + " " + h::esc(m.density_units.text()));
  else
    rows.emplace_back("density", fmt::format(fmt::runtime(MUTED), "not set"));
  // An empty temperature string means unset, so its row is left out. A missing volume also drops
  // its row, whereas a missing density shows "not set".
  if (!m.temperature.empty()) rows.emplace_back("temperature", h::esc(m.temperature) + " K");
  if (m.volume) rows.emplace_back("volume", h::num(*m.volume) + " cm\u00b3");

  std::string composition;
  if (m.composition.empty()) {
    composition = fmt::format(fmt::runtime(MUTED), "no composition");
  } else {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(m.composition.size());
    for (const auto& [name, amount] : m.composition) cells.push_back({h::esc(name), kova::text::plain(amount)});
    composition = h::table({"nuclide", "fraction"}, cells, 1);
  }
  const std::string body = fmt::format(
      "<div style=\"display:flex;gap:22px;flex-wrap:wrap;align-items:flex-start;\"><div>{}</div><div>{}</div></div>",
      h::kv(rows), composition);
  return h::card(title, "", body);
}

// The temperature label of a value given to the `temperature` setter.
std::string temperature_from(py::Arg value) {
  // An integer is tried before a float, so 294 becomes "294" directly, and only a non-integer
  // number goes through temperature_label, whose failure is raised. A str is kept as given, and
  // any other type raises a ValueError.
  PyObject* v = value.raw();
  if (auto i = py::try_from_py<std::int64_t>(v)) return std::to_string(*i);
  if (auto x = py::try_from_py<double>(v)) return py::unwrap(temperature_label(*x));
  if (PyUnicode_Check(v)) return value.get<std::string>();
  py::raise(PyExc_ValueError, "temperature must be a number or a temperature label such as '294' or '294K'");
}

}  // namespace

void detail::add_property_members(MaterialClass& c) {
  c.property(
       "name", "str | None", "The material's name, or None.",
       [](const PyMaterial& self) { return self.value.name; },
       [](PyMaterial& self, py::Arg value) { self.value.name = value.get<std::string>(); })
      .property(
          "id", "int | None",
          "The material's ID (an unsigned 32-bit integer), or None.  Transmutation results key a material\n"
          "by its id; one without an id is held under 0.",
          [](const PyMaterial& self) { return self.value.id; },
          [](PyMaterial& self, py::Arg value) { self.value.id = value.get<std::uint32_t>(); })
      .property(
          "transmutable", "bool", "Whether the material is transmuted.",
          [](const PyMaterial& self) { return self.value.transmutable; },
          [](PyMaterial& self, py::Arg value) { self.value.transmutable = value.get<bool>(); })
      .property("fraction_type", "str", "'atom' or 'mass': how the composition amounts are read.",
                [](const PyMaterial& self) {
                  // fraction_type has only a getter, so it is read-only from Python.
                  return std::string(pelm_materials::material::fraction_kind_text(self.value.fraction_type));
                })
      .property("nuclides", "list[tuple[str, float]]",
                "The composition as (nuclide, amount) pairs, in the order the entries were given (then by name).",
                [](const PyMaterial& self) { return nuclides_in_order(self.value); })
      .property(
          "volume", "float | None", "The volume in cm3, or None.",
          [](const PyMaterial& self) { return self.value.volume; },
          [](PyMaterial& self, py::Arg value) {
            const double v = value.get<double>();
            // update_volume returns a result, and py::unwrap raises its failure, so any check on
            // the value happens inside update_volume.
            py::unwrap(self.value.update_volume(v));
          },
          "value")
      .property("density", "float",
                "The density value in `density_units`; for a material built from atom densities, their sum.",
                [](const PyMaterial& self) -> kova::Result<double> {
                  // A stored density wins. Otherwise the summed atom density is returned, and any
                  // failure of that sum comes back as the Result's error.
                  if (self.value.density) return *self.value.density;
                  return self.value.total_atom_density();
                })
      .property("density_units", "str", "'g/cm3', 'kg/m3' or 'atom/barn-cm'.",
                [](const PyMaterial& self) { return std::string(reported_units(self.value.density_units)); })
      .property(
          "temperature", "str",
          "The temperature label in kelvin ('' when not set).  Assign a number or a label such as '294K'.",
          [](const PyMaterial& self) { return self.value.temperature; },
          [](PyMaterial& self, py::Arg value) {
            // The label is computed first, so a rejected value raises before the material changes.
            // The caches are dropped after the new label is assigned, so later cross sections are
            // built at the new temperature.
            const std::string label = temperature_from(value);
            self.value.assign_temperature(label);
            self.value.invalidate_temperature_caches();
          })
      .property("reaction_mts", "list[int]",
                "The sorted MT numbers of every reaction of the material's nuclides (loads missing nuclear data).",
                [](PyMaterial& self) { return self.value.reaction_mts(); })
      .method("get_nuclide_names(self) -> list[str]", "Every nuclide of the composition, sorted by name.",
              [](const PyMaterial& self) {
                std::vector<std::string> names;
                names.reserve(self.value.composition.size());
                // Names come out in the composition's iteration order.
                for (const auto& entry : self.value.composition) names.push_back(entry.first);
                return names;
              })
      .method("get_mass_density(self) -> float", "The mass density in g/cm3.",
              [](const PyMaterial& self) { return self.value.get_mass_density(); })
      .method("average_molar_mass(self) -> float", "The average molar mass in g/mol.",
              [](const PyMaterial& self) { return self.value.average_molar_mass(); })
      .method("get_atoms_per_barn_cm($self) -> dict[str, float]",
              "The atom density of every nuclide, in atoms per barn-cm.",
              [](const PyMaterial& self) { return self.value.get_atoms_per_barn_cm(); })
      .method("nuclide_ptr_addr($self, nuclide: str) -> int | None",
              "An integer identifying the loaded data of `nuclide` (equal for materials sharing one cached\n"
              "nuclide; meaningful only within this process), or None when it is not loaded.",
              [](const PyMaterial& self, py::Args& a) -> std::optional<std::uint64_t> {
                // The given name is normalised by read_nuclide_name before the lookup. A nuclide
                // with no entry, or with an empty pointer, gives None.
                const auto name = nuclide::read_nuclide_name(a.get<std::string>("nuclide"));
                auto it = self.value.nuclides.find(name);
                if (it == self.value.nuclides.end() || !it->second) return std::nullopt;
                // The address of the shared nuclide data is returned as an integer, so two
                // materials holding the same pointer report the same number.
                return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(it->second.get()));
              })
      .method("release_nuclear_data(self) -> None", "Drop the loaded nuclear data and every cache built from it.",
              [](PyMaterial& self) { self.value.release_nuclear_data(); })
      .method("_repr_html_($self) -> str", "The material as an HTML card.",
              [](const PyMaterial& self) { return html_form(self.value); })
      .repr([](const PyMaterial& self) { return text_form(self.value); })
      .str([](const PyMaterial& self) { return text_form(self.value); });
}

}  // namespace kova_python::material::material

// kova.materials: MaterialCollection, pnnl, collections().
#include "kova_python/material/collection.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "kova_python/material/material.hpp"
#include "pelm_materials/collections/pnnl.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::collection {
namespace {

namespace pnnl = pelm_materials::collections::pnnl;
using material::PyMaterial;
using pelm_materials::collections::CollectionEntry;

// Source-document address given to the one collection instance built in add_material_collections;
// its url property and every entry() record return it unchanged.
constexpr const char* PNNL_URL =
    "https://www.pnnl.gov/main/publications/external/technical_reports/PNNL-15870Rev2.pdf";

// Scans pnnl::entries() in order and returns the first entry whose name equals name exactly and
// case-sensitively, or nullptr when none does. Both lookup and the contains hook go through it, so
// `in` and subscripting agree on which names exist.
const CollectionEntry* find(std::string_view name) {
  for (const CollectionEntry& e : pnnl::entries())
    if (e.name == name) return &e;
  return nullptr;
}

// Copies every entry name into owned strings in table order; reserving the table size first keeps
// the vector from regrowing while it fills.
std::vector<std::string> all_names() {
  std::vector<std::string> names;
  names.reserve(pnnl::entries().size());
  for (const CollectionEntry& e : pnnl::entries()) names.emplace_back(e.name);
  return names;
}

// Builds the dict returned by entry() with its keys in a fixed order: formula becomes None when
// the entry has none, composition keeps the entry's own key order, and citation and url come from
// the collection object rather than the entry.
py::Dict<std::string, py::Object> record(const PyMaterialCollection& c, const CollectionEntry& e) {
  py::Dict<std::string, double> composition;
  for (const auto& [key, fraction] : e.composition) composition.items.emplace_back(std::string(key), fraction);
  py::Dict<std::string, py::Object> d;
  d.items.emplace_back("name", py::to_py(std::string(e.name)));
  d.items.emplace_back("number", py::to_py(e.number));
  d.items.emplace_back("density", py::to_py(e.density));
  d.items.emplace_back("formula", e.formula ? py::to_py(std::string(*e.formula)) : py::none());
  d.items.emplace_back("composition", py::to_py(std::move(composition)));
  d.items.emplace_back("citation", py::to_py(c.citation));
  d.items.emplace_back("url", py::to_py(c.url));
  return d;
}

// Backs the material() method: every keyword is read before the entry is looked up, and each
// optional field is applied only when it was given.
py::Object material(const PyMaterialCollection& self, py::Args& a) {
  const auto key = a.get<std::string>("key");
  const auto name = a.get<std::optional<std::string>>("name");
  const auto density = a.get<std::optional<double>>("density");
  const auto temperature = a.get<std::optional<double>>("temperature");
  const auto volume = a.get<std::optional<double>>("volume");
  const auto transmutable = a.get<bool>("transmutable");
  const auto id = a.get<std::optional<std::uint32_t>>("id");

  const CollectionEntry& entry = self.lookup(key);
  pelm_materials::material::Material m;
  if (density) {
    // The negated comparison also rejects NaN, since NaN > 0.0 is false, and isfinite rejects
    // infinity; so 0.0, -1.0, nan and inf all raise ValueError before any material is built.
    if (!(*density > 0.0) || !std::isfinite(*density))
      py::raise(PyExc_ValueError, "density must be a positive, finite number, got {}", kova::text::plain(*density));
    // The override goes onto a local copy, so the shared table entry keeps its published density
    // for every later lookup.
    CollectionEntry copy = entry;
    copy.density = *density;
    m = py::unwrap(copy.to_material());
  } else {
    m = py::unwrap(entry.to_material());
  }
  // A missing name keeps whatever to_material set, but id and transmutable are always assigned:
  // omitting id leaves the material with no ID.
  if (name) m.name = name;
  m.id = id;
  m.transmutable = transmutable;
  // A failed volume update is unwrapped into a Python exception and the partly configured material
  // is discarded.
  if (volume) py::unwrap(m.update_volume(volume));
  if (temperature) {
    // The label is computed first, so a temperature it rejects raises before the material changes;
    // the caches are cleared only after the new label is in place.
    const std::string label = py::unwrap(material::temperature_label(*temperature));
    m.assign_temperature(label);
    m.invalidate_temperature_caches();
  }
  return PyMaterial::into_pyobject(std::move(m));
}

}  // namespace

// Finds the entry through find. On a miss, pnnl::material is asked for the same name only to get
// its error text, which becomes a KeyError. If pnnl::material succeeds where find failed, the two
// lookups disagree, and the process panics instead of raising.
const CollectionEntry& PyMaterialCollection::lookup(std::string_view name) const {
  if (const CollectionEntry* e = find(name)) return *e;
  auto missing = pnnl::material(name);
  if (missing) kova::panic("collection entry '{}' vanished between lookups", name);
  py::raise(PyExc_KeyError, missing.error().message());
}

// NameIter walks its own copy of the names and advances position once per call. Returning nullopt
// ends iteration, and position is never reset, so an exhausted iterator stays exhausted.
py::ClassDef<NameIter> NameIter::python_class() {
  return py::ClassDef<NameIter>("NameIter", "Iterator over a collection's material names.")
      .iter_self()
      .next([](NameIter& self) -> std::optional<std::string> {
        if (self.position >= self.names.size()) return std::nullopt;
        return self.names[self.position++];
      });
}

py::ClassDef<PyMaterialCollection> PyMaterialCollection::python_class() {
  return py::ClassDef<PyMaterialCollection>(
             "MaterialCollection",
             "A read-only, name-keyed table of published material compositions.\n"
             "\n"
             "Subscript it with an entry's exact name for a new Material built from that entry; each\n"
             "lookup builds a fresh, independent material.  `search` finds names, `entry` returns the\n"
             "source document's record for citation.")
      .method("names($self) -> list[str]", "Every entry name, in the source document's order.",
              [](const PyMaterialCollection&) { return all_names(); })
      .method("search($self, query: str) -> list[str]",
              "The entry names containing `query`, ignoring letter case, in the source document's order.",
              [](const PyMaterialCollection&, py::Args& a) {
                const auto query = a.get<std::string>("query");
                std::vector<std::string> out;
                for (std::string_view n : pnnl::search(query)) out.emplace_back(n);
                return out;
              })
      .method("entry($self, name: str) -> dict",
              "The source document's record of the entry named exactly `name`: its name, number,\n"
              "density (g/cm3), formula, composition (atom fractions) and the collection's citation and url.",
              [](const PyMaterialCollection& self, py::Args& a) {
                const auto name = a.get<std::string>("name");
                return record(self, self.lookup(name));
              })
      .method("material(key: str, *, name: str | None = None, density: float | None = None, "
              "temperature: float | None = None, volume: float | None = None, transmutable: bool = False, "
              "id: int | None = None) -> Material",
              "A new Material from the entry named exactly `key`, optionally renamed, at another density\n"
              "(g/cm3), temperature (K) or volume (cm3), transmutable or with an ID.",
              [](const PyMaterialCollection& self, py::Args& a) { return material(self, a); })
      .property("citation", "str", "The short citation of the source document.",
                [](const PyMaterialCollection& self) { return self.citation; })
      .property("url", "str", "URL of the source document.",
                [](const PyMaterialCollection& self) { return self.url; })
      .getitem([](const PyMaterialCollection& self, py::Arg key) {
        const auto name = key.get<std::string>();
        // Subscripting builds the material straight from the entry, without any of material()'s
        // options. It makes a new material on every access, and unknown names raise KeyError
        // through lookup.
        return PyMaterial::into_pyobject(py::unwrap(self.lookup(name).to_material()));
      })
      .contains([](const PyMaterialCollection&, py::Arg item) {
        const auto name = item.get<std::string>();
        // Membership never raises for an unknown name; it only reports whether find matched
        // exactly.
        return find(name) != nullptr;
      })
      .len([](const PyMaterialCollection&) { return pnnl::entries().size(); })
      .iter([](const PyMaterialCollection&) { return py::wrap(NameIter{all_names(), 0}); })
      .repr([](const PyMaterialCollection& self) {
        return fmt::format("<MaterialCollection '{}': {} materials from {}>", self.key, pnnl::entries().size(),
                           self.citation);
      });
}

}  // namespace kova_python::material::collection

void kova_python::add_material_collections(py::Module& m) {
  using kova_python::material::collection::PyMaterialCollection;
  m.add_class<PyMaterialCollection>();
  // Exactly one instance is published, under the attribute pnnl. The list returned by
  // collections() names only that instance, so adding an instance here means extending that list
  // too.
  m.add("pnnl", py::wrap(PyMaterialCollection{"pnnl", std::string(pelm_materials::collections::pnnl::CITATION),
                                              kova_python::material::collection::PNNL_URL}));
  m.add(py::function("collections() -> list[str]", "The names of the built-in material collections.",
                     [] { return std::vector<std::string>{"pnnl"}; }));
}

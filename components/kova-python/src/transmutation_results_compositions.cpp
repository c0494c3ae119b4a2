// TransmutationResults: the compositions of a material, as Materials, as
// nuclide densities and as the evolution of one nuclide's density.
#include <cstdint>
#include <utility>
#include <vector>

#include "kova_python/material/material.hpp"
#include "transmutation_results_query.hpp"

namespace kova_python::transmutation_results {
namespace {

using kova_python::material::material::PyMaterial;

// A new Python Material holding a copy of a stored composition.
py::Object material_object(const res::Material& m) {
  // The stored composition has to stay in the store, so a local copy is moved into the new
  // Material. The rvalue overload below skips this copy for a composition built for the call.
  res::Material copy = m;
  return PyMaterial::into_pyobject(std::move(copy));
}
// A composition built for the call, handed over as it is.
py::Object material_object(res::Material&& m) { return PyMaterial::into_pyobject(std::move(m)); }

constexpr const char* GET_MATERIAL_DOC =
    "The material's composition at composition index `step` (0 the initial one) as a new Material.";

// at_step calls the lambda only with an index that step_index found in range for a held material,
// and material_at's result is dereferenced on that basis. The composition it answers is moved,
// which picks the rvalue overload and avoids a second copy.
auto get_material(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    return material_object(std::move(*r.material_at(q.id, index)));
  });
}

constexpr const char* STEP_MATERIALS_DOC =
    "The compositions at the end of every step (the initial one left out), as new Materials.";

auto step_materials(PyObject* self, py::Args& a) {
  const auto q = Query(a);
  return held(self, q, [&](const Store& r) {
    std::vector<py::Object> out;
    if (const auto* list = find_in(r.inventories, q.id)) {
      // The loop starts at 1 to leave out the initial composition. A material with 4 compositions
      // gives 3 Materials, and one never stepped gives an empty list. An unheld id also gives an
      // empty list, after held has warned.
      for (std::size_t i = 1; i < list->size(); ++i) out.push_back(material_object((*list)[i]));
    }
    return out;
  });
}

constexpr const char* GET_FINAL_MATERIAL_DOC =
    "The material's last composition (the initial one when it was never stepped), as a new Material.";

auto get_final_material(PyObject* self, py::Args& a) {
  const auto q = Query(a);
  return held(self, q, [&](const Store& r) {
    const auto* list = find_in(r.inventories, q.id);
    // An empty list answers None. A list of one holds only the starting composition, read through
    // start(); a longer list answers its last element.
    if (!list || list->empty()) return py::none();
    if (list->size() == 1) return material_object(list->start());
    return material_object(list->back());
  });
}

constexpr const char* GET_MATERIAL_NUCLIDES_DOC =
    "Nuclide name -> atom density (atoms per barn-cm) of the composition at composition index `step`.";

auto get_material_nuclides(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    py::Dict<std::string, double> d;
    // The store's name and density pairs are moved straight into the Dict's items, so the Python
    // dict keeps the order that get_material_nuclides produced.
    d.items = std::move(*r.get_material_nuclides(q.id, index));
    return py::to_py(std::move(d));
  });
}

constexpr const char* GET_NUCLIDE_DENSITY_DOC =
    "The nuclide's atom density (atoms per barn-cm) at composition index `step`; None when that "
    "composition does not hold it.";

auto get_nuclide_density(PyObject* self, py::Args& a) {
  const auto q = Query(a).nuclide("nuclide").step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    // The store's answer is returned as it stands. A composition that lacks the nuclide answers
    // None even though the step is in range, while an out-of-range step has already raised.
    return r.get_nuclide_density(q.id, q.name, index);
  });
}

constexpr const char* GET_NUCLIDE_EVOLUTION_DOC =
    "The nuclide's atom density in every stored composition, initial first (0.0 where absent).";

auto get_nuclide_evolution(PyObject* self, py::Args& a) {
  const auto q = Query(a).nuclide("nuclide");
  // This getter takes no step, so an unheld id only warns through held and the store's answer for
  // it is returned.
  return held(self, q, [&](const Store& r) { return r.get_nuclide_evolution(q.id, q.name); });
}

}  // namespace

// The parameter names in each signature string are the keys that Query and a.get read by name.
// Renaming one here needs the matching key changed in the getter.
void detail::add_composition_members(detail::ResultsClass& c) {
  c.method("get_material($self, material_id: int, step: int) -> Material | None", GET_MATERIAL_DOC,
           [](PyObject* self, py::Args& a) { return get_material(self, a); });
  c.method("step_materials($self, material_id: int) -> list[Material]", STEP_MATERIALS_DOC,
           [](PyObject* self, py::Args& a) { return step_materials(self, a); });
  c.method("get_final_material($self, material_id: int) -> Material | None", GET_FINAL_MATERIAL_DOC,
           [](PyObject* self, py::Args& a) { return get_final_material(self, a); });
  c.method("get_material_nuclides($self, material_id: int, step: int) -> dict[str, float] | None",
           GET_MATERIAL_NUCLIDES_DOC,
           [](PyObject* self, py::Args& a) { return get_material_nuclides(self, a); });
  c.method("get_nuclide_density($self, material_id: int, nuclide: str, step: int) -> float | None",
           GET_NUCLIDE_DENSITY_DOC,
           [](PyObject* self, py::Args& a) { return get_nuclide_density(self, a); });
  c.method("get_nuclide_evolution($self, material_id: int, nuclide: str) -> list[float] | None",
           GET_NUCLIDE_EVOLUTION_DOC,
           [](PyObject* self, py::Args& a) { return get_nuclide_evolution(self, a); });
}

}  // namespace kova_python::transmutation_results

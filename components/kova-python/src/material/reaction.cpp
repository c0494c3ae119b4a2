// Reaction: plain copies of one neutron reaction and its products.
#include "kova_python/material/reaction.hpp"

#include <utility>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::reaction {

using reaction_product::PyReactionProduct;

// Copies every part of the record into plain vectors and values, so the Reaction keeps no
// reference into the loaded nuclide. Each product is wrapped in its own PyReactionProduct. The
// record's energy becomes energy_grid, and center_of_mass becomes scatter_in_cm.
PyReaction PyReaction::from_record(const pelm_nuclide::reaction::Reaction& r) {
  PyReaction out;
  // Reserving first means the push_back loop never reallocates.
  out.products.reserve(r.products.size());
  for (const auto& p : r.products) out.products.push_back(PyReactionProduct{p});
  out.cross_section.assign(r.cross_section.begin(), r.cross_section.end());
  out.energy_grid.assign(r.energy.begin(), r.energy.end());
  out.threshold_idx = r.threshold_idx;
  out.q_value = r.q_value;
  out.mt_number = r.mt;
  out.scatter_in_cm = r.center_of_mass;
  return out;
}

py::ClassDef<PyReaction> PyReaction::python_class() {
  return py::ClassDef<PyReaction>("Reaction",
                                  "One neutron reaction of a nuclide: cross sections on an energy grid, "
                                  "threshold, Q value, MT number and products.")
      .constructor(
          "Reaction(products: list[ReactionProduct], cross_section: list[float], threshold_idx: int, "
          "mt_number: int, q_value: float, energy_grid: list[float], scatter_in_cm: bool)",
          [](py::Args& a) -> PyReaction {
            // Each field is read from its own keyword and stored as given; no field is derived
            // from another.
            PyReaction r;
            r.products = a.get<std::vector<PyReactionProduct>>("products");
            r.cross_section = a.get<std::vector<double>>("cross_section");
            r.threshold_idx = a.get<std::size_t>("threshold_idx");
            r.mt_number = a.get<std::int32_t>("mt_number");
            r.q_value = a.get<double>("q_value");
            r.energy_grid = a.get<std::vector<double>>("energy_grid");
            r.scatter_in_cm = a.get<bool>("scatter_in_cm");
            return r;
          })
      .property("products", "list[ReactionProduct]", "The reaction's products (new copies on every access).",
                [](const PyReaction& self) { return self.products; })
      .property("cross_section", "list[float]", "Cross section (barn), one value per energy point.",
                [](const PyReaction& self) { return self.cross_section; })
      .property("energy_grid", "list[float]", "Energy grid (eV).",
                [](const PyReaction& self) { return self.energy_grid; })
      .property("threshold_idx", "int", "Index of the reaction's first point in the temperature's energy grid.",
                [](const PyReaction& self) { return self.threshold_idx; })
      .property("q_value", "float", "Q value (eV; positive when energy is released).",
                [](const PyReaction& self) { return self.q_value; })
      .property("mt_number", "int", "ENDF MT number.", [](const PyReaction& self) { return self.mt_number; })
      .property("scatter_in_cm", "bool", "Whether secondary angles are given in the centre-of-mass frame.",
                [](const PyReaction& self) { return self.scatter_in_cm; })
      .repr([](const PyReaction& self) {
        // The Q value is printed in scientific notation with 4 as the precision argument, and the
        // products and energy grid by their counts only.
        return fmt::format("Reaction(mt={}, q_value={} eV, products={}, energy_points={})", self.mt_number,
                           kova::text::sci(self.q_value, 4), self.products.size(), self.energy_grid.size());
      });
}

}  // namespace kova_python::material::reaction

// Registers the Reaction class on the module.
void kova_python::add_reaction_class(py::Module& m) { m.add_class<material::reaction::PyReaction>(); }

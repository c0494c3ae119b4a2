// kova.group_structure and kova.group_structure_names.
#include <string>
#include <vector>

#include <kova_python/bind.hpp>
#include <kova_python/module.hpp>

#include "pelm_nuclide/group_structures.hpp"

namespace py = kova_python::bind;

// Registers two functions over pelm_nuclide's group structures. group_structure returns a named
// structure's edges as a list of floats; an unknown name fails through KOVA_TRY.
// group_structure_names returns a fixed list.
void kova_python::add_group_structure_functions(py::Module& m) {
  m.add(py::function(
      "group_structure(name: str) -> list[float]",
      "Boundaries of a built-in energy group structure, in eV, ascending (one more than the "
      "number of groups).",
      [](py::Args& a) -> kova::Result<std::vector<double>> {
        const auto name = a.get<std::string>("name");
        KOVA_TRY(const auto edges, pelm_nuclide::group_structures::get_group_structure(name));
        // The edges are copied into a std::vector so they convert to a Python list.
        return std::vector<double>(edges.begin(), edges.end());
      }));
  m.add(py::function(
      "group_structure_names() -> list[str]",
      "Names of the built-in group structures: the neutron structures by increasing group "
      "count, then the two photon structures.",
      [] {
        // This list is written out here, not read from pelm_nuclide, so a structure added there is
        // not listed until it is added here too.
        return std::vector<std::string>{
            "XMAS-172",  "VITAMIN-J-175", "SCALE-252",  "TRIPOLI-315", "SHEM-361",       "LLNL-616",
            "CCFE-709",  "SCALE-999",     "UKAEA-1102", "ECCO-1968",   "CCFE-24-PHOTON", "VITAMIN-J-42"};
      }));
}

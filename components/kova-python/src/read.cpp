// read_nuclide_from_arrow and read_element_from_arrow: read one library
// directory exactly as the library readers do, without keyword expansion,
// download or caching, and describe what was loaded.  The reading itself runs
// with the interpreter lock released.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <kova_python/bind.hpp>
#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "pelm_element/photon.hpp"
#include "pelm_element/photon_arrow.hpp"
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace py = kova_python::bind;

namespace kova_python::read {

using Description = py::Dict<std::string, py::Object>;

namespace {



// Each key is appended in a fixed order, so the returned dict lists them in that order.
// "energy_points" and "scope_loaded" describe what was actually loaded, not what the caller asked
// for.
Description describe(const pelm_nuclide::nuclide::Nuclide& n) {
  bool urr_present = false;
  // The flag is true if at least one entry of n.urr holds a value. An empty n.urr, or one whose
  // entries all hold nothing, gives false.
  for (const auto& u : n.urr) urr_present = urr_present || u.has_value();
  py::Dict<std::string, std::size_t> energy_points;
  // Only the loaded temperatures are counted, and only those whose label has a grid in n.energy.
  // When n.energy holds nothing, "energy_points" is an empty dict.
  if (n.energy) {
    for (const auto& label : n.loaded_temperatures) {
      const auto it = n.energy->find(label);
      if (it != n.energy->end()) energy_points.items.emplace_back(label, it->second.size());
    }
  }
  Description d;
  d.items.emplace_back("name", py::to_py(n.name));
  d.items.emplace_back("atomic_number", py::to_py(n.atomic_number));
  d.items.emplace_back("mass_number", py::to_py(n.mass_number));
  d.items.emplace_back("atomic_weight_ratio", py::to_py(n.atomic_weight_ratio));
  d.items.emplace_back("fissionable", py::to_py(n.fissionable));
  d.items.emplace_back("urr_present", py::to_py(urr_present));
  d.items.emplace_back("available_temperatures", py::to_py(n.available_temperatures));
  d.items.emplace_back("loaded_temperatures", py::to_py(n.loaded_temperatures));
  d.items.emplace_back("mts", py::to_py(n.reaction_mts()));
  d.items.emplace_back("energy_points", py::to_py(std::move(energy_points)));
  // The scope is read back from the loaded nuclide, so a directory that was read
  // cross-sections-only reports "xs" even when "full" was requested.
  d.items.emplace_back("scope_loaded", py::to_py(n.load_scope.cross_sections_only ? "xs" : "full"));
  return d;
}

// Builds the description dict for read_element_from_arrow. It reports sizes and presence flags.
// For example, "has_compton_profiles" is true exactly when compton_profile is non-empty.
Description describe(const pelm_element::photon::PhotonInteraction& e) {
  Description d;
  d.items.emplace_back("name", py::to_py(e.name));
  d.items.emplace_back("atomic_number", py::to_py(e.atomic_number));
  d.items.emplace_back("n_energy_points", py::to_py(e.ln_energy.size()));
  d.items.emplace_back("n_subshells", py::to_py(e.subshells.size()));
  d.items.emplace_back("has_atomic_relaxation", py::to_py(e.has_atomic_relaxation));
  d.items.emplace_back("has_compton_profiles", py::to_py(!e.compton_profile.empty()));
  d.items.emplace_back("has_bremsstrahlung", py::to_py(!e.bremsstrahlung_dcs.empty()));
  return d;
}

}  // namespace
}  // namespace kova_python::read

void kova_python::add_arrow_reader_functions(py::Module& m) {
  m.add(py::function(
      "read_nuclide_from_arrow(path: str, scope: str = \"full\") -> dict",
      "Read a nuclide library directory as the library readers do and describe what was loaded.\n\n"
      "`path` is used as given: no keyword expansion, no download, no cache.  `scope` is \"full\" or "
      "\"xs\" (cross sections only); a directory without transport sections is read cross-sections-only "
      "whatever is asked, and \"scope_loaded\" says which was read.  A failed read raises RuntimeError.",
      [](py::Args& a) -> kova_python::read::Description {
        const auto path = a.get<std::string>("path");
        const auto scope_name = a.get<std::string>("scope");
        pelm_nuclide::load_scope::LoadScope scope;
        // Only "xs" changes the default LoadScope. "full" keeps the default, and any other string
        // raises ValueError before any reading starts.
        if (scope_name == "xs") scope.cross_sections_only = true;
        else if (scope_name != "full")
          py::raise(PyExc_ValueError, "unknown scope {}; expected \"full\" or \"xs\"", kova::text::quoted(scope_name));
        // The read runs with the interpreter lock released, and the lambda captures path and scope
        // by reference. Failures come back inside the Result and are raised only after without_gil
        // returns.
        auto loaded = py::without_gil(
            [&] { return pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(path, scope); });
        // The RuntimeError message starts with the path as given, followed by the reader's own
        // error message.
        if (!loaded) py::raise(PyExc_RuntimeError, "{}: {}", path, loaded.error().message());
        return kova_python::read::describe(*loaded);
      }));

  m.add(py::function(
      "read_element_from_arrow(path: str) -> dict",
      "Read a photoatomic element library directory as the element reader does and describe what was "
      "loaded.\n\n"
      "`path` is used as given; nothing is cached, and the process-wide photon grids are left as they are.  "
      "A failed read raises RuntimeError.",
      [](py::Args& a) -> kova_python::read::Description {
        const auto path = a.get<std::string>("path");
        auto loaded = py::without_gil([&] {
          // This read must not replace the photon grids other loads share.
          pelm_element::photon::SuppressSharedGrids suppress;
          return pelm_element::photon_arrow::read_photon_interaction_from_arrow(path);
        });
        if (!loaded) py::raise(PyExc_RuntimeError, "{}: {}", path, loaded.error().message());
        return kova_python::read::describe(*loaded);
      }));
}

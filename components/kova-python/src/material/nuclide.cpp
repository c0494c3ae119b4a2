// Nuclide: one nuclide's continuous-energy neutron data as a standalone Python
// object, and kova.data.clear_nuclide_cache.
//
// Every method that needs nuclide logic copies the wrapper into a
// pelm_nuclide Nuclide (lists, maps and reference-counted arrays only), runs
// the operation and, where it may load, stores the result back.
#include "kova_python/material/nuclide.hpp"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "endf/data.hpp"
#include "kova/common/text.hpp"
#include "kova_python/material/reaction.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/nuclide_name.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/random.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::nuclide {

using pelm_nuclide::nuclide::Nuclide;
namespace loading = pelm_nuclide::nuclide;

// Moves each field out of the loader's Nuclide, so the argument is left moved-from and must not be
// read afterwards. It is the counterpart of to_nuclide: a field added to one and not the other is
// lost on every round trip through with_loading_copy, sample_reaction or read_nuclear_data.
PyNuclide PyNuclide::from_nuclide(Nuclide&& n) {
  PyNuclide p;
  p.name = std::move(n.name);
  p.element = std::move(n.element);
  p.atomic_symbol = std::move(n.atomic_symbol);
  p.atomic_number = n.atomic_number;
  p.neutron_number = n.neutron_number;
  p.mass_number = n.mass_number;
  p.atomic_weight_ratio = n.atomic_weight_ratio;
  p.library = std::move(n.library);
  p.data_path = std::move(n.data_path);
  p.available_temperatures = std::move(n.available_temperatures);
  p.loaded_temperatures = std::move(n.loaded_temperatures);
  p.reactions = std::move(n.reactions);
  p.energy = std::move(n.energy);
  p.fission_nu = std::move(n.fission_nu);
  p.fissionable = n.fissionable;
  return p;
}

// Copies every field, so the wrapper stays untouched. A load run on the result reaches the Python
// object only if the caller stores it back with from_nuclide. microscopic_cross_section leaves
// this step out on purpose, so that it never changes the object.
Nuclide PyNuclide::to_nuclide() const {
  Nuclide n;
  n.name = name;
  n.element = element;
  n.atomic_symbol = atomic_symbol;
  n.atomic_number = atomic_number;
  n.neutron_number = neutron_number;
  n.mass_number = mass_number;
  n.atomic_weight_ratio = atomic_weight_ratio;
  n.library = library;
  n.data_path = data_path;
  n.available_temperatures = available_temperatures;
  n.loaded_temperatures = loaded_temperatures;
  n.reactions = reactions;
  n.energy = energy;
  n.fission_nu = fission_nu;
  n.fissionable = fissionable;
  return n;  // default scope: every MT and temperature, not cross-sections-only, no covariance
}

// Returns the canonical spelling of a readable name and raises ValueError, quoting the input, for
// any other name. The constructor uses it to reject bad names even when it keeps the given
// spelling.
std::string read_nuclide_name(std::string_view name) {
  if (auto canonical = pelm_nuclide::nuclide_name::canonical(name)) return std::move(*canonical);
  py::raise(PyExc_ValueError,
            "{} is not a nuclide name: a nuclide name is an element symbol and a mass number, with \"_m\" and the "
            "isomeric state for an excited one, as in \"Co59\" or \"Co60_m1\"",
            kova::text::quoted(name));
}

// Validation only: the canonical form is thrown away, and the same ValueError is raised for a name
// that cannot be read.
void require_nuclide_name(std::string_view name) { (void)read_nuclide_name(name); }

// Never raises: a name the parser cannot read comes back unchanged, not rejected.
std::string canonical_or_given(std::string_view name) {
  if (auto canonical = pelm_nuclide::nuclide_name::canonical(name)) return std::move(*canonical);
  return std::string(name);
}

namespace {

// The short metastable spelling the nuclide loader also reads: a name the
// parser reads followed by "m" and an optional state ("U235m", "Am242m2").
bool is_short_metastable_name(std::string_view name) {
  // The last 'm' is the one taken, so an element symbol that contains an 'm' still works. In
  // "Am242m2" it is at index 5, which gives level "2" and ground "Am242", and the result is true
  // when zam reads "Am242" with m equal to 0. In "Am242" the last 'm' is at index 1, which gives
  // level "242", and that fails the next check. An 'm' at index 0 leaves no ground part.
  const auto m = name.rfind('m');
  if (m == std::string_view::npos || m == 0) return false;
  const std::string_view level = name.substr(m + 1);
  // The state after 'm' is either absent or a single digit from 1 to 9, so "U235m0" and "U235m12"
  // are rejected.
  if (level.size() > 1 || (level.size() == 1 && (level[0] < '1' || level[0] > '9'))) return false;
  const std::string_view ground = name.substr(0, m);
  // The ground part must end in its mass digits. A symbol alone is excluded this way: "Tm" leaves
  // ground "T". Because m > 0, the ground part is never empty, so back() is valid.
  if (ground.back() < '0' || ground.back() > '9') return false;
  const auto z = endf::data::zam(ground);
  return z && z->m == 0;
}

// Copies the elements into a fresh vector, so the list returned to Python holds no reference into
// the reference-counted array.
std::vector<double> to_list(const pelm_nuclide::buffer::F64Buffer& b) { return {b.begin(), b.end()}; }

// Runs a loading accessor on a copy of the object and stores the copy back,
// loaded or not.
template <typename F>
auto with_loading_copy(PyNuclide& self, F&& accessor) {
  // If the accessor throws, the copy is not stored back and the object keeps its earlier state.
  // Otherwise whatever the accessor loaded replaces the object's fields, even when the returned
  // value is empty.
  Nuclide n = self.to_nuclide();
  auto value = accessor(n);
  self = PyNuclide::from_nuclide(std::move(n));
  return value;
}

// The MT number a `reaction` argument names: an int that fits 32 bits, or a
// name of the reaction table.
std::int32_t reaction_mt(PyObject* reaction) {
  // A Python bool passes PyLong_Check, so True reads as MT 1. An int that overflows long long, or
  // lies outside the 32-bit range, falls through to the TypeError at the end.
  if (PyLong_Check(reaction)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(reaction, &overflow);
    // -1 together with a pending Python error means the conversion itself failed, so that error is
    // passed on unchanged.
    if (v == -1 && PyErr_Occurred()) throw py::ErrorAlreadySet{};
    if (overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::int32_t>(v);
  } else if (PyUnicode_Check(reaction)) {
    const auto name = py::from_py<std::string>(reaction);
    // The lookup is an exact text match on the whole string: no case folding and no trimming.
    const auto& table = *pelm_nuclide::data::REACTION_MT;
    const auto it = table.find(name);
    if (it == table.end())
      py::raise(PyExc_ValueError,
                "Unknown reaction name '{}'. Available reactions can be found in REACTION_MT mapping.", name);
    return it->second;
  }
  py::raise(PyExc_TypeError, "reaction must be either an integer (MT number) or string (reaction name)");
}

// Turns a failed kova::Result into a ValueError carrying its message. For Result<void> it only
// checks and returns nothing.
template <typename T>
T value_or_raise(kova::Result<T> r) {
  if (!r) py::raise(PyExc_ValueError, r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Works only on a local copy, which is never stored back, so any data loaded here are dropped when
// the call returns. The reaction is resolved before any loading, so a bad reaction argument raises
// before a download can start.
std::pair<std::vector<double>, std::vector<double>> microscopic_cross_section(
    const PyNuclide& self, PyObject* reaction, const std::optional<std::string>& temperature) {
  Nuclide n = self.to_nuclide();
  const std::int32_t mt = reaction_mt(reaction);

  // Only an object with nothing loaded is filled from the configured source, and the load is
  // limited to the requested temperature when one is given.
  if (n.loaded_temperatures.empty()) {
    if (!n.name) py::raise(PyExc_ValueError, "No data loaded and no nuclide name available for automatic loading");
    // The name is copied into its own string before the call, because n itself is passed to the
    // loader as a mutable reference.
    const std::string name = *n.name;
    value_or_raise(loading::auto_load_from_config(
        n, name, temperature ? std::optional<std::string_view>(*temperature) : std::nullopt));
  }

  // A label that is not loaded triggers an extra load only when resolve matches it exactly among
  // the available labels and a name exists. In every other case the label goes on unchanged, and
  // get_microscopic_cross_section_data decides whether it is usable.
  if (temperature) {
    if (!pelm_nuclide::temperature::find_label(*temperature, n.loaded_temperatures)) {
      const auto found = pelm_nuclide::temperature::resolve(*temperature, n.available_temperatures);
      if (found && std::holds_alternative<pelm_nuclide::temperature::Exact>(*found) && n.name) {
        const std::string name = *n.name;
        value_or_raise(loading::auto_load_additional_temperature(n, name, *temperature));
      }
    }
  }

  // With no temperature, get_microscopic_cross_section_data chooses the temperature itself. Any
  // error it reports becomes a ValueError.
  auto [xs, grid] = value_or_raise(n.get_microscopic_cross_section_data(
      mt, temperature ? std::optional<std::string_view>(*temperature) : std::nullopt));
  std::vector<double> values = to_list(xs);
  std::vector<double> energies = to_list(grid);
  // Trailing zeros carry no information for a plot or a lookup; an all-zero
  // reaction is returned whole.
  std::size_t keep = values.size();
  while (keep > 0 && values[keep - 1] == 0.0) --keep;
  // Example: values [0, 2, 3, 0, 0] give keep = 3, so the values become [0, 2, 3] and the energies
  // are cut to their first 3 points. An all-zero reaction gives keep = 0 and both lists are
  // returned whole. A grid shorter than keep is left as it is.
  if (keep > 0) {
    values.resize(keep);
    if (energies.size() > keep) energies.resize(keep);
  }
  return {std::move(values), std::move(energies)};
}

// Unlike microscopic_cross_section, this mutates self: any data loaded into the copy are written
// back on every exit.
std::optional<py::Object> sample_reaction(PyNuclide& self, double energy, const std::string& temperature,
                                          std::optional<std::uint64_t> seed) {
  Nuclide n = self.to_nuclide();
  // Whatever happens below, the object keeps what was loaded into the copy.
  struct StoreBack {
    // The helper holds references to self and to the local copy n.
    PyNuclide& self;
    Nuclide& n;
    // Declared after n, so it is destroyed first, while n is still alive. It writes back on normal
    // returns, on None returns and on exceptions alike.
    ~StoreBack() { self = PyNuclide::from_nuclide(std::move(n)); }
  } store_back{self, n};

  // An explicit seed makes every draw reproducible. Without one, a single 64-bit word is taken
  // from the thread generator when that generator is a WordGenerator, and from os_seed otherwise.
  // Either way, all draws below come from a fresh SeededGenerator, so the thread generator
  // advances by at most one word.
  std::uint64_t state_seed = 0;
  if (seed) {
    state_seed = *seed;
  } else {
    auto& thread = pelm_nuclide::random::thread_generator();
    if (auto* words = dynamic_cast<pelm_nuclide::random::WordGenerator*>(&thread)) state_seed = words->next_u64();
    else state_seed = pelm_nuclide::random::os_seed();
  }
  pelm_nuclide::random::SeededGenerator rng(state_seed);

  // Auto-loading happens only when no reaction table exists and a name is set. A failed load
  // prints one line to Python's stdout and returns None instead of raising.
  if (n.reactions.empty() && n.name) {
    const std::string name = *n.name;
    if (!loading::auto_load_from_config(n, name, temperature)) {
      const std::string line = fmt::format("[sample_reaction] Failed to auto-load data for nuclide '{}'", name);
      PySys_FormatStdout("%s\n", line.c_str());
      return std::nullopt;
    }
  }

  // A total that is not a finite positive number leaves no range to draw from.
  const auto it = std::find(n.loaded_temperatures.begin(), n.loaded_temperatures.end(), temperature);
  // The label must equal a loaded label exactly: no resolution against the available temperatures
  // happens here. Its position in loaded_temperatures selects the reaction table at the same
  // position.
  if (it == n.loaded_temperatures.end()) return std::nullopt;
  const auto pos = static_cast<std::size_t>(it - n.loaded_temperatures.begin());
  // Guards against a reactions list that is shorter than the list of labels.
  if (pos >= n.reactions.size()) return std::nullopt;
  // Looks up MT 1. A missing or null entry skips the check below.
  if (const auto total = n.reactions[pos].find(1); total != n.reactions[pos].end() && total->second) {
    // An energy for which the total gives no value reads as 0 and goes on. Only an infinite total
    // ends the call here with None.
    const double t = total->second->cross_section_at(energy).value_or(0.0);
    if (std::isinf(t)) return std::nullopt;
  }

  // Each uniform draw is built from one fresh 64-bit word of rng, so equal seeds give an equal
  // sequence of draws and so the same chosen reaction.
  const auto chosen = n.sample_reaction(energy, temperature, [&rng] { return pelm_nuclide::random::unit_from_mantissa(rng.next_u64()); });
  if (!chosen) return std::nullopt;
  // The keys are always emitted in this order. The cross_section and energy entries are new lists,
  // not views into the loaded data.
  py::Dict<std::string, py::Object> d;
  d.items.emplace_back("mt_number", py::to_py(chosen->mt));
  d.items.emplace_back("cross_section", py::to_py(to_list(chosen->cross_section)));
  d.items.emplace_back("threshold_idx", py::to_py(chosen->threshold_idx));
  d.items.emplace_back("energy", py::to_py(to_list(chosen->energy)));
  return py::to_py(std::move(d));
}

// Nuclide.reactions: label (or position) -> MT -> a new Reaction.
py::Object reactions_dict(const PyNuclide& self) {
  // Each access builds new Reaction objects, so editing them never changes the nuclide. Example:
  // labels ["294K"] with two reaction tables give the keys "294K" and "1".
  py::Dict<std::string, py::Object> out;
  for (std::size_t i = 0; i < self.reactions.size(); ++i) {
    std::string key = i < self.loaded_temperatures.size() ? self.loaded_temperatures[i] : std::to_string(i);
    py::Dict<std::int32_t, py::Object> inner;
    for (const auto& [mt, r] : self.reactions[i]) {
      // Null reaction entries are left out rather than mapped to None.
      if (!r) continue;
      inner.items.emplace_back(mt, py::to_py(reaction::PyReaction::from_record(*r)));
    }
    out.items.emplace_back(std::move(key), py::to_py(std::move(inner)));
  }
  return py::to_py(std::move(out));
}

}  // namespace

py::ClassDef<PyNuclide> PyNuclide::python_class() {
  return py::ClassDef<PyNuclide>(
             "Nuclide",
             "One nuclide's continuous-energy neutron data: names and numbers, temperatures, reactions, "
             "energy grids and microscopic cross sections.\n\n"
             "Data are loaded from an explicit path or from the configured cross-section source "
             "(kova.set_cross_section_data); a Nuclide never shares the nuclide cache of materials.")
      .constructor("Nuclide(name: str | None = None)",
                   [](py::Args& a) -> PyNuclide {
                     // Construction only records the name; it loads no data.
                     PyNuclide p;
                     p.name = a.get<std::optional<std::string>>("name");
                     // The name stays as given where the loader reads it as
                     // it is ("U235m", "Am242_e1"); another spelling of the
                     // same nuclide ("Co58_m") takes its canonical form.
                     if (p.name) {
                       // Called first so that an unreadable name raises even when the given
                       // spelling is the one kept. The given text survives only when zam reads it
                       // or is_short_metastable_name accepts it; otherwise the canonical form
                       // replaces it.
                       std::string canonical = read_nuclide_name(*p.name);
                       if (!endf::data::zam(*p.name) && !is_short_metastable_name(*p.name))
                         p.name = std::move(canonical);
                     }
                     return p;
                   })
      .property("name", "str | None", "Nuclide name, e.g. \"Li6\".",
                [](const PyNuclide& self) { return self.name; })
      .property("element", "str | None", "Element, as the data give it (loads data when needed).",
                [](PyNuclide& self) { return with_loading_copy(self, [](Nuclide& n) { return loading::get_element(n); }); })
      .property("atomic_symbol", "str | None", "Atomic symbol.",
                [](const PyNuclide& self) { return self.atomic_symbol; })
      .property("atomic_number", "int | None", "Atomic number Z (loads data when needed).",
                [](PyNuclide& self) {
                  // Like the other loading getters, this one goes through with_loading_copy, so
                  // data loaded to answer it stay on the object for later calls.
                  return with_loading_copy(self, [](Nuclide& n) { return loading::get_atomic_number(n); });
                })
      .property("neutron_number", "int | None", "Neutron number N.",
                [](const PyNuclide& self) { return self.neutron_number; })
      .property("mass_number", "int | None", "Mass number A (loads data when needed).",
                [](PyNuclide& self) {
                  return with_loading_copy(self, [](Nuclide& n) { return loading::get_mass_number(n); });
                })
      .property("atomic_weight_ratio", "float | None", "Target mass over neutron mass.",
                [](const PyNuclide& self) { return self.atomic_weight_ratio; })
      .property("library", "str | None", "Originating library identifier.",
                [](const PyNuclide& self) { return self.library; })
      .property("data_path", "str | None", "Library directory the data were read from.",
                [](const PyNuclide& self) { return self.data_path; })
      .property("fissionable", "bool", "Whether the nuclide is fissionable.",
                [](const PyNuclide& self) { return self.fissionable; })
      .property("available_temperatures", "list[str]",
                "Temperature labels the data offer (loads data when needed).",
                [](PyNuclide& self) {
                  // Loads when needed, like atomic_number, and keeps the result on the object.
                  return with_loading_copy(self, [](Nuclide& n) { return loading::get_available_temperatures(n); });
                })
      .property("loaded_temperatures", "list[str]", "Temperature labels loaded into memory.",
                [](const PyNuclide& self) { return self.loaded_temperatures; })
      .property("reaction_mts", "list[int] | None",
                "MT numbers of the reactions of all loaded temperatures, ascending; None when nothing is loaded.",
                [](const PyNuclide& self) { return self.to_nuclide().reaction_mts(); })
      .property("energy", "dict[str, list[float]] | None", "Energy grid (eV) per temperature label.",
                [](const PyNuclide& self) -> py::Object {
                  // None when no energy map exists, which is different from an empty dict.
                  if (!self.energy) return py::none();
                  py::Dict<std::string, std::vector<double>> d;
                  for (const auto& [label, grid] : *self.energy) d.items.emplace_back(label, to_list(grid));
                  return py::to_py(std::move(d));
                })
      .property("reactions", "dict[str, dict[int, Reaction]]",
                "Reactions per loaded temperature label: MT number to a new Reaction.",
                [](const PyNuclide& self) { return reactions_dict(self); })
      .method("read_nuclear_data(self, path: str | None = None, temperatures: list[str] | None = None) -> None",
              "Load the nuclide's data, replacing what is loaded.\n\n"
              "`path` is a library directory, a nuclide directory, a library keyword or a URL; without it "
              "the configured cross-section source of the nuclide's name is used.  `temperatures` limits "
              "the temperatures loaded (all when omitted).",
              [](PyNuclide& self, py::Args& a) {
                // path and name are passed to load_nuclide_for_python as views. The optionals they
                // point into live until the call returns.
                const auto path = a.get<std::optional<std::string>>("path");
                const auto temperatures = a.get<std::optional<std::vector<std::string>>>("temperatures");
                std::optional<std::set<std::string>> wanted;
                // Duplicate labels collapse into the set. A missing list stays nullopt, which
                // leaves the loaded temperatures unrestricted.
                if (temperatures) wanted.emplace(temperatures->begin(), temperatures->end());
                const auto as_view = [](const std::optional<std::string>& s) {
                  return s ? std::optional<std::string_view>(*s) : std::nullopt;
                };
                // A download takes a while: Ctrl-C stops it.
                Nuclide n = value_or_raise(py::interruptible_holding_gil(
                    [&] { return loading::load_nuclide_for_python(as_view(path), as_view(self.name), wanted); }));
                // Reached only on success, because value_or_raise throws first on failure and
                // leaves the object as it was. Otherwise every field, the name included, is
                // replaced by the loaded nuclide.
                self = PyNuclide::from_nuclide(std::move(n));
              })
      .method("energy_grid($self, temperature: str) -> list[float] | None",
              "Energy grid (eV) of a temperature label, or None when it has none.",
              [](const PyNuclide& self, py::Args& a) -> std::optional<std::vector<double>> {
                const auto temperature = a.get<std::string>("temperature");
                // No energy map and an unknown label both give None; the label must match a key
                // exactly.
                if (!self.energy) return std::nullopt;
                const auto it = self.energy->find(temperature);
                if (it == self.energy->end()) return std::nullopt;
                return to_list(it->second);
              })
      .method("get_reaction_energy_grid($self, temperature: str, mt: int) -> list[float] | None",
              "Energy grid (eV) of one reaction at a loaded temperature label, or None.",
              [](const PyNuclide& self, py::Args& a) -> std::optional<std::vector<double>> {
                const auto temperature = a.get<std::string>("temperature");
                const auto mt = a.get<std::int32_t>("mt");
                // Walks the labels and reaction tables in step, up to the shorter of the two. The
                // first matching label decides the result; a null reaction or an empty grid gives
                // None.
                for (std::size_t i = 0; i < self.loaded_temperatures.size() && i < self.reactions.size(); ++i) {
                  if (self.loaded_temperatures[i] != temperature) continue;
                  const auto it = self.reactions[i].find(mt);
                  if (it == self.reactions[i].end() || !it->second || it->second->energy.empty()) return std::nullopt;
                  return to_list(it->second->energy);
                }
                return std::nullopt;
              })
      .method("microscopic_cross_section($self, reaction: int | str, temperature: str | None = None) "
              "-> tuple[list[float], list[float]]",
              "Microscopic cross section (barn) and its energy grid (eV) of one reaction, given by MT number "
              "or reaction name.\n\n"
              "Loads from the configured source when nothing is loaded, or when the temperature is "
              "offered by the data but not loaded; the object itself is not changed.  Trailing zero cross "
              "sections are cut.",
              [](const PyNuclide& self, py::Args& a) {
                // Read as a raw object because it may be an int or a str; reaction_mt tells the
                // two apart.
                PyObject* reaction = a.raw("reaction");
                const auto temperature = a.get<std::optional<std::string>>("temperature");
                return microscopic_cross_section(self, reaction, temperature);
              })
      .method("sample_reaction(self, energy: float, temperature: str, seed: int | None = None) -> dict | None",
              "Sample the reaction a neutron of `energy` (eV) undergoes at a loaded temperature label: one "
              "partial reaction of the data, each with the chance sigma(MT)/sigma(MT 1): capture and the other "
              "absorption channels (102, 103-107 or their levels 600-849, ...), elastic (2), fission (18, or "
              "19-21 and 38; fissionable nuclides only), (n,2n) (16), (n,3n) (17), (n,np) (28), ..., the "
              "inelastic levels (51-91; MT 4 only when the data give inelastic scattering without levels). "
              "Redundant sums (1, 3, 4, 27, 101, ...) are never returned.\n\n"
              "Returns a dict with \"mt_number\", \"cross_section\", \"threshold_idx\" and \"energy\", or "
              "None.  Equal seeds give equal results.",
              [](PyNuclide& self, py::Args& a) -> std::optional<py::Object> {
                const auto energy = a.get<double>("energy");
                const auto temperature = a.get<std::string>("temperature");
                const auto seed = a.get<std::optional<std::uint64_t>>("seed");
                return sample_reaction(self, energy, temperature, seed);
              })
      .repr([](const PyNuclide& self) {
        // The name is printed unquoted, with "unnamed" when it is absent. Only the count of loaded
        // temperatures is shown.
        return fmt::format("Nuclide(name={}, loaded_temperatures={})", self.name.value_or("unnamed"),
                           self.loaded_temperatures.size());
      });
}

}  // namespace kova_python::material::nuclide

// Registers the Nuclide class on the module.
void kova_python::add_nuclide_class(py::Module& m) { m.add_class<material::nuclide::PyNuclide>(); }

void kova_python::add_data_cache_functions(py::Module& m) {
  // Nuclide objects carry their own copies of the data, so clearing the cache does not affect
  // them.
  m.add(py::function("clear_nuclide_cache() -> None",
                     "Empty the process-wide nuclide cache of materials.  Nuclides still held by materials "
                     "stay usable; later loads read the data anew.  Nuclide objects never use this cache.",
                     [] { pelm_nuclide::nuclide::clear_nuclide_cache(); }));
}

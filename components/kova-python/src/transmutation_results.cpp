// TransmutationResults: the results store of one transmutation, read from
// Python.  Every method converts its arguments, then reads the store under a
// shared borrow and answers a new Python value.  A material, nuclide or
// channel the store does not hold gives None (an empty list for lists); a
// material id it does not hold also warns, naming the ids it holds, so that a
// wrong id does not pass silently as "nothing there".  A step outside a
// held material's range is an IndexError in every getter alike.
//
// This file holds the class, its properties and the rules every getter
// shares; the getters are in transmutation_results_compositions.cpp,
// _rates.cpp, _reports.cpp and _uncertainty.cpp.
#include "kova_python/transmutation_results.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <kova_python/module.hpp>

#include "kova_python/material/nuclide.hpp"
#include "kova_python/transmute.hpp"
#include "transmutation_results_query.hpp"

namespace py = kova_python::bind;

namespace kova_python::transmutation_results {

// The argument is taken as a Python str by a.get first, so a non-string fails there before any
// name is parsed. The canonical form that read_nuclide_name returns is the name every getter looks
// up in the store.
std::string nuclide_argument(py::Args& a, const char* parameter) {
  return material::nuclide::read_nuclide_name(a.get<std::string>(parameter));
}

// A held id returns true after one map lookup. Only a miss collects and sorts the held ids, so the
// message lists them in ascending order whatever order the map iterates in.
bool warn_unless_held(const res::TransmutationResults& r, std::uint32_t id) {
  if (r.inventories.find(id) != r.inventories.end()) return true;
  std::vector<std::uint32_t> ids;
  ids.reserve(r.inventories.size());
  for (const auto& [held, _] : r.inventories) ids.push_back(held);
  std::sort(ids.begin(), ids.end());
  // Up to ten ids are named one by one. Beyond that, only the count and the smallest and largest
  // id are given: ids 1 to 25 read "25 materials, ids 1 to 25".
  constexpr std::size_t LISTED = 10;
  std::string held;
  // There are three shorter wordings: nothing held, one id ("material 7"), and two to ten ids
  // joined by commas ("materials 1, 2, 5").
  if (ids.empty()) held = "no material";
  else if (ids.size() == 1) held = fmt::format("material {}", ids.front());
  else if (ids.size() <= LISTED) held = fmt::format("materials {}", fmt::join(ids, ", "));
  else held = fmt::format("{} materials, ids {} to {}", ids.size(), ids.front(), ids.back());
  // The ids are sorted, so 0 can only be at the front. The hint is added only when 0 is held, the
  // case where a caller who passed another id may have meant a Material made without one.
  if (!ids.empty() && ids.front() == 0) held += " (a Material made without an id is held under 0)";
  // Returning false after the warning lets step_index answer nullopt without warning a second
  // time.
  py::warn_user(fmt::format("material {} is not in these results, so the answer is empty; they hold {}", id, held));
  return false;
}

// An unheld id warns and answers nullopt before any range check, so a wrong material id never
// raises IndexError. Only a held material's steps are checked.
std::optional<std::uint64_t> step_index(const res::TransmutationResults& r, std::uint32_t id, std::int64_t step,
                                        StepKind kind) {
  if (!warn_unless_held(r, id)) return std::nullopt;
  const auto* list = find_in(r.inventories, id);
  // The id was just found held by the same lookup, so list is non-null here. The fallback of 0
  // only keeps n defined.
  const std::int64_t compositions = list ? static_cast<std::int64_t>(list->size()) : 0;
  // Schedule indices run one fewer than compositions, clamped at 0. A material with 4 compositions
  // has composition indices 0 to 3 and schedule steps 0 to 2. With 1 composition it has no
  // schedule step at all.
  const std::int64_t n = kind == StepKind::Composition ? compositions : std::max<std::int64_t>(compositions - 1, 0);
  // A negative step wraps once, as in a Python sequence. With n = 4, step -1 is index 3 and -4 is
  // index 0, while -5 becomes -1 and falls through to the IndexError below.
  const std::int64_t index = step < 0 ? step + n : step;
  if (index >= 0 && index < n) return static_cast<std::uint64_t>(index);
  const char* what = kind == StepKind::Composition ? "compositions" : "schedule steps";
  // n == 0 gets its own message, since "0 to -1" would name no range. Otherwise step 5 with n = 3
  // schedule steps reads "has schedule steps 0 to 2 (-3 to -1 from the end)".
  if (n == 0) py::raise(PyExc_IndexError, "step {} is out of range: material {} has no {}", step, id, what);
  py::raise(PyExc_IndexError, "step {} is out of range: material {} has {} 0 to {} (-{} to -1 from the end)", step,
            id, what, n - 1, n);
}

// The None test looks at the raw argument before any conversion. Every other value, including a
// negative or too large int, is left to a.get<std::uint32_t> and that conversion's own error.
std::uint32_t material_id_argument(py::Args& a) {
  if (a.raw("material_id") == Py_None)
    py::raise(PyExc_TypeError,
              std::string("material_id is None: that material was made without an id. Results are keyed by "
                          "material id, and a material without one is held under 0, so pass 0, or give the "
                          "material an id when it is made (Material(..., id=1))"));
  return a.get<std::uint32_t>("material_id");
}

namespace {

// This text restates the step and None rules that step_index, warn_unless_held and
// material_id_argument enforce. A change to any of those rules needs this docstring changed with
// it.
constexpr const char* CLASS_DOC =
    "The results of one transmutation: the composition of every material after every step of the\n"
    "schedule, the source rate and reaction rates each step was driven with, the isomeric-branching and\n"
    "self-shielding reports, production routes, and, for a run with a DataUncertainty, the replica\n"
    "ensemble with the spread it puts on densities and derived quantities.\n\n"
    "Made by Material.transmute and transmute.  Two step indices are used: a composition index (0 the\n"
    "initial composition, i the composition at the end of the i-th step) and a schedule-step index (0 the\n"
    "first step of the schedule).  Every getter that takes a step reads it alike: a negative step counts\n"
    "from the end, as in a Python sequence, and a step outside the material's range raises IndexError\n"
    "naming the range.  Getters answer None (an empty list for lists) for a material, nuclide or channel\n"
    "the results do not hold; a material id they do not hold also warns, naming the ids they hold (a\n"
    "Material made without an id is held under 0).  Densities are in atoms per barn-cm, times in seconds,\n"
    "rates in 1/s.";

constexpr const char* TIMES_DOC = "Time at the start and at the end of every step, in seconds (0.0 first).";

constexpr const char* TIMESTEPS_DOC = "Duration of every schedule step, in seconds, in schedule order.";

constexpr const char* NUM_STEPS_DOC = "Number of schedule steps.";

// material_ids below copies the map's keys in its iteration order, so no order is promised.
constexpr const char* MATERIAL_IDS_DOC = "Ids of the materials held (in no particular order).";

// The vector is reserved to the map's size, so collecting the keys allocates once.
auto material_ids(const Self& self) {
  std::vector<std::uint32_t> ids;
  ids.reserve(self.value.inventories.size());
  for (const auto& [id, _] : self.value.inventories) ids.push_back(id);
  return ids;
}

constexpr const char* COLLAPSE_REUSE_DOC =
    "Cross-section collapses performed and requested, as {\"performed\": n, \"requested\": m}; None when "
    "not recorded.";

// collapse_reuse is optional in the store. When it is set, the pair's first member is reported as
// performed and the second as requested: a pair of 3 and 10 answers {"performed": 3, "requested":
// 10}.
py::Object collapse_reuse(const Self& self) {
  if (!self.value.collapse_reuse) return py::none();
  py::Dict<std::string, std::uint64_t> d;
  d.items.emplace_back("performed", self.value.collapse_reuse->first);
  d.items.emplace_back("requested", self.value.collapse_reuse->second);
  return py::to_py(std::move(d));
}

void add_property_members(detail::ResultsClass& c) {
  c.property("times", "list[float]", TIMES_DOC, [](const Self& self) { return self.value.times; });
  c.property("timesteps", "list[float]", TIMESTEPS_DOC, [](const Self& self) { return self.value.timesteps; });
  // num_steps counts timesteps, the per-step durations, and not times. It is cast to a fixed
  // 64-bit width for the conversion to a Python int.
  c.property("num_steps", "int", NUM_STEPS_DOC,
             [](const Self& self) { return static_cast<std::uint64_t>(self.value.timesteps.size()); });
  c.property("material_ids", "list[int]", MATERIAL_IDS_DOC, [](const Self& self) { return material_ids(self); });
  c.property("collapse_reuse", "dict[str, int] | None", COLLAPSE_REUSE_DOC,
             [](const Self& self) { return collapse_reuse(self); });
}

}  // namespace

// The properties are added first, then each group of getters defined in the other sources. The
// repr gives the schedule length and the count of held materials, e.g.
// TransmutationResults(steps=3, materials=2).
py::ClassDef<Self> PyTransmutationResults::python_class() {
  py::ClassDef<Self> c("TransmutationResults", CLASS_DOC);
  add_property_members(c);
  detail::add_composition_members(c);
  detail::add_rate_members(c);
  detail::add_report_members(c);
  detail::add_uncertainty_members(c);
  c.repr([](const Self& self) {
    return fmt::format("TransmutationResults(steps={}, materials={})", self.value.timesteps.size(),
                       self.value.inventories.size());
  });
  return c;
}

// The store is taken by rvalue and moved into the new Python object.
py::Object wrap(res::TransmutationResults&& results) {
  return py::wrap(PyTransmutationResults{std::move(results)});
}

}  // namespace kova_python::transmutation_results

// nullptr is the fallback value handed to py::guard. release gives the caller the new reference to
// own, rather than dropping it when the Object goes out of scope.
PyObject* kova_python::wrap_results(kova_transmute::results::TransmutationResults&& results) {
  return py::guard<PyObject*>(nullptr, [&] { return transmutation_results::wrap(std::move(results)).release(); });
}

void kova_python::add_transmutation_results(Module& m) {
  m.add_class<transmutation_results::PyTransmutationResults>();
}

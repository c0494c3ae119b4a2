// TransmutationResults: the source and reaction rates every schedule step
// drove a material with, and one channel's rate spread over the groups.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "transmutation_results_query.hpp"

namespace kova_python::transmutation_results {
namespace {

// The table is turned into nested dicts: parent, then reaction kind, then a list of (target, rate)
// pairs. Each edge's target is optional, so an edge without one becomes None, as for fission. Each
// level reserves its size and appends in the table's iteration order.
py::Object reaction_rates(const res::StepRateTable& table) {
  py::Dict<std::string, py::Object> parents;
  parents.items.reserve(table.size());
  for (const auto& [parent, kinds] : table) {
    py::Dict<std::string, py::Object> by_kind;
    by_kind.items.reserve(kinds.size());
    for (const auto& [kind, edges] : kinds) {
      std::vector<std::pair<std::optional<std::string>, double>> list;
      list.reserve(edges.size());
      for (const auto& e : edges) list.emplace_back(e.target, e.rate);
      by_kind.items.emplace_back(kind, py::to_py(std::move(list)));
    }
    parents.items.emplace_back(parent, py::to_py(std::move(by_kind)));
  }
  return py::to_py(std::move(parents));
}

constexpr const char* GET_SOURCE_RATES_DOC =
    "The source rate every schedule step drove the material at (n/cm^2/s; 0.0 for a cooldown).";

auto get_source_rates(PyObject* self, py::Args& a) {
  const auto q = Query(a);
  // Source rates take no step, so an unheld id warns and the store's answer for it is passed
  // through unchanged.
  return held(self, q, [&](const Store& r) { return r.get_source_rates(q.id); });
}

constexpr const char* GET_REACTION_RATES_DOC =
    "Parent -> reaction kind -> [(target, rate 1/s)] of schedule step `step` (target None for fission).";

auto get_reaction_rates(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    const auto* table = r.get_reaction_rates(q.id, index);
    // A step in range whose table the store does not hold answers None rather than raising.
    return table ? reaction_rates(*table) : py::none();
  });
}

constexpr const char* GET_REACTION_RATE_SPECTRUM_DOC =
    "How one channel's reaction rate at schedule step `step` spreads over the energy groups: "
    "{\"boundaries\": eV ascending, \"rates\": 1/s per group}.  The groups are made again from the "
    "starting composition; results read from a state written before the self-shielding was rebuilt "
    "raise ValueError for a shielded material, whose groups cannot be made again as the run made them.";

auto get_reaction_rate_spectrum(PyObject* self, py::Args& a) {
  // Query is not chained through step() here, so that kind is read between the nuclide and the
  // step. This keeps the read order the same as the signature order, and a bad argument is
  // reported in that order.
  auto q = Query(a).nuclide("nuclide");
  const auto kind = a.get<std::string>("kind");
  q.step();
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    auto spectrum = py::unwrap(r.get_reaction_rate_spectrum(q.id, q.name, kind, index));
    // An empty answer after unwrap gives None. Otherwise the boundaries and the per-group rates
    // are moved into a two-entry dict.
    if (!spectrum) return py::none();
    Entries d;
    put(d, "boundaries", std::move(spectrum->first));
    put(d, "rates", std::move(spectrum->second));
    return py::to_py(std::move(d));
  });
}

}  // namespace

void detail::add_rate_members(detail::ResultsClass& c) {
  c.method("get_source_rates($self, material_id: int) -> list[float] | None", GET_SOURCE_RATES_DOC,
           [](PyObject* self, py::Args& a) { return get_source_rates(self, a); });
  c.method("get_reaction_rates($self, material_id: int, step: int) -> dict[str, dict[str, list[tuple[str | None, "
           "float]]]] | None",
           GET_REACTION_RATES_DOC,
           [](PyObject* self, py::Args& a) { return get_reaction_rates(self, a); });
  // The signature's order of nuclide, kind and step is the order in which
  // get_reaction_rate_spectrum reads them.
  c.method("get_reaction_rate_spectrum($self, material_id: int, nuclide: str, kind: str, step: int) -> dict | None",
           GET_REACTION_RATE_SPECTRUM_DOC,
           [](PyObject* self, py::Args& a) { return get_reaction_rate_spectrum(self, a); });
}

}  // namespace kova_python::transmutation_results

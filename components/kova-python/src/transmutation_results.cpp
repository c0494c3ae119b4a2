// TransmutationResults: the results store of one transmutation, read from
// Python.  Every method converts its arguments, then reads the store under a
// shared borrow and answers a new Python value.  A material, nuclide or
// channel the store does not hold gives None (an empty list for lists); a
// material id it does not hold also warns, naming the ids it holds, so that a
// wrong id does not pass silently as "nothing there".  A step outside a
// held material's range is an IndexError in every getter alike.
#include "kova_python/transmutation_results.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <kova_python/module.hpp>

#include "endf/data.hpp"
#include "kova/common/text.hpp"

#include "kova_python/data_uncertainty_info.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/estimate.hpp"
#include "kova_python/material/material.hpp"
#include "kova_python/material/nuclide.hpp"
#include "kova_python/transmute.hpp"

namespace py = kova_python::bind;
namespace res = kova_transmute::results;
namespace der = kova_transmute::derived;
using kova_python::estimate::PyEstimate;
using kova_python::estimate::PyLineEstimate;
using kova_python::material::material::PyMaterial;

namespace kova_python::transmutation_results {
namespace {

using Entries = py::Dict<std::string, py::Object>;
using Self = PyTransmutationResults;

template <typename V>
void put(Entries& d, const char* key, V&& value) {
  d.items.emplace_back(key, py::to_py(std::forward<V>(value)));
}

// A Python list of one object per item, each made by `convert`.
template <typename Items, typename Convert>
py::Object list_of(Items& items, Convert&& convert) {
  std::vector<py::Object> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(convert(item));
  return py::to_py(std::move(out));
}

// A new Python Material holding a copy of a stored composition.
py::Object material_object(const res::Material& m) {
  res::Material copy = m;
  return PyMaterial::into_pyobject(std::move(copy));
}
// A composition built for the call, handed over as it is.
py::Object material_object(res::Material&& m) { return PyMaterial::into_pyobject(std::move(m)); }

// A nuclide-name argument in its canonical form ("Co60m" is Co60_m1): a name
// that cannot name any nuclide is refused (a misspelling would otherwise read
// as an absent nuclide); a well-formed name the results do not hold is left
// to the getter.
std::string nuclide_argument(py::Args& a, const char* parameter) {
  return material::nuclide::read_nuclide_name(a.get<std::string>(parameter));
}

// A material id the results do not hold: the getter answers None, and this
// warns, naming the ids they do hold.  A Material made without an id is held
// under 0, which a caller who never chose an id cannot guess, so the message
// says so.
bool warn_unless_held(const res::TransmutationResults& r, std::uint32_t id) {
  if (r.inventories.find(id) != r.inventories.end()) return true;
  std::vector<std::uint32_t> ids;
  ids.reserve(r.inventories.size());
  for (const auto& [held, _] : r.inventories) ids.push_back(held);
  std::sort(ids.begin(), ids.end());
  constexpr std::size_t LISTED = 10;
  std::string held;
  if (ids.empty()) held = "no material";
  else if (ids.size() == 1) held = fmt::format("material {}", ids.front());
  else if (ids.size() <= LISTED) held = fmt::format("materials {}", fmt::join(ids, ", "));
  else held = fmt::format("{} materials, ids {} to {}", ids.size(), ids.front(), ids.back());
  if (!ids.empty() && ids.front() == 0) held += " (a Material made without an id is held under 0)";
  py::warn_user(fmt::format("material {} is not in these results, so the answer is empty; they hold {}", id, held));
  return false;
}

template <typename Map>
auto find_in(const Map& m, std::uint32_t id) -> const typename Map::mapped_type* {
  const auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// Which of the two step indices a getter takes.
enum class StepKind { Composition, Schedule };

// The one rule of every getter that takes a step: a negative step counts
// from the end, as in a Python sequence, and a step outside the material's
// range raises IndexError naming it and the range.  None (after the warning
// of warn_unless_held) for a material the results do not hold.  A material
// with n compositions has n - 1 schedule steps.
std::optional<std::uint64_t> step_index(const res::TransmutationResults& r, std::uint32_t id, std::int64_t step,
                                        StepKind kind) {
  if (!warn_unless_held(r, id)) return std::nullopt;
  const auto* list = find_in(r.inventories, id);
  const std::int64_t compositions = list ? static_cast<std::int64_t>(list->size()) : 0;
  const std::int64_t n = kind == StepKind::Composition ? compositions : std::max<std::int64_t>(compositions - 1, 0);
  const std::int64_t index = step < 0 ? step + n : step;
  if (index >= 0 && index < n) return static_cast<std::uint64_t>(index);
  const char* what = kind == StepKind::Composition ? "compositions" : "schedule steps";
  if (n == 0) py::raise(PyExc_IndexError, "step {} is out of range: material {} has no {}", step, id, what);
  py::raise(PyExc_IndexError, "step {} is out of range: material {} has {} 0 to {} (-{} to -1 from the end)", step,
            id, what, n - 1, n);
}

// The material id a getter is given.  None, the id of a Material made
// without one, is refused with how such a material is held (as id 0), since
// the integer conversion's own message says nothing of ids.
std::uint32_t material_id_argument(py::Args& a) {
  if (a.raw("material_id") == Py_None)
    py::raise(PyExc_TypeError,
              std::string("material_id is None: that material was made without an id. Results are keyed by "
                          "material id, and a material without one is held under 0, so pass 0, or give the "
                          "material an id when it is made (Material(..., id=1))"));
  return a.get<std::uint32_t>("material_id");
}

// What a getter asks of the store, read from its arguments in the order the
// declaration names them (so a bad argument is reported in that order): the
// material, then a nuclide where the getter takes one (`nuclide`, canonical
// form), then the step where it takes one (`step`).
struct Query {
  explicit Query(py::Args& a) : args(&a), id(material_id_argument(a)) {}
  Query& nuclide(const char* parameter) {
    name = nuclide_argument(*args, parameter);
    return *this;
  }
  Query& step() {
    given_step = args->get<std::int64_t>("step");
    return *this;
  }

  py::Args* args;  // the call's arguments, read from by `nuclide` and `step`
  std::uint32_t id;
  std::string name;  // the nuclide, where the getter takes one
  std::int64_t given_step = 0;
};

using Store = res::TransmutationResults;

// The store under a shared borrow for a getter without a step: a material
// the results do not hold warns, and the answer (which finds nothing for it)
// is given all the same.
template <typename Answer>
auto held(PyObject* self, const Query& q, Answer&& answer) {
  auto s = py::borrow<Self>(self);
  warn_unless_held(s->value, q.id);
  return answer(s->value);
}

// The store under a shared borrow for a getter with a step: the step read by
// the rule of `step_index`; None for a material the results do not hold,
// else the answer at the step's index.
template <typename Answer>
auto at_step(PyObject* self, const Query& q, StepKind kind, Answer&& answer)
    -> decltype(answer(std::declval<const Store&>(), std::uint64_t{})) {
  auto s = py::borrow<Self>(self);
  const auto index = step_index(s->value, q.id, q.given_step, kind);
  if (!index) return {};
  return answer(s->value, *index);
}

// ---------------------------------------------------------------- reports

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

py::Object branching_report(const kova_transmute::branching_rule::BranchingReport& report) {
  std::vector<py::Object> channels;
  channels.reserve(report.channels.size());
  for (const auto& c : report.channels) {
    std::vector<py::Object> states;
    states.reserve(c.states.size());
    for (const auto& s : c.states) {
      Entries st;
      put(st, "target", s.target);
      put(st, "lfs", s.lfs);
      put(st, "level_route", s.level_route);
      put(st, "level_energy_difference", s.level_energy_difference);
      put(st, "share", s.share);
      states.push_back(py::to_py(std::move(st)));
    }
    Entries ch;
    put(ch, "parent", c.parent);
    put(ch, "reaction", c.reaction);
    put(ch, "mt", c.mt);
    put(ch, "file", c.file);
    put(ch, "representation", c.representation);
    put(ch, "complete", c.complete);
    put(ch, "completeness_source", c.completeness_source);
    put(ch, "denominator", c.denominator);
    put(ch, "states", std::move(states));
    put(ch, "removal_share", c.removal_share);
    put(ch, "clipped_share", c.clipped_share);
    put(ch, "extrapolated_share", c.extrapolated_share);
    put(ch, "own_total_excess", c.own_total_excess);
    put(ch, "normalisation", c.normalisation);
    channels.push_back(py::to_py(std::move(ch)));
  }
  std::vector<py::Object> dropped;
  dropped.reserve(report.dropped.size());
  for (const auto& x : report.dropped) {
    Entries dr;
    put(dr, "parent", x.parent);
    put(dr, "reaction", x.reaction);
    put(dr, "target", x.target);
    put(dr, "reason", x.reason);
    put(dr, "removal_share", x.removal_share);
    dropped.push_back(py::to_py(std::move(dr)));
  }
  std::vector<std::pair<std::string, double>> unmodelled;
  unmodelled.reserve(report.unmodelled_mt5.size());
  for (const auto& u : report.unmodelled_mt5) unmodelled.emplace_back(u.nuclide, u.share);
  Entries d;
  put(d, "channels", std::move(channels));
  put(d, "dropped", std::move(dropped));
  put(d, "unmodelled_mt5", std::move(unmodelled));
  return py::to_py(std::move(d));
}

py::Object shielding_info(const kova_transmute::self_shielding::ShieldingInfo& info) {
  std::vector<std::string> shielded = info.shielded;
  std::sort(shielded.begin(), shielded.end());
  shielded.erase(std::unique(shielded.begin(), shielded.end()), shielded.end());
  Entries d;
  put(d, "method", info.method);
  put(d, "chord_cm", info.chord_cm);
  put(d, "shielded", std::move(shielded));
  put(d, "not_shielded", info.not_shielded);
  put(d, "strongest_factor", info.strongest_factor);
  put(d, "would_shield", info.would_shield);
  return py::to_py(std::move(d));
}

// ---------------------------------------------------------------- uncertainty

py::Object estimate_object(const der::Estimate& e) { return py::to_py(PyEstimate{e}); }

py::Object estimate_map(const std::map<std::string, der::Estimate>& m) {
  py::Dict<std::string, py::Object> d;
  d.items.reserve(m.size());
  for (const auto& [name, e] : m) d.items.emplace_back(name, estimate_object(e));
  return py::to_py(std::move(d));
}

// The configured chain's nuclides (its branch table is let go at once).
std::shared_ptr<const kova::chain::ChainMap> chain_nuclides() {
  kova::chain::LoadedChain chain = chain_source::resolve_chain();
  chain.branching.reset();
  if (!chain.nuclides) py::raise(PyExc_OSError, std::string("Failed to load transmutation chain: no nuclides"));
  return std::move(chain.nuclides);
}

// The derived quantity of material `material_id` at composition index `step`
// (see `derived`).
py::Object derived_at(const Store& r, std::uint32_t material_id, std::uint64_t step,
                      const kova::chain::ChainMap& chain, bool by_nuclide, const der::DerivedQuantity& quantity) {
  if (!r.ensembles.contains(material_id)) return py::none();
  // A large ensemble takes a while: Ctrl-C stops it between replicas.
  if (!by_nuclide) {
    auto total = py::unwrap(
        py::interruptible_holding_gil([&] { return r.derived_total(material_id, step, chain, quantity); }));
    if (!total) return py::none();
    return estimate_object(*total);
  }
  auto by = py::interruptible_holding_gil([&]() -> kova::Result<std::optional<std::map<std::string, der::Estimate>>> {
    switch (quantity.kind) {
      case der::DerivedQuantity::Kind::Activity:
        return r.activity_uncertainty_by_nuclide(material_id, step, chain);
      case der::DerivedQuantity::Kind::DecayHeat:
        return r.decay_heat_uncertainty_by_nuclide(material_id, step, chain);
      case der::DerivedQuantity::Kind::ContactDose:
        break;
    }
    return r.contact_dose_uncertainty_by_nuclide(material_id, step, chain, quantity.effective, quantity.build_up);
  });
  auto map = py::unwrap(std::move(by));
  if (!map) return py::none();
  return estimate_map(*map);
}

// A getter with a composition step whose answer needs the configured chain:
// the step is read under one borrow (by the rule of `step_index`, None for a
// material not held), the chain loaded without it, and the answer given under
// another borrow.
template <typename Answer>
py::Object with_chain_at_step(PyObject* self, const Query& q, Answer&& answer) {
  const auto index = step_index(py::borrow<Self>(self)->value, q.id, q.given_step, StepKind::Composition);
  if (!index) return py::none();
  const std::uint64_t step = *index;
  const auto chain = chain_nuclides();
  auto s = py::borrow<Self>(self);
  return answer(s->value, step, *chain);
}

// Activity, decay heat or contact dose of one step with its replica spread,
// as one Estimate or, per nuclide, a dict of them; None without an ensemble.
py::Object derived(PyObject* self, const Query& q, bool by_nuclide, const der::DerivedQuantity& quantity) {
  return with_chain_at_step(self, q, [&](const Store& r, std::uint64_t step, const kova::chain::ChainMap& chain) {
    return derived_at(r, q.id, step, chain, by_nuclide, quantity);
  });
}

}  // namespace

std::vector<RateUncertaintyRow> row_tuples(
    const std::vector<kova_transmute::results_covariance::RateUncertaintyRow>& rows) {
  std::vector<RateUncertaintyRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r.nuclide, r.reaction, r.target, r.rate, r.std_dev);
  return out;
}

namespace {

// The tallied-rate uncertainty of one schedule step: one row per tallied
// channel, scaled by the step's source rate.
py::Object reaction_rate_uncertainty(const kova_transmute::history_statistics::RateCovariance& cov,
                                     const kova_transmute::results::StepList<double>& rates, std::uint64_t step) {
  if (step >= rates.size()) return py::none();
  return py::to_py(row_tuples(py::unwrap(kova_transmute::results_covariance::rate_uncertainty_rows(
      cov.channels, cov.means, cov.covariance, rates[step]))));
}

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

}  // namespace

py::ClassDef<Self> PyTransmutationResults::python_class() {
  return py::ClassDef<Self>("TransmutationResults", CLASS_DOC)
      // ------------------------------------------------------------ properties
      .property("times", "list[float]", "Time at the start and at the end of every step, in seconds (0.0 first).",
                [](const Self& self) { return self.value.times; })
      .property("timesteps", "list[float]", "Duration of every schedule step, in seconds, in schedule order.",
                [](const Self& self) { return self.value.timesteps; })
      .property("num_steps", "int", "Number of schedule steps.",
                [](const Self& self) { return static_cast<std::uint64_t>(self.value.timesteps.size()); })
      .property("material_ids", "list[int]", "Ids of the materials held (in no particular order).",
                [](const Self& self) {
                  std::vector<std::uint32_t> ids;
                  ids.reserve(self.value.inventories.size());
                  for (const auto& [id, _] : self.value.inventories) ids.push_back(id);
                  return ids;
                })
      .property("collapse_reuse", "dict[str, int] | None",
                "Cross-section collapses performed and requested, as {\"performed\": n, \"requested\": m}; None when "
                "not recorded.",
                [](const Self& self) -> py::Object {
                  if (!self.value.collapse_reuse) return py::none();
                  py::Dict<std::string, std::uint64_t> d;
                  d.items.emplace_back("performed", self.value.collapse_reuse->first);
                  d.items.emplace_back("requested", self.value.collapse_reuse->second);
                  return py::to_py(std::move(d));
                })
      // ------------------------------------------------------------ compositions
      .method("get_material($self, material_id: int, step: int) -> Material | None",
              "The material's composition at composition index `step` (0 the initial one) as a new Material.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  const auto& list = *find_in(r.inventories, q.id);
                  if (index == 0) return material_object(list.start());
                  return material_object(list.material(index));
                });
              })
      .method("step_materials($self, material_id: int) -> list[Material]",
              "The compositions at the end of every step (the initial one left out), as new Materials.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a);
                return held(self, q, [&](const Store& r) {
                  std::vector<py::Object> out;
                  if (const auto* list = find_in(r.inventories, q.id)) {
                    for (std::size_t i = 1; i < list->size(); ++i) out.push_back(material_object((*list)[i]));
                  }
                  return out;
                });
              })
      .method("get_final_material($self, material_id: int) -> Material | None",
              "The material's last composition (the initial one when it was never stepped), as a new Material.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a);
                return held(self, q, [&](const Store& r) {
                  const auto* list = find_in(r.inventories, q.id);
                  if (!list || list->empty()) return py::none();
                  if (list->size() == 1) return material_object(list->start());
                  return material_object(list->back());
                });
              })
      .method("get_material_nuclides($self, material_id: int, step: int) -> dict[str, float] | None",
              "Nuclide name -> atom density (atoms per barn-cm) of the composition at composition index `step`.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  py::Dict<std::string, double> d;
                  d.items = find_in(r.inventories, q.id)->composition(index);
                  return py::to_py(std::move(d));
                });
              })
      .method("get_nuclide_density($self, material_id: int, nuclide: str, step: int) -> float | None",
              "The nuclide's atom density (atoms per barn-cm) at composition index `step`; None when that "
              "composition does not hold it.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("nuclide").step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  return r.get_nuclide_density(q.id, q.name, index);
                });
              })
      .method("get_nuclide_evolution($self, material_id: int, nuclide: str) -> list[float] | None",
              "The nuclide's atom density in every stored composition, initial first (0.0 where absent).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("nuclide");
                return held(self, q, [&](const Store& r) { return r.get_nuclide_evolution(q.id, q.name); });
              })
      // ------------------------------------------------------------ rates
      .method("get_source_rates($self, material_id: int) -> list[float] | None",
              "The source rate every schedule step drove the material at (n/cm^2/s; 0.0 for a cooldown).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a);
                return held(self, q, [&](const Store& r) -> std::optional<std::vector<double>> {
                  const auto* rates = find_in(r.source_rates, q.id);
                  if (!rates) return std::nullopt;
                  return rates->to_vector();
                });
              })
      .method("get_reaction_rates($self, material_id: int, step: int) -> dict[str, dict[str, list[tuple[str | None, "
              "float]]]] | None",
              "Parent -> reaction kind -> [(target, rate 1/s)] of schedule step `step` (target None for fission).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  const auto* steps = find_in(r.step_rates, q.id);
                  if (!steps || index >= steps->size()) return py::none();
                  return reaction_rates(*(*steps)[index]);
                });
              })
      .method("get_reaction_rate_spectrum($self, material_id: int, nuclide: str, kind: str, step: int) -> dict | None",
              "How one channel's reaction rate at schedule step `step` spreads over the energy groups: "
              "{\"boundaries\": eV ascending, \"rates\": 1/s per group}.  The groups are made again from the "
              "starting composition; results read from a state written before the self-shielding was rebuilt "
              "raise ValueError for a shielded material, whose groups cannot be made again as the run made them.",
              [](PyObject* self, py::Args& a) {
                auto q = Query(a).nuclide("nuclide");
                const auto kind = a.get<std::string>("kind");
                q.step();
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  auto spectrum = py::unwrap(r.get_reaction_rate_spectrum(q.id, q.name, kind, index));
                  if (!spectrum) return py::none();
                  Entries d;
                  put(d, "boundaries", std::move(spectrum->first));
                  put(d, "rates", std::move(spectrum->second));
                  return py::to_py(std::move(d));
                });
              })
      // ------------------------------------------------------------ branching
      .method("get_isomeric_branching($self, material_id: int, step: int) -> list[dict] | None",
              "The reaction channels of schedule step `step` that split over more than one final state, most "
              "produced first.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  auto channels = r.get_isomeric_branching(q.id, index);
                  if (!channels) return py::none();
                  return list_of(*channels, [](auto& c) {
                    Entries d;
                    put(d, "parent", std::move(c.parent));
                    put(d, "reaction", std::move(c.reaction));
                    put(d, "production", c.production);
                    put(d, "split", std::move(c.split));
                    return py::to_py(std::move(d));
                  });
                });
              })
      .method("get_branching_report($self, material_id: int, step: int) -> dict | None",
              "What the isomeric-branching rule did at schedule step `step`: \"channels\", \"dropped\" and "
              "\"unmodelled_mt5\".",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  const auto* reports = find_in(r.branching_reports, q.id);
                  if (!reports || index >= reports->size()) return py::none();
                  const auto& report = (*reports)[index];
                  if (!report) return branching_report({});
                  return branching_report(*report);
                });
              })
      .method("get_production_routes($self, material_id: int, product: str, step: int, reaction_depth: int = 1, "
              "decay_depth: int = 3) -> list[dict] | None",
              "The routes that made `product` during schedule step `step`, largest share first, each as "
              "{\"route\", \"steps\", \"share\", \"production\"}.\n\n"
              "A route starts with a reaction of a nuclide present at the start of the step and follows at "
              "most `reaction_depth` reactions and `decay_depth` further links (decays, or reactions when "
              "reactions are left); `reaction_depth + decay_depth` may be at most 64. Light nuclides released "
              "by a reaction or a decay (H3 from (n,t) or (n,nt), He4 from an alpha decay) are products too. "
              "A reaction link delivers its rate times the step's length; a decay link delivers the share of "
              "its intermediate that decays within the step, taken as formed at a constant rate: "
              "1 - (1 - exp(-lambda T))/(lambda T). \"production\" is in atoms per barn-cm.\n\n"
              "The routes are the product's gross production over the step, reckoned from the densities at "
              "the start of the step and to first order in the parent's burn-up. They add up to the product's "
              "gain over the step only for a stable product at low burn-up: a radioactive product's routes "
              "exceed its gain by what of it decays within the step (Fe-59 made over 100 days: by 97 %), and "
              "a stable product's by its parent's burn-up over the step (for a product made directly, by about "
              "half the share of the parent burnt up).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("product").step();
                const auto reaction_depth = a.get<std::uint64_t>("reaction_depth");
                const auto decay_depth = a.get<std::uint64_t>("decay_depth");
                if (reaction_depth > kova_transmute::results::MAX_ROUTE_LINKS ||
                    decay_depth > kova_transmute::results::MAX_ROUTE_LINKS - reaction_depth) {
                  py::raise(PyExc_ValueError,
                            "reaction_depth + decay_depth must be at most {}, got {} + {}: a route longer than "
                            "that carries nothing measurable and the search grows with it",
                            kova_transmute::results::MAX_ROUTE_LINKS, reaction_depth, decay_depth);
                }
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  auto routes = r.get_production_routes(q.id, q.name, index, reaction_depth, decay_depth);
                  if (!routes) return py::none();
                  return list_of(*routes, [](const auto& route) {
                    std::vector<std::tuple<std::string, std::string, std::string>> links;
                    links.reserve(route.links.size());
                    for (const auto& l : route.links) links.emplace_back(l.parent, l.kind, l.target);
                    Entries d;
                    put(d, "route", route.text());
                    put(d, "steps", std::move(links));
                    put(d, "share", route.share);
                    put(d, "production", route.production);
                    return py::to_py(std::move(d));
                  });
                });
              })
      .method("get_self_shielding_info($self, material_id: int) -> dict | None",
              "What self-shielding did for the material, as a dict:\n\n"
              "    method, chord_cm: how the shielded flux was found and the lump's mean chord 4V/S in cm (None\n"
              "        on a dilute run, one given neither a self-shielding shape nor a chord).\n"
              "    shielded: the nuclides whose rates took the shielded flux; not_shielded: nuclide -> why not.\n"
              "    strongest_factor: the smallest shielded over dilute group rate of any reaction (None on a\n"
              "        dilute run).\n"
              "    would_shield: on a dilute run only, nuclide -> its dilute-run indicator where below 0.99: the\n"
              "        smallest, over its reactions, of the rate under a flux dipped as 1 / (1 + N sigma x 1 cm)\n"
              "        (N the nuclide's atom density, sigma the reaction's cross section: a fixed background of\n"
              "        1/cm) over the rate under the field as given.  It knows no geometry, so it is the same for\n"
              "        a lump of 1 mm3 and of 1 L: a sign that shielding may matter, not the factor of any lump\n"
              "        (give self_shielding_shape or self_shielding_chord for that).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a);
                return held(self, q, [&](const Store& r) {
                  const auto* info = find_in(r.shielding_info, q.id);
                  return info ? shielding_info(*info) : py::none();
                });
              })
      // ------------------------------------------------------------ ensemble
      .method("get_nuclide_uncertainty($self, material_id: int, nuclide: str, step: int) -> float | None",
              "Standard deviation of the nuclide's atom density over the replicas at composition index `step` "
              "(0.0 at step 0); None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("nuclide").step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  return r.get_nuclide_uncertainty(q.id, q.name, index);
                });
              })
      .method("get_nuclide_uncertainty_evolution($self, material_id: int, nuclide: str) -> list[float] | None",
              "Standard deviation of the nuclide's atom density at every stored composition (0.0 first).",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("nuclide");
                return held(self, q, [&](const Store& r) { return r.get_nuclide_uncertainty_evolution(q.id, q.name); });
              })
      .method("get_uncertainty_inventories($self, material_id: int, step: int) -> list[dict[str, float]] | None",
              "Every replica's composition (nuclide -> atoms per barn-cm) at composition index `step`, in replica "
              "order; empty at step 0.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  auto inventories = r.uncertainty_inventories(q.id, index);
                  if (!inventories) return py::none();
                  return list_of(*inventories, [](const auto& inv) {
                    py::Dict<std::string, double> d;
                    d.items.assign(inv.begin(), inv.end());
                    return py::to_py(std::move(d));
                  });
                });
              })
      .method("get_uncertainty_breakdown($self, material_id: int, nuclide: str, step: int) -> dict | None",
              "Where the nuclide's variance at composition index `step` comes from: \"variance\", \"by_source\", "
              "\"unattributed\" and \"contributors\"; None for a run without attribution.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).nuclide("nuclide").step();
                return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
                  auto b = r.uncertainty_breakdown(q.id, q.name, index);
                  if (!b) return py::none();
                  Entries d;
                  put(d, "variance", b->variance);
                  py::Dict<std::string, double> by_source;
                  by_source.items.assign(b->by_source.begin(), b->by_source.end());
                  put(d, "by_source", std::move(by_source));
                  put(d, "unattributed", b->unattributed);
                  put(d, "contributors", std::move(b->contributors));
                  return py::to_py(std::move(d));
                });
              })
      .method("get_activity_uncertainty($self, material_id: int, step: int, *, by_nuclide: bool = False) -> "
              "Estimate | dict[str, Estimate] | None",
              "Activity (Bq) at composition index `step` with its spread over the replicas, in total or per "
              "nuclide; None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                const bool by_nuclide = a.get<bool>("by_nuclide");
                return derived(self, q, by_nuclide, der::DerivedQuantity::activity());
              })
      .method("get_decay_heat_uncertainty($self, material_id: int, step: int, *, by_nuclide: bool = False) -> "
              "Estimate | dict[str, Estimate] | None",
              "Decay heat (W) at composition index `step` with its spread over the replicas, in total or per "
              "nuclide; None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                const bool by_nuclide = a.get<bool>("by_nuclide");
                return derived(self, q, by_nuclide, der::DerivedQuantity::decay_heat());
              })
      .method("get_contact_dose_uncertainty($self, material_id: int, step: int, *, dose_quantity: str = "
              "\"absorbed-air\", build_up: float = 2.0, by_nuclide: bool = False) -> Estimate | dict[str, Estimate] "
              "| None",
              "Contact dose rate at composition index `step` with its spread over the replicas: absorbed dose in air "
              "(Gy/h, \"absorbed-air\") or effective dose (Sv/h, \"effective\"), times the build-up factor; in "
              "total or per nuclide.  None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                const auto dose_quantity = a.get<std::string>("dose_quantity");
                const double build_up = a.get<double>("build_up");
                const bool by_nuclide = a.get<bool>("by_nuclide");
                bool effective = false;
                if (dose_quantity == "effective") {
                  effective = true;
                } else if (dose_quantity != "absorbed-air") {
                  py::raise(PyExc_ValueError, "dose_quantity must be 'absorbed-air' or 'effective', got '{}'",
                            dose_quantity);
                }
                return derived(self, q, by_nuclide, der::DerivedQuantity::contact_dose(effective, build_up));
              })
      .method("get_decay_photon_spectrum_uncertainty($self, material_id: int, step: int) -> list[LineEstimate] | "
              "None",
              "Decay-photon lines at composition index `step` with their spread over the replicas, ascending in "
              "energy; None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return with_chain_at_step(self, q, [&](const Store& r, std::uint64_t step,
                                                       const kova::chain::ChainMap& chain) {
                  auto lines = py::unwrap(
                      py::interruptible_holding_gil([&] { return r.photon_spectrum_uncertainty(q.id, step, chain); }));
                  if (!lines) return py::none();
                  return list_of(*lines, [](const auto& l) { return py::to_py(PyLineEstimate{l}); });
                });
              })
      .method("get_reaction_rate_uncertainty($self, material_id: int, step: int) -> list[tuple] | None",
              "Transport-tallied reaction rates of schedule step `step` with their statistical standard deviations, "
              "as (nuclide, reaction, target, rate, std_dev); None when no tallied rates were stored.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a).step();
                return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
                  const auto* cov = find_in(r.rate_covariances, q.id);
                  if (!cov) return py::none();
                  const auto* rates = find_in(r.source_rates, q.id);
                  if (!rates) return py::none();
                  return reaction_rate_uncertainty(*cov, *rates, index);
                });
              })
      .method("get_data_uncertainty_info($self, material_id: int) -> dict | None",
              "The coverage report of the material's uncertainty run: what was perturbed, what was left out and "
              "why, covariance repairs and sigma inflation, the decay data sampled, draw counts, and \"has_gaps\", "
              "true when any datum could not be perturbed as stated.  None for a run without uncertainty.",
              [](PyObject* self, py::Args& a) {
                const auto q = Query(a);
                return held(self, q, [&](const Store& r) {
                  const auto* info = find_in(r.uncertainty_info, q.id);
                  return info ? data_uncertainty::info_to_dict(*info) : py::none();
                });
              })
      .repr([](const Self& self) {
        return fmt::format("TransmutationResults(steps={}, materials={})", self.value.timesteps.size(),
                           self.value.inventories.size());
      });
}

py::Object wrap(res::TransmutationResults&& results) {
  return py::wrap(PyTransmutationResults{std::move(results)});
}

}  // namespace kova_python::transmutation_results

PyObject* kova_python::wrap_results(kova_transmute::results::TransmutationResults&& results) {
  return py::guard<PyObject*>(nullptr, [&] { return transmutation_results::wrap(std::move(results)).release(); });
}

void kova_python::add_transmutation_results(Module& m) {
  m.add_class<transmutation_results::PyTransmutationResults>();
}

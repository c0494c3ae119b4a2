// TransmutationResults: the replica ensemble of a run with a DataUncertainty:
// the spread of densities and of the derived quantities (activity, decay
// heat, contact dose, decay-photon lines), where a nuclide's variance comes
// from, the tallied rates' statistical spread and the coverage report.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova_python/chain_source.hpp"
#include "kova_python/data_uncertainty_info.hpp"
#include "kova_python/estimate.hpp"
#include "transmutation_results_query.hpp"

namespace kova_python::transmutation_results {
namespace {

namespace der = kova_transmute::derived;
using kova_python::estimate::PyEstimate;
using kova_python::estimate::PyLineEstimate;

// Wraps one replica-spread estimate as a Python Estimate object; used directly for totals and,
// through estimate_map, for each per-nuclide entry.
py::Object estimate_object(const der::Estimate& e) { return py::to_py(PyEstimate{e}); }

// Builds a Python dict from a nuclide-keyed map of estimates; std::map iterates in key order, so
// the dict's entries come out sorted by nuclide name.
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
  // A chain that resolves with no nuclide table raises OSError here, so every caller of
  // chain_nuclides can dereference the returned pointer without checking it.
  if (!chain.nuclides) py::raise(PyExc_OSError, std::string("Failed to load transmutation chain: no nuclides"));
  return std::move(chain.nuclides);
}

// The derived quantity of material `material_id` at composition index `step`
// (see `derived`).
py::Object derived_at(const Store& r, std::uint32_t material_id, std::uint64_t step,
                      const kova::chain::ChainMap& chain, bool by_nuclide, const der::DerivedQuantity& quantity) {
  // A material with no stored ensemble answers None before either the total or the per-nuclide
  // work starts.
  if (!r.ensembles.contains(material_id)) return py::none();
  // A large ensemble takes a while: Ctrl-C stops it between replicas.
  if (!by_nuclide) {
    // Total path: derived_total yields an optional estimate inside a Result; unwrap turns an error
    // into a Python exception, and an empty optional becomes None rather than an Estimate.
    auto total = py::unwrap(
        py::interruptible_holding_gil([&] { return r.derived_total(material_id, step, chain, quantity); }));
    if (!total) return py::none();
    return estimate_object(*total);
  }
  // Per-nuclide path: the switch picks the Store method for the quantity's kind; Activity and
  // DecayHeat return from inside it, while ContactDose breaks out to the call after the switch,
  // the only one that also takes the dose options (effective or absorbed-air, and the build-up
  // factor).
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
  // As on the total path, an error raises and an empty optional becomes None; otherwise the map
  // becomes a dict of Estimates keyed by nuclide.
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
  // The borrow here is a temporary that ends with this statement, so the chain load below runs
  // with no borrow held; whenever step_index answers None, the call returns before the chain is
  // loaded at all.
  const auto index = step_index(py::borrow<Self>(self)->value, q.id, q.given_step, StepKind::Composition);
  if (!index) return py::none();
  const std::uint64_t step = *index;
  // chain_nuclides raises OSError rather than returning null, so *chain below is always a valid
  // table.
  const auto chain = chain_nuclides();
  // A second borrow is taken for the answer, and the step resolved under the first one is reused
  // unchanged; answer receives the store, that step and the chain's nuclide table.
  auto s = py::borrow<Self>(self);
  return answer(s->value, step, *chain);
}

// Activity, decay heat or contact dose of one step with its replica spread,
// as one Estimate or, per nuclide, a dict of them; None without an ensemble.
py::Object derived(PyObject* self, const Query& q, bool by_nuclide, const der::DerivedQuantity& quantity) {
  // The lambda captures q and quantity by reference; both outlive it because with_chain_at_step
  // calls it before returning.
  return with_chain_at_step(self, q, [&](const Store& r, std::uint64_t step, const kova::chain::ChainMap& chain) {
    return derived_at(r, q.id, step, chain, by_nuclide, quantity);
  });
}


constexpr const char* GET_NUCLIDE_UNCERTAINTY_DOC =
    "Standard deviation of the nuclide's atom density over the replicas at composition index `step` "
    "(0.0 at step 0); None for a run without uncertainty.";

auto get_nuclide_uncertainty(PyObject* self, py::Args& a) {
  // The query carries material_id, the nuclide name and the step; the step is resolved as a
  // composition index (StepKind::Composition) before the Store is asked.
  const auto q = Query(a).nuclide("nuclide").step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    return r.get_nuclide_uncertainty(q.id, q.name, index);
  });
}

constexpr const char* GET_NUCLIDE_UNCERTAINTY_EVOLUTION_DOC =
    "Standard deviation of the nuclide's atom density at every stored composition (0.0 first).";

auto get_nuclide_uncertainty_evolution(PyObject* self, py::Args& a) {
  const auto q = Query(a).nuclide("nuclide");
  // No step is parsed here: the answer covers every stored composition of the nuclide at once.
  return held(self, q, [&](const Store& r) { return r.get_nuclide_uncertainty_evolution(q.id, q.name); });
}

constexpr const char* GET_UNCERTAINTY_INVENTORIES_DOC =
    "Every replica's composition (nuclide -> atoms per barn-cm) at composition index `step`, in replica "
    "order; empty at step 0.";

auto get_uncertainty_inventories(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    // A null result from uncertainty_inventories becomes None; otherwise each replica's inventory
    // becomes one dict, in the order the store returns them.
    auto inventories = r.uncertainty_inventories(q.id, index);
    if (!inventories) return py::none();
    return list_of(*inventories, [](const auto& inv) {
      py::Dict<std::string, double> d;
      // The (nuclide, density) pairs are copied into the dict in the inventory's own iteration
      // order.
      d.items.assign(inv.begin(), inv.end());
      return py::to_py(std::move(d));
    });
  });
}

constexpr const char* GET_UNCERTAINTY_BREAKDOWN_DOC =
    "Where the nuclide's variance at composition index `step` comes from: \"variance\", \"by_source\", "
    "\"unattributed\" and \"contributors\"; None for a run without attribution.";

auto get_uncertainty_breakdown(PyObject* self, py::Args& a) {
  const auto q = Query(a).nuclide("nuclide").step();
  return at_step(self, q, StepKind::Composition, [&](const Store& r, std::uint64_t index) {
    // A null breakdown becomes None; b is local and not read after the dict is built, so its
    // contributors are moved rather than copied.
    auto b = r.uncertainty_breakdown(q.id, q.name, index);
    if (!b) return py::none();
    // The dict is filled in a fixed key order: variance, by_source, unattributed, contributors.
    Entries d;
    put(d, "variance", b->variance);
    py::Dict<std::string, double> by_source;
    by_source.items.assign(b->by_source.begin(), b->by_source.end());
    put(d, "by_source", std::move(by_source));
    put(d, "unattributed", b->unattributed);
    put(d, "contributors", std::move(b->contributors));
    return py::to_py(std::move(d));
  });
}

constexpr const char* GET_ACTIVITY_UNCERTAINTY_DOC =
    "Activity (Bq) at composition index `step` with its spread over the replicas, in total or per "
    "nuclide; None for a run without uncertainty.";

auto get_activity_uncertainty(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  // by_nuclide is keyword-only with default False, from the method signature; it selects one
  // Estimate or a dict of them.
  const bool by_nuclide = a.get<bool>("by_nuclide");
  return derived(self, q, by_nuclide, der::DerivedQuantity::activity());
}

constexpr const char* GET_DECAY_HEAT_UNCERTAINTY_DOC =
    "Decay heat (W) at composition index `step` with its spread over the replicas, in total or per "
    "nuclide; None for a run without uncertainty.";

auto get_decay_heat_uncertainty(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  const bool by_nuclide = a.get<bool>("by_nuclide");
  return derived(self, q, by_nuclide, der::DerivedQuantity::decay_heat());
}

constexpr const char* GET_CONTACT_DOSE_UNCERTAINTY_DOC =
    "Contact dose rate at composition index `step` with its spread over the replicas: absorbed dose in air "
    "(Gy/h, \"absorbed-air\") or effective dose (Sv/h, \"effective\"), times the build-up factor; in "
    "total or per nuclide.  None for a run without uncertainty.";

auto get_contact_dose_uncertainty(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  const auto dose_quantity = a.get<std::string>("dose_quantity");
  const double build_up = a.get<double>("build_up");
  const bool by_nuclide = a.get<bool>("by_nuclide");
  // Only the two exact strings are accepted: "effective" sets effective, "absorbed-air" leaves it
  // false, and anything else, e.g. "Effective", raises ValueError before any step lookup or chain
  // load.
  bool effective = false;
  if (dose_quantity == "effective") {
    effective = true;
  } else if (dose_quantity != "absorbed-air") {
    py::raise(PyExc_ValueError, "dose_quantity must be 'absorbed-air' or 'effective', got '{}'",
              dose_quantity);
  }
  // build_up is passed on as given, with no check here; its default of 2.0 comes from the
  // signature string.
  return derived(self, q, by_nuclide, der::DerivedQuantity::contact_dose(effective, build_up));
}

constexpr const char* GET_DECAY_PHOTON_SPECTRUM_UNCERTAINTY_DOC =
    "Decay-photon lines at composition index `step` with their spread over the replicas, ascending in "
    "energy; None for a run without uncertainty.";

auto get_decay_photon_spectrum_uncertainty(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  return with_chain_at_step(self, q, [&](const Store& r, std::uint64_t step,
                                         const kova::chain::ChainMap& chain) {
    // As in derived_at, the work runs under interruptible_holding_gil so Ctrl-C can stop a large
    // ensemble; an error raises, an empty optional gives None, and each line becomes a
    // LineEstimate in the order the store returns.
    auto lines = py::unwrap(
        py::interruptible_holding_gil([&] { return r.photon_spectrum_uncertainty(q.id, step, chain); }));
    if (!lines) return py::none();
    return list_of(*lines, [](const auto& l) { return py::to_py(PyLineEstimate{l}); });
  });
}

constexpr const char* GET_REACTION_RATE_UNCERTAINTY_DOC =
    "Transport-tallied reaction rates of schedule step `step` with their statistical standard deviations, "
    "as (nuclide, reaction, target, rate, std_dev); None when no tallied rates were stored.";

auto get_reaction_rate_uncertainty(PyObject* self, py::Args& a) {
  const auto q = Query(a).step();
  // Unlike the other step getters, the step here is a schedule step (StepKind::Schedule), not a
  // composition index; an error raises, no rows gives None, and rows otherwise go out as tuples
  // built by row_tuples.
  return at_step(self, q, StepKind::Schedule, [&](const Store& r, std::uint64_t index) {
    auto rows = py::unwrap(r.get_reaction_rate_uncertainty(q.id, index));
    return rows ? py::to_py(row_tuples(*rows)) : py::none();
  });
}

constexpr const char* GET_DATA_UNCERTAINTY_INFO_DOC =
    "The coverage report of the material's uncertainty run: what was perturbed, what was left out and "
    "why, covariance repairs and sigma inflation, the decay data sampled, draw counts, and \"has_gaps\", "
    "true when any datum could not be perturbed as stated.  None for a run without uncertainty.";

auto get_data_uncertainty_info(PyObject* self, py::Args& a) {
  const auto q = Query(a);
  return held(self, q, [&](const Store& r) {
    // The info comes back as a pointer: null gives None, otherwise info_to_dict builds the
    // coverage dict.
    const auto* info = r.get_data_uncertainty_info(q.id);
    return info ? data_uncertainty::info_to_dict(*info) : py::none();
  });
}

}  // namespace

// Flattens the driver's rate rows into the module's RateUncertaintyRow entries, field for field
// (nuclide, reaction, target, rate, std_dev), keeping row order; an empty input gives an empty
// vector.
std::vector<RateUncertaintyRow> row_tuples(
    const std::vector<kova_transmute::results_covariance::RateUncertaintyRow>& rows) {
  std::vector<RateUncertaintyRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r.nuclide, r.reaction, r.target, r.rate, r.std_dev);
  return out;
}

// Registers the ten uncertainty getters on the results class. Each signature string names the
// arguments and defaults that the getters read back by name (e.g. "by_nuclide", "dose_quantity",
// "build_up"), so renaming a parameter here needs the matching a.get name changed too.
void detail::add_uncertainty_members(detail::ResultsClass& c) {
  c.method("get_nuclide_uncertainty($self, material_id: int, nuclide: str, step: int) -> float | None",
           GET_NUCLIDE_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_nuclide_uncertainty(self, a); });
  c.method("get_nuclide_uncertainty_evolution($self, material_id: int, nuclide: str) -> list[float] | None",
           GET_NUCLIDE_UNCERTAINTY_EVOLUTION_DOC,
           [](PyObject* self, py::Args& a) { return get_nuclide_uncertainty_evolution(self, a); });
  c.method("get_uncertainty_inventories($self, material_id: int, step: int) -> list[dict[str, float]] | None",
           GET_UNCERTAINTY_INVENTORIES_DOC,
           [](PyObject* self, py::Args& a) { return get_uncertainty_inventories(self, a); });
  c.method("get_uncertainty_breakdown($self, material_id: int, nuclide: str, step: int) -> dict | None",
           GET_UNCERTAINTY_BREAKDOWN_DOC,
           [](PyObject* self, py::Args& a) { return get_uncertainty_breakdown(self, a); });
  c.method("get_activity_uncertainty($self, material_id: int, step: int, *, by_nuclide: bool = False) -> "
           "Estimate | dict[str, Estimate] | None",
           GET_ACTIVITY_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_activity_uncertainty(self, a); });
  c.method("get_decay_heat_uncertainty($self, material_id: int, step: int, *, by_nuclide: bool = False) -> "
           "Estimate | dict[str, Estimate] | None",
           GET_DECAY_HEAT_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_decay_heat_uncertainty(self, a); });
  // The "absorbed-air" and 2.0 defaults live only in this signature; get_contact_dose_uncertainty
  // supplies none of its own.
  c.method("get_contact_dose_uncertainty($self, material_id: int, step: int, *, dose_quantity: str = "
           "\"absorbed-air\", build_up: float = 2.0, by_nuclide: bool = False) -> Estimate | dict[str, Estimate] "
           "| None",
           GET_CONTACT_DOSE_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_contact_dose_uncertainty(self, a); });
  c.method("get_decay_photon_spectrum_uncertainty($self, material_id: int, step: int) -> list[LineEstimate] | "
           "None",
           GET_DECAY_PHOTON_SPECTRUM_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_decay_photon_spectrum_uncertainty(self, a); });
  c.method("get_reaction_rate_uncertainty($self, material_id: int, step: int) -> list[tuple] | None",
           GET_REACTION_RATE_UNCERTAINTY_DOC,
           [](PyObject* self, py::Args& a) { return get_reaction_rate_uncertainty(self, a); });
  c.method("get_data_uncertainty_info($self, material_id: int) -> dict | None", GET_DATA_UNCERTAINTY_INFO_DOC,
           [](PyObject* self, py::Args& a) { return get_data_uncertainty_info(self, a); });
}

}  // namespace kova_python::transmutation_results

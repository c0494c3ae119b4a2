// PulseSchedule.time_correct_tally and DoseResult: decay-photon tallies of a
// transport run scaled by the time-correction factors of the schedule.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kova_python/data_uncertainty.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/schedule.hpp"
#include "kova_transmute/uncertainty/tally_ensemble.hpp"

namespace py = kova_python::bind;

namespace kova_python::schedule {

using Rows = std::vector<std::vector<double>>;

// Maps a Python-style index to a 1-based step number: a negative index counts back from the end,
// so with 4 steps -1 becomes 3 and then step 4, while 4 or -5 raise IndexError. With zero steps
// every index raises, because no i satisfies 0 <= i < 0.
std::size_t resolve_steps(std::size_t n_steps, long long index) {
  const long long n = static_cast<long long>(n_steps);
  const long long i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) py::raise(PyExc_IndexError, "schedule step {} out of range for {} steps", index, n_steps);
  return static_cast<std::size_t>(i) + 1;
}

// For a single selected step only the first row goes out, as a 1-D list (an empty list when there
// are no rows); otherwise the whole 2-D list goes out, one row per selected step. Mean, std_dev,
// data_std_dev and by_nuclide all pass through here, so they share one shape.
py::Object shape_rows(const Rows& rows, bool single) {
  if (single) return py::to_py(rows.empty() ? std::vector<double>{} : rows.front());
  return py::to_py(rows);
}

namespace {

using kova_transmute::tally_ensemble::SourceTally;

// PyObject_GetAttrString returns a new reference, and steal makes the wrapper own it, so the
// attribute is released when the Object goes out of scope.
py::Object attribute(PyObject* obj, const char* name) {
  return py::Object::steal(PyObject_GetAttrString(obj, name));
}

// Fills every field of a SourceTally except rates, which the caller sets per source. Parent names
// come from result.tally.parent_nuclides, and only the count of result.tally.scores is kept. Mean
// and standard deviation are read as flat lists. A tally built without parent_nuclides raises
// ValueError, because the correction scales values per parent nuclide.
SourceTally read_tally(PyObject* result) {
  SourceTally t;
  py::Object tally = attribute(result, "tally");
  py::Object parents = attribute(tally.get(), "parent_nuclides");
  if (parents.get() == Py_None)
    py::raise(PyExc_ValueError,
              std::string("tally has no parent_nuclides; build the Tally with parent_nuclides=model.radionuclides() "
                          "for a decay-photon dose tally"));
  t.parents = py::from_py<std::vector<std::string>>(parents.get());
  py::Object scores = attribute(tally.get(), "scores");
  t.n_scores = py::from_py<std::vector<std::string>>(scores.get()).size();
  py::Object mean = attribute(result, "mean");
  t.mean = py::from_py<std::vector<double>>(mean.get());
  py::Object sd = attribute(result, "standard_deviation");
  t.std_dev = py::from_py<std::vector<double>>(sd.get());
  return t;
}

// The selected 1-based step numbers and whether one int was given.
std::pair<std::vector<std::size_t>, bool> selected_steps(PyObject* steps, std::size_t n) {
  // All four rejection paths share this message, so the user always sees the accepted forms.
  const char* form = "steps must be None, an int, or a sequence of ints";
  std::vector<std::size_t> out;
  // A missing or None argument selects every step 1..n in order and counts as not single, so the
  // output stays 2-D even when n is 1.
  if (!steps || steps == Py_None) {
    for (std::size_t s = 1; s <= n; ++s) out.push_back(s);
    return {out, false};
  }
  // Python bool is a subclass of int, so without this check True would pass the int test below and
  // select index 1.
  if (PyBool_Check(steps)) py::raise(PyExc_TypeError, std::string(form));
  // A bare int (or any object with __index__) selects one step and sets single, so the outputs
  // collapse to 1-D.
  if (PyLong_Check(steps) || PyIndex_Check(steps)) {
    out.push_back(resolve_steps(n, py::from_py<long long>(steps)));
    return {out, true};
  }
  // A str is a Python sequence, so it must be rejected before the sequence test; non-sequences are
  // rejected too.
  if (PyUnicode_Check(steps) || !PySequence_Check(steps)) py::raise(PyExc_TypeError, std::string(form));
  auto items = py::try_from_py<std::vector<long long>>(steps);
  if (!items) py::raise(PyExc_TypeError, std::string(form));
  // Each index is resolved on its own, so order and duplicates are kept as given: [-1, 0] with 3
  // steps yields steps 3 and 1. A one-element list is still not single.
  for (long long i : *items) out.push_back(resolve_steps(n, i));
  return {out, false};
}

// The tally result of each distinct source, in the order of `sources`: the
// one result given, or the value the dict `results` keys by the source
// object itself.
std::vector<PyObject*> results_per_source(PyObject* results,
                                          const std::vector<std::pair<PyObject*, std::size_t>>& sources) {
  // A non-dict is taken as the one result for a one-source schedule; the caller has already raised
  // on zero sources.
  std::vector<PyObject*> per_source;
  if (!PyDict_Check(results)) {
    if (sources.size() > 1)
      py::raise(PyExc_ValueError,
                "this schedule uses {} distinct sources, so pass a dict {{source: results[tally]}} mapping each "
                "source in schedule.sources to its transport run's tally result",
                sources.size());
    per_source.push_back(results);
    return per_source;
  }
  // Dict keys are compared by object identity (key == src), not by equality or hash, so the key
  // must be the very source object from schedule.sources. Each source scans the dict from the
  // start, and keys matching no source are ignored.
  for (const auto& [src, first] : sources) {
    PyObject* found = nullptr;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (!found && PyDict_Next(results, &pos, &key, &value))
      if (key == src) found = value;
    if (!found)
      py::raise(PyExc_ValueError,
                std::string("results dict is missing a tally result for one of the schedule's sources; pass "
                            "{source: results[tally]} for every source in schedule.sources"));
    per_source.push_back(found);
  }
  return per_source;
}

// The DoseResult fields of the replicas' spread: the data and total
// standard deviations and what the replicas covered.
void put_data_spread(const kova_transmute::tally_ensemble::Spread& spread, const Rows& sd_rows, bool single,
                     PyDoseResult& out) {
  // The data spread comes back from data_spread already in rows, one per selected step.
  const Rows& data_rows = spread.data_std_dev;
  // The statistical and data spreads are treated as independent, so each entry of the total is the
  // square root of the sum of their squares: 3 and 4 give 5.
  const Rows total_rows = kova_transmute::tally_ensemble::in_quadrature(sd_rows, data_rows);
  const auto& ensemble = spread.ensemble;
  out.data_std_dev = shape_rows(data_rows, single);
  out.total_std_dev = shape_rows(total_rows, single);
  py::Dict<std::string, py::Object> info;
  // A std::set iterates in ascending order, so these lists come out sorted by name.
  auto sorted = [](const std::set<std::string>& s) { return std::vector<std::string>(s.begin(), s.end()); };
  info.items.emplace_back("half_lives_perturbed", py::to_py(sorted(ensemble.half_lives_perturbed)));
  info.items.emplace_back("no_half_life_uncertainty", py::to_py(sorted(ensemble.no_half_life_uncertainty)));
  info.items.emplace_back("half_life_uncertainty_not_carried",
                          py::to_py(sorted(ensemble.half_life_uncertainty_not_carried)));
  // The sample count is the number of replicas actually run.
  info.items.emplace_back("samples", py::to_py(static_cast<std::uint64_t>(ensemble.replicas.size())));
  info.items.emplace_back("converged", py::to_py(ensemble.converged));
  info.items.emplace_back("sources", py::to_py(ensemble.sources));
  info.items.emplace_back("not_perturbed", py::to_py(ensemble.not_perturbed));
  out.data_uncertainty_info = py::to_py(std::move(info));
}

// Reads the arguments, the schedule's sources and the tally results, and
// hands the correction to kova_transmute::tally_ensemble.
py::Object time_correct_tally(const PyPulseSchedule& self, py::Args& a) {
  // Engaged only when data_uncertainty is passed; it decides whether tallies are kept and whether
  // the spread is computed.
  std::optional<py::Shared<data_uncertainty::PyDataUncertainty>> du;
  if (a.given("data_uncertainty")) du.emplace(a.borrow<data_uncertainty::PyDataUncertainty>("data_uncertainty"));
  PyObject* results = a.raw("results");

  // 1. Sources.
  const auto sources = self.distinct_sources();
  // A schedule whose steps are all cooldowns has no sources, and results_per_source relies on at
  // least one.
  if (sources.empty())
    py::raise(PyExc_ValueError, std::string("schedule has no pulses (all cooldowns); nothing to time-correct"));

  // 2. One tally result per source, held while their attributes are read.
  const std::vector<PyObject*> per_source = results_per_source(results, sources);
  // The pointers in per_source are borrowed, from the dict or from the argument; taking owned
  // references keeps each result alive while read_tally runs Python attribute lookups.
  std::vector<py::Object> held;
  for (PyObject* r : per_source) held.push_back(py::Object::borrow(r));

  // 3, 4. Durations and selected steps.
  const std::size_t n = self.steps.size();
  // One duration per schedule step, in schedule order; the correction needs the whole history even
  // when only some steps are selected.
  std::vector<double> durations;
  for (const auto& st : self.steps) durations.push_back(st.duration);
  auto [selected, single] = selected_steps(a.raw("steps"), n);

  // 5. The chain.
  const kova::chain::LoadedChain chain = chain_source::resolve_chain(/*stoppable=*/true);

  // 6, 7. Each source's tally, corrected with its own step rates.
  kova_transmute::tally_ensemble::SummedCorrection corrected(durations, chain.nuclides, selected);
  // Tallies are kept only when data uncertainty is requested, because data_spread needs each
  // source's tally again to run the replicas.
  std::vector<SourceTally> kept;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    SourceTally t = read_tally(per_source[k]);
    // Rates start at zero for all n steps. A step driven by another source, or a step with no
    // source, adds no production for this tally.
    t.rates.assign(n, 0.0);
    for (std::size_t s = 0; s < n; ++s)
      if (self.sources[s].get() == sources[k].first) t.rates[s] = self.steps[s].rate;
    // Each source's correction is summed into `corrected`; an error from add becomes a Python
    // exception.
    py::unwrap(corrected.add(t));
    // The tally is moved into `kept` only after add has used it.
    if (du) kept.push_back(std::move(t));
  }

  // 8. Statistical standard deviation.
  const Rows sd_rows = corrected.std_dev();

  // These three fields stay None unless the data-uncertainty branch below fills them.
  PyDoseResult out;
  out.data_std_dev = py::none();
  out.total_std_dev = py::none();
  out.data_uncertainty_info = py::none();

  // 9. Data uncertainty of the factors.
  if (du) {
    // Many replicas take a while: Ctrl-C stops them.
    const auto request = (*du)->request();
    // Runs the replicas with the GIL held, but lets a KeyboardInterrupt stop them. The kept
    // tallies are passed with the summed statistical mean as reference; an error or interruption
    // is raised through unwrap.
    const auto spread = py::unwrap(py::interruptible_holding_gil([&] {
      return kova_transmute::tally_ensemble::data_spread(kept, durations, chain.nuclides, request, selected,
                                                         corrected.mean());
    }));
    // The data spread is shaped for the same step selection as the mean.
    put_data_spread(spread, sd_rows, single, out);
  }

  // 10. Output.
  out.mean = shape_rows(corrected.mean(), single);
  // std_dev was computed before the data branch so that the total in quadrature could reuse it.
  out.std_dev = shape_rows(sd_rows, single);
  const std::vector<double> times = corrected.times();
  // When single is set exactly one step was selected, so times has one entry and it goes out as a
  // float rather than a list.
  out.times = single ? py::to_py(times.front()) : py::to_py(times);
  py::Dict<std::string, py::Object> nuclides;
  // Each nuclide's contribution rows get the same 1-D or 2-D shape as mean.
  for (const auto& [name, rows] : corrected.by_nuclide()) nuclides.items.emplace_back(name, shape_rows(rows, single));
  out.by_nuclide = py::to_py(std::move(nuclides));
  return py::wrap(std::move(out));
}

}  // namespace

namespace detail {
// Adds time_correct_tally to the PulseSchedule Python class; the lambda only forwards self and the
// parsed arguments.
void add_tally_members(py::ClassDef<PyPulseSchedule>& c) {
  c.method("time_correct_tally($self, results: object, steps: int | list[int] | None = None, "
           "data_uncertainty: DataUncertainty | None = None) -> DoseResult",
           "Time-correct a decay-photon tally into shutdown dose rate(s).\n\n"
           "Each parent radionuclide's tally values are scaled by its time-correction factor at the end of the\n"
           "selected steps, computed from the schedule and the decay data of the configured transmutation chain.\n"
           "A schedule with several distinct sources takes one tally result per source, corrects each with its\n"
           "own source's step rates and sums the corrections.\n\n"
           "Args:\n"
           "    results: the tally result (an object with `tally`, `mean`, `standard_deviation`), or a dict\n"
           "        {source: result} keyed by the objects of `schedule.sources`.\n"
           "    steps: None (every step), an int (one step; negative counts from the end) or a sequence of ints.\n"
           "    data_uncertainty: a DataUncertainty to propagate half-life uncertainty into the factors.\n\n"
           "Returns:\n"
           "    A DoseResult.",
           [](const PyPulseSchedule& self, py::Args& a) { return time_correct_tally(self, a); });
}
}  // namespace detail

// Every property returns the stored Python object as set by time_correct_tally. The repr is fixed
// text and shows no values.
py::ClassDef<PyDoseResult> PyDoseResult::python_class() {
  return py::ClassDef<PyDoseResult>("DoseResult", "Time-corrected shutdown dose rates of a decay-photon tally.")
      .property("mean", "list", "Mean dose rate, 1-D for a single selected step or 2-D (one row per step).",
                [](const PyDoseResult& self) { return self.mean; })
      .property("std_dev", "list",
                "Standard error on `mean`, same shape: the transport's statistical error carried through the\n"
                "time correction.",
                [](const PyDoseResult& self) { return self.std_dev; })
      .property("data_std_dev", "list | None",
                "The nuclear-data uncertainty on `mean`, same shape, when a DataUncertainty was given;\n"
                "otherwise None.",
                [](const PyDoseResult& self) { return self.data_std_dev; })
      .property("total_std_dev", "list | None",
                "`std_dev` and `data_std_dev` in quadrature, when both exist. They are independent: one comes\n"
                "from the transport's histories, the other from the decay data.",
                [](const PyDoseResult& self) { return self.total_std_dev; })
      .property("data_uncertainty_info", "dict | None",
                "What the nuclear-data uncertainty covered, when asked for: the half-lives perturbed and those\n"
                "without an uncertainty, the replica count, convergence and the sources used.",
                [](const PyDoseResult& self) { return self.data_uncertainty_info; })
      .property("by_nuclide", "dict[str, list]",
                "Per-radionuclide mean contribution: ``{nuclide: values}`` in the same shape as `mean`.",
                [](const PyDoseResult& self) { return self.by_nuclide; })
      .property("times", "float | list[float]", "Elapsed time (seconds) at the end of each selected step.",
                [](const PyDoseResult& self) { return self.times; })
      .repr([](const PyDoseResult&) { return std::string("DoseResult(mean=..., std_dev=..., by_nuclide=..., times=...)"); });
}

}  // namespace kova_python::schedule

// The state functions behind pickling (kova/_pickle.py): the fields of the
// classes whose public constructors cannot rebuild them exactly, read out as
// plain Python values and written back unchanged.  They are private module
// attributes of kova._core (not listed in __all__).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <kova_python/module.hpp>

#include "kova_python/schedule.hpp"
#include "kova_python/estimate.hpp"
#include "kova_python/material/clearance.hpp"
#include "kova_python/material/material.hpp"
#include "kova_transmute/run/results_state.hpp"
#include "kova_python/transmutation_results.hpp"

namespace py = kova_python::bind;

namespace kova_python {
namespace {

using material::material::PyMaterial;
using schedule::PyCooldown;
using schedule::PyDoseResult;
using schedule::PyPulse;
using schedule::PyPulseSchedule;
using estimate::PyEstimate;
using estimate::PyLineEstimate;
namespace pm = pelm_materials::material;

// name, id, transmutable, nuclide_order, composition, fraction_type, density,
// density_units, temperature label, temperature in kelvin, volume, photon data.
using MaterialState =
    std::tuple<std::optional<std::string>, std::optional<std::uint64_t>, bool, std::optional<std::vector<std::string>>,
               std::map<std::string, double>, std::string, std::optional<double>, std::string, std::string, double,
               std::optional<double>, std::map<std::string, std::string>>;

// Raises TypeError naming what was expected and the actual type when ok is false. Otherwise it
// returns obj unchanged, and the callers here ignore that return value.
PyObject* checked(PyObject* obj, bool ok, const char* what) {
  if (!ok) py::raise(PyExc_TypeError, "expected {}, got {}", what, py::type_name(obj));
  return obj;
}

// The id is widened from its 32-bit field to a 64-bit optional. The twelve fields are emitted in
// MaterialState's order, which _material_from_state reads back by position.
py::Function material_state() {
  return py::function(
      "_material_state(material: Material) -> tuple",
      "The defining fields of a Material (not its loaded nuclear data), for pickling.",
      [](py::Args& a) {
        PyObject* obj = a.raw("material");
        checked(obj, py::is_instance<PyMaterial>(obj), "a Material");
        const auto held = py::borrow<PyMaterial>(obj);
        const pm::Material& m = held->value;
        std::optional<std::uint64_t> id;
        if (m.id) id = *m.id;
        return MaterialState{m.name,
                             id,
                             m.transmutable,
                             m.nuclide_order,
                             m.composition,
                             std::string(pm::fraction_kind_text(m.fraction_type)),
                             m.density,
                             std::string(m.density_units.text()),
                             m.temperature,
                             m.temperature_kelvin,
                             m.volume,
                             m.photon_data};
      });
}

py::Function material_from_state() {
  return py::function(
      "_material_from_state(state: tuple) -> Material",
      "A Material with exactly the fields of `state` (as made by _material_state); nuclear data are read\n"
      "again when first needed.",
      [](py::Args& a) -> kova::Result<py::Object> {
        // The state is converted into MaterialState in one step, before any field of the Material
        // is set.
        auto s = a.get<MaterialState>("state");
        pm::Material m;
        m.name = std::move(std::get<0>(s));
        if (const auto id = std::get<1>(s)) {
          // Ids wider than 32 bits are refused: 4294967295 is kept, while 4294967296 returns an
          // error instead of being truncated by the cast.
          if (*id > UINT32_MAX) return kova::fail("material id {} is out of range", *id);
          m.id = static_cast<std::uint32_t>(*id);
        }
        m.transmutable = std::get<2>(s);
        m.nuclide_order = std::move(std::get<3>(s));
        m.composition = std::move(std::get<4>(s));
        const auto& fraction = std::get<5>(s);
        // The text is compared with the same fraction_kind_text strings that _material_state
        // writes, so a state's text round-trips; any other text returns an error.
        if (fraction == pm::fraction_kind_text(pm::FractionKind::Atom)) m.fraction_type = pm::FractionKind::Atom;
        else if (fraction == pm::fraction_kind_text(pm::FractionKind::Mass)) m.fraction_type = pm::FractionKind::Mass;
        else return kova::fail("unknown fraction type {}", fraction);
        m.density = std::get<6>(s);
        // Density units and volume go through their parse and update routines rather than direct
        // assignment. A failure in either returns its error, and no Material is made.
        KOVA_TRY(m.density_units, pm::DensityUnits::parse(std::get<7>(s)));
        m.temperature = std::move(std::get<8>(s));
        m.temperature_kelvin = std::get<9>(s);
        KOVA_TRY_VOID(m.update_volume(std::get<10>(s)));
        m.photon_data = std::move(std::get<11>(s));
        return PyMaterial::into_pyobject(std::move(m));
      });
}

// Steps, sources and flux_errors are read in parallel by index, so sources[i] and flux_errors[i]
// belong to step i. A cooldown takes only its duration and ignores those entries.
py::Function schedule_steps() {
  return py::function(
      "_schedule_steps(schedule: PulseSchedule) -> list",
      "The steps of a PulseSchedule as new Pulse and Cooldown objects; each pulse holds the schedule's own\n"
      "source object, so shared sources stay shared.",
      [](py::Args& a) {
        PyObject* obj = a.raw("schedule");
        checked(obj, py::is_instance<PyPulseSchedule>(obj), "a PulseSchedule");
        const auto s = py::borrow<PyPulseSchedule>(obj);
        std::vector<py::Object> out;
        out.reserve(s->steps.size());
        for (std::size_t i = 0; i < s->steps.size(); ++i) {
          const auto& st = s->steps[i];
          if (st.pulse) {
            PyPulse p;
            p.rate = st.rate;
            p.duration = st.duration;
            p.source = s->sources[i];
            p.flux_error = s->flux_errors[i];
            out.push_back(py::wrap(std::move(p)));
          } else {
            out.push_back(py::wrap(PyCooldown{st.duration}));
          }
        }
        return out;
      });
}

// The states keep their first fields in their first order, so that states
// pickled before std_dev_error and covered were kept still load.
using EstimateStateV1 = std::tuple<double, std::optional<double>, std::optional<double>, std::uint64_t>;
using EstimateState = std::tuple<double, std::optional<double>, std::optional<double>, std::uint64_t,
                                 std::optional<double>, std::optional<double>>;
using LineEstimateStateV1 =
    std::tuple<double, double, std::optional<double>, std::optional<double>, std::uint64_t, std::uint64_t>;
using LineEstimateState = std::tuple<double, double, std::optional<double>, std::optional<double>, std::uint64_t,
                                     std::uint64_t, std::optional<double>, std::optional<double>>;

// The state as the newer tuple: an older, shorter one gains absent fields.
template <typename Old, typename New>
New state_of(PyObject* state) {
  // A length that cannot be read is cleared and left as -1. That never matches the old size, so
  // the conversion as the newer tuple handles the object.
  const Py_ssize_t n = PyObject_Length(state);
  if (n < 0) PyErr_Clear();
  // Only a tuple of exactly the old size takes the old path. A 4-field Estimate state gains two
  // empty fields at the end, while a 6-field one is read as the new layout directly.
  if (n != static_cast<Py_ssize_t>(std::tuple_size_v<Old>)) return py::from_py<New>(state);
  // The two appended empties take the places of std_dev_error and covered, the last two fields, so
  // they come out as None.
  return std::tuple_cat(py::from_py<Old>(state), std::tuple<std::optional<double>, std::optional<double>>{});
}

py::Function estimate_state() {
  return py::function(
      "_estimate_state(estimate: object) -> tuple",
      "The fields of an Estimate (nominal, mean, std_dev, replicas, std_dev_error, covered) or a LineEstimate\n"
      "(energy first, then those of an Estimate with emitting after replicas), for pickling.",
      [](py::Args& a) -> py::Object {
        PyObject* obj = a.raw("estimate");
        // An Estimate is checked first; anything else must be a LineEstimate, or TypeError is
        // raised.
        if (py::is_instance<PyEstimate>(obj)) {
          const auto held = py::borrow<PyEstimate>(obj);
          const auto& e = held->value;
          // Fields are written in EstimateState order, with the four original ones first, which
          // the old-layout path of _estimate_from_state relies on.
          return py::to_py(EstimateState{e.nominal, e.mean, e.std_dev, e.replicas, e.std_dev_error, e.covered});
        }
        checked(obj, py::is_instance<PyLineEstimate>(obj), "an Estimate or a LineEstimate");
        const auto held = py::borrow<PyLineEstimate>(obj);
        const auto& e = held->value;
        // Fields follow LineEstimateState, so _line_estimate_from_state can unpack them by
        // position. The two newer fields stay last, so older six-field states remain readable.
        return py::to_py(LineEstimateState{e.energy, e.nominal, e.mean, e.std_dev, e.replicas, e.emitting,
                                           e.std_dev_error, e.covered});
      });
}

py::Function estimate_from_state() {
  return py::function("_estimate_from_state(state: tuple) -> Estimate",
                      "An Estimate with the fields of `state` (as made by _estimate_state, or the four fields of\n"
                      "an older one).",
                      [](py::Args& a) {
                        // The bindings follow the tuple positions; an older four-field state
                        // arrives with error and covered empty.
                        const auto [nominal, mean, std_dev, replicas, error, covered] =
                            state_of<EstimateStateV1, EstimateState>(a.raw("state"));
                        return PyEstimate{{nominal, mean, std_dev, replicas, error, covered}};
                      });
}

py::Function line_estimate_from_state() {
  return py::function("_line_estimate_from_state(state: tuple) -> LineEstimate",
                      "A LineEstimate with the fields of `state` (as made by _estimate_state, or the six fields\n"
                      "of an older one).",
                      [](py::Args& a) {
                        const auto [energy, nominal, mean, std_dev, replicas, emitting, error, covered] =
                            state_of<LineEstimateStateV1, LineEstimateState>(a.raw("state"));
                        return PyLineEstimate{{energy, nominal, mean, std_dev, replicas, emitting, error, covered}};
                      });
}

py::Function dose_result_from_state() {
  return py::function(
      "_dose_result_from_state(mean, std_dev, data_std_dev, total_std_dev, data_uncertainty_info, by_nuclide, "
      "times) -> DoseResult",
      "A DoseResult holding the given values (its seven properties, in that order).", [](py::Args& a) {
        // Each of the seven values is kept as the Python object passed in, with no conversion, so
        // the result holds exactly the objects the caller supplies.
        PyDoseResult d;
        d.mean = py::Object::borrow(a.raw("mean"));
        d.std_dev = py::Object::borrow(a.raw("std_dev"));
        d.data_std_dev = py::Object::borrow(a.raw("data_std_dev"));
        d.total_std_dev = py::Object::borrow(a.raw("total_std_dev"));
        d.data_uncertainty_info = py::Object::borrow(a.raw("data_uncertainty_info"));
        d.by_nuclide = py::Object::borrow(a.raw("by_nuclide"));
        d.times = py::Object::borrow(a.raw("times"));
        return d;
      });
}

// limit set, index, threshold, units, out of scope, by nuclide, activities, limits used, defaulted,
// excluded, credited, uncovered, unlimited, material name.
using Pairs = brelic::index::Pairs;
using Names = std::vector<std::string>;
using ClearanceState = std::tuple<std::string, double, double, std::string, bool, Pairs, Pairs, Pairs, Names,
                                  std::vector<std::pair<std::string, std::string>>, Pairs, Pairs, Names, std::string>;

// Units are stored as text through to_string and read back with activity_unit_from_str. Every
// other field is passed through in ClearanceState order.
py::Function clearance_state() {
  return py::function(
      "_clearance_state(result: ClearanceResult) -> tuple",
      "Every field of a ClearanceResult, in stored order, for pickling.", [](py::Args& a) {
        PyObject* obj = a.raw("result");
        checked(obj, py::is_instance<material::clearance::PyClearanceResult>(obj), "a ClearanceResult");
        const auto held = py::borrow<material::clearance::PyClearanceResult>(obj);
        const auto& r = held->value;
        return ClearanceState{r.limit_set,   r.index,       r.threshold, std::string(brelic::material::to_string(r.units)),
                              r.out_of_scope, r.by_nuclide, r.activities, r.limits_used,
                              r.defaulted,   r.excluded,    r.credited,  r.uncovered,
                              r.unlimited,   r.material_name};
      });
}

py::Function clearance_from_state() {
  return py::function(
      "_clearance_from_state(state: tuple) -> ClearanceResult",
      "A ClearanceResult with the fields of `state` (as made by _clearance_state).",
      [](py::Args& a) -> kova::Result<material::clearance::PyClearanceResult> {
        // The state is converted into ClearanceState as a whole before the unit text is examined.
        auto s = a.get<ClearanceState>("state");
        auto units = brelic::material::activity_unit_from_str(std::get<3>(s));
        // A unit text that activity_unit_from_str does not know ends the call with an error before
        // the result is assembled.
        if (!units) return kova::fail("unknown activity unit {}", std::get<3>(s));
        brelic::index::ClearanceResult r;
        r.limit_set = std::move(std::get<0>(s));
        r.index = std::get<1>(s);
        r.threshold = std::get<2>(s);
        r.units = *units;
        r.out_of_scope = std::get<4>(s);
        r.by_nuclide = std::move(std::get<5>(s));
        r.activities = std::move(std::get<6>(s));
        r.limits_used = std::move(std::get<7>(s));
        r.defaulted = std::move(std::get<8>(s));
        r.excluded = std::move(std::get<9>(s));
        r.credited = std::move(std::get<10>(s));
        r.uncovered = std::move(std::get<11>(s));
        r.unlimited = std::move(std::get<12>(s));
        r.material_name = std::move(std::get<13>(s));
        return material::clearance::PyClearanceResult{std::move(r)};
      });
}

py::Function results_state_function() {
  return py::function(
      "_results_state(results: TransmutationResults) -> bytes",
      "The whole record of a TransmutationResults as a byte string, for pickling.", [](py::Args& a) {
        PyObject* obj = a.raw("results");
        using transmutation_results::PyTransmutationResults;
        checked(obj, py::is_instance<PyTransmutationResults>(obj), "a TransmutationResults");
        // A large store takes a while to write: Ctrl-C stops it.
        std::string bytes = [&] {
          // The borrowed reference lives only inside this immediately called lambda, so it is
          // released once encoding returns and before the bytes object is made.
          const auto held = py::borrow<PyTransmutationResults>(obj);
          const auto& results = held->value;
          return py::interruptible_holding_gil([&] { return kova_transmute::results_state::encode(results); });
        }();
        py::Object out =
            py::Object::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        // A null from PyBytes_FromStringAndSize means Python has set an error, which
        // ErrorAlreadySet passes on.
        if (!out) throw py::ErrorAlreadySet{};
        return out;
      });
}

// A decode failure is returned as this function's error result through KOVA_TRY, not raised inside
// the lambda.
py::Function results_from_state_function() {
  return py::function(
      "_results_from_state(state: bytes) -> TransmutationResults",
      "A TransmutationResults holding the record of `state` (as made by _results_state).",
      [](py::Args& a) -> kova::Result<py::Object> {
        PyObject* obj = a.raw("state");
        // Only bytes objects and their subclasses pass; bytearray or memoryview raise TypeError.
        checked(obj, PyBytes_Check(obj) != 0, "bytes");
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) throw py::ErrorAlreadySet{};
        // The view points into the bytes object's own buffer. That buffer stays valid while the
        // argument is alive during the call, so decode reads the input in place.
        const std::string_view state(data, static_cast<std::size_t>(size));
        KOVA_TRY(auto results, py::interruptible_holding_gil([&] { return kova_transmute::results_state::decode(state); }));
        return transmutation_results::wrap(std::move(results));
      });
}

}  // namespace

// Registers eleven private functions. _estimate_state serves both _estimate_from_state and
// _line_estimate_from_state, while _schedule_steps and _dose_result_from_state have no counterpart
// here.
void add_pickle_state_functions(py::Module& core) {
  core.add_private(material_state());
  core.add_private(material_from_state());
  core.add_private(schedule_steps());
  core.add_private(estimate_state());
  core.add_private(estimate_from_state());
  core.add_private(line_estimate_from_state());
  core.add_private(dose_result_from_state());
  core.add_private(clearance_state());
  core.add_private(clearance_from_state());
  core.add_private(results_state_function());
  core.add_private(results_from_state_function());
}

}  // namespace kova_python

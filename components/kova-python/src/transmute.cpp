// Material.transmute and the module function transmute: arguments, the
// schedules' plans, the configured chain, the self-shielding request, and the
// driver run with the interpreter lock released, stopped by Ctrl-C.
#include "kova_python/transmute.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "kova_python/data_uncertainty.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/schedule.hpp"
#include "kova_python/shapes.hpp"
#include "kova_python/material/material.hpp"
#include "kova_python/transmute_warnings.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/self_shielding.hpp"

namespace py = kova_python::bind;
namespace mt = kova_transmute::material_transmute;
namespace req = kova_transmute::request;
namespace ss = kova_transmute::self_shielding;
using kova_python::data_uncertainty::PyDataUncertainty;
using kova_python::schedule::PyPulseSchedule;
using kova_python::material::material::PyMaterial;

namespace kova_python {

namespace transmute {

// Builds the self-shielding request from at most one of a chord and a shape. Both given raises
// ValueError, and neither returns nullopt (a dilute run). A shape becomes its driver form and is
// sized from volume by shielding(volume), whose error is raised; a chord is used as given. Either
// way the final chord must be finite and positive.
std::optional<ss::Shielding> shielding_request(std::optional<double> volume, std::optional<double> chord,
                                               PyObject* shape) {
  if (chord && shape)
    py::raise(PyExc_ValueError,
              std::string("give self_shielding_chord or self_shielding_shape, not both: a shape already determines "
                          "the chord"));
  if (!chord && !shape) return std::nullopt;
  ss::Shielding request;
  if (shape) {
    std::optional<ss::Shape> s;
    // Sphere and Cube carry no size of their own, Foil carries its thickness, and Cylinder and
    // Wire carry their radius; any other object raises TypeError.
    if (py::is_instance<shapes::PySphere>(shape)) {
      s = ss::Shape{ss::Shape::Sphere{}};
    } else if (py::is_instance<shapes::PyCube>(shape)) {
      s = ss::Shape{ss::Shape::Cube{}};
    } else if (py::is_instance<shapes::PyFoil>(shape)) {
      s = ss::Shape{ss::Shape::Foil{py::borrow<shapes::PyFoil>(shape)->thickness}};
    } else if (py::is_instance<shapes::PyCylinder>(shape)) {
      s = ss::Shape{ss::Shape::Cylinder{py::borrow<shapes::PyCylinder>(shape)->radius}};
    } else if (py::is_instance<shapes::PyWire>(shape)) {
      s = ss::Shape{ss::Shape::Wire{py::borrow<shapes::PyWire>(shape)->radius}};
    } else {
      py::raise(PyExc_TypeError,
                std::string("self_shielding_shape must be one of shapes.SphereLump(), shapes.CubeLump(), "
                            "shapes.FoilLump(thickness=...), shapes.CylinderLump(radius=...) or "
                            "shapes.WireLump(radius=...)"));
    }
    // Any error that shielding() returns for this shape and volume is unwrapped into a Python
    // exception here.
    request = py::unwrap(s->shielding(volume));
  } else {
    request = ss::Shielding{*chord};
  }
  // The check runs after both routes, so a shape that yields a bad chord is caught as well as a
  // bad explicit one. Written as !(finite && > 0) it also rejects NaN, since comparisons with NaN
  // are false: 0.0, -1 and NaN raise, while 0.5 passes.
  const double length = request.chord_cm;
  if (!(std::isfinite(length) && length > 0.0))
    py::raise(PyExc_ValueError,
              "chord must be a positive length in cm, got {}. It is the mean chord 4V/S: twice the thickness for a "
              "thin slab, 4R/3 for a sphere. Omit it entirely to run unshielded.",
              kova::text::plain(length));
  return request;
}

namespace {

// nullopt unless data_uncertainty was given; otherwise the DataUncertainty object is asked for its
// request.
std::optional<kova_transmute::uncertainty::UncertaintyRequest> uncertainty_of(py::Args& a) {
  if (!a.given("data_uncertainty")) return std::nullopt;
  return a.borrow<PyDataUncertainty>("data_uncertainty")->request();
}

// Only the chain's two capability flags, has_reactions and has_fission_yields, go to the driver in
// this form.
req::ChainFlags flags_of(const kova::chain::LoadedChain& chain) {
  return req::ChainFlags{chain.has_reactions, chain.has_fission_yields};
}

// Unwraps the driver result, raising its error. It then issues the gap and unused-isomer-list
// warnings against the same cases, chain and request the run used. steal adopts the reference
// wrap_results returns.
py::Object into_results(kova::Result<kova_transmute::results::TransmutationResults> r,
                        const std::vector<req::TransmuteCase>& cases, const kova::chain::LoadedChain& chain,
                        const std::optional<kova_transmute::uncertainty::UncertaintyRequest>& request) {
  auto results = py::unwrap(std::move(r));
  warn_about_gaps(cases, chain_source::nuclides_of(chain), results, request);
  warn_about_unused_isomer_lists(chain, results);
  return py::Object::steal(wrap_results(std::move(results)));
}

// The driver errors and results of one material.
py::Object transmute_one(PyMaterial& self, py::Args& a) {
  // Arguments are read and checked in this order: uncertainty, chord, schedule type, plan, chain,
  // shielding. A bad schedule therefore raises before the chain is loaded.
  auto request = uncertainty_of(a);
  const auto chord = a.get<std::optional<double>>("self_shielding_chord");
  PyObject* schedule = a.raw("schedule");
  if (!py::is_instance<PyPulseSchedule>(schedule))
    py::raise(PyExc_TypeError, std::string("schedule must be a PulseSchedule"));
  // The plan's spectra and steps are passed to the driver below and moved into the case only after
  // the run has finished.
  auto plan = py::unwrap(py::borrow<PyPulseSchedule>(schedule)->transmute_plan());
  const kova::chain::LoadedChain chain = chain_source::resolve_chain(/*stoppable=*/true);
  // The material's own volume sizes a shape lump; a chord alone ignores it.
  const auto shielding = shielding_request(self.value.volume, chord, a.raw("self_shielding_shape"));
  // The driver runs inside py::interruptible, so Ctrl-C can stop the run.
  auto result = py::interruptible([&] {
    return mt::transmute_material_shielded(self.value, plan.spectra, plan.steps, chain.nuclides, chain.branching,
                                           flags_of(chain), request, shielding);
  });
  // This case is built after the run only for the warnings in into_results; it pairs the material
  // with the schedule it followed.
  req::TransmuteCase one;
  one.schedule = req::share_schedule(std::move(plan.spectra), std::move(plan.steps));
  one.material = &self.value;
  return into_results(std::move(result), {one}, chain, request);
}

// Sets the Python error, attaches a note naming the argument, and throws ErrorAlreadySet so the
// pending error passes on unchanged. For example, a bad materials[2] raises TypeError with the
// note "while processing 'materials'".
[[noreturn]] void raise_with_note(PyObject* type, const std::string& message, std::string_view argument) {
  PyErr_SetString(type, message.c_str());
  py::add_note_to_pending("while processing '" + std::string(argument) + "'");
  throw py::ErrorAlreadySet{};
}

py::Object transmute_many(py::Args& a) {
  auto materials = a.get<std::vector<py::Object>>("materials");
  // Every entry is type-checked before any other argument is read, so a non-Material at any index
  // raises first.
  for (std::size_t i = 0; i < materials.size(); ++i)
    if (!py::is_instance<PyMaterial>(materials[i].get()))
      raise_with_note(PyExc_TypeError,
                      fmt::format("materials[{}] is not a Material (got {})", i, py::type_name(materials[i].get())),
                      "materials");
  auto request = uncertainty_of(a);
  const auto chord = a.get<std::optional<double>>("self_shielding_chord");
  PyObject* shape = a.raw("self_shielding_shape");
  // The empty-list check comes after the uncertainty and shielding arguments are read, so an error
  // in those raises before it.
  if (materials.empty()) py::raise(PyExc_ValueError, std::string("materials is empty: nothing to transmute"));

  PyObject* given = a.raw("schedules");
  std::vector<py::Object> schedules;
  // One schedule is repeated for every material as references to the same object; the identity
  // search below then reads its plan only once.
  if (py::is_instance<PyPulseSchedule>(given)) {
    schedules.assign(materials.size(), py::Object::borrow(given));
  } else {
    auto list = py::try_from_py<std::vector<py::Object>>(given);
    if (!list) py::raise(PyExc_TypeError, std::string("schedules must be a PulseSchedule or a list of them"));
    // The list length must equal the material count: e.g. 2 schedules for 3 materials raises
    // ValueError.
    if (list->size() != materials.size())
      py::raise(PyExc_ValueError,
                "{} schedules for {} materials: give one schedule for all of them, or one per material", list->size(),
                materials.size());
    for (std::size_t i = 0; i < list->size(); ++i)
      if (!py::is_instance<PyPulseSchedule>((*list)[i].get()))
        py::raise(PyExc_TypeError, "schedules[{}] is not a PulseSchedule", i);
    schedules = std::move(*list);
  }

  const kova::chain::LoadedChain chain = chain_source::resolve_chain(/*stoppable=*/true);

  // held keeps an exclusive hold on each material until this function returns. The material
  // pointers stored in cases rely on it during the driver run and the warnings.
  std::vector<py::Exclusive<PyMaterial>> held;
  held.reserve(materials.size());
  std::vector<req::TransmuteCase> cases;
  // A schedule shared by many materials is read once, and its cases hold
  // that one copy.
  std::vector<std::pair<PyObject*, std::shared_ptr<const req::CaseSchedule>>> read;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    PyObject* schedule = schedules[i].get();
    // The search is linear and by object identity, so equal but distinct schedule objects are each
    // read separately.
    auto known = std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == schedule; });
    if (known == read.end()) {
      auto plan = py::unwrap(py::borrow<PyPulseSchedule>(schedule)->transmute_plan());
      read.emplace_back(schedule, req::share_schedule(std::move(plan.spectra), std::move(plan.steps)));
      known = read.end() - 1;
    }
    // A RuntimeError while taking the hold is reported as a repeated material, e.g. materials=[m,
    // m] raises TypeError at index 1. Any other error is rethrown unchanged.
    try {
      held.emplace_back(materials[i].get());
    } catch (const py::ErrorAlreadySet&) {
      if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) throw;
      PyErr_Clear();
      py::raise(PyExc_TypeError, "materials[{}] appears more than once; give each material once", i);
    }
    PyMaterial& m = *held.back();
    req::TransmuteCase c;
    // Shielding is worked out per material because a shape is sized by each material's own volume;
    // a chord-and-shape conflict raises at the first material.
    c.shielding = shielding_request(m.value.volume, chord, shape);
    c.material = &m.value;
    c.schedule = known->second;
    cases.push_back(std::move(c));
  }
  // The driver decides, before any work, whether the results can fit and
  // where they go.
  auto result = py::interruptible([&] {
    // All cases go to the driver in one call, sharing the chain's nuclides and branching and the
    // same uncertainty request.
    return mt::transmute_materials(cases, chain.nuclides, chain.branching, flags_of(chain), request,
                                   /*steps_to_copy=*/true);
  });
  // The same cases vector built above is handed to the warnings, so they see each material paired
  // with its schedule.
  return into_results(std::move(result), cases, chain, request);
}

}  // namespace
}  // namespace transmute

// How a spectrum's bin values are read, shared by the docstrings of both
// transmute entry points.
#define KOVA_BIN_VALUE_NOTE \
  "How the bin values are read: each value is the share of the flux in its bin, and inside a bin the\n" \
  "flux is taken as flat in energy, so a group cross section is the plain energy average of sigma over\n" \
  "the bin.  That is right for narrow groups only: a wide bin misweights resonances and the thermal\n" \
  "peak (a 1/v cross section over [lo, hi] becomes 2 sigma0 sqrt(E0) (sqrt(hi) - sqrt(lo)) / (hi - lo),\n" \
  "far below its Maxwellian or 1/E average).  Give a spectrum on a fine group structure (e.g.\n" \
  "Histogram('CCFE-709', values)) for activation.\n\n"

// Where the results live, shared by the docstrings of both entry points.
#define KOVA_RESULTS_MEMORY_NOTE \
  "Before any work the call estimates what its results will hold.  Results too large for memory keep\n" \
  "their stepped compositions in a temporary file (in TMPDIR, removed with the results); a call whose\n" \
  "results fit neither in the memory the process may use nor on disk raises MemoryError naming the\n" \
  "estimate and how to reduce it (fewer steps, fewer replicas, materials in batches).\n\n"

// Registers the module-level transmute; the signature string fixes the argument names that
// transmute_many reads back through py::Args.
void add_transmute_function(py::Module& m) {
  m.add(py::function(
      "transmute(materials: list[Material], schedules, data_uncertainty: DataUncertainty | None = None, "
      "self_shielding_chord: float | None = None, self_shielding_shape=None) -> TransmutationResults",
      "Transmute several materials over one shared timeline in one call.\n\n"
      "Every material is stepped through its schedule with the configured transmutation chain; the\n"
      "schedules must share their step durations.  A nuclide the chain does not hold has no decay data or\n"
      "reactions there: every step carries it unchanged as a stable nuclide, and the call warns once naming\n"
      "it.  Cross sections are collapsed once per distinct spectrum, material and chord, and the materials\n"
      "are solved in parallel with the interpreter lock released.\n\n"
      KOVA_BIN_VALUE_NOTE
      KOVA_RESULTS_MEMORY_NOTE

      "Args:\n"
      "    materials: the materials (each at most once; results are keyed by each material's id).\n"
      "    schedules: one PulseSchedule for all materials, or a list with one per material.\n"
      "    data_uncertainty: a DataUncertainty to propagate nuclear-data uncertainty by replicas.\n"
      "    self_shielding_chord: the mean chord 4V/S in cm of every material's lump (of unknown form:\n"
      "        neutrons escape it as they would a long cylinder).\n"
      "    self_shielding_shape: a lump shape from kova.shapes (sized by each material's volume; neutrons\n"
      "        escape it as its form lets them).  With neither, the run is dilute (the field as given), and\n"
      "        get_self_shielding_info's would_shield names the nuclides that might shield: an indicator\n"
      "        with a fixed background of 1/cm and no geometry, the same whatever the lump's size.\n\n"
      "Returns:\n"
      "    TransmutationResults keyed by material id.",
      [](py::Args& a) { return transmute::transmute_many(a); }));
}

// Registers Material.transmute; the signature string fixes the argument names and defaults that
// transmute_one reads back through py::Args.
void material::material::detail::add_transmute_members(MaterialClass& c) {
  c.method(
      "transmute($self, schedule: PulseSchedule, data_uncertainty: DataUncertainty | None = None, "
      "self_shielding_chord: float | None = None, self_shielding_shape=None) -> TransmutationResults",
      "Transmute this material over an irradiation schedule.\n\n"
      "Each Pulse drives the chain with its source's Histogram spectrum scaled to its rate (n/cm^2/s);\n"
      "each Cooldown lets the material decay.  A nuclide the chain does not hold has no decay data or\n"
      "reactions there: every step carries it unchanged as a stable nuclide, and the call warns once naming\n"
      "it.  The material's composition is not changed; nuclear data the run loads stays with the material.\n\n"
      KOVA_BIN_VALUE_NOTE
      KOVA_RESULTS_MEMORY_NOTE

      "Args:\n"
      "    schedule: the PulseSchedule to follow.\n"
      "    data_uncertainty: a DataUncertainty to propagate nuclear-data uncertainty by replicas.\n"
      "    self_shielding_chord: the lump's mean chord 4V/S in cm (twice the thickness of a thin slab);\n"
      "        with a chord alone neutrons escape the lump as they would a long cylinder.\n"
      "    self_shielding_shape: a lump shape from kova.shapes instead of a chord; neutrons escape it as\n"
      "        its form lets them.  With neither, the run is dilute (the field as given), and\n"
      "        get_self_shielding_info's would_shield names the nuclides that might shield: an indicator\n"
      "        with a fixed background of 1/cm and no geometry, the same whatever the lump's size.\n\n"
      "Returns:\n"
      "    TransmutationResults keyed by this material's id (0 without one).",
      [](PyMaterial& self, py::Args& a) { return transmute::transmute_one(self, a); });
}

}  // namespace kova_python

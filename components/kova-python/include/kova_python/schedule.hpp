#pragma once
// Irradiation histories: the Python classes Pulse, Cooldown and
// PulseSchedule, the function cooldown_steps, the transmutation plan of a
// schedule and the time correction of decay-photon tallies (DoseResult).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <kova_python/bind.hpp>

#include "kova/common/error.hpp"
#include "kova_transmute/solve/request.hpp"

namespace kova_python::schedule {

// The flux error given with a pulse, absolute in the units of the values of
// the pulse source's energy Histogram: one standard deviation per bin, or the
// rows of the bins' covariance matrix (its shape is checked when a plan is
// made).
struct FluxErrorInput {
  std::variant<std::vector<double>, std::vector<std::vector<double>>> value;

  const std::vector<double>* std_dev() const { return std::get_if<0>(&value); }
  const std::vector<std::vector<double>>* covariance() const { return std::get_if<1>(&value); }
  // Entries compared with ==, so 0 equals -0 and a NaN never matches.
  friend bool operator==(const FluxErrorInput&, const FluxErrorInput&) = default;
};

// One irradiation campaign: a source held at `rate` for `duration` seconds.
// The source is the caller's NeutronSource object itself (held, not copied).
struct PyPulse {
  double rate = 0.0;
  double duration = 0.0;
  bind::Object source;  // null: a sourceless pulse
  std::optional<FluxErrorInput> flux_error;
  static bind::ClassDef<PyPulse> python_class();
};

// A cooling step of `duration` seconds.
struct PyCooldown {
  double duration = 0.0;
  static bind::ClassDef<PyCooldown> python_class();
};

// One entry of a schedule's step list.
struct StepEntry {
  double rate = 0.0;      // 0 for a cooldown
  double duration = 0.0;  // s
  bool pulse = false;
};

// A transmutation plan: the distinct group spectra and the steps that point
// into them.
struct TransmutePlan {
  std::vector<kova_transmute::request::MultigroupSpectrum> spectra;
  std::vector<kova_transmute::request::TransmuteStep> steps;
};

// An ordered list of steps; three parallel lists, one entry per step.
struct PyPulseSchedule {
  std::vector<StepEntry> steps;
  std::vector<bind::Object> sources;  // null where the step has no source
  std::vector<std::optional<FluxErrorInput>> flux_errors;

  // The distinct sources (by identity) with the index of the step where each
  // first occurs, in step order.
  std::vector<std::pair<PyObject*, std::size_t>> distinct_sources() const;

  // The transmutation plan (reads each source's energy distribution now);
  // a failure's message is raised as ValueError.  Needs the interpreter lock.
  kova::Result<TransmutePlan> transmute_plan() const;

  static bind::ClassDef<PyPulseSchedule> python_class();
};

// The result of PulseSchedule.time_correct_tally: seven Python objects.
struct PyDoseResult {
  bind::Object mean;
  bind::Object std_dev;
  bind::Object data_std_dev;
  bind::Object total_std_dev;
  bind::Object data_uncertainty_info;
  bind::Object by_nuclide;
  bind::Object times;
  static bind::ClassDef<PyDoseResult> python_class();
};

// A duration argument: a number of seconds or a (value, unit) tuple, in
// seconds.  Raises TypeError for another form and ValueError for a bad value
// or unit (throws bind::ErrorAlreadySet).
double parse_duration(PyObject* obj);

// The 1-based step number of schedule index `index` (negative counts from the
// end), or IndexError "schedule step {} out of range for {} steps".
std::size_t resolve_steps(std::size_t n_steps, long long index);

// The Python value of corrected rows: the single row as a list when `single`
// (an empty list when there is none), otherwise a list of rows.
bind::Object shape_rows(const std::vector<std::vector<double>>& rows, bool single);

// The scientific form with the shortest mantissa that reads back to `x`
// (1e10, 2.5e-3, 0e0).
std::string shortest_sci(double x);

// The module function cooldown_steps.
bind::Function cooldown_steps_function();

}  // namespace kova_python::schedule

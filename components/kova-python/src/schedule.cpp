// Pulse, Cooldown, PulseSchedule, cooldown_steps and the transmutation plan
// of a schedule.
#include "kova_python/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "kova_python/source/source.hpp"
#include "kova_transmute/solve/schedule.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"

namespace py = kova_python::bind;

namespace kova_python::schedule {

namespace detail {
// Called at the end of PyPulseSchedule::python_class, so the tally members are added to the same
// class definition before it is returned.
void add_tally_members(py::ClassDef<PyPulseSchedule>& c);  // schedule_tally.cpp
}

namespace req = kova_transmute::request;
namespace fu = kova_transmute::flux_uncertainty;
using source::source::PyNeutronSource;

// Used by the Pulse repr and the flux warning. to_chars without a precision gives the shortest
// digits that read back to x, and the exponent is then trimmed. For example, 1.5e17 gives
// "1.5e+17", which becomes "1.5e17".
std::string shortest_sci(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc{}) return kova::text::debug(x);
  std::string s(buf, end);
  // "1e+10" -> "1e10", "2.5e-03" -> "2.5e-3", "0e+00" -> "0e0".
  const auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // Leading zeros are stripped. An all-zero exponent becomes "0" and never gets a minus sign, so
  // "0e+00" gives "0e0".
  const auto first = exponent.find_first_not_of('0');
  exponent = first == std::string::npos ? "0" : exponent.substr(first);
  return mantissa + "e" + (negative && exponent != "0" ? "-" : "") + exponent;
}

// Accepts either a plain number of seconds or a 2-tuple of (number, unit string). The tuple is
// converted by duration_to_seconds, and py::unwrap raises any error that conversion reports.
double parse_duration(PyObject* obj) {
  if (PyTuple_Check(obj) && PyTuple_Size(obj) == 2) {
    PyObject* first = PyTuple_GetItem(obj, 0);  // borrowed
    PyObject* second = PyTuple_GetItem(obj, 1);
    if (first && second && PyUnicode_Check(second)) {
      if (auto value = py::try_from_py<double>(first)) {
        if (auto unit = py::try_from_py<std::string>(second)) {
          return py::unwrap(kova_transmute::schedule::duration_to_seconds(*unit, *value));
        }
      }
    }
    // Failed conversions attempts can leave a Python error set, so it is cleared here. A 2-tuple
    // that is not (number, str) then fails the plain-number conversion below and raises TypeError.
    PyErr_Clear();
  }
  auto seconds = py::try_from_py<double>(obj);
  if (!seconds)
    py::raise(PyExc_TypeError,
              std::string("duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"));
  // This check covers plain seconds only. NaN and infinities fail isfinite; a negative value fails
  // the second test.
  if (!std::isfinite(*seconds) || *seconds < 0.0)
    py::raise(PyExc_ValueError, std::string("duration must be a finite, non-negative number"));
  return *seconds;
}

// ---------------------------------------------------------------- Pulse

py::ClassDef<PyPulse> PyPulse::python_class() {
  return py::ClassDef<PyPulse>(
             "Pulse",
             "One irradiation campaign: a neutron source held at a constant `rate` (n/s) for `duration`.\n\n"
             "For a transmutation the rate is the total flux magnitude in n/cm^2/s that scales the source's\n"
             "Histogram spectrum; for a tally time correction it is the source rate of the step.\n\n"
             "Args:\n"
             "    rate: non-negative source rate (flux magnitude for a transmutation).\n"
             "    duration: seconds, or a (value, unit) tuple such as (1, 'a') or (30, 'd').\n"
             "    source: the NeutronSource active during the pulse (held by reference, not copied).\n"
             "    flux_std_dev: absolute standard deviation of each bin of the source's Histogram.\n"
             "    flux_covariance: absolute covariance of the Histogram's bin values (rows of a square matrix).\n"
             "        Give at most one of flux_std_dev and flux_covariance.")
      .constructor(
          "Pulse(rate: float, duration: float | tuple[float, str], source: NeutronSource | None = None, "
          "flux_std_dev: list[float] | None = None, "
          "flux_covariance: list[list[float]] | None = None)",
          [](py::Args& a) {
            // Checks run in a fixed order: source type, rate finiteness, rate sign, then the
            // flux-error rules. The duration is parsed last, so its errors appear only once
            // everything else is valid.
            const double rate = a.get<double>("rate");
            auto std_dev = a.get<std::optional<std::vector<double>>>("flux_std_dev");
            auto covariance = a.get<std::optional<std::vector<std::vector<double>>>>("flux_covariance");
            PyObject* src = a.raw("source");
            if (src && !py::is_instance<PyNeutronSource>(src))
              py::raise(PyExc_TypeError, std::string("Pulse source must be a NeutronSource"));
            if (!std::isfinite(rate))
              py::raise(PyExc_ValueError, "rate must be a finite, non-negative number (got {})", kova::text::plain(rate));
            if (rate < 0.0) py::raise(PyExc_ValueError, std::string("rate must be non-negative"));
            // Covariance values are not checked here. They reach
            // RelativeFluxCovariance::from_absolute only when a transmutation plan is built.
            if (std_dev && covariance)
              py::raise(PyExc_ValueError,
                        std::string("give flux_std_dev or flux_covariance, not both: the covariance's diagonal "
                                    "already states each bin's standard deviation"));
            if ((std_dev || covariance) && !src)
              py::raise(PyExc_ValueError,
                        std::string("a flux error needs a source: it is the error on that source's Histogram values, "
                                    "and a sourceless pulse has no flux"));
            // Each flux_std_dev entry is tested individually. NaN or an infinity gets the "finite"
            // message, and a negative value gets the "non-negative" message.
            if (std_dev) {
              for (double v : *std_dev)
                if (!std::isfinite(v))
                  py::raise(PyExc_ValueError, std::string("flux_std_dev entries must be finite, non-negative numbers"));
                else if (v < 0.0)
                  py::raise(PyExc_ValueError, std::string("flux_std_dev entries must be non-negative"));
            }
            const double duration = parse_duration(a.raw("duration"));
            PyPulse p;
            p.rate = rate;
            p.duration = duration;
            // A reference to the caller's NeutronSource object is kept. Later schedules compare
            // sources by this object identity.
            if (src) p.source = py::Object::borrow(src);
            // flux_error holds exactly one form: the per-bin standard deviations or the covariance
            // matrix. Each getter below returns its own form and None for the other.
            if (std_dev) p.flux_error = FluxErrorInput{std::move(*std_dev)};
            else if (covariance) p.flux_error = FluxErrorInput{std::move(*covariance)};
            return p;
          })
      .property("rate", "float", "Source emission rate in particles/second.",
                [](const PyPulse& self) { return self.rate; })
      .property("duration", "float", "Pulse duration in seconds.", [](const PyPulse& self) { return self.duration; })
      .property("source", "NeutronSource | None",
                "The neutron source active during this pulse, or ``None`` if sourceless.",
                [](const PyPulse& self) { return self.source; })
      .property("flux_std_dev", "list[float] | None",
                "The per-bin flux standard deviation, or ``None`` if none was given.",
                [](const PyPulse& self) -> std::optional<std::vector<double>> {
                  if (self.flux_error)
                    if (const auto* sd = self.flux_error->std_dev()) return *sd;
                  return std::nullopt;
                })
      .property("flux_covariance", "list[list[float]] | None", "The flux covariance, or ``None`` if none was given.",
                [](const PyPulse& self) -> std::optional<std::vector<std::vector<double>>> {
                  if (self.flux_error)
                    if (const auto* c = self.flux_error->covariance()) return *c;
                  return std::nullopt;
                })
      .repr([](const PyPulse& self) {
        // The rate is shown in trimmed scientific form, for example 1e14 as "1e14", while the
        // duration is shown plainly in seconds.
        return "Pulse(rate=" + shortest_sci(self.rate) + ", duration=" + kova::text::plain(self.duration) + " s)";
      });
}

// ---------------------------------------------------------------- Cooldown

py::ClassDef<PyCooldown> PyCooldown::python_class() {
  return py::ClassDef<PyCooldown>("Cooldown", "A cooling step: no source, the materials just decay for `duration`.")
      .constructor("Cooldown(duration: float | tuple[float, str])",
                   [](py::Args& a) { return PyCooldown{parse_duration(a.raw("duration"))}; })
      .property("duration", "float", "Cooldown duration in seconds.",
                [](const PyCooldown& self) { return self.duration; })
      .repr([](const PyCooldown& self) { return "Cooldown(duration=" + kova::text::plain(self.duration) + " s)"; });
}

// ---------------------------------------------------------------- PulseSchedule

std::vector<std::pair<PyObject*, std::size_t>> PyPulseSchedule::distinct_sources() const {
  // Pairs each distinct non-null source with the index of the first step that uses it. Sameness is
  // pointer identity. For example, sources [A, none, A, B] give [(A, 0), (B, 3)].
  std::vector<std::pair<PyObject*, std::size_t>> kept;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    PyObject* s = sources[i].get();
    if (!s) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k.first == s;
    if (!seen) kept.emplace_back(s, i);
  }
  return kept;
}

namespace {

// The spectrum of a pulse source with its flux error.
kova::Result<req::MultigroupSpectrum> spectrum_of(PyObject* src, const std::optional<FluxErrorInput>& error) {
  if (!py::is_instance<PyNeutronSource>(src)) return kova::fail("Material.transmute pulse source must be a NeutronSource");
  auto source = py::borrow<PyNeutronSource>(src);
  // A source of any other particle gets the same message as a non-NeutronSource object.
  if (source->value.particle != pelm_source::source::ParticleType::Neutron)
    return kova::fail("Material.transmute pulse source must be a NeutronSource");
  const auto* hist = std::get_if<pelm_source::distribution::energy::Histogram>(&source->value.source.energy);
  if (!hist)
    return kova::fail(
        "Material.transmute pulse source energy must be a Histogram, e.g. NeutronSource(energy=kova.sources."
        "Histogram(boundaries, flux)); the pulse rate gives the flux magnitude [n/cm^2/s]");
  const auto& values = hist->probabilities;
  double total = -0.0;
  for (double v : values) total += v;
  // A non-finite total would spread NaN through every mass: refused alike,
  // saying which it is.
  if (std::isinf(total))
    return kova::fail(
        "Material.transmute pulse source Histogram values add up to more than the largest double, so their total "
        "overflows; scale them down: only their shares matter, the pulse rate gives the flux magnitude");
  if (values.empty() || !(total > 0.0) || !std::isfinite(total))
    return kova::fail("Material.transmute pulse source Histogram has zero total probability");
  req::MultigroupSpectrum sp;
  sp.masses.reserve(values.size());
  // Masses are the bin values' shares of their total. For example, values [1, 3] give masses
  // [0.25, 0.75]; the pulse rate supplies the magnitude.
  for (double v : values) sp.masses.push_back(v / total);
  if (error) {
    if (const auto* sd = error->std_dev()) {
      if (sd->size() != values.size())
        return kova::fail(
            "flux_std_dev has {} entries but the pulse source's Histogram has {} bins; they must line up, since "
            "each entry is the error on the bin beside it",
            sd->size(), values.size());
      // Absolute standard deviations become relative ones, bin by bin. A value of 4 with a
      // deviation of 1 gives 0.25. Bins whose value is not positive get 0 instead of dividing by
      // it.
      fu::FluxError::StdDev rel;
      rel.values.reserve(values.size());
      for (std::size_t g = 0; g < values.size(); ++g)
        rel.values.push_back(values[g] > 0.0 ? std::fabs((*sd)[g] / values[g]) : 0.0);
      sp.flux_error = fu::FluxError{std::move(rel)};
    } else {
      // The covariance is made relative against the unnormalized bin values. If from_absolute
      // fails, the error is returned from spectrum_of unchanged.
      KOVA_TRY(auto cov, fu::RelativeFluxCovariance::from_absolute(values, *error->covariance()));
      sp.flux_error = fu::FluxError{fu::FluxError::Covariance{std::move(cov)}};
    }
  }
  // Boundaries are copied as given, with no unit conversion. warn_if_not_in_ev relies on them
  // being in eV.
  sp.boundaries = hist->boundaries;
  return sp;
}

// Flux only below 1 keV: a neutron field with nothing above 1 keV is rare,
// while a spectrum written in MeV (flux up to 14 or 20 for 1.4e7 or 2e7 eV)
// looks exactly like that and runs as a thermal field.  What counts is where
// the flux ends, not the last boundary: a fine group structure in MeV ends
// at 1000 (1 GeV) with its top groups empty.
constexpr double LOWEST_FLUX_TOP_EV = 1.0e3;

// A thermal field (a thermal column, a Maxwellian of 293 to 600 K) does end
// below 1 keV, so the flux is looked at from both ends: a thermal field has
// next to nothing above 1 eV (a 600 K Maxwellian holds 1e-7 of its flux
// there) and next to nothing below 1e-4 eV (1e-5 at 293 K), while a field
// written in MeV has its fast flux above 1 eV (above 1 MeV in fact) or its
// thermal peak far below 1e-4 eV (near 2.5e-8 for 0.025 eV).  A cold source
// (20 K) keeps about 0.2 % of its flux below 1e-4 eV.
constexpr double THERMAL_FLOOR_EV = 1.0e-4;
// Flux above 1 eV, or in bins ending at or below 1e-4 eV, counts as lying outside a thermal field.
// Each of the two shares must stay under 1 % for the field to count as thermal.
constexpr double THERMAL_CEILING_EV = 1.0;
constexpr double OUTSIDE_THERMAL_SHARE = 0.01;

// The share of the flux below `floor` (whole bins that end at or below it)
// and above `ceiling` (the part of each bin above it, the flux taken as flat
// in lethargy inside the bin; a bin from 0 eV, flat in energy).
std::pair<double, double> shares_outside(const req::MultigroupSpectrum& sp, double floor, double ceiling) {
  double total = 0.0, below = 0.0, above = 0.0;
  // The loop stops at whichever runs out first: the masses, or the bins that have an upper
  // boundary.
  for (std::size_t g = 0; g < sp.masses.size() && g + 1 < sp.boundaries.size(); ++g) {
    const double mass = sp.masses[g];
    // Zero, negative and NaN masses are skipped entirely. They count neither toward the total nor
    // toward either share.
    if (!(mass > 0.0)) continue;
    const double low = sp.boundaries[g], high = sp.boundaries[g + 1];
    total += mass;
    if (high <= floor) below += mass;
    // A bin straddling the ceiling contributes a part of its mass. A bin from 0.5 to 2 eV with a
    // ceiling of 1 eV gives log(2)/log(4) = 0.5 of its mass. A bin from 0 to 2 eV gives (2 - 1)/2
    // = 0.5.
    if (high > ceiling && high > low) {
      if (low >= ceiling) above += mass;
      else if (low > 0.0) above += mass * std::log(high / ceiling) / std::log(high / low);
      else above += mass * (high - ceiling) / high;
    }
  }
  // With no positive mass, both shares are 0, so such a spectrum counts as thermal and draws no
  // warning.
  if (!(total > 0.0)) return {0.0, 0.0};
  return {below / total, above / total};
}

bool is_thermal_field(const req::MultigroupSpectrum& sp) {
  const auto [below, above] = shares_outside(sp, THERMAL_FLOOR_EV, THERMAL_CEILING_EV);
  return below < OUTSIDE_THERMAL_SHARE && above < OUTSIDE_THERMAL_SHARE;
}

// Warns when the top boundary of the highest bin with flux is below 1 keV and the field is not
// thermal. For example, a 14 MeV source typed in MeV has flux_top 14 and nearly all its flux above
// 1 eV, so it warns. A 293 K Maxwellian ending at 10 eV does not.
void warn_if_not_in_ev(const req::MultigroupSpectrum& sp) {
  std::size_t bins_with_flux = sp.masses.size();
  while (bins_with_flux > 0 && !(sp.masses[bins_with_flux - 1] > 0.0)) --bins_with_flux;
  // There is no warning when no bin has flux, or when there are too few boundaries to give that
  // bin an upper edge.
  if (bins_with_flux == 0 || bins_with_flux >= sp.boundaries.size()) return;
  const double flux_top = sp.boundaries[bins_with_flux];
  if (!(flux_top < LOWEST_FLUX_TOP_EV) || is_thermal_field(sp)) return;
  const std::string top = kova::text::plain(flux_top);
  // The extra clause appears only when empty bins sit above the last bin with flux.
  const std::string beyond =
      flux_top < sp.boundaries.back()
          ? fmt::format(" (its highest bin with flux; the bins above it, up to {} eV, are empty)",
                        kova::text::plain(sp.boundaries.back()))
          : std::string();
  py::warn_plausibility(fmt::format(
      "the spectrum of a pulse ends at {} eV{}: Histogram boundaries are read in eV, so all its flux lies below {} "
      "eV. A spectrum given in MeV must be multiplied by 1e6 (a 14 MeV fusion source ends near 1.4e7 eV)",
      top, beyond, top));
}

// No facility reaches 1e17 n/cm^2/s (high-flux reactors are near 1e15, a
// fusion first wall near 1e14), while a flux in n/m^2/s is 1e4 times its
// value in n/cm^2/s.
constexpr double HIGHEST_PLAUSIBLE_FLUX = 1.0e17;

// Only pulse steps are considered, and one warning names the highest rate. For example, a rate of
// 1e18 is reported as "1e18" against the limit "1e17".
void warn_if_flux_not_per_cm2(const std::vector<StepEntry>& steps) {
  double highest = 0.0;
  for (const auto& st : steps)
    if (st.pulse) highest = std::max(highest, st.rate);
  // Written as a negated comparison, so a NaN highest value never warns.
  if (!(highest > HIGHEST_PLAUSIBLE_FLUX)) return;
  py::warn_plausibility(fmt::format(
      "a pulse drives the material at a flux of {} n/cm^2/s, above the {} n/cm^2/s that no facility reaches: the "
      "pulse rate is read in n/cm^2/s, so a flux in n/m^2/s must be divided by 1e4",
      shortest_sci(highest), shortest_sci(HIGHEST_PLAUSIBLE_FLUX)));
}

}  // namespace

// Turns each schedule step into a TransmuteStep. Steps without a source become decay-only steps.
// Pulses point by index into plan.spectra, which holds one spectrum per distinct pair of source
// object and flux error. For example, [Pulse(A), Cooldown, Pulse(A), Pulse(B)] gives spectra [A,
// B] and irradiation indices 0, none, 0, 1.
kova::Result<TransmutePlan> PyPulseSchedule::transmute_plan() const {
  TransmutePlan plan;
  std::vector<std::pair<PyObject*, std::optional<FluxErrorInput>>> keys;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepEntry& st = steps[i];
    PyObject* src = sources[i].get();
    // steps, sources and flux_errors are filled together by the constructor, so index i refers to
    // the same step in all three. A pulse without a source is refused here.
    if (!src) {
      if (st.pulse)
        return kova::fail(
            "Material.transmute irradiation pulses must carry a NeutronSource whose energy is a Histogram (the "
            "spectrum); use Cooldown for decay-only steps");
      plan.steps.push_back(req::TransmuteStep{st.duration, std::nullopt});
      continue;
    }
    const auto& error = flux_errors[i];
    std::optional<std::size_t> index;
    // Reuse needs both the same source object and an equal flux error. The same source with a
    // different error gets a spectrum of its own.
    for (std::size_t k = 0; k < keys.size() && !index; ++k)
      if (keys[k].first == src && keys[k].second == error) index = k;
    if (!index) {
      KOVA_TRY(auto sp, spectrum_of(src, error));
      // The units warning is checked once per distinct spectrum, not once per step.
      warn_if_not_in_ev(sp);
      plan.spectra.push_back(std::move(sp));
      keys.emplace_back(src, error);
      index = plan.spectra.size() - 1;
    }
    plan.steps.push_back(req::TransmuteStep{st.duration, req::Irradiation{*index, st.rate}});
  }
  // This check runs only after every step was converted. If a step fails, the function returns
  // first and no flux warning is given.
  warn_if_flux_not_per_cm2(steps);
  return plan;
}

py::ClassDef<PyPulseSchedule> PyPulseSchedule::python_class() {
  py::ClassDef<PyPulseSchedule> c(
      "PulseSchedule",
      "An irradiation history: an ordered list of Pulse and Cooldown steps.\n\n"
      "The same schedule drives a transmutation (Material.transmute, transmute) and the time correction of a\n"
      "decay-photon tally (time_correct_tally).  The steps' values are copied when the schedule is built.\n\n"
      "A transmutation warns (kova.PlausibilityWarning, a UserWarning) about a pulse whose spectrum looks typed\n"
      "in MeV (its flux ends below 1 keV and it is no thermal field: boundaries are read in eV) and about a\n"
      "rate above 1e17 n/cm^2/s (a flux in n/m^2/s); the schedule is used as given.");
  c.constructor("PulseSchedule(steps: Iterable[Pulse | Cooldown])", [](py::Args& a) {
     PyObject* items = a.raw("steps");
     // Any iterable is accepted. It is consumed once, and each item's values are copied into the
     // schedule at this point.
     py::Object it = py::Object::steal(PyObject_GetIter(items));
     PyPulseSchedule s;
     // PyIter_Next returns null both at the end and on an iteration error. The PyErr_Occurred
     // check after the loop tells the two apart.
     while (PyObject* raw = PyIter_Next(it.get())) {
       py::Object item = py::Object::steal(raw);
       if (py::is_instance<PyPulse>(item.get())) {
         auto p = py::borrow<PyPulse>(item.get());
         // A pulse copies its rate and duration, and keeps its source reference and flux error. A
         // cooldown stores rate 0 with an empty source and no error, so the three vectors stay
         // aligned.
         s.steps.push_back(StepEntry{p->rate, p->duration, true});
         s.sources.push_back(p->source);
         s.flux_errors.push_back(p->flux_error);
       } else if (py::is_instance<PyCooldown>(item.get())) {
         auto cd = py::borrow<PyCooldown>(item.get());
         s.steps.push_back(StepEntry{0.0, cd->duration, false});
         s.sources.emplace_back();
         s.flux_errors.emplace_back();
       } else {
         py::raise(PyExc_TypeError, std::string("PulseSchedule steps must be Pulse or Cooldown objects"));
       }
     }
     if (PyErr_Occurred()) throw py::ErrorAlreadySet{};
     // An empty iterable passes the loop without error and is refused here.
     if (s.steps.empty()) py::raise(PyExc_ValueError, std::string("schedule must have at least one step"));
     return s;
   })
      .len([](const PyPulseSchedule& self) { return self.steps.size(); })
      .property("sources", "list[NeutronSource]",
                "The distinct neutron sources used by the pulses, in first-appearance order (by identity: two\n"
                "equal but separate NeutronSource objects are two sources).",
                [](const PyPulseSchedule& self) {
                  std::vector<py::Object> out;
                  // Returns each distinct source in first-appearance order, taken from
                  // distinct_sources.
                  for (const auto& [src, first] : self.distinct_sources()) out.push_back(py::Object::borrow(src));
                  return out;
                })
      .repr([](const PyPulseSchedule& self) {
        std::size_t pulses = 0;
        for (const auto& st : self.steps) pulses += st.pulse ? 1 : 0;
        return fmt::format("PulseSchedule({} steps: {} pulses, {} cooldowns)", self.steps.size(), pulses,
                           self.steps.size() - pulses);
      });
  // The tally members are added last, onto this same class definition.
  detail::add_tally_members(c);
  return c;
}

// ---------------------------------------------------------------- cooldown_steps

py::Function cooldown_steps_function() {
  return py::function(
      "cooldown_steps(start: float | tuple[float, str], stop: float | tuple[float, str], n: int, "
      "spacing: str = \"log\") -> list[Cooldown]",
      "Build a run of cooling steps at log-spaced *cumulative* times.\n\n"
      "The n points run from `start` to `stop` (durations: seconds or (value, unit) tuples); the first step\n"
      "runs from time 0 to the first point, each later step from one point to the next, so the end of step\n"
      "k is the k-th point.  Log spacing is the default because decay is exponential and activity and decay\n"
      "heat are plotted on log-log axes: evenly spaced plotted points mean log-spaced times.  spacing=\"linear\"\n"
      "gives evenly spaced times instead.\n\n"
      "Returns:\n"
      "    A list of n Cooldown steps.",
      [](py::Args& a) {
        // n, spacing, start and stop are all read before any check runs. The checks then run in
        // order: n, stop after start, spacing name, positive start for log spacing, and the upper
        // limit on n.
        const auto n = a.get<std::uint64_t>("n");
        const auto spacing = a.get<std::string>("spacing");
        const double start = parse_duration(a.raw("start"));
        const double stop = parse_duration(a.raw("stop"));
        if (n < 2)
          py::raise(PyExc_ValueError, std::string("n must be at least 2: one point is a single Cooldown, which needs no help"));
        if (stop <= start)
          py::raise(PyExc_ValueError, "stop ({} s) must be after start ({} s)", kova::text::plain(stop),
                    kova::text::plain(start));
        const bool log = spacing == "log";
        if (!log && spacing != "linear")
          py::raise(PyExc_ValueError, "unknown spacing={}; expected 'log' or 'linear'", kova::text::quoted(spacing));
        if (log && !(start > 0.0))
          py::raise(PyExc_ValueError,
                    std::string("start must be positive for log spacing: the first point is a ratio from it, and zero "
                                "has no logarithm. Use a short first time such as (1, 'h'), or spacing='linear'."));
        // Bounded by what can be allocated: each step is one Python object.
        if (n > (std::uint64_t{1} << 32)) py::raise(PyExc_ValueError, "n = {} steps is too many", n);
        std::vector<PyCooldown> out;
        out.reserve(n);
        // Worked example with start 1 s, stop 100 s and n = 3. Log spacing gives points 1, 10 and
        // 100, so durations 1, 9 and 90. Linear spacing gives points 1, 50.5 and 100, so durations
        // 1, 49.5 and 49.5.
        const double last = static_cast<double>(n - 1);
        const double ratio = stop / start;
        const double step = (stop - start) / last;
        double previous = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
          const double c = log ? start * std::pow(ratio, static_cast<double>(k) / last)
                               : start + step * static_cast<double>(k);
          // The first step runs from time 0, so its duration is the first point itself. Each later
          // step lasts the gap to the previous point, which makes the cumulative times the points.
          out.push_back(PyCooldown{k == 0 ? c : c - previous});
          previous = c;
        }
        return out;
      });
}

}  // namespace kova_python::schedule

void kova_python::add_schedule_items(py::Module& m) {
  using namespace kova_python::schedule;
  // The NeutronSource class is registered here along with the schedule types. PyDoseResult is
  // added at the end.
  kova_python::source::source::add_neutron_source_class(m);
  m.add_class<PyPulse>();
  m.add_class<PyCooldown>();
  m.add_class<PyPulseSchedule>();
  m.add(cooldown_steps_function());
  m.add_class<PyDoseResult>();
}

// DataUncertainty: which nuclear-data uncertainties a transmutation propagates.
#include "kova_python/data_uncertainty.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;
namespace unc = kova_transmute::uncertainty;

namespace kova_python::data_uncertainty {

// Builds the Python DataUncertainty options object and hands it to the solver. The constructor
// reads seed, samples, sources and attribution from the call and checks them. The properties and
// repr read those four fields back, and request() copies them unchanged into an
// unc::UncertaintyRequest for the transmutation solver. Integer arguments go through whole_number,
// so a negative or oversized int raises a ValueError naming the argument instead of the
// interpreter's OverflowError. With sources=None every entry of unc::ALL_SOURCES is used;
// otherwise each name is parsed in the order given, and an unparseable name makes the constructor
// fail.
unc::UncertaintyRequest PyDataUncertainty::request() const {
  unc::UncertaintyRequest r;
  r.seed = seed;
  r.samples = samples;
  r.sources = sources;
  r.attribution = attribution;
  return r;
}

namespace {

// A whole-number argument held as an unsigned 64-bit value: a negative int or
// one above 2**64 - 1 is a ValueError naming the argument and its range, from
// `low` (the interpreter's own refusal, an OverflowError, names neither);
// anything that is not an int keeps the conversion's TypeError.
template <typename T>
T whole_number(py::Args& a, const char* name, std::uint64_t low) {
  // Only a Python int is range-checked here. A missing value, None (for the optional samples) or a
  // non-int falls through to a.get, which keeps its own conversion behaviour.
  PyObject* given = a.raw(name);
  if (given && given != Py_None && PyLong_Check(given)) {
    int overflow = 0;
    // This call reports a value outside the long long range through overflow (-1 below, +1 above)
    // and returns -1 without setting an error. A -1 together with a pending error is therefore a
    // real failure, while a plain -1 is just the value.
    const long long signed_value = PyLong_AsLongLongAndOverflow(given, &overflow);
    if (signed_value == -1 && PyErr_Occurred()) throw py::ErrorAlreadySet{};
    // A value below the long long range, or a negative one that fits, is out of range. For
    // example, -5 gives overflow 0 and signed_value -5, so outside is true.
    bool outside = overflow < 0 || (overflow == 0 && signed_value < 0);
    // A value above LLONG_MAX can still fit in 64 unsigned bits. The unsigned conversion settles
    // it: 2**63 converts and passes, while 2**64 sets an error, which is cleared and replaced by
    // the ValueError below.
    if (overflow > 0) {
      PyLong_AsUnsignedLongLong(given);
      if (PyErr_Occurred()) {
        PyErr_Clear();
        outside = true;
      }
    }
    // `low` appears only in the message: the check above always accepts zero upward. That is why
    // samples=0 reaches the constructor's own check even though samples passes low=1.
    if (outside) {
      // The message shows the int exactly as Python prints it; if str() itself fails, that error
      // propagates instead.
      py::Object text = py::Object::steal(PyObject_Str(given));
      if (!text) throw py::ErrorAlreadySet{};
      PyErr_SetString(PyExc_ValueError,
                      fmt::format("{} must be a whole number from {} to {}, got {}", name, low,
                                  std::numeric_limits<std::uint64_t>::max(), py::from_py<std::string>(text.get()))
                          .c_str());
      // The note is attached to the ValueError just set, so the traceback also names the argument
      // being processed.
      py::add_note_to_pending(fmt::format("while processing '{}'", name));
      throw py::ErrorAlreadySet{};
    }
  }
  // The conversion runs only for values already known to fit (or for non-ints, which get its usual
  // error).
  return a.get<T>(name);
}

// Turns the stored sources back into their names in stored order; both the sources property and
// the repr use it.
std::vector<std::string> names_of(const std::vector<unc::Source>& sources) {
  std::vector<std::string> out;
  out.reserve(sources.size());
  for (auto s : sources) out.emplace_back(unc::source_name(s));
  return out;
}
}  // namespace

// Builds the Python class: a constructor returning a kova::Result (a failure becomes the Python
// error), a static helper, four read-only properties and a repr.
py::ClassDef<PyDataUncertainty> PyDataUncertainty::python_class() {
  return py::ClassDef<PyDataUncertainty>(
             "DataUncertainty",
             "Nuclear-data uncertainty for a transmutation, propagated by sampled replicas.\n\n"
             "Each replica perturbs the chosen inputs within their evaluated uncertainties and is solved like the\n"
             "nominal case; the spread of the replicas is the reported standard deviation.  The sources are\n"
             "\"cross_sections\" (folded cross-section covariances of the collapsed reaction rates; a nuclide's\n"
             "rates under several spectra are drawn from its covariance across them),\n"
             "\"flux_spectrum\" (the group fluxes of pulses given a flux error), \"half_life\" (half-lives with a\n"
             "stated uncertainty), \"decay_branching\" (two-mode decay branchings), \"statistical\" (tallied\n"
             "reaction rates of a transport run) and \"decay_energy\" (mean decay energies, decay heat only).\n\n"
             "Args:\n"
             "    seed: the base seed.  A given nuclide's perturbation in a given replica is a pure function of\n"
             "        (seed, replica, nuclide), so the same seed reproduces the same answer regardless of replica\n"
             "        count, iteration order or what else is in the material.\n"
             "    samples: a fixed replica count.  Leave None to let the solver add replicas until the standard\n"
             "        deviations stop moving; it bounds cost, it is not an accuracy dial.\n"
             "    sources: which inputs to perturb.  None means every source this build implements; naming one\n"
             "        that cannot be perturbed raises rather than being ignored.\n"
             "    attribution: also say where the uncertainty comes from, read with\n"
             "        TransmutationResults.get_uncertainty_breakdown.  It costs one ensemble per source and one\n"
             "        deterministic solve per contributor, and changes none of the other numbers.")
      .constructor(
          "DataUncertainty(seed: int = 1, samples: int | None = None, sources: list[str] | None = None, "
          "attribution: bool = False)",
          [](py::Args& a) -> kova::Result<PyDataUncertainty> {
            // A seed of zero is accepted; the only bounds are 0 and 2**64 - 1.
            const auto seed = whole_number<std::uint64_t>(a, "seed", 0);
            // samples=0 has its own message below.
            const auto samples = whole_number<std::optional<std::uint64_t>>(a, "samples", 1);
            // The sources argument is read as an optional list so that None (every source) can be
            // told apart from an explicit list.
            const auto names = a.get<std::optional<std::vector<std::string>>>("sources");
            const bool attribution = a.get<bool>("attribution");
            // An explicit 0 is refused with a hint to pass None; None leaves the replica count to
            // the solver.
            if (samples && *samples == 0)
              return kova::fail(
                  "samples must be at least 1; pass samples=None to let the solver choose when the standard "
                  "deviations have settled");
            PyDataUncertainty d;
            d.seed = seed;
            d.samples = samples;
            d.attribution = attribution;
            if (!names) {
              // None takes every source in the fixed order of unc::ALL_SOURCES.
              d.sources.assign(unc::ALL_SOURCES.begin(), unc::ALL_SOURCES.end());
            } else {
              // An empty list is an error rather than a request with nothing to perturb.
              if (names->empty())
                return kova::fail(
                    "sources must name at least one source; pass sources=None for every source this build "
                    "implements");
              // Names are parsed in the order given and appended as parsed, so a repeated name
              // appears twice in sources; KOVA_TRY returns the parse failure from the constructor.
              for (const auto& n : *names) {
                KOVA_TRY(auto s, unc::parse_source(n));
                d.sources.push_back(s);
              }
            }
            return d;
          })
      .static_method("available_sources() -> list[str]",
                     "The names of the uncertainty sources this build can perturb, in their fixed order.",
                     [] { return unc::available_sources(); })
      .property("seed", "int", "The base seed of every draw.", [](const PyDataUncertainty& self) { return self.seed; })
      .property("samples", "int | None", "The fixed replica count, or ``None`` to sample until converged.",
                [](const PyDataUncertainty& self) { return self.samples; })
      .property("sources", "list[str]", "The sources to perturb, in the order given.",
                [](const PyDataUncertainty& self) { return names_of(self.sources); })
      .property("attribution", "bool", "Whether the run also says where the uncertainty comes from.",
                [](const PyDataUncertainty& self) { return self.attribution; })
      .repr([](const PyDataUncertainty& self) {
        // The repr shows seed, samples (or None) and the quoted source names; attribution is not
        // part of it.
        return fmt::format("DataUncertainty(seed={}, samples={}, sources={})", self.seed,
                           self.samples ? std::to_string(*self.samples) : std::string("None"),
                           kova::text::quoted_list(names_of(self.sources)));
      });
}

}  // namespace kova_python::data_uncertainty

void kova_python::add_data_uncertainty_class(py::Module& m) {
  m.add_class<kova_python::data_uncertainty::PyDataUncertainty>();
}

// kova._core.Enriched and kova._core.enriched.
#include "kova_python/material/enrichment.hpp"

#include <cmath>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::material::enrichment {
namespace {

// Docstring handed to the ClassDef below as the Python class's description.
constexpr const char* DESCRIPTION =
    "The isotopic enrichment of one composition entry.\n"
    "\n"
    "Use it as a composition value in place of a plain amount: `fraction` is the amount of the\n"
    "entry, and the entry's element (a natural element with exactly two isotopes, alone or inside\n"
    "a formula) holds `percent` percent of `target`, read as an atom or a weight percent according\n"
    "to `fraction_type`.";

// Shared by the constructor and the module function (identical arguments).
kova::Result<PyEnriched> make(py::Args& a) {
  const auto fraction = a.get<double>("fraction");
  const auto target = a.get<std::string>("target");
  const auto percent = a.get<double>("percent");
  // fraction, target and percent must be passed; fraction_type falls back to "atom" when omitted.
  const auto fraction_type = a.get_or<std::string>("fraction_type", "atom");
  // Checks run in the order fraction_type, fraction, percent, target, so only the first failing
  // argument is reported.
  if (fraction_type != "atom" && fraction_type != "mass")
    return kova::fail("fraction must be 'atom' or 'mass', got '{}'", fraction_type);
  // Written as a negated comparison so that NaN is refused too (NaN > 0.0 is false); isfinite then
  // refuses +infinity, while 0.0 and -1.0 fail the comparison.
  if (!(fraction > 0.0) || !std::isfinite(fraction))
    return kova::fail("fraction must be a positive, finite number, got {}", kova::text::plain(fraction));
  // The range is half-open: percent 100 passes, percent 0 is refused, and NaN fails because both
  // comparisons are false.
  if (!(percent > 0.0 && percent <= 100.0))
    return kova::fail("percent must be between 0 (exclusive) and 100 (inclusive), got {}",
                      kova::text::plain(percent));
  // Only emptiness is checked here; whether the name is a nuclide of the entry's element is
  // settled when the entry is expanded into nuclides.
  if (target.empty()) return kova::fail("target must be a nuclide name");
  // Positional initialisation follows PyEnriched's field order, so swapping fraction and percent
  // there would silently swap the two doubles here.
  return PyEnriched{target, fraction_type, fraction, percent};
}

}  // namespace

// The constructor goes through make; the four properties are read-only getters, and repr mirrors
// the constructor's keyword form.
py::ClassDef<PyEnriched> PyEnriched::python_class() {
  return py::ClassDef<PyEnriched>("Enriched", DESCRIPTION)
      .constructor("Enriched(fraction: float, *, target: str, percent: float, fraction_type: str = ...)",
                   [](py::Args& a) { return make(a); })
      .property("fraction", "float", "The amount of this composition entry in the material.",
                [](const PyEnriched& self) { return self.fraction; })
      .property("target", "str", "The isotope that is enriched, e.g. 'Li6'.",
                [](const PyEnriched& self) { return self.target; })
      .property("percent", "float", "The enrichment of `target` within its element, in percent.",
                [](const PyEnriched& self) { return self.percent; })
      .property("fraction_type", "str", "'atom' or 'mass': whether `percent` is an atom or a weight percent.",
                [](const PyEnriched& self) { return self.fraction_type; })
      .repr([](const PyEnriched& self) {
        return fmt::format("Enriched(fraction={}, target='{}', percent={}, fraction_type='{}')",
                           kova::text::plain(self.fraction), self.target, kova::text::plain(self.percent),
                           self.fraction_type);
      })
      .equality([](const PyEnriched& x, const PyEnriched& y) {
        // Amounts are compared exactly, so Enriched(0.3, ...) and one built from 0.1 + 0.2 are
        // unequal.
        return x.fraction == y.fraction && x.percent == y.percent && x.target == y.target &&
               x.fraction_type == y.fraction_type;
      });
}

}  // namespace kova_python::material::enrichment

// The class and the enriched() function both call make, so both validate their arguments in the
// same way.
void kova_python::add_enrichment(py::Module& m) {
  using kova_python::material::enrichment::PyEnriched;
  m.add_class<PyEnriched>();
  m.add(py::function("enriched(fraction: float, *, target: str, percent: float, fraction_type: str = ...) -> Enriched",
                     "The isotopic enrichment of one composition entry (the same as `Enriched(...)`).",
                     [](py::Args& a) { return kova_python::material::enrichment::make(a); }));
}

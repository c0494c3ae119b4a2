#pragma once
// Python class Enriched and function enriched: a composition amount of a
// natural element whose isotopic make-up is shifted towards one isotope
// ("Li" at 90 % Li6).
#include <string>

#include <kova_python/bind.hpp>

namespace kova_python::material::enrichment {

struct PyEnriched {
  std::string target;         // the isotope to enrich, e.g. "Li6"
  std::string fraction_type;  // "atom" or "mass": how `percent` is read
  double fraction = 0.0;      // the amount of the composition entry
  double percent = 0.0;       // enrichment of `target` within its element, %

  static kova_python::bind::ClassDef<PyEnriched> python_class();
};

}  // namespace kova_python::material::enrichment

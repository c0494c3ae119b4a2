#pragma once
// The data-source settings functions of kova._core: they read and write the
// process-wide configuration of pelm_nuclide::config (cross-section sources
// and the sources of the four transmutation subsections).  Nothing is loaded
// or downloaded here; the loaders read the settings at their next load.
//
// The configuration mutex is never held while the interpreter lock is
// wanted: every function converts its arguments first, then releases the
// interpreter lock, takes the mutex, copies or stores plain values, drops the
// mutex, and only then builds Python results.
#include <string>
#include <variant>

#include <kova_python/bind.hpp>

namespace kova_python::config {

// The value of set_transmutation_reactions / set_transmutation_fission_yields:
// a bool (Toggle) or a str (Source), tried in that order.
struct SubsectionArg {
  struct Toggle {
    bool value = false;
  };
  struct Source {
    std::string value;
  };
  std::variant<Toggle, Source> kind;
};

}  // namespace kova_python::config

namespace kova_python::bind {

template <>
struct Converter<kova_python::config::SubsectionArg> {
  // TypeError "failed to extract enum SubsectionArg ('Toggle | Source')" with
  // one line per variant saying why it did not match.
  static kova_python::config::SubsectionArg from_py(PyObject* obj);
};

}  // namespace kova_python::bind

#pragma once
// Python class Element: a chemical element by symbol with its natural nuclides.
#include <kova_python/bind.hpp>

#include "pelm_element/element.hpp"

namespace kova_python::element {

struct PyElement {
  pelm_element::element::Element value;

  static kova_python::bind::ClassDef<PyElement> python_class();
};

}  // namespace kova_python::element

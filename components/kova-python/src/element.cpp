// kova.Element: a chemical element by symbol with its natural nuclides.
#include "kova_python/element.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <kova_python/module.hpp>

#include "brelic/nuclide.hpp"
#include "kova/common/elements.hpp"

namespace py = kova_python::bind;

namespace kova_python::element {

// Defines the Python Element class around a wrapped value that holds a symbol. The constructor
// accepts only an exact entry of kova::elements::SYMBOLS. The name property, get_nuclides and the
// repr all read the wrapped value.
py::ClassDef<PyElement> PyElement::python_class() {
  return py::ClassDef<PyElement>("Element", "A chemical element, named by its symbol.")
      .constructor("Element(name: str)",
                   [](py::Args& a) -> kova::Result<PyElement> {
                     std::string name = a.get<std::string>("name");
                     // Symbols are exact and case-sensitive ("Fe", not "fe").
                     const auto& symbols = kova::elements::SYMBOLS;
                     // The search starts one past the first entry of SYMBOLS, so that entry can
                     // never be matched; an empty name is refused before the search.
                     if (name.empty() || std::find(symbols.begin() + 1, symbols.end(), name) == symbols.end())
                       return kova::fail("Element '{}' is not an element symbol (case-sensitive, as in 'Fe', 'Co')",
                                         name);
                     // The validated name is moved into the wrapped value, which is built only
                     // after the check passes.
                     return PyElement{{std::move(name)}};
                   })
      .property("name", "str", "Element symbol.",
                [](const PyElement& self) { return self.value.name; })
      .method("get_nuclides(self) -> list[str]",
              "The naturally occurring nuclides of the element, sorted as strings (empty "
              "when the symbol has none).",
              [](const PyElement& self) { return self.value.get_nuclides(); })
      .repr([](const PyElement& self) { return fmt::format("Element(name={})", self.value.name); });
}

}  // namespace kova_python::element

void kova_python::add_element_class(py::Module& m) { m.add_class<element::PyElement>(); }

#pragma once
// Small element helpers of the material side: an element named by its symbol
// with its natural nuclides, and the element symbol of a nuclide name.
#include <string>
#include <string_view>
#include <vector>

namespace pelm_element::element {

// A chemical element by symbol ("Fe", "U").  The symbol is kept as given; it
// is not checked against any table.
struct Element {
  std::string name;

  // The naturally occurring nuclides of the element, in byte order of their
  // names ("Mo100" before "Mo92"); empty when the symbol has none or is not a
  // symbol (the lookup is exact and case-sensitive).
  std::vector<std::string> get_nuclides() const;
};

// The leading run of alphabetic characters (Unicode letters) of a nuclide
// name: "Fe56" -> "Fe", "Am242_m1" -> "Am", "56Fe" -> "".
std::string element_symbol_from_nuclide(std::string_view nuclide);

}  // namespace pelm_element::element

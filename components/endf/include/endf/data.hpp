#pragma once
// Nuclide naming shared by the ENDF-6 reader, the converters and the nuclide
// component: GNDS names ("Fe56", "Ta180_m1") to (Z, A, m) and back, and the
// decimal form of doubles that NJOY decks and decay-mode labels use.  The
// element symbols are kova::elements::SYMBOLS, here as ELEMENT_SYMBOLS.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "endf/error.hpp"
#include "kova/common/elements.hpp"

namespace endf::data {

// The 119 symbols indexed by Z: "n" (the neutron), then "H" to "Og".
inline constexpr const auto& ELEMENT_SYMBOLS = kova::elements::SYMBOLS;

// Atomic number, mass number and metastable state of a nuclide.
struct Zam {
  std::uint32_t z = 0;
  std::uint32_t a = 0;
  std::uint32_t m = 0;
  friend bool operator==(const Zam&, const Zam&) = default;
};

// Parses a GNDS nuclide name: symbol, mass number, optional "_m<k>" (or the
// synonym "_e<k>").  Syntax faults are `BadNuclideName` with the whole text;
// a well-formed name whose symbol is not in the table is `UnknownElement`.
Result<Zam> zam(std::string_view name);

// The GNDS name of (Z, A, m); "?" stands for the symbol when Z > 118.
std::string gnds_name(std::uint32_t z, std::uint32_t a, std::uint32_t m);

// Python's str() of a float: shortest round-trip digits, positional, with
// ".0" added to whole numbers ("2.0", "0.0000001", "inf", "NaN").
std::string python_float_str(double x);

}  // namespace endf::data

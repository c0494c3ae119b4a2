#pragma once
// Nuclide naming shared by the ENDF-6 reader, the converters and the nuclide
// component: GNDS names ("Fe56", "Ta180_m1") to (Z, A, m) and back, the element
// symbol table, and the decimal form of doubles that NJOY decks and decay-mode
// labels use.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "endf/error.hpp"

namespace endf::data {

// Element symbols indexed by atomic number: 0 is the neutron "n", 1 "H" ...
// 118 "Og".  Case-sensitive.
inline constexpr std::array<std::string_view, 119> ELEMENT_SYMBOLS = {
    "n",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si",
    "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu",
    "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru",
    "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr",
    "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",
    "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac",
    "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf",
    "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};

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

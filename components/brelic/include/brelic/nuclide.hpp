#pragma once
// Nuclide names as regulations and people write them (Co-58, co 58, Co58m,
// Tc99m, Sr-90+, Co58_m1), turned into one canonical form: the element symbol,
// the mass number and "_m" with the state number for an excited state.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "brelic/error.hpp"

namespace brelic::nuclide {

struct ParsedNuclide {
  std::string_view symbol;  // the table's spelling
  std::uint32_t mass_number = 0;
  std::uint8_t state = 0;  // 0 ground state, 1..9 metastable

  friend bool operator==(const ParsedNuclide&, const ParsedNuclide&) = default;
};

// Reads one nuclide name; refusals are of the NuclideName kind.
Result<ParsedNuclide> parse(std::string_view text);

// The canonical name ("Co58", "Co58_m1"); drops one trailing "+" first.
Result<std::string> normalise(std::string_view text);

// The part of a canonical name before the first "_m" (the whole text without one).
std::string_view ground_state(std::string_view canonical);

// The canonical text of a parsed nuclide.
std::string canonical(const ParsedNuclide& p);

}  // namespace brelic::nuclide

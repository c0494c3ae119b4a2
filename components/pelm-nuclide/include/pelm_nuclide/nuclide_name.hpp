#pragma once
// The one reading of a nuclide name that a caller hands in, wherever a
// nuclide is named: a composition key, a results query, a chain seed, a
// cross-section entry.  Every such call takes the same spellings:
//
//   "Co60"                        the ground state (GNDS form);
//   "Co60_m1", "Co60_e1"          GNDS metastable state 1 ("_e" is read as "_m");
//   "Co60m", "Co60m1", "Co60_m"   the short metastable forms, state 1 ("Am242m2": state 2);
//   "n1"                          the neutron.
//
// The element symbol is case-sensitive ("Co", not "co" or "CO"); the mass
// number may carry leading zeros ("Fe056" is Fe56).  What comes back is the
// canonical GNDS name ("Co60_m1"), the form decay data, chains and results
// use.
#include <cstdint>
#include <string>
#include <string_view>

#include "kova/common/error.hpp"

namespace pelm_nuclide::nuclide_name {

struct Nuclide {
  std::uint32_t z = 0;  // 0 the neutron
  std::uint32_t a = 0;
  std::uint32_t state = 0;  // 0 the ground state

  friend bool operator==(const Nuclide&, const Nuclide&) = default;
};

// Heaviest mass number read; no known nuclide comes near it.
inline constexpr std::uint32_t MAX_MASS_NUMBER = 300;

// Whether `text` is written in one of the spellings above, whether or not
// its symbol and mass number name a real nuclide ("Xx99" and "Co3" are,
// "co60", "Co-60" and "H2O" are not).
bool spelled_as_nuclide(std::string_view text);

// The nuclide `text` names (the neutron is Z = 0, A = 1).  Refusals:
//   "cannot read '{}' as a nuclide name"                    (not one of the spellings above)
//   "unknown element symbol '{}' in '{}'"                   (a symbol no element has)
//   "'{}' has mass number {} below its proton number {}, which is not a real nuclide"
//   "'{}' has mass number {}, above the heaviest known nuclide"
kova::Result<Nuclide> read(std::string_view text);

// The canonical name of what `text` names ("Co60m" -> "Co60_m1", "Fe056" ->
// "Fe56"), with the refusals of `read`.
kova::Result<std::string> canonical(std::string_view text);

// The canonical name of a nuclide.
std::string canonical(const Nuclide& n);

}  // namespace pelm_nuclide::nuclide_name

#pragma once
// Fluence-to-dose conversion coefficients (pSv cm^2) of ICRP Publications 74
// and 116, as embedded texts: a title line, an empty line, a column header,
// then one row per energy, the energy in MeV first.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace pelm_nuclide::data::effective_dose::dose {

// Effective dose per fluence; columns AP PA LLAT RLAT ROT ISO (1 to 6).
std::string_view icrp74_neutrons_effective();
std::string_view icrp116_neutrons_effective();
std::string_view icrp74_photons_effective();
std::string_view icrp116_photons_effective();
// Ambient dose equivalent H*(10) per fluence (ICRP 74 Tables A.42 and A.21);
// column 1.
std::string_view icrp74_neutrons_h10();
std::string_view icrp74_photons_h10();

struct DoseData {
  std::vector<double> energies;  // eV
  std::vector<double> values;    // as in the text, pSv cm^2
};

// One column of a dose text: energies converted from MeV to eV, values as
// written.  Rows too short for `column`, or whose energy or value does not read
// as a number, are skipped; column 0 is the energy itself.
DoseData parse_dose_data(std::string_view text, std::size_t column);

}  // namespace pelm_nuclide::data::effective_dose::dose

#pragma once
// Unresolved-resonance probability tables of one temperature.
#include <array>
#include <cstdint>
#include <vector>

namespace pelm_nuclide::urr {

// The band's entries of columns 1 to 5 of a table block, in column order (the
// reaction cross sections, or factors on the smooth ones, of the band).
struct UrrXsSet {
  std::array<double, 5> values{};
  friend bool operator==(const UrrXsSet&, const UrrXsSet&) = default;
};

struct UrrData {
  std::vector<double> energy;                             // table energies (eV), as stored
  std::vector<std::vector<double>> probabilities;         // [energy][band]: column 0
  std::vector<std::vector<UrrXsSet>> cross_sections;      // [energy][band]: columns 1-5
  std::int32_t inelastic = 0;                             // inelastic competition flag
  std::int32_t absorption = 0;                            // other absorption flag
  bool log_interpolation = false;                         // log-log between table energies
  bool multiply_smooth = false;                           // values are factors on smooth xs
  friend bool operator==(const UrrData&, const UrrData&) = default;
};

}  // namespace pelm_nuclide::urr

// The embedded fluence-to-dose tables and their reading: three heading lines,
// then one row per energy in MeV (stored in eV) with one column per geometry.
// Rows too short for the asked column, or not numbers, are skipped.
#include "pelm_nuclide/data/dose.hpp"

#include <kova/embedded/pelm_nuclide_dose_icrp116_neutrons_effective.hpp>
#include <kova/embedded/pelm_nuclide_dose_icrp116_photons_effective.hpp>
#include <kova/embedded/pelm_nuclide_dose_icrp74_neutrons_effective.hpp>
#include <kova/embedded/pelm_nuclide_dose_icrp74_neutrons_h10.hpp>
#include <kova/embedded/pelm_nuclide_dose_icrp74_photons_effective.hpp>
#include <kova/embedded/pelm_nuclide_dose_icrp74_photons_h10.hpp>

#include "tokens.hpp"
#include "kova/common/parse.hpp"

namespace pelm_nuclide::data::effective_dose::dose {

std::string_view icrp74_neutrons_effective() {
  return kova::embedded::pelm_nuclide_dose_icrp74_neutrons_effective();
}
std::string_view icrp116_neutrons_effective() {
  return kova::embedded::pelm_nuclide_dose_icrp116_neutrons_effective();
}
std::string_view icrp74_photons_effective() {
  return kova::embedded::pelm_nuclide_dose_icrp74_photons_effective();
}
std::string_view icrp116_photons_effective() {
  return kova::embedded::pelm_nuclide_dose_icrp116_photons_effective();
}
std::string_view icrp74_neutrons_h10() {
  return kova::embedded::pelm_nuclide_dose_icrp74_neutrons_h10();
}
std::string_view icrp74_photons_h10() {
  return kova::embedded::pelm_nuclide_dose_icrp74_photons_h10();
}

DoseData parse_dose_data(std::string_view text, std::size_t column) {
  DoseData out;
  std::size_t line_no = 0;
  detail::for_each_line(text, [&](std::string_view line) {
    // Title, empty line and column header come first.
    if (line_no++ < 3) return;
    line = detail::trim(line);
    if (line.empty()) return;
    const auto t = detail::tokens(line);
    if (t.size() <= column) return;
    const auto energy = kova::parse::f64(t[0]);
    const auto value = kova::parse::f64(t[column]);
    if (!energy || !value) return;
    out.energies.push_back(*energy * 1'000'000.0);  // MeV to eV
    out.values.push_back(*value);
  });
  return out;
}

}  // namespace pelm_nuclide::data::effective_dose::dose

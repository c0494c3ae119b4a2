#pragma once
// The element photon library writer: one photoatomic evaluation element
// becomes the directory `{Element}.arrow/` with `element.arrow` (interaction
// cross sections on one union energy grid and the form factors),
// `subshells.arrow` (subshell photoelectric cross sections and relaxation
// cascade), `compton.arrow` (Compton profiles, their cumulative integrals and
// the map of Compton shells onto the subshell rows), `bremsstrahlung.arrow`
// (scaled bremsstrahlung cross sections and density-effect data) and
// `version.json` (written by converters::write_version; the tape-level entry
// point is converters::convert_photon).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "endf/function.hpp"
#include "endf/incident_photon.hpp"
#include "kova/common/error.hpp"
#include "pelm_convert/converters.hpp"

namespace pelm_convert::photon {

// ln of 1e-300: stands in for the logarithm of a zero or negative energy or
// cross section.
inline constexpr double LN_FLOOR = -690.7755278982137;

// One row of `subshells.arrow` as the Compton subshell map sees it.
struct Subshell {
  std::string designator;
  double num_electrons = 0.0;
  double binding_energy = 0.0;
};

// The element symbol of Z as used in directory names and the `name` column:
// "n" for 0, "?" outside the table (negative or 119 and above).
std::string element_symbol(std::int64_t z);

// The abscissae of every reaction cross section with points, ascending.  An
// energy appears once, or twice where a reaction tabulates it twice (an
// absorption edge: the first copy stands for the side below the edge, the
// second for the side above).  NaN, should one appear, sorts last.
std::vector<double> union_grid(const endf::incident_photon::IncidentPhoton& element);

// The abscissae and values of an optional function; two empty lists when it
// is absent.
std::pair<std::vector<double>, std::vector<double>> xy(const std::optional<endf::function::Tabulated1D>& f);

// Writes `element.arrow` on the given union grid into `directory`.
kova::Result<void> write_element(const endf::incident_photon::IncidentPhoton& element,
                                 const std::vector<double>& grid, const std::filesystem::path& directory);

// Writes the section files of one element into an existing directory:
// `element.arrow` always; `subshells.arrow`, `compton.arrow` and
// `bremsstrahlung.arrow` where the element has data for them.  A section this
// element does not produce is removed from the directory, so no file of an
// earlier conversion is left beside the new ones.
kova::Result<void> write_photon(const endf::incident_photon::IncidentPhoton& element,
                                const std::filesystem::path& directory);

// The conversion entry point lives in the converters module
// (converters::convert_photon, with converters::Provenance and
// converters::write_version); these names forward to it for callers that
// spell it through this module.
using AuxiliaryPaths = converters::AuxiliaryPaths;
using Provenance = converters::Provenance;

inline kova::Result<std::vector<std::filesystem::path>> convert_photon(
    const std::filesystem::path& photoatomic_path, const std::optional<std::filesystem::path>& relaxation_path,
    const std::optional<AuxiliaryPaths>& auxiliary, const std::filesystem::path& output_dir,
    const Provenance& provenance) {
  return converters::convert_photon(photoatomic_path, relaxation_path, auxiliary, output_dir, provenance);
}

}  // namespace pelm_convert::photon

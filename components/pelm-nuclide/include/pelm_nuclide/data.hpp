#pragma once
// The embedded reference tables of the nuclide component and the name maps
// built from them:
//   ATOMIC_MASS                 nuclide -> atomic mass in u (AME2020)
//   NATURAL_ABUNDANCE           nuclide -> natural atom fraction (IUPAC TICE 2013)
//   NATURAL_ABUNDANCE_RECORDS   nuclide -> the full published abundance record
//   ELEMENT_NAMES               symbol -> lower-case English name (H to Lr)
//   ELEMENT_NUCLIDES            symbol -> its natural nuclides, sorted by bytes
//   REACTION_MT                 reaction name -> MT number
// Each is parsed or built once, on first use, and read-only afterwards.  Keys
// and texts of the parsed tables refer into the text they were parsed from
// (the embedded texts live as long as the process).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pelm_nuclide/data/coefficients.hpp"
#include "pelm_nuclide/data/dose.hpp"
#include "pelm_nuclide/data/lazy_table.hpp"

namespace pelm_nuclide::data {

using F64Map = std::unordered_map<std::string_view, double>;

// A representative isotopic composition given as a value (with an optional
// uncertainty) ...
struct RepresentativeValue {
  double value = 0.0;
  std::optional<double> uncertainty;
  friend bool operator==(const RepresentativeValue&, const RepresentativeValue&) = default;
};
// ... or as an interval, for elements whose natural variation is large.
struct RepresentativeInterval {
  double low = 0.0;
  double high = 0.0;
  friend bool operator==(const RepresentativeInterval&, const RepresentativeInterval&) = default;
};

// One row of the natural-abundance text (column 2, the abundance used in
// calculations, is kept in NATURAL_ABUNDANCE instead).
struct NaturalAbundanceRecord {
  std::variant<RepresentativeValue, RepresentativeInterval> representative;
  std::optional<std::pair<double, double>> observed_interval;
  double best_measurement = 0.0;
  std::optional<double> best_measurement_uncertainty;
  std::optional<std::string_view> best_measurement_coverage;
  std::optional<char> best_measurement_calibration;
  std::optional<std::string_view> annotations;
};

using AbundanceRecordMap = std::unordered_map<std::string_view, NaturalAbundanceRecord>;

// "name number ..." per line: lines with fewer than two tokens are skipped,
// further tokens ignored, a repeated name keeps its last value.  Aborts
// (kova::Panic) with "malformed f64 in embedded data table" on a second token
// that is not a finite number.
F64Map parse_f64_table(std::string_view text);

// The 13-column natural-abundance rows; aborts on a malformed row.
AbundanceRecordMap parse_abundance_records(std::string_view text);

const F64Map& atomic_mass_table();
const F64Map& natural_abundance_table();
const AbundanceRecordMap& natural_abundance_records_table();

inline constexpr LazyTable<F64Map, &atomic_mass_table> ATOMIC_MASS{};
inline constexpr LazyTable<F64Map, &natural_abundance_table> NATURAL_ABUNDANCE{};
inline constexpr LazyTable<AbundanceRecordMap, &natural_abundance_records_table>
    NATURAL_ABUNDANCE_RECORDS{};

// ---- Name maps ---------------------------------------------------------------

using ElementNameMap = std::unordered_map<std::string_view, std::string_view>;
using ElementNuclideMap = std::unordered_map<std::string_view, std::vector<std::string_view>>;
using ReactionMtMap = std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>>;

const ElementNameMap& element_names_table();
const ElementNuclideMap& element_nuclides_table();
const ReactionMtMap& reaction_mt_table();

// 103 entries, "H" -> "hydrogen" through "Lr" -> "lawrencium" (IUPAC names,
// with the spellings "aluminum", "cesium", "sulfur").
inline constexpr LazyTable<ElementNameMap, &element_names_table> ELEMENT_NAMES{};
// 84 elements, 289 nuclides; each list in plain byte order ("Mo100" < "Mo92").
inline constexpr LazyTable<ElementNuclideMap, &element_nuclides_table> ELEMENT_NUCLIDES{};
// Every named MT from 1 to 999 under its name, plus "nonelastic" -> 3 and
// "fission" -> 18 (414 entries).
inline constexpr LazyTable<ReactionMtMap, &reaction_mt_table> REACTION_MT{};

}  // namespace pelm_nuclide::data

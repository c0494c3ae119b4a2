// Atomic masses and natural abundances, parsed once from the embedded tables.
// Every number must be finite and every abundance row has 13 columns (values
// or "-"); the tables are part of the build, so a malformed one aborts.
#include <cmath>

#include <fmt/format.h>
#include <kova/embedded/pelm_nuclide_atomic_mass.hpp>
#include <kova/embedded/pelm_nuclide_natural_abundance.hpp>

#include "tokens.hpp"
#include "kova/common/panic.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/data.hpp"

namespace pelm_nuclide::data {
namespace {

// A finite number, or none.  The tables hold physical quantities, so "inf"
// and "nan" are as malformed as any other non-number.
std::optional<double> finite(std::string_view token) {
  auto v = kova::parse::f64(token);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Token count of each non-blank abundance row: token 0 is the name, 1 to 9 numbers or "-", 10 a
// coverage word, 11 a one-character flag and 12 annotations.
constexpr std::size_t ABUNDANCE_COLUMNS = 13;

}  // namespace

// Token 0 is the key and token 1 a finite number; lines of fewer than two tokens are skipped,
// extra tokens ignored, and a repeated key keeps the last value.
F64Map parse_f64_table(std::string_view text) {
  F64Map out;
  detail::for_each_line(text, [&](std::string_view line) {
    const auto t = detail::tokens(line);
    if (t.size() < 2) return;
    const auto value = finite(t[1]);
    // Any line of two or more tokens counts as a data row, so a two-word heading or a "-" in token
    // 1 aborts here.
    if (!value) kova::panic("malformed f64 in embedded data table");
    out.insert_or_assign(t[0], *value);
  });
  return out;
}

AbundanceRecordMap parse_abundance_records(std::string_view text) {
  AbundanceRecordMap out;
  detail::for_each_line(text, [&](std::string_view line) {
    // Only blank lines are skipped; any other line must have exactly 13 tokens.
    if (detail::trim(line).empty()) return;
    const auto t = detail::tokens(line);
    if (t.size() != ABUNDANCE_COLUMNS)
      kova::panic("natural_abundance.txt line {} does not have 13 columns",
                  kova::text::quoted(line));
    const std::string_view name = t[0];

    // Columns 2 to 10 are numbers or "-"; index = column - 1.
    std::optional<double> num[ABUNDANCE_COLUMNS];
    // num is indexed by token position; slots 0 and 10 to 12 stay empty, and a "-" leaves its slot
    // empty rather than zero.
    for (std::size_t i = 1; i <= 9; ++i) {
      if (t[i] == "-") continue;
      num[i] = finite(t[i]);
      if (!num[i]) kova::panic("malformed f64 in natural_abundance.txt");
    }
    // Two tokens form a range only when both are numbers: both "-" gives nullopt, a number paired
    // with "-" aborts.
    auto interval = [&](std::size_t lo, std::size_t hi) -> std::optional<std::pair<double, double>> {
      if (num[lo].has_value() != num[hi].has_value())
        kova::panic("natural_abundance.txt has an interval with one bound");
      if (!num[lo]) return std::nullopt;
      return std::pair{*num[lo], *num[hi]};
    };
    const auto representative_interval = interval(4, 5);
    const auto observed = interval(6, 7);

    NaturalAbundanceRecord rec;
    // Exactly one of token 2 and the range in tokens 4 and 5 must be present; token 3 is read only
    // with token 2, as its optional uncertainty.
    if (num[2].has_value() == representative_interval.has_value())
      kova::panic("{}: column 9 must be exactly one of a value or an interval", name);
    if (num[2])
      rec.representative = RepresentativeValue{*num[2], num[3]};
    else
      rec.representative =
          RepresentativeInterval{representative_interval->first, representative_interval->second};
    rec.observed_interval = observed;

    // Token 8 is required; token 9 is its optional uncertainty.
    if (!num[8]) kova::panic("every row has a column 6 value");
    rec.best_measurement = *num[8];
    rec.best_measurement_uncertainty = num[9];

    if (t[10] != "-") rec.best_measurement_coverage = t[10];
    if (t[11] != "-") {
      // The flag must be exactly one character.
      if (t[11].size() != 1)
        kova::panic("{}: calibration flag {}", name, kova::text::quoted(t[11]));
      rec.best_measurement_calibration = t[11][0];
    }
    if (t[12] != "-") rec.annotations = t[12];
    out.insert_or_assign(name, std::move(rec));
  });
  return out;
}

const F64Map& atomic_mass_table() {
  static const F64Map table = parse_f64_table(kova::embedded::pelm_nuclide_atomic_mass());
  return table;
}

const F64Map& natural_abundance_table() {
  // Reads the abundance text with the two-token reader, so each row's token 1 becomes the value
  // and must be finite for this table to build.
  static const F64Map table = parse_f64_table(kova::embedded::pelm_nuclide_natural_abundance());
  return table;
}

const AbundanceRecordMap& natural_abundance_records_table() {
  // A separate static from natural_abundance_table, so the shared text is parsed once per table,
  // on each table's first call.
  static const AbundanceRecordMap table =
      parse_abundance_records(kova::embedded::pelm_nuclide_natural_abundance());
  return table;
}

}  // namespace pelm_nuclide::data

// A duration in seconds from a value and a unit name, matched exactly; a
// year is 365.25 days.
//
// A value that is negative or not finite, or an unknown unit, is refused.
#include "kova_transmute/solve/schedule.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "kova/common/text.hpp"

namespace kova_transmute::schedule {

kova::Result<double> duration_to_seconds(std::string_view unit, double value) {
  if (!std::isfinite(value) || value < 0.0) {
    return kova::fail("duration value must be a finite, non-negative number");
  }
  static constexpr std::array<std::pair<std::string_view, double>, 19> DURATION_UNITS{{
      {"s", 1.0},           {"sec", 1.0},        {"second", 1.0},  {"seconds", 1.0},
      {"min", 60.0},        {"minute", 60.0},    {"minutes", 60.0},
      {"h", 3600.0},        {"hr", 3600.0},      {"hour", 3600.0}, {"hours", 3600.0},
      {"d", 86400.0},       {"day", 86400.0},    {"days", 86400.0},
      {"a", SECONDS_PER_YEAR}, {"y", SECONDS_PER_YEAR}, {"yr", SECONDS_PER_YEAR},
      {"year", SECONDS_PER_YEAR}, {"years", SECONDS_PER_YEAR},
  }};
  for (const auto& [name, factor] : DURATION_UNITS) {
    if (name == unit) return value * factor;
  }
  return kova::fail("unknown duration unit {}; use one of: s, min, h, d, a (year)", kova::text::quoted(unit));
}

}  // namespace kova_transmute::schedule

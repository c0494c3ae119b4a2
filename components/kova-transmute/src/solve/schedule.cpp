// A duration in seconds from a value and a unit name, matched exactly; a
// year is 365.25 days.  And back: a duration in the unit a person would
// speak of it in.
//
// A value that is negative or not finite, or an unknown unit, is refused.
#include "kova_transmute/solve/schedule.hpp"

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include <fmt/format.h>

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

std::string readable_duration(double seconds) {
  static constexpr std::array<std::tuple<double, std::string_view, std::string_view>, 5> UNITS{{
      {SECONDS_PER_YEAR, "year", "years"},
      {86400.0, "day", "days"},
      {3600.0, "hour", "hours"},
      {60.0, "minute", "minutes"},
      {1.0, "second", "seconds"},
  }};
  for (const auto& [size, one, many] : UNITS) {
    const double value = seconds / size;
    // The largest unit whose value rounds to at least one at three digits: a
    // year found as the difference of two long times is "1 year", not 365 days.
    if (size > 1.0 && !(value >= 0.9995)) continue;
    // Three significant digits, whole above them, never an exponent.
    const std::string text = std::isfinite(value) && value >= 999.5 ? fmt::format("{:.0f}", value)
                                                                      : fmt::format("{:.3g}", value);
    return fmt::format("{} {}", text, text == "1" ? one : many);
  }
  return {};
}

}  // namespace kova_transmute::schedule

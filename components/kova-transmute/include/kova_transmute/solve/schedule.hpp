#pragma once
// Durations of irradiation and cooling steps.
#include <string>
#include <string_view>

#include "kova/common/error.hpp"

namespace kova_transmute::schedule {

// Seconds in one year as the schedules count it: 365.25 days.
inline constexpr double SECONDS_PER_YEAR = 3.15576e7;

// `value` in `unit` as seconds.  Units are matched exactly (case-sensitive):
// s/sec/second/seconds, min/minute/minutes, h/hr/hour/hours, d/day/days,
// a/y/yr/year/years.  The value must be finite and not negative.
kova::Result<double> duration_to_seconds(std::string_view unit, double value);

// `seconds` as a person reads a duration: in the largest of years, days,
// hours, minutes and seconds that makes it at least one, to three
// significant digits ("1 year", "30 days", "1.5 hours", "45 seconds").
std::string readable_duration(double seconds);

}  // namespace kova_transmute::schedule

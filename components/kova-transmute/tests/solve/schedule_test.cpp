// Durations of irradiation and cooling steps: the unit table, the units and
// values refused, and a duration written for a person to read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "kova_transmute/solve/schedule.hpp"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Durations, UnitTable) {
  using kova_transmute::schedule::duration_to_seconds;
  struct Case {
    const char* unit;
    double value;
    double seconds;
  };
  // Every year unit is taken as 365.25 days, so one year is 365.25 × 86400 = 3.15576e7 s and two
  // years are 6.31152e7 s.
  for (const Case& c : std::vector<Case>{{"s", 3, 3},
                                         {"seconds", 1, 1},
                                         {"min", 2, 120},
                                         {"hours", 1.5, 5400},
                                         {"d", 2, 172800},
                                         {"a", 1, 3.15576e7},
                                         {"y", 2, 6.31152e7},
                                         {"years", 1, 3.15576e7}}) {
    auto r = duration_to_seconds(c.unit, c.value);
    ASSERT_TRUE(r) << c.unit;
    // The comparison is exact, so each value times its unit factor must give these seconds with no
    // rounding.
    EXPECT_EQ(*r, c.seconds) << c.unit;
  }
  // Negative zero passes the non-negative check, and the converted result keeps its sign bit.
  auto neg_zero = duration_to_seconds("s", -0.0);
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
  // Unit names are matched exactly: no other case, no surrounding space and no empty name, and the
  // message quotes the name as given.
  for (const char* unit : {"m", "Hours", " s", ""}) {
    auto r = duration_to_seconds(unit, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("unknown duration unit \"{}\"; use one of: s, min, h, d, a (year)",
                                               unit));
  }
  // "fortnight" is not a known unit, yet a bad value still gets the value message, so the value is
  // checked before the unit is looked up.
  for (double bad : {-1.0, NOT_A_NUMBER, INF}) {
    for (const char* unit : {"s", "fortnight"}) {
      auto r = duration_to_seconds(unit, bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "duration value must be a finite, non-negative number");
    }
  }
}

// A duration in the largest unit that makes it at least one, to three
// significant digits: the way cooling times are spoken of.
TEST(Durations, ReadableForm) {
  using kova_transmute::schedule::readable_duration;
  using kova_transmute::schedule::SECONDS_PER_YEAR;
  struct Case {
    double seconds;
    const char* text;
  };
  // The figures are rounded to three significant digits with trailing zeros dropped (400 s is 6.67
  // minutes), but whole digits are kept (12345 years). Exactly one unit takes the singular. A time
  // a hair short of a year, even after the subtraction, still reads as 1 year. 376089600 s /
  // 3.15576e7 is 11.92, which reads as 11.9 years.
  for (const Case& c : std::vector<Case>{{0.0, "0 seconds"},
                                         {0.25, "0.25 seconds"},
                                         {1.0, "1 second"},
                                         {45.0, "45 seconds"},
                                         {60.0, "1 minute"},
                                         {400.0, "6.67 minutes"},
                                         {5400.0, "1.5 hours"},
                                         {3600.0, "1 hour"},
                                         {86400.0, "1 day"},
                                         {30 * 86400.0, "30 days"},
                                         {SECONDS_PER_YEAR, "1 year"},
                                         // A cooling time found as the difference of two long times.
                                         {(SECONDS_PER_YEAR + 3.8e8) - 3.8e8, "1 year"},
                                         {SECONDS_PER_YEAR * (1 - 1e-9), "1 year"},
                                         {376089600.0, "11.9 years"},
                                         {100 * SECONDS_PER_YEAR, "100 years"},
                                         {12345 * SECONDS_PER_YEAR, "12345 years"}}) {
    EXPECT_EQ(readable_duration(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace

// Durations of irradiation and cooling steps: the unit table, and the
// units and values refused.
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
    EXPECT_EQ(*r, c.seconds) << c.unit;
  }
  auto neg_zero = duration_to_seconds("s", -0.0);
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
  for (const char* unit : {"m", "Hours", " s", ""}) {
    auto r = duration_to_seconds(unit, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("unknown duration unit \"{}\"; use one of: s, min, h, d, a (year)",
                                               unit));
  }
  for (double bad : {-1.0, NOT_A_NUMBER, INF}) {
    for (const char* unit : {"s", "fortnight"}) {
      auto r = duration_to_seconds(unit, bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "duration value must be a finite, non-negative number");
    }
  }
}

}  // namespace

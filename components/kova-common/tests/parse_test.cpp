/*
 * Checks the strict number readers of kova::parse. f64 must read the whole string as a decimal or
 * named floating-point value, rounded exactly and saturated when out of range. integer<T> must
 * read an optionally signed decimal that fits T. Both give an empty optional for anything else.
 * The last test switches the C numeric locale to one with a decimal comma and confirms the readers
 * still expect a point.
 */
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kova/common/parse.hpp"

using kova::parse::f64;
using kova::parse::integer;

TEST(Parse, FloatAccepts) {
  struct Case { const char* text; double want; };
  for (auto [text, want] : std::vector<Case>{
           {"294", 294.0}, {"+1.5", 1.5}, {"-2", -2.0}, {"1.", 1.0}, {".5", 0.5}, {"1e3", 1000.0},
           {"1E+3", 1000.0}, {"2.5e-3", 0.0025}, {"0.1", 0.1}, {"1e400", INFINITY},
           {"-1e400", -INFINITY}, {"1e-400", 0.0}, {"4.9e-324", 5e-324}, {"inf", INFINITY},
           {"-Infinity", -INFINITY}, {"+INF", INFINITY}, {"0000.25", 0.25}}) {
    auto v = f64(text);
    ASSERT_TRUE(v.has_value()) << text;
    // Equality is exact, so 0.1 and 2.5e-3 must come back as the nearest double and "4.9e-324" as
    // the smallest subnormal 5e-324; the 1e400 and 1e-400 cases show that out-of-range input
    // saturates to infinity or zero instead of failing.
    EXPECT_EQ(*v, want) << text;
  }
  for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
    auto v = f64(nan);
    ASSERT_TRUE(v.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  // -0 compares equal to +0, so only signbit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(*f64("-0")));
}

TEST(Parse, FloatRefuses) {
  // Neither end is trimmed, a sign, point or exponent needs digits, and hex, grouping marks, unit
  // suffixes and the nan(...) form that strtod would take are all refused.
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "1,5", "0x10", "++1", "+-1",
                           "infin", "nan(1)", "1.2.3", "294K", "1_000", "--1"}) {
    EXPECT_FALSE(f64(text).has_value()) << '"' << text << '"';
  }
}

TEST(Parse, Integers) {
  EXPECT_EQ(integer<int>("+42"), 42);
  EXPECT_EQ(integer<int>("-42"), -42);
  // Both ends of each range are exact: the int64 minimum, whose magnitude does not fit a positive
  // int64, and the uint32 maximum are read, while one past the uint32 maximum, 128 for int8 and -1
  // for an unsigned are refused.
  EXPECT_EQ(integer<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integer<unsigned>("-0"), 0u);
  EXPECT_EQ(integer<std::uint32_t>("4294967295"), 4294967295u);
  for (const char* text : {"", "+", "-", "1.0", " 1", "+-1", "12a"})
    EXPECT_FALSE(integer<int>(text).has_value()) << text;
  EXPECT_FALSE(integer<std::uint32_t>("4294967296").has_value());
  EXPECT_FALSE(integer<unsigned>("-1").has_value());
  EXPECT_FALSE(integer<std::int8_t>("128").has_value());
}

// A host program may switch LC_NUMERIC to a locale whose decimal mark is a
// comma; the saturating path of f64 and every other strtod we call must
// still read a point.  The locale is compiled into a temporary folder when
// this machine has the sources for it; otherwise the test has nothing to show.
TEST(Parse, DecimalCommaLocaleStillReadsAPoint) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kova-locale-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  const std::string make = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // The folder is removed before skipping because GTEST_SKIP returns from the test.
  if (std::system(make.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  }
  const char* old_path = std::getenv("LOCPATH");
  // A null LOCPATH and an empty one are told apart so the variable can be unset again rather than
  // left set to empty.
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("LOCPATH", dir.c_str(), 1);
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved_numeric = std::setlocale(LC_NUMERIC, nullptr);
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (set == nullptr) {
    old_path ? ::setenv("LOCPATH", saved_path.c_str(), 1) : ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "de_DE.UTF-8 was built but cannot be selected";
  }
  const double comma = std::strtod("2.5", nullptr);  // the locale really reads a comma

  // Every value is read while the comma locale is active and every assertion comes after it is
  // undone, so a failing ASSERT cannot leave the locale or LOCPATH changed for later tests;
  // 2.5e-400 and -2.5e400 fall outside double range and take the saturating path of f64.
  const double below = *f64("2.5e-400");
  const double above = *f64("-2.5e400");
  char* end = nullptr;
  const double plain = kova::parse::c_strtod("2.5x", &end);

  std::setlocale(LC_NUMERIC, saved_numeric.c_str());
  old_path ? ::setenv("LOCPATH", saved_path.c_str(), 1) : ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);

  // Under a decimal comma strtod stops at the point and yields 2.0; asserting this first shows
  // that the locale took effect before the other values are judged.
  ASSERT_EQ(comma, 2.0);
  EXPECT_EQ(below, 0.0);
  EXPECT_EQ(above, -INFINITY);
  EXPECT_EQ(plain, 2.5);
  EXPECT_EQ(*end, 'x');
}

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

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
    EXPECT_EQ(*v, want) << text;
  }
  for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
    auto v = f64(nan);
    ASSERT_TRUE(v.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  EXPECT_TRUE(std::signbit(*f64("-0")));
}

TEST(Parse, FloatRefuses) {
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "1,5", "0x10", "++1", "+-1",
                           "infin", "nan(1)", "1.2.3", "294K", "1_000", "--1"}) {
    EXPECT_FALSE(f64(text).has_value()) << '"' << text << '"';
  }
}

TEST(Parse, Integers) {
  EXPECT_EQ(integer<int>("+42"), 42);
  EXPECT_EQ(integer<int>("-42"), -42);
  EXPECT_EQ(integer<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integer<unsigned>("-0"), 0u);
  EXPECT_EQ(integer<std::uint32_t>("4294967295"), 4294967295u);
  for (const char* text : {"", "+", "-", "1.0", " 1", "+-1", "12a"})
    EXPECT_FALSE(integer<int>(text).has_value()) << text;
  EXPECT_FALSE(integer<std::uint32_t>("4294967296").has_value());
  EXPECT_FALSE(integer<unsigned>("-1").has_value());
  EXPECT_FALSE(integer<std::int8_t>("128").has_value());
}

/*
 * Pins the exact strings produced by the kova::text formatters. These cover plain decimals without
 * an exponent and a debug form that keeps a point or switches to exponent notation. They also
 * cover fixed digit counts, quoted strings with escapes, bracketed and prose lists, and the fmt
 * wrappers. The UTF-8 tests check valid_utf8 against known bad sequences. They then compare it
 * with valid_utf8_plain over shifted characters and seeded random texts, so any disagreement
 * between the two checks shows up.
 */
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/text.hpp"

using namespace kova::text;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

TEST(Text, PlainForm) {
  // The largest finite double, 17976931348623157 followed by 292 zeros, written out in full with
  // no exponent.
  const std::string big = "17976931348623157" + std::string(292, '0');
  // The smallest subnormal prints with all 323 leading zeros after the point, so plain never falls
  // back to an exponent however small the value.
  EXPECT_EQ(plain(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(plain(-1.5e-10), "-0.00000000015");
  EXPECT_EQ(plain(123456.789), "123456.789");
  struct Case { double x; const char* want; };
  // Each value gets the shortest digits that read back as the same double, so 0.1 + 0.2 shows all
  // 17 significant digits; whole numbers drop the point, -0 keeps its sign and non-finite values
  // print as inf, -inf and NaN.
  for (auto [x, want] : std::vector<Case>{
           {1.0, "1"}, {293.6, "293.6"}, {294.0, "294"}, {1e-7, "0.0000001"},
           {1e21, "1000000000000000000000"}, {-0.5, "-0.5"}, {0.1 + 0.2, "0.30000000000000004"},
           {0.0, "0"}, {-0.0, "-0"}, {INF, "inf"}, {-INF, "-inf"}, {NOT_A_NUMBER, "NaN"},
           
           {1.7976931348623157e308, big.c_str()}}) {
    EXPECT_EQ(plain(x), want) << want;
  }
}

TEST(Text, DebugForm) {
  struct Case { double x; const char* want; };
  // Unlike plain, whole values keep a trailing .0, and the cases place the switch to exponent form
  // at 1e16 and above and below 1e-4: 9999999999999998.0 stays decimal while 1e16 and 1e-5 do not,
  // with no plus sign or padding in the exponent.
  for (auto [x, want] : std::vector<Case>{
           {1.0, "1.0"}, {-0.5, "-0.5"}, {1e-5, "1e-5"}, {1.5e16, "1.5e16"}, {1e16, "1e16"},
           {9999999999999998.0, "9999999999999998.0"}, {1e-4, "0.0001"}, {0.0, "0.0"},
           {-0.0, "-0.0"}, {293.6, "293.6"}, {1.25e-300, "1.25e-300"}, {INF, "inf"}, {NOT_A_NUMBER, "NaN"}}) {
    EXPECT_EQ(debug(x), want) << want;
  }
}

TEST(Text, ExponentForm) {
  // The second argument is the number of rounded digits after the point: 123456 with four becomes
  // 1.2346e5, and zero keeps its digit count as 0.000e0.
  EXPECT_EQ(sci(123456.0, 4), "1.2346e5");
  EXPECT_EQ(sci(0.005, 4), "5.0000e-3");
  EXPECT_EQ(sci(1.0, 0), "1e0");
  EXPECT_EQ(sci(-2.5e-12, 2), "-2.50e-12");
  EXPECT_EQ(sci(0.0, 3), "0.000e0");
  EXPECT_EQ(sci(NOT_A_NUMBER, 4), "NaN");
  EXPECT_EQ(fixed(2.0 / 3.0, 3), "0.667");
  EXPECT_EQ(fixed(-1.05, 1), "-1.1");  // -1.05 is stored just below -1.05... as printf does
}

TEST(Text, QuotedForm) {
  EXPECT_EQ(quoted("Fe56"), "\"Fe56\"");
  // A quote and a backslash are each escaped with a backslash, and newline, tab and carriage
  // return take their C escapes.
  EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
  EXPECT_EQ(quoted(std::string_view("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted("\xce\xbc"), "\"\xce\xbc\"");  // non-ASCII kept as is
}

TEST(Text, ListForms) {
  EXPECT_EQ(list(std::vector<int>{102, 16, 17}), "[102, 16, 17]");
  EXPECT_EQ(list(std::vector<int>{}), "[]");
  EXPECT_EQ(plain_list(std::vector<double>{294, 600.5}), "[294, 600.5]");
  EXPECT_EQ(debug_list(std::vector<double>{1, 1e-5}), "[1.0, 1e-5]");
  EXPECT_EQ(quoted_list(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
  // The Plain, Debug and Quoted wrappers give the same text inside fmt::format as the matching
  // functions.
  EXPECT_EQ(fmt::format("{} K, {}, {}", Plain{293.6}, Debug{2.0}, Quoted{"n"}), "293.6 K, 2.0, \"n\"");
}

TEST(Text, ProseList) {
  const std::vector<std::string> five{"a", "b", "c", "d", "e"};
  const struct {
    std::size_t items, named;
    const char* want;
  } cases[] = {
      {0, 8, ""},          {1, 8, "a"},          {2, 8, "a and b"},      {3, 8, "a, b and c"},
      {5, 5, "a, b, c, d and e"}, {5, 3, "a, b, c and 2 more"}, {5, 1, "a and 4 more"},
  };
  // The second number caps how many items are named and the rest are counted, so five items with
  // three named give "a, b, c and 2 more"; the last two shown are joined by "and", earlier ones by
  // commas, and no items give an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(prose_list(std::span(five).first(c.items), c.named), c.want) << c.items << " named " << c.named;
  // Without a cap every item is named.
  EXPECT_EQ(prose_list(five), "a, b, c, d and e");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("Fe56 \xce\xbc \xe2\x82\xac \xf0\x9f\x98\x80"));
  for (std::string_view bad : {std::string_view("\xc0\xaf"), std::string_view("\xe0\x80\xaf"),  // overlong
                               std::string_view("\xed\xa0\x80"),                                // surrogate
                               std::string_view("\xf4\x90\x80\x80"),                            // > U+10FFFF
                               std::string_view("\xce"), std::string_view("\x80"), std::string_view("\xff")})
    EXPECT_FALSE(valid_utf8(bad));
}

TEST(Text, Utf8ValidityFastAndPlainAgree) {
  // Each character, well-formed or not, at every offset within and across
  // the eight- and thirty-two-byte blocks the fast check passes over, with
  // ASCII around it.
  const std::string_view characters[] = {
      "a",           "\xce\xbc",     "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
      "\xc0\xaf",    "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xce",
      "\xe2\x82",    "\x80",         "\xbf",         "\xf8\x88\x80\x80\x80", "\xff"};
  // Starting offsets up to 70 span more than two 32-byte blocks, and the trailing lengths sit on
  // both sides of 8 and 32, so each character lands inside and across every block edge.
  for (std::string_view c : characters)
    for (std::size_t before = 0; before <= 70; ++before)
      for (std::size_t after : {0, 1, 7, 8, 9, 31, 32, 33}) {
        const std::string s = std::string(before, 'x') + std::string(c) + std::string(after, 'y');
        EXPECT_EQ(valid_utf8(s), valid_utf8_plain(s))
            << before << " + " << quoted(c) << " + " << after;
      }
  // Twenty ASCII bytes followed by a character that ends the text, once whole and once cut off
  // after its lead byte.
  EXPECT_TRUE(valid_utf8(std::string(20, 'x') + "\xce\xbc"));
  EXPECT_FALSE(valid_utf8(std::string(20, 'x') + "\xce"));

  // Seeded random texts: mostly ASCII, with lead, continuation and invalid
  // bytes mixed in.
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  // A xorshift step: the sequence depends only on the seed, so every run checks the same 20000
  // texts.
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  const unsigned char bytes[] = {0x41, 0x20, 0x7f, 0x00, 0x80, 0xa9, 0xbf, 0xc2,
                                 0xce, 0xe2, 0xed, 0xf0, 0xf4, 0xf5, 0xff};
  for (int n = 0; n < 20000; ++n) {
    // Lengths run from 0 to 39, and about one byte in four is swapped for one from the table
    // above.
    std::string s(next() % 40, 'x');
    for (char& b : s)
      if (next() % 4 == 0) b = static_cast<char>(bytes[next() % sizeof bytes]);
    EXPECT_EQ(valid_utf8(s), valid_utf8_plain(s)) << quoted(s);
  }
}

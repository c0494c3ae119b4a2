/*
 * Checks the fixed-column field readers and the record methods of Reader against hand-built lines.
 * float_endf and int_endf turn one field into a number, control_field reads MAT/MF/MT, and cut and
 * split_lines slice text without breaking a multi-byte character. The Reader tests then read CONT,
 * LIST, TAB1 and INTG records. After each one they check `position`, the count of lines consumed,
 * and on truncated or oversized input they check the exact end-of-section message. A Reader starts
 * at position 0 and each successful record moves it past the lines it used.
 */
#include "endf/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "endf/material.hpp"
#include "endf_fixture.hpp"

using endf::records::float_endf;
using endf::records::int_endf;
using endf::records::Reader;
using endf_test::data;

TEST(EndfFields, RealFields) {
  struct Case {
    const char* text;
    double value;
  };
  // Worked cases: "1.234567+5" has an exponent with no letter and gives 123456.7, "-2.5-3" gives
  // -0.0025, and blank or empty text gives 0. Reading stops at the first character that cannot
  // continue the number: "12.5abc" gives 12.5, "1.0e+5-3" keeps only the first exponent, and "abc"
  // gives 0.
  const Case cases[] = {
      {"", 0.0},
      {"           ", 0.0},
      {" 1.234567+5", 123456.7},
      {"1.234567E+5", 123456.7},
      {"1.234567D+5", 123456.7},
      {"1.234567d5", 123456.7},
      {"1.234567 +5", 123456.7},
      {"-2.5-3", -0.0025},
      {"-1.0-5", -1e-5},
      {"+1.0+2", 100.0},
      {".5-1", 0.05},
      {"1.0D+05", 100000.0},
      {"1.0 -5", 1e-5},
      {"1.0e+5-3", 100000.0},
      {"1.25e", 1.25},
      {"7x", 7.0},
      {"12.5abc", 12.5},
      {"abc", 0.0},
      {"1\t2", 1.0},
      {" 2.98957+0 30", 2.98957},  // only the first 11 columns count
      {"1.5\xc3\xa9", 1.5},        // a multi-byte character after the number
      {"1.5\xc3", 0.0},            // cut inside a multi-byte character
      {"inf", INFINITY},
  };
  // Doubles are compared exactly, so each text must parse to the same double as its literal. NaN
  // is tested apart because NaN never compares equal.
  for (const auto& c : cases) EXPECT_EQ(float_endf(c.text), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(std::isnan(float_endf("nan")));
}

TEST(EndfFields, IntegerFields) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // The whole trimmed field must be one integer or the result is 0. So "1 2", "5.0", a lone sign
  // and a value past the int64 range all give 0, while INT64_MIN and INT64_MAX themselves come
  // back exactly.
  const Case cases[] = {
      {"", 0},           {"           ", 0}, {"        125", 125}, {"+7", 7},
      {"-", 0},          {"+", 0},           {"1 2", 0},          {"-42", -42},
      {"12345678901234567890", 0},           {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},    {"\xc2\xa0 5 \t", 5}, {"5.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int_endf(c.text), c.value) << '"' << c.text << '"';
}

TEST(EndfFields, ControlFields) {
  using endf::material::control_field;
  // Builds a line with MAT 125, MF 3 and MT 102. The tests then read them back from the half-open
  // byte ranges [66,70), [70,72) and [72,75).
  const std::string ok = endf_test::line({}, 125, 3, 102);
  EXPECT_EQ(control_field(ok, 66, 70).value(), 125);
  EXPECT_EQ(control_field(ok, 70, 72).value(), 3);
  EXPECT_EQ(control_field(ok, 72, 75).value(), 102);
  // A line that ends before the field, or a field of blanks, reads as 0 rather than as an error.
  EXPECT_EQ(control_field(std::string(66, ' '), 66, 70).value(), 0);  // short line
  EXPECT_EQ(control_field(std::string(80, ' '), 66, 70).value(), 0);  // blank
  // A letter inside the MAT columns must fail with the BadControlField kind, and the message must
  // quote the whole line.
  const std::string bad = std::string(66, ' ') + "12a4 3102";
  auto r = control_field(bad, 66, 70);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<endf::error::BadControlField>());
  EXPECT_EQ(r.error().message(),
            "could not read MAT/MF/MT control fields from line: \"" + bad + "\"");
  // An eleven-digit field of plain digits is refused too, so the failure is not only about
  // non-digit characters.
  EXPECT_FALSE(control_field(std::string(66, ' ') + "99999999999", 66, 77));
}

TEST(EndfFields, CutRespectsCharacters) {
  using endf::records::cut;
  // cut takes byte offsets [begin, end). An end past the string is clamped, and a begin at the
  // length gives "". If either edge lands inside a multi-byte character, the result is "" rather
  // than part of that character.
  EXPECT_EQ(cut("abcdef", 2, 4), "cd");
  EXPECT_EQ(cut("abc", 2, 10), "c");
  EXPECT_EQ(cut("abc", 3, 10), "");
  EXPECT_EQ(cut("a\xc3\xa9z", 2, 3), "");  // starts inside é
  EXPECT_EQ(cut("a\xc3\xa9z", 0, 2), "");  // ends inside é
  EXPECT_EQ(cut("a\xc3\xa9z", 1, 3), "\xc3\xa9");
}

TEST(EndfFields, SplitLines) {
  using endf::records::split_lines;
  // CR before LF is dropped, a final newline adds no empty line, and empty lines in the middle are
  // kept as "".
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(EndfRecords, ContAndEof) {
  const std::string r_text = data({"1.5", "2.0+1", "1", "2", "3", "4"}) + "\n";
  Reader r = Reader::from_text(r_text);
  auto c = r.cont_record();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (endf::records::Cont{1.5, 20.0, 1, 2, 3, 4}));
  // One CONT uses one line. The next call finds no line and reports the end of the section.
  EXPECT_EQ(r.position, 1u);
  auto eof = r.cont_record();
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().message(), "ENDF section ended while reading a CONT record");
}

TEST(EndfRecords, ListLengths) {
  struct Case {
    const char* npl;
    std::size_t values;
    std::size_t lines_used;
  };
  // NPL 0 or negative reads no values and uses only the header line. Six values fill exactly one
  // data line, so 2 lines are used; a seventh value needs another line, so 3 are used. The lines
  // holding 99 prove the reader stops where NPL says.
  const Case cases[] = {{"0", 0, 1}, {"-3", 0, 1}, {"6", 6, 2}, {"7", 7, 3}};
  for (const auto& c : cases) {
    std::vector<std::string> lines{data({"0", "0", "0", "0", c.npl, "0"})};
    lines.push_back(data({"1", "2", "3", "4", "5", "6"}));
    lines.push_back(data({"7", "99", "99", "99", "99", "99"}));
    lines.push_back(data({"99"}));
    const std::string r_text = endf_test::join(lines);
    Reader r = Reader::from_text(r_text);
    auto list = r.list_record();
    ASSERT_TRUE(list) << c.npl;
    EXPECT_EQ(list->values.size(), c.values);
    EXPECT_EQ(r.position, c.lines_used);
    for (std::size_t i = 0; i < c.values; ++i) EXPECT_EQ(list->values[i], double(i + 1));
  }
}

TEST(EndfRecords, CountsBeyondTheSectionFailWithoutAllocating) {
  struct Case {
    std::string text;
    bool tab1;
    const char* expected;
  };
  // Each count asks for more data than the text holds: NPL near 1e18, NPL 7 with one value
  // present, and NR or NP at INT64_MAX. The last two are NR 1 and NP 4 with only three pairs, and
  // an empty section. Each must fail with the end-of-section message for the part being read.
  const Case cases[] = {
      {data({"0", "0", "0", "0", "1000000000000000000", "0"}) + "\n", false,
       "ENDF section ended while reading the values of a LIST record"},
      {data({"0", "0", "0", "0", "7", "0"}) + "\n" + data({"1"}) + "\n", false,
       "ENDF section ended while reading the values of a LIST record"},
      {data({"0", "0", "0", "0", "9223372036854775807", "2"}) + "\n", true,
       "ENDF section ended while reading the interpolation regions of a TAB record"},
      {data({"0", "0", "0", "0", "1", "9223372036854775807"}) + "\n" + data({"2", "2"}) + "\n",
       true, "ENDF section ended while reading the (x, y) pairs of a TAB1 record"},
      {data({"0", "0", "0", "0", "1", "4"}) + "\n" + data({"4", "2"}) + "\n" +
           data({"1", "1", "2", "2", "3", "3"}) + "\n",
       true, "ENDF section ended while reading the (x, y) pairs of a TAB1 record"},
      {"", true, "ENDF section ended while reading a TAB1 record"},
  };
  for (const auto& c : cases) {
    const std::string r_text = c.text;
    Reader r = Reader::from_text(r_text);
    const auto err = c.tab1 ? r.tab1_record().error() : r.list_record().error();
    EXPECT_EQ(err.message(), c.expected);
  }
}

TEST(EndfRecords, Tab1WithoutRegionsIsOneLinearRegion) {
  // NR = 0, NP = 4: header and two pair lines; the second line is short.
  std::vector<std::string> lines{data({"1.0", "2.0", "3", "4", "0", "4"}),
                                 data({"1", "10", "2", "20", "3", "30"}), data({"4"})};
  const std::string r_text = endf_test::join(lines);
  Reader r = Reader::from_text(r_text);
  auto t = r.tab1_record();
  ASSERT_TRUE(t);
  EXPECT_EQ(r.position, 3u);
  EXPECT_EQ(t->table.x, (std::vector<double>{1, 2, 3, 4}));
  // The second pair line holds only x = 4, so its missing y field reads as 0.
  EXPECT_EQ(t->table.y, (std::vector<double>{10, 20, 30, 0}));
  // With NR = 0 the reader makes one region: its breakpoint is NP (4) and its interpolation code
  // is 2.
  EXPECT_EQ(t->table.breakpoints, (std::vector<std::int32_t>{4}));
  EXPECT_EQ(t->table.interpolation, (std::vector<std::int32_t>{2}));
  EXPECT_FALSE(t->table.grid_index);
  EXPECT_EQ(t->c1, 1.0);
  EXPECT_EQ(t->c2, 2.0);
  EXPECT_EQ(t->l1, 3);
  EXPECT_EQ(t->l2, 4);
}

TEST(EndfRecords, Tab1WithRegions) {
  std::vector<std::string> lines{data({"0", "0", "0", "0", "2", "3"}),
                                 data({"2", "1", "3", "5"}), data({"1", "1", "2", "2", "3", "3"})};
  const std::string r_text = endf_test::join(lines);
  Reader r = Reader::from_text(r_text);
  auto t = r.tab1_record();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.breakpoints, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(t->table.interpolation, (std::vector<std::int32_t>{1, 5}));
  // The low 32 bits of an oversized NBT are kept.
  const std::string big_text = data({"4294967298", "2"}) + "\n";
  Reader big = Reader::from_text(big_text);
  // interpolation_pairs reads the given number of (NBT, INT) pairs with no header. 4294967298 is
  // 2^32 + 2, so keeping its low 32 bits gives 2.
  auto pairs = big.interpolation_pairs(1);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->breakpoints[0], 2);
}

TEST(EndfRecords, IntgLines) {
  // A 30-column line: the third value is cut to its first six columns.
  const std::string thirty = std::string("    1    2  12345  -6789     42").substr(0, 30);
  const std::string r_text = thirty + "\n";
  Reader r = Reader::from_text(r_text);
  auto bad = r.intg_line(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "INTG record has NDIGIT=7, expected 2 through 6");
  // An NDIGIT outside 2 through 6 is refused before the line is consumed, so position stays 0. The
  // later call with NDIGIT 6 then reads this same line.
  EXPECT_EQ(r.position, 0u);
  EXPECT_FALSE(r.intg_line(1));
  // NDIGIT 6: values of width 7 from column 10.  The line is 30 columns.
  auto l = r.intg_line(6);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->ii, 1);
  EXPECT_EQ(l->jj, 2);
  // The number of values is set by NDIGIT, not by the line's length. This 30-column line still
  // yields 8 values, and the columns it lacks read as 0.
  ASSERT_EQ(l->values.size(), 8u);
  EXPECT_EQ(l->values[0], 12345);
  EXPECT_EQ(l->values[1], -6789);
  EXPECT_EQ(l->values[2], 4);
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(l->values[i], 0);
  // NDIGIT 2: 18 values of width 3 from column 11.
  const std::string r2_text = "   10   20  1 -2 3\n";
  Reader r2 = Reader::from_text(r2_text);
  auto l2 = r2.intg_line(2);
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->values.size(), 18u);
  EXPECT_EQ(l2->values[0], 1);
  EXPECT_EQ(l2->values[1], -2);
  EXPECT_EQ(l2->values[2], 3);
  EXPECT_EQ(l2->values[3], 0);
  // The only line was consumed by the previous call, so a second INTG line is asked of an
  // exhausted section.
  auto eof = r2.intg_line(2);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().message(), "ENDF section ended while reading a line of an INTG record");
}

// The ACE table reader: numbers, headers, arrays, names and ZAID identities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ace_text.hpp"
#include "endf/ace.hpp"

namespace {

using endf::ace::parse_float;
using endf::ace::parse_int;
using endf::ace::tables_from_str;

// The accepted forms include an exponent written with only its sign, so "1.23456-5" reads as
// 1.23456e-5 and "-2.5+3" as -2500. A bare trailing or leading point, a plain integer and the
// usual E or e exponent are also accepted.
TEST(AceNumbers, ParseFloatForms) {
  struct Case {
    std::string text;
    double value;
  };
  for (const Case& c : std::vector<Case>{{"1.23456-5", 1.23456e-5},
                                         {"-2.5+3", -2500.0},
                                         {"4.", 4.0},
                                         {"1.0E+00", 1.0},
                                         {"-1.5e-3", -1.5e-3},
                                         {"7", 7.0},
                                         {".5+1", 5.0}}) {
    auto v = parse_float(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  // parse_float accepts infinity and NaN spellings instead of refusing them.
  EXPECT_TRUE(std::isinf(*parse_float("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_float("nan")));
  // Nothing is trimmed, so a trailing space fails just like a comma decimal, a lone sign or an
  // exponent marker with no digits. Each refusal quotes the input exactly, so the empty string
  // gives empty quotes.
  for (const std::string bad : {"1,5", "", "abc", "1.0 ", "+", "1e"}) {
    auto v = parse_float(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().message(),
              fmt::format("could not read the ACE table: \"{}\" is not a number", bad));
  }
}

// A leading plus is accepted. A decimal point, a leading space, a lone minus and a twenty-digit
// value beyond the 64-bit range are all refused, each with the input quoted.
TEST(AceNumbers, ParseIntForms) {
  EXPECT_EQ(*parse_int("+12"), 12);
  EXPECT_EQ(*parse_int("-7"), -7);
  for (const std::string bad : {"12.0", "", "-", " 1", "99999999999999999999"}) {
    auto v = parse_int(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().message(),
              fmt::format("could not read the ACE table: \"{}\" is not an integer", bad));
  }
}

// Reading nothing succeeds with no tables, and a blank first line ends the read before the header
// that follows it.
TEST(AceTables, EmptyAndBlankTexts) {
  EXPECT_TRUE(tables_from_str("")->empty());
  EXPECT_TRUE(tables_from_str("   \n1001.80c 1.0 2.5e-8\n")->empty());
}

// Two copies of one text give two tables. The reader puts a 0 in front of XSS, so the six written
// values sit at indexes 1 to 6, and it keeps the 16 IZ/AW pairs from the header.
TEST(AceTables, LegacyTableReadsArrays) {
  ace_test::TableText t;
  t.name = "26056.80c";
  t.xss = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  t.nxs[1] = 6;
  t.jxs[1] = 1;
  auto tables = tables_from_str(t.text() + t.text());
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 2u);
  const auto& a = (*tables)[0];
  EXPECT_EQ(a.name, "26056.80c");
  EXPECT_DOUBLE_EQ(a.atomic_weight_ratio, t.awr);
  EXPECT_DOUBLE_EQ(a.temperature, t.kt);
  // Index 0 of both arrays is padding, followed by 16 NXS words and 32 JXS words.
  ASSERT_EQ(a.nxs.size(), 17u);
  ASSERT_EQ(a.jxs.size(), 33u);
  EXPECT_EQ(a.nxs[0], 0);
  EXPECT_EQ(a.nxs[1], 6);
  EXPECT_EQ(a.jxs[1], 1);
  EXPECT_EQ(a.xss, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
  EXPECT_EQ(a.izaw.size(), 16u);
}

// A blank line after the first table stops the read without an error, so the second table is
// dropped.
TEST(AceTables, BlankLineBetweenTablesEndsTheRead) {
  ace_test::TableText t;
  t.xss = {1.0};
  t.nxs[1] = 1;
  auto tables = tables_from_str(t.text() + "\n" + t.text());
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->size(), 1u);
}

// NXS(1) must equal the number of XSS values read. Here one value too many is written, and the
// message names the table and both counts.
TEST(AceTables, XssCountMismatchNamesBothCounts) {
  ace_test::TableText t;
  t.name = "1001.80c";
  t.xss.assign(11, 1.0);
  t.nxs[1] = 10;
  auto tables = tables_from_str(t.text());
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message(),
            "could not read the ACE table: table \"1001.80c\" declares 10 values in XSS but 11 were read");
  // Lines running past the end of the text: the same check.
  t.xss.assign(3, 1.0);
  auto short_tables = tables_from_str(t.text());
  ASSERT_FALSE(short_tables);
  EXPECT_NE(short_tables.error().message().find("declares 10 values in XSS but 3 were read"),
            std::string::npos);
}

// The 2.0-style header carries the name on its first line and the comment count at the end of its
// second line. The two comment lines must be skipped for NXS, JXS and XSS to line up.
TEST(AceTables, SecondStyleHeaderSkipsComments) {
  ace_test::TableText t;
  t.name = "92235.800nc";
  t.xss = {9.0, 8.0};
  t.nxs[1] = 2;
  t.v2_comments = 2;
  auto tables = tables_from_str(t.text());
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ((*tables)[0].name, "92235.800nc");
  EXPECT_EQ((*tables)[0].nxs[1], 2);
  EXPECT_EQ((*tables)[0].xss, (std::vector<double>{0.0, 9.0, 8.0}));
  EXPECT_EQ((*tables)[0].izaw.front().first, 1);
}

TEST(AceTables, NegativeCommentCountIsRefused) {
  ace_test::TableText t;
  t.name = "1001.800nc";
  t.xss = {1.0};
  t.nxs[1] = 1;
  t.v2_comments = 0;
  std::string text = t.text();
  // The first " 0\n" in this text ends the second header line, where the comment count of 0 is
  // written.
  const std::size_t at = text.find(" 0\n");
  text.replace(at, 3, " -3\n");
  auto tables = tables_from_str(text);
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message(),
            "could not read the ACE table: table \"1001.800nc\" declares -3 comment lines");
}

// The first table is valid, but a bad word in the second fails the whole read instead of returning
// the first table alone.
TEST(AceTables, BadWordsFailTheWholeRead) {
  ace_test::TableText t;
  t.xss = {1.0};
  t.nxs[1] = 1;
  std::string text = t.text();
  // An NXS word that is not an integer.
  ace_test::TableText u = t;
  u.nxs_word_override = "12.0";
  auto bad = tables_from_str(text + u.text());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "could not read the ACE table: \"12.0\" is not an integer");
}

// The ZAID is the part before the dot, and the type comes from the suffix, matched
// case-sensitively. "80c" and "800nc" both give continuous neutron data, "80C" gives no type, and
// a name with no ZAID can still have a type.
TEST(AceTableNames, ZaidAndType) {
  using endf::ace::Table;
  using endf::ace::TableType;
  auto named = [](std::string n) {
    Table t;
    t.name = std::move(n);
    return t;
  };
  EXPECT_EQ(*named("92235.80c").zaid(), 92235);
  EXPECT_EQ(*named("92235.80c").data_type(), TableType::NeutronContinuous);
  EXPECT_EQ(*named("1001.800nc").data_type(), TableType::NeutronContinuous);
  EXPECT_EQ(*named("92235").zaid(), 92235);
  EXPECT_EQ(named("92235").data_type().error().message(),
            "could not read the ACE table: table name \"92235\" has no suffix");
  EXPECT_EQ(named("92235.").data_type().error().message(),
            "could not read the ACE table: suffix \"\" has no corresponding ACE table type");
  EXPECT_EQ(named("lwtr.20t").zaid().error().message(),
            "could not read the ACE table: table name \"lwtr.20t\" has no ZAID");
  EXPECT_EQ(*named("lwtr.20t").data_type(), TableType::ThermalScattering);
  EXPECT_EQ(named("92235.80C").data_type().error().message(),
            "could not read the ACE table: suffix \"80C\" has no corresponding ACE table type");
  EXPECT_EQ(*named("2004.24a").data_type(), TableType::Alpha);
  EXPECT_EQ(*named("1000.12p.x").data_type(), TableType::Photoatomic);
}

// With the conventions on, these pairs fix which ZAIDs read as metastable and which as ground
// states, including the swapped Am242 pair and ZAIDs above one million.
TEST(AceMetadata, ZaidIdentities) {
  struct Case {
    std::int64_t zaid;
    const char* name;
    std::uint32_t a;
    std::uint32_t m;
  };
  for (const Case& c : std::vector<Case>{{26056, "Fe56", 56, 0},
                                         {95242, "Am242_m1", 242, 1},
                                         {95642, "Am242", 242, 0},
                                         {1095242, "Am242", 242, 0},
                                         {1092235, "U235_m1", 235, 1},
                                         {92635, "U235_m1", 235, 1},
                                         {6000, "C0", 0, 0},
                                         {52627, "Te127_m1", 127, 1},
                                         {1007, "H7", 7, 0},
                                         {2010, "He10", 10, 0},
                                         {1, "n1", 1, 0}}) {
    auto meta = endf::ace::get_metadata(c.zaid, true);
    ASSERT_TRUE(meta) << c.zaid << ": " << meta.error().message();
    EXPECT_EQ(meta->name, c.name) << c.zaid;
    EXPECT_EQ(meta->a, c.a) << c.zaid;
    EXPECT_EQ(meta->metastable, c.m) << c.zaid;
  }
  EXPECT_EQ(endf::ace::get_metadata(26056, true)->element, "Fe");
  // A Z outside the known elements, whether 119 or negative, fails with that Z written into the
  // message; -1000 reads as Z=-1.
  EXPECT_EQ(endf::ace::get_metadata(119000, true).error().message(),
            "\"Z=119\" is not a recognised element symbol");
  EXPECT_EQ(endf::ace::get_metadata(-1000, true).error().message(),
            "\"Z=-1\" is not a recognised element symbol");
  // Without the conventions 95242 is the ground state.
  EXPECT_EQ(endf::ace::get_metadata(95242, false)->name, "Am242");
  EXPECT_FALSE(endf::ace::get_metadata(-5, true));
}

}  // namespace

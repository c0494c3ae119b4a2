// Nuclide names, element symbols, reaction names and Python float text.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "endf/data.hpp"
#include "endf/reaction.hpp"
#include "kova/common/elements.hpp"

namespace {

using endf::data::gnds_name;
using endf::data::python_float_str;
using endf::data::zam;
using endf::data::Zam;
using endf::reaction::reaction_name;

// The table is indexed by Z, with 119 entries for Z from 0 to 118. Index 0 is the neutron "n", and
// no symbol appears twice.
TEST(ElementSymbols, TableShape) {
  EXPECT_EQ(kova::elements::SYMBOLS.size(), 119u);
  EXPECT_EQ(kova::elements::SYMBOLS[0], "n");
  EXPECT_EQ(kova::elements::SYMBOLS[1], "H");
  EXPECT_EQ(kova::elements::SYMBOLS[26], "Fe");
  EXPECT_EQ(kova::elements::SYMBOLS[92], "U");
  EXPECT_EQ(kova::elements::SYMBOLS[113], "Nh");
  EXPECT_EQ(kova::elements::SYMBOLS[118], "Og");
  std::set<std::string_view> unique(kova::elements::SYMBOLS.begin(),
                                    kova::elements::SYMBOLS.end());
  EXPECT_EQ(unique.size(), 119u);
}

// Leading zeros are accepted in A and in the isomer index. "_e" is accepted as well as "_m". Both
// A and the isomer index may be as large as 4294967295, the largest 32-bit unsigned value.
TEST(Zam, ParsesGndsNames) {
  struct Case {
    const char* name;
    Zam want;
  };
  const Case cases[] = {
      {"Fe56", {26, 56, 0}},      {"Ta180_m1", {73, 180, 1}}, {"Fe56_e2", {26, 56, 2}},
      {"n1", {0, 1, 0}},          {"Am242_m01", {95, 242, 1}}, {"Fe056", {26, 56, 0}},
      {"H1", {1, 1, 0}},          {"Og294", {118, 294, 0}},   {"U235_m4294967295", {92, 235, 4294967295u}},
      {"Fe4294967295", {26, 4294967295u, 0}},
  };
  for (const auto& c : cases) {
    auto got = zam(c.name);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Every name here fails the syntax check: wrong case, missing A, a bare or trailing suffix marker,
// stray characters, or a value of 4294967296, one past the 32-bit limit. The error keeps the
// rejected name exactly as given.
TEST(Zam, RefusesMalformedNames) {
  const char* bad[] = {"fe56",     "Fe",        "Fe56m",      "Fe56_m",  "Fe56_m1x",
                       "Fe99999999999", "",     "Xx56_q",     "56Fe",    "Fe56_x1",
                       "Fe56_m-1", "Fe_m1",     "Fe56 ",      "FE56",    "Fe4294967296",
                       "Fe56_m4294967296", "n", "Fe56_",      "Fe56__m1"};
  for (const char* name : bad) {
    auto got = zam(name);
    ASSERT_FALSE(got.has_value()) << name;
    ASSERT_TRUE(got.error().is<endf::error::BadNuclideName>()) << name;
    EXPECT_EQ(got.error().get<endf::error::BadNuclideName>()->name, name);
  }
  EXPECT_EQ(zam("fe56").error().message(), "\"fe56\" is not a nuclide name in GNDS format");
  // A quote inside the name is escaped with a backslash in the message.
  EXPECT_EQ(zam("a\"b").error().message(), "\"a\\\"b\" is not a nuclide name in GNDS format");
}

// Names whose syntax is valid but whose one- to three-letter symbol is unknown report
// UnknownElement. "Xx56_q" in the previous test has a bad suffix and reports BadNuclideName
// instead, so syntax is checked before the symbol lookup.
TEST(Zam, UnknownSymbolOnlyAfterSyntax) {
  for (const char* name : {"Xx56", "Xx56_m1", "Fee56", "Q1"}) {
    auto got = zam(name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_TRUE(got.error().is<endf::error::UnknownElement>()) << name;
  }
  EXPECT_EQ(zam("Xx56").error().get<endf::error::UnknownElement>()->symbol, "Xx");
  EXPECT_EQ(zam("Xx56").error().message(), "\"Xx\" is not a recognised element symbol");
}

TEST(GndsName, BuildsNamesAndRoundTrips) {
  EXPECT_EQ(gnds_name(26, 56, 0), "Fe56");
  EXPECT_EQ(gnds_name(73, 180, 1), "Ta180_m1");
  EXPECT_EQ(gnds_name(0, 1, 0), "n1");
  // A Z outside the table, such as 119 or 4000000000, is written as "?" in place of the symbol,
  // and the rest of the name is built as usual.
  EXPECT_EQ(gnds_name(119, 300, 0), "?300");
  EXPECT_EQ(gnds_name(4000000000u, 1, 2), "?1_m2");
  // Round trip over every known Z with A = 2Z + 1 and isomer indexes 0, 1 and 3, for example Z 26
  // gives "Fe53_m1" and back.
  for (std::uint32_t z = 0; z <= 118; ++z)
    for (std::uint32_t m : {0u, 1u, 3u}) {
      const auto name = gnds_name(z, 2 * z + 1, m);
      auto back = zam(name);
      ASSERT_TRUE(back.has_value()) << name;
      EXPECT_EQ(*back, (Zam{z, 2 * z + 1, m})) << name;
    }
}

TEST(PythonFloatStr, MatchesPythonStr) {
  struct Case {
    double x;
    const char* want;
  };
  // Whole numbers keep a ".0". The sign of negative zero is kept. 1e-7 and 1e21 are expected in
  // full positional form with no exponent, and NaN is spelled "NaN".
  const Case cases[] = {
      {2.0, "2.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000.0"},
      {293.6, "293.6"},
      {-3.0, "-3.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_float_str(c.x), c.want) << c.want;
}

TEST(ReactionName, LevelsTableAndGaps) {
  struct Case {
    int mt;
    const char* want;
  };
  // Level series run from the ground level upward and end in a continuum MT. For example, MT 600
  // to 648 are (n,p0) to (n,p48), and 649 is (n,pc).
  const Case named[] = {
      {51, "(n,n1)"},    {90, "(n,n40)"},   {91, "(n,nc)"},    {600, "(n,p0)"},
      {648, "(n,p48)"},  {649, "(n,pc)"},   {650, "(n,d0)"},   {700, "(n,t0)"},
      {750, "(n,3He0)"}, {798, "(n,3He48)"}, {800, "(n,a0)"},  {849, "(n,ac)"},
      {875, "(n,2n0)"},  {890, "(n,2n15)"}, {891, "(n,2nc)"},  {102, "(n,gamma)"},
      {444, "damage-energy"}, {1, "(n,total)"}, {18, "(n,fission)"}, {901, "heating-local"},
      {301, "heating"},  {200, "(n,5n2p)"},
  };
  for (const auto& c : named) {
    auto got = reaction_name(c.mt);
    ASSERT_TRUE(got.has_value()) << c.mt;
    EXPECT_EQ(*got, c.want) << c.mt;
  }
  // Zero, negative MTs, gaps between named blocks such as 26, 50, 150 and 201, and values just
  // past a series end (850, 892, 902) have no name.
  for (int mt : {0, -1, -102, 50, 26, 150, 892, 1000, 902, 849 + 1000, 201, 849 + 1})
    EXPECT_FALSE(reaction_name(mt).has_value()) << mt;
}

// Every MT from -5 to 2000 is tried. Each LEVEL_RANGES entry contributes continuum - first level
// MTs, 301 in all, and 111 further named MTs make up the total.
TEST(ReactionName, TableCountsAndUniqueness) {
  std::set<std::string> names;
  int named = 0, levels = 0;
  for (int mt = -5; mt <= 2000; ++mt) {
    if (auto n = reaction_name(mt)) {
      ++named;
      names.insert(*n);
    }
  }
  for (const auto& r : endf::reaction::LEVEL_RANGES) levels += r.continuum - r.first;
  EXPECT_EQ(levels, 301);
  EXPECT_EQ(named, 301 + 111);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(named));  // no two MTs share a name
  for (const auto& row : endf::reaction::MT_NAMES) EXPECT_GT(row.mt, 0);
}

}  // namespace

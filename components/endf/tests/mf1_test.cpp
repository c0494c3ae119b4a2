/*
 * Checks the MF=1 parsers for MT 451, 452, 455, 458 and 460. Each test builds fixed-column record
 * text with the fixture's data and join helpers, reads it through a Reader and compares the parsed
 * fields. Some tests also check how many lines the Reader consumed, or which error message comes
 * back. The mt451 helper is shared by both MT=451 tests and lets each case vary the text-line
 * count NWD.
 */
#include "endf/mf/mf1.hpp"

#include <gtest/gtest.h>

#include "endf_fixture.hpp"

using endf::records::Reader;
using endf_test::data;
using endf_test::join;
namespace mf1 = endf::mf::mf1;

namespace {

// MT=451 with NWD description lines and one directory line.
std::string mt451(int nwd, std::vector<std::string> text) {
  // Four CONT records, then NWD text lines, then one directory line. The tests read ZA 26056 from
  // the first field, NLIB 8 from the first record's fifth field, LISO 2 from the second record's
  // fourth field and NVER 8 from the third record's last field. The fourth record's last field is
  // 1, which matches the single directory line pushed below.
  std::vector<std::string> lines{data({"26056.0", "55.45", "1", "0", "8", "1"}),
                                 data({"1.5", "0.0", "1", "2", "0", "6"}),
                                 data({"1.0", "2.0e7", "1", "0", "10", "8"}),
                                 data({"0.0", "0.0", "0", "0", std::to_string(nwd), "1"})};
  // The text lines go between the fourth CONT and the directory line, so the parser has to pass
  // over exactly NWD of them before it reaches the directory.
  lines.insert(lines.end(), text.begin(), text.end());
  // The first two fields are blank, and the other four (1, 451, 12, 3) come back as the directory
  // entry.
  lines.push_back(data({"", "", "1", "451", "12", "3"}));
  return join(lines);
}

}  // namespace

// Shows how NWD splits the text lines. Below five lines, none of the named fields are filled. The
// first five lines give the two header lines plus three hsub lines. Any lines after that become
// description lines.
TEST(Mf1Mt451, DescriptionLengths) {
  // The expected values below are fixed-width column slices of these two lines, with padding kept.
  // For example, zsymam is the first 11 characters, including the leading space, and alab keeps
  // its trailing blanks.
  const std::string first = " 26-Fe- 56 LANL       EVAL-JUN20 A. Author, B. Author           ";
  const std::string second = " Ref. 1               DIST-AUG24 REV1-NOV19            20240830   ";
  struct Case {
    int nwd;
    bool texts;
    std::size_t description;
  };
  // NWD 4 gives no named text, NWD 5 fills every named field but leaves no description, and NWD 7
  // leaves 7 - 5 = 2 description lines.
  for (const Case c : {Case{4, false, 0}, Case{5, true, 0}, Case{7, true, 2}}) {
    std::vector<std::string> text{first, second, "h1", "h2", "h3", "d1", "d2"};
    // Truncating the list keeps the number of text lines equal to the announced NWD.
    text.resize(static_cast<std::size_t>(c.nwd));
    const std::string s = mt451(c.nwd, text);
    Reader r = Reader::from_text(s);
    auto p = mf1::parse_mf1_mt451(r);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->za, 26056);
    EXPECT_EQ(p->nlib, 8);
    EXPECT_EQ(p->liso, 2);
    EXPECT_EQ(p->nver, 8);
    EXPECT_EQ(p->zsymam.has_value(), c.texts);
    EXPECT_EQ(p->hsub.size(), c.texts ? 3u : 0u);
    EXPECT_EQ(p->description.size(), c.description);
    ASSERT_EQ(p->directory.size(), 1u);  // read after the text lines
    EXPECT_EQ(p->directory[0], (std::array<std::int64_t, 4>{1, 451, 12, 3}));
    if (c.texts) {
      EXPECT_EQ(*p->zsymam, " 26-Fe- 56 ");
      EXPECT_EQ(*p->alab, "LANL       ");
      EXPECT_EQ(*p->edate, "EVAL-JUN20");
      EXPECT_EQ(*p->ddate, "DIST-AUG24");
      EXPECT_EQ(*p->rdate, "REV1-NOV19");
      EXPECT_EQ(*p->endate, "20240830");
    }
  }
}

// A first text line of 40 characters yields the eight characters after column 32 as auth. A
// five-character line yields an empty auth rather than an error.
TEST(Mf1Mt451, ShortFirstLineAndMissingText) {
  for (const auto& [first, auth] : std::vector<std::pair<std::string, std::string>>{
           {std::string(32, 'x') + "12345678", "12345678"}, {"short", ""}}) {
    // NWD 5, with four empty lines after the first, is enough for every named field to be set.
    const std::string s = mt451(5, {first, "", "", "", ""});
    Reader r = Reader::from_text(s);
    auto p = mf1::parse_mf1_mt451(r);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->auth);
    EXPECT_EQ(*p->auth, auth);
  }
  // NWD 9 announces nine text lines, but only two plus the directory line follow, so reading runs
  // off the end of the text.
  const std::string s = mt451(9, {"a", "b"});
  Reader r = Reader::from_text(s);
  EXPECT_EQ(mf1::parse_mf1_mt451(r).error().message(),
            "ENDF section ended while reading a TEXT record");
}

// The fourth HEAD field selects the nu form. A value of 1 reads a LIST of polynomial coefficients,
// 2 reads a TAB1 (NR 1, NP 2, points (1e-5, 2.9) and (2e7, 5.0)), and 3 reads nothing further.
TEST(Mf1Mt452, Representations) {
  const std::string poly = join({data({"94241", "239.0", "0", "1", "0", "0"}),
                                 data({"0", "0", "0", "0", "2", "0"}), data({"2.9", "1.0e-7"})});
  const std::string tab = join({data({"94241", "239.0", "0", "2", "0", "0"}),
                                data({"0", "0", "0", "0", "1", "2"}), data({"2", "2"}),
                                data({"1e-5", "2.9", "2e7", "5.0"})});
  // The junk line after the LNU=3 HEAD is never parsed, so it cannot cause a failure.
  const std::string absent = join({data({"94241", "239.0", "0", "3", "0", "0"}), "junk"});
  Reader a = Reader::from_text(poly), b = Reader::from_text(tab), c = Reader::from_text(absent);
  auto pa = mf1::parse_mf1_mt452(a);
  auto pb = mf1::parse_mf1_mt452(b);
  auto pc = mf1::parse_mf1_mt452(c);
  ASSERT_TRUE(pa && pb && pc);
  EXPECT_EQ(std::get<mf1::NuPolynomial>(pa->nu).coefficients, (std::vector<double>{2.9, 1e-7}));
  EXPECT_EQ(std::get<endf::function::Tabulated1D>(pb->nu).y, (std::vector<double>{2.9, 5.0}));
  EXPECT_TRUE(std::holds_alternative<mf1::NuAbsent>(pc->nu));
  EXPECT_EQ(c.position, 1u);  // only the HEAD was read
  EXPECT_EQ(pa->za, 94241);
}

// HEAD has L1=1 and L2=3, followed by a CONT with one range and one energy, the interpolation pair
// (1, 2) and one LIST at energy 2.0e6. The five LIST values are split alternately: positions 1, 3
// and 5 become decay constants, and positions 2 and 4 become abundances.
TEST(Mf1Mt455, GroupConstantsPerEnergy) {
  const std::string s = join({data({"94241", "239.0", "1", "3", "0", "0"}),
                              data({"0", "0", "0", "0", "1", "1"}), data({"1", "2"}),
                              data({"0", "2.0e6", "0", "0", "5", "0"}),
                              data({"1", "2", "3", "4", "5"})});
  Reader r = Reader::from_text(s);
  auto p = mf1::parse_mf1_mt455(r);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->groups.size(), 1u);
  EXPECT_EQ(p->groups[0].decay_constants, (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(p->groups[0].abundances, (std::vector<double>{2, 4}));
  EXPECT_EQ(p->groups[0].energy, 2.0e6);
  ASSERT_TRUE(p->energy_interpolation);
  // The second value of the interpolation pair, 2, is what becomes the interpolation law.
  EXPECT_EQ(p->energy_interpolation->interpolation, (std::vector<std::int32_t>{2}));
  // With 3 in the HEAD's fourth field no nu record follows, matching the NuAbsent result of
  // MT=452.
  EXPECT_TRUE(std::holds_alternative<mf1::NuAbsent>(p->nu));
}

// The LIST's N2=9 gives nine components. The number of terms in each comes from the value count,
// not from NPLY. With 18 values each component gets 2 values, which is one term. With 36 values
// each gets 4, which is two terms. With 17 values the first eight get one term, and the ninth
// holds a single unpaired value, which gives zero terms.
TEST(Mf1Mt458, PolynomialOrdersComeFromTheValueCount) {
  struct Case {
    int count;
    std::size_t full, last;
  };
  for (const Case c : {Case{18, 1, 1}, Case{36, 2, 2}, Case{17, 1, 0}}) {
    std::vector<std::string> lines{data({"94241", "239.0", "0", "0", "0", "0"}),
                                   data({"0", "0", "0", "1", std::to_string(c.count), "9"})};
    // Rows are written six values at a time, so 17 values still produce three full rows. The
    // parser reads only the 17 that N1 announces.
    for (int i = 0; i < c.count; i += 6) lines.push_back(data({"1", "2", "3", "4", "5", "6"}));
    const std::string s = join(lines);
    Reader r = Reader::from_text(s);
    auto p = mf1::parse_mf1_mt458(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nply, 1);
    for (int j = 0; j < 8; ++j)
      EXPECT_EQ(std::get<mf1::EnergyReleasePolynomial>(p->components[j]).terms.size(), c.full);
    EXPECT_EQ(std::get<mf1::EnergyReleasePolynomial>(p->components[8]).terms.size(), c.last);
  }
}

// After the 18-value polynomial LIST, one TAB1 follows with LDRV 7 in L1 and the component index
// IFC in L2. As expected here, IFC 2 replaces component 1, IFC 0 and a large negative value both
// replace component 0, and IFC 12 replaces none of the nine.
TEST(Mf1Mt458, TabulatedComponents) {
  struct Case {
    const char* ifc;
    int replaced;  // -1: none
  };
  for (const Case c : {Case{"12", -1}, Case{"2", 1}, Case{"0", 0}, Case{"-999999999", 0}}) {
    // The HEAD's fourth and sixth fields are both 1, which makes the parser read one tabulated
    // record after the polynomial LIST.
    std::vector<std::string> lines{data({"94241", "239.0", "0", "1", "0", "1"}),
                                   data({"0", "0", "0", "0", "18", "9"})};
    for (int i = 0; i < 3; ++i) lines.push_back(data({"1", "2", "3", "4", "5", "6"}));
    lines.push_back(data({"0", "0", "7", c.ifc, "1", "2"}));
    lines.push_back(data({"2", "2"}));
    lines.push_back(data({"0", "1", "2e7", "2"}));
    const std::string s = join(lines);
    Reader r = Reader::from_text(s);
    auto p = mf1::parse_mf1_mt458(r);
    ASSERT_TRUE(p);
    for (int j = 0; j < 9; ++j) {
      const auto* t = std::get_if<mf1::EnergyReleaseTable>(&p->components[j]);
      EXPECT_EQ(t != nullptr, j == c.replaced) << c.ifc << " " << j;
      if (t) {
        EXPECT_EQ(t->ldrv, 7);
      }
    }
  }
}

// For LO=1, each of the NG=2 groups is a TAB1 whose C1 holds the group energy and whose single
// point carries that group's y value.
TEST(Mf1Mt460, DelayedPhotons) {
  const std::string lo1 = join({data({"94241", "239.0", "1", "0", "2", "0"}),
                                data({"1.0e5", "0", "0", "0", "1", "1"}), data({"1", "2"}),
                                data({"0", "1"}), data({"2.0e5", "0", "0", "0", "1", "1"}),
                                data({"1", "2"}), data({"0", "2"})});
  Reader r = Reader::from_text(lo1);
  auto p = mf1::parse_mf1_mt460(r);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ng, 2);
  EXPECT_EQ(p->energies, (std::vector<double>{1e5, 2e5}));
  ASSERT_EQ(p->tables.size(), 2u);
  EXPECT_EQ(p->tables[1].y, std::vector<double>{2});
  // With LO=3 only the HEAD is read. NG stays 0 even though the HEAD's fifth field is 2, and all
  // three vectors stay empty.
  const std::string lo3 = join({data({"94241", "239.0", "3", "0", "2", "0"})});
  Reader r3 = Reader::from_text(lo3);
  auto p3 = mf1::parse_mf1_mt460(r3);
  ASSERT_TRUE(p3);
  EXPECT_TRUE(p3->energies.empty() && p3->tables.empty() && p3->decay_constants.empty());
  EXPECT_EQ(p3->ng, 0);
}

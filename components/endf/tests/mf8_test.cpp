/*
 * Checks the MF=8 parsers (decay data MT=457, fission yields MT=454, reaction final states), the
 * MF=9/10 level parser and section dispatch by MF and MT. The list helper writes a LIST header
 * followed by the consecutive values 1, 2, 3, … in 11-character columns, six per line, so every
 * value's position in the record is easy to know. head457 and cat join these blocks into whole
 * sections. parse457 optionally reports how many lines the Reader consumed. Several tests use that
 * count, plus a junk line placed after the section, to prove where parsing stops.
 */
#include "endf/mf/mf8.hpp"

#include <gtest/gtest.h>

#include "endf/material.hpp"
#include "endf_fixture.hpp"

using endf::records::Reader;
using endf_test::data;
using endf_test::join;
namespace mf8 = endf::mf::mf8;

namespace {

// A LIST record: header and `n` values 1, 2, 3, ...
std::vector<std::string> list(std::string c1, std::string c2, std::string l1, std::string l2, int n,
                              std::string n2, int first = 1) {
  // N1 is the value count n. Rows are added until all n values are written, and only the last row
  // can be short: 7 values give one row of six and one row of one.
  std::vector<std::string> out{data({c1, c2, l1, l2, std::to_string(n), n2})};
  for (int i = 0; i < n; i += 6) {
    std::string l;
    // Each value is right-aligned in an 11-character field. The start offset first lets a record
    // begin at any number, for example 10 to 14.
    for (int k = i; k < std::min(n, i + 6); ++k) l += fmt::format("{:>11}", first + k);
    out.push_back(l);
  }
  return out;
}

// Flattens the line groups in order, so each test can list its records in the same order the
// parser reads them.
std::string cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return join(all);
}

// A radioactive MT=457 head: energy LIST of `ne` values, one decay mode.
std::vector<std::string> head457(int nsp, int ne = 6) {
  // HEAD with NST 0 and NSP taken from the argument. The energy LIST carries the half-life 1.66e8
  // and its uncertainty 1.2e4 in C1 and C2. The mode LIST carries spin 5.0 and parity 1.0, with
  // N2=1 announcing one six-value decay mode.
  std::vector<std::string> out{data({"27060.0", "59.4", "0", "0", "0", std::to_string(nsp)})};
  for (auto& l : list("1.66e8", "1.2e4", "0", "0", ne, "0")) out.push_back(l);
  for (auto& l : list("5.0", "1.0", "0", "0", 6, "1")) out.push_back(l);
  return out;
}

// r.position is the number of lines consumed. It is stored only when the caller passes a pointer.
endf::Result<mf8::Mf8Mt457> parse457(const std::string& text, std::size_t* lines_read = nullptr) {
  Reader r = Reader::from_text(text);
  auto p = mf8::parse_mf8_mt457(r);
  if (lines_read) *lines_read = r.position;
  return p;
}

}  // namespace

// NST=1 marks the nucleus as stable. The parser then stops after the spin/parity LIST and reads no
// spectra, even though NSP is 1.
TEST(Mf8Mt457, StableNucleus) {
  const std::string s = cat({{data({"26056.0", "55.4", "0", "0", "1", "1"})},
                             list("0", "0", "0", "0", 6, "0"), list("0.5", "1.0", "0", "0", 6, "0"),
                             {data({"junk"})}});
  std::size_t read = 0;
  auto p = parse457(s, &read);
  ASSERT_TRUE(p);
  // Each LIST here takes two lines (its header and one row of six values), so the count is 1 + 2 +
  // 2 = 5, and the junk line is left unread.
  EXPECT_EQ(read, 5u);  // HEAD and two LISTs
  EXPECT_EQ(p->nst, 1);
  EXPECT_EQ(p->nsp, 1);
  EXPECT_FALSE(p->half_life);
  EXPECT_TRUE(p->spectra.empty() && p->modes.empty() && p->mean_energies.empty());
  EXPECT_EQ(p->spi, 0.5);
  EXPECT_EQ(p->par, 1.0);
}

// Seven energy values give NC = 7 / 2 = 3. The unpaired seventh value still produces a fourth
// mean-energy pair, padded with 0.0.
TEST(Mf8Mt457, OddEnergyListAndModes) {
  auto p = parse457(cat({head457(0, 7)}));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->nc, 3);
  ASSERT_EQ(p->mean_energies.size(), 4u);
  EXPECT_EQ(p->mean_energies[3], (mf8::Pair{7.0, 0.0}));
  ASSERT_EQ(p->modes.size(), 1u);
  // The six mode values 1 to 6 are taken in order, so RTYP is the first value and dbr is the
  // sixth.
  EXPECT_EQ(p->modes[0].rtyp, 1.0);
  EXPECT_EQ(p->modes[0].dbr, 6.0);
  EXPECT_EQ(p->half_life, (mf8::Pair{1.66e8, 1.2e4}));
}

// The spectrum LIST's C2 is STYP. How many optional intensity pairs a discrete line gets depends
// on STYP and on the line's value count. With STYP 0 and 12 values, all four pairs are read, and
// the last is (11, 12). With STYP 0 and 8 values, only ris and ricc are read. With STYP 2 only ris
// is read. STYP 1, or only 4 values, gives none.
TEST(Mf8Mt457, DiscreteLineOptionalPairs) {
  struct Case {
    const char* styp;
    int values;
    bool ris, ricc, rick, ricl;
  };
  const Case cases[] = {{"0.0", 12, true, true, true, true}, {"0.0", 8, true, true, false, false},
                        {"2.0", 12, true, false, false, false}, {"1.0", 12, false, false, false, false},
                        {"0.0", 4, false, false, false, false}};
  for (const auto& c : cases) {
    auto p = parse457(cat({head457(1), list("0", c.styp, "0", "0", 6, "1"),
                           list("1.17e6", "3.0", "0", "0", c.values, "0")}));
    ASSERT_TRUE(p) << p.error().message();
    const auto& line = p->spectra.at(0).lines.at(0);
    EXPECT_EQ(line.er, 1.17e6);
    EXPECT_EQ(line.ri, 3.0);
    EXPECT_EQ(line.ris.has_value(), c.ris) << c.styp << " " << c.values;
    EXPECT_EQ(line.ricc.has_value(), c.ricc);
    EXPECT_EQ(line.rick.has_value(), c.rick);
    EXPECT_EQ(line.ricl.has_value(), c.ricl);
    if (c.ricl) {
      EXPECT_EQ(*line.ricl, (mf8::Pair{11.0, 12.0}));
    }
  }
}

TEST(Mf8Mt457, ContinuumAndCovarianceOrder) {
  // A TAB1 whose C1 of 1.0 becomes the continuum's rtyp, with one range and two points.
  const auto tab1 = std::vector<std::string>{data({"1.0", "0", "0", "0", "1", "2"}), data({"2", "2"}),
                                             data({"0", "1", "1e6", "0"})};
  // LCON 1 with NER 3: straight to the continuum.
  auto a = parse457(cat({head457(1), list("0", "1.0", "1", "0", 6, "3"), tab1}));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(a->spectra[0].lines.empty());
  ASSERT_TRUE(a->spectra[0].continuum);
  EXPECT_EQ(a->spectra[0].continuum->rtyp, 1.0);
  // LCON 2, LCOV 3: lines, continuum, continuum covariance, discrete covariance.
  auto b = parse457(cat({head457(1), list("0", "1.0", "2", "3", 6, "1"),
                         list("5e5", "1", "0", "0", 6, "0"), tab1, list("0", "0", "0", "7", 4, "2"),
                         list("0", "0", "9", "4", 5, "2", 10)}));
  ASSERT_TRUE(b) << b.error().message();
  const auto& s = b->spectra[0];
  EXPECT_EQ(s.lines.size(), 1u);
  ASSERT_TRUE(s.continuum && s.continuum_covariance && s.discrete_covariance);
  // The covariance LIST values 1 to 4 are split alternately into e and f, and its L2 of 7 becomes
  // lb.
  EXPECT_EQ(s.continuum_covariance->e, (std::vector<double>{1, 3}));
  EXPECT_EQ(s.continuum_covariance->f, (std::vector<double>{2, 4}));
  EXPECT_EQ(s.continuum_covariance->lb, 7);
  // The discrete covariance values 10 to 14 are split into the first NE=2 values and the remaining
  // three.
  EXPECT_EQ(s.discrete_covariance->head, (std::vector<double>{10, 11}));
  EXPECT_EQ(s.discrete_covariance->rest, (std::vector<double>{12, 13, 14}));
  EXPECT_EQ(s.discrete_covariance->l1, 9);
  // The rest of its LIST header: LB (L2), NT (N1), declared NE (N2).
  EXPECT_EQ(s.discrete_covariance->lb, 4);
  EXPECT_EQ(s.discrete_covariance->nt, 5);
  EXPECT_EQ(s.discrete_covariance->ne, 2);
  // LCON 0 with LCOV 1 reads no covariance record.
  std::size_t read = 0;
  // NER is 0 in this spectrum LIST, so no discrete line LIST is read either, and the junk line
  // after it stays untouched.
  auto c = parse457(cat({head457(1), list("0", "1.0", "0", "1", 6, "0"), {data({"junk"})}}), &read);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->spectra[0].continuum_covariance || c->spectra[0].discrete_covariance);
  EXPECT_EQ(read, 7u);  // HEAD, energy and mode LISTs, spectrum LIST
}

// Each case announces a count that the data cannot satisfy. The parser has to report an error
// instead of reading past the section or accepting a mismatch.
TEST(Mf8Mt457, MalformedCounts) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      // More decay modes announced than the mode LIST holds.
      {cat({{data({"27060.0", "59.4", "0", "0", "0", "0"})}, list("1", "0", "0", "0", 6, "0"),
            list("5.0", "1.0", "0", "0", 6, "1000000000")}),
       "the decay-mode count NDK and the length of the decay-mode LIST must match"},
      // A spectrum count far beyond the section.
      {cat({head457(0)}).replace(0, 66, data({"27060.0", "59.4", "0", "0", "0", "2000000000"})),
       "ENDF section ended while reading a CONT record"},
      {cat({head457(1), list("0", "0.0", "0", "0", 6, "999999999")}),
       "ENDF section ended while reading a CONT record"},
  };
  for (const auto& c : cases) {
    auto p = parse457(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.message);
  }
}

// The HEAD's L1 of 2 gives le = 1, so two energy LISTs follow. Each product takes four values, so
// the 8-value LIST gives NFP 2, with products[1] built from values 5 to 8. The second LIST's L1 of
// 2 becomes i.
TEST(Mf8Mt454, YieldsPerEnergy) {
  const std::string s = cat({{data({"92235", "233.0", "2", "0", "0", "0"})},
                             list("0.0253", "0", "0", "0", 8, "2"), list("5e5", "0", "2", "0", 4, "1")});
  Reader r = Reader::from_text(s);
  auto p = mf8::parse_mf8_mt454(r);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->le, 1);
  ASSERT_EQ(p->yields.size(), 2u);
  EXPECT_EQ(p->yields[0].products.size(), 2u);
  EXPECT_EQ(p->yields[0].products[1].zafp, 5.0);
  EXPECT_EQ(p->yields[0].products[1].dy, 8.0);
  EXPECT_EQ(p->yields[1].i, 2);
  // NFP 99999 against four values fails with a message rather than reading beyond the LIST.
  const std::string bad = cat({{data({"92235", "233.0", "1", "0", "0", "0"})},
                               list("0.0253", "0", "0", "0", 4, "99999")});
  Reader rb = Reader::from_text(bad);
  EXPECT_EQ(mf8::parse_mf8_mt454(rb).error().message(),
            "the product count NFP and the length of a fission-yield LIST must match");
}

// The HEAD's fifth and sixth fields are NS and NO. With NO=0, each subsection is a LIST in which
// every group of six values describes one decay: 12 values give nd 2, with hl taken from positions
// 1 and 7 and ct from positions 6 and 12. With NO=1, each subsection is a bare CONT carrying ELFS
// in C2 and LFS in L2, and nd is left unset.
TEST(Mf8Reaction, FinalStates) {
  const std::string no0 = cat({{data({"13027", "26.7", "0", "0", "1", "0"})},
                               list("13026", "0", "10", "0", 12, "0")});
  Reader r = Reader::from_text(no0);
  auto p = mf8::parse_mf8(r);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->subsections.size(), 1u);
  EXPECT_EQ(p->subsections[0].nd, 2);
  EXPECT_EQ(p->subsections[0].hl, (std::vector<double>{1, 7}));
  EXPECT_EQ(p->subsections[0].ct, (std::vector<double>{6, 12}));
  const std::string no1 = join({data({"13027", "26.7", "0", "0", "2", "1"}),
                                data({"13026", "0", "9", "0"}), data({"13026", "2.28e5", "9", "1"})});
  Reader r1 = Reader::from_text(no1);
  auto p1 = mf8::parse_mf8(r1);
  ASSERT_TRUE(p1);
  ASSERT_EQ(p1->subsections.size(), 2u);
  EXPECT_EQ(p1->subsections[1].lfs, 1);
  EXPECT_EQ(p1->subsections[1].elfs, 2.28e5);
  EXPECT_FALSE(p1->subsections[1].nd);
  EXPECT_TRUE(p1->subsections[1].hl.empty());
}

// Two TAB1 levels, each with IZAP in L1 and LFS in L2, are kept in file order. The MF number comes
// from the call argument, not from the text.
TEST(Mf9Mf10, LevelsInFileOrder) {
  const std::string s = join({data({"13027", "26.7", "0", "0", "2", "0"}),
                              data({"-1.3e7", "-1.3e7", "13026", "0", "1", "2"}), data({"2", "2"}),
                              data({"1.3e7", "0.1", "2e7", "0.2"}),
                              data({"-1.3e7", "-1.3e7", "13026", "1", "1", "2"}), data({"2", "2"}),
                              data({"1.3e7", "0.3", "2e7", "0.4"})});
  Reader r = Reader::from_text(s);
  auto p = mf8::parse_mf9_mf10(r, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mf, 10);
  ASSERT_EQ(p->levels.size(), 2u);
  EXPECT_EQ(p->levels[0].lfs, 0);
  EXPECT_EQ(p->levels[1].lfs, 1);
  EXPECT_EQ(p->levels[1].izap, 13026);
  EXPECT_EQ(p->levels[1].table.y, (std::vector<double>{0.3, 0.4}));
}

TEST(Mf8Dispatch, SectionKindsByMt) {
  using endf::material::parse_section;
  const std::string yields = cat({{data({"92235", "233.0", "1", "0", "0", "0"})},
                                  list("0.0253", "0", "0", "0", 4, "1")});
  // MT 459 is routed to the same fission-yield parser as MT 454.
  EXPECT_TRUE(std::holds_alternative<mf8::Mf8Mt454>(parse_section(8, 459, yields).value()));
  EXPECT_TRUE(std::holds_alternative<mf8::Mf8Mt454>(parse_section(8, 454, yields).value()));
  const std::string reaction = join({data({"13027", "26.7", "0", "0", "0", "1"})});
  // The reaction HEAD has NS 0, so the same one-line text parses under MF 8 and under MF 9 and
  // only the result type differs.
  EXPECT_TRUE(std::holds_alternative<mf8::Mf8>(parse_section(8, 16, reaction).value()));
  EXPECT_TRUE(std::holds_alternative<mf8::Mf9Mf10>(parse_section(9, 16, reaction).value()));
  const std::string nu = join({data({"94241", "239.0", "0", "3", "0", "0"})});
  // MF 1 MT 456 uses the MT=452 nu parser. LNU=3 means only the HEAD is read.
  EXPECT_TRUE(std::holds_alternative<endf::mf::mf1::Mf1Mt452>(parse_section(1, 456, nu).value()));
}

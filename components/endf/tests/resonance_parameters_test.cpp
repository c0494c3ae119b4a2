// MF=2 resonance parameter parser on constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/mf2.hpp"
#include "endf/records.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace mf2 = endf::mf::mf2;

// HEAD, one isotope with LFW and one range CONT.
Text range(std::int64_t lru, std::int64_t lrf, std::int64_t nro, std::int64_t lfw = 0) {
  Text t(2, 151);
  // The isotope CONT carries LFW in its fourth field and one range in its fifth.
  t.cont(26056, 55.45, 0, 0, 1, 0).cont(26056, 1.0, 0, lfw, 1, 0);
  t.cont(1e-5, 1e5, lru, lrf, nro, 0);
  return t;
}

endf::Result<mf2::Mf2> parse(const Text& t, Reader& reader) {
  // The caller's Reader is replaced for each parse, so tests can check its position afterwards and
  // reuse one Reader.
  reader = Reader::from_text(t.text);
  return mf2::parse_mf2(reader);
}

TEST(Mf2, NoIsotopes) {
  // Zero and negative isotope counts are both treated as none.
  for (std::int64_t nis : {0, -3}) {
    Text t(2, 151);
    t.cont(1001, 1, 0, 0, nis, 0).cont(1, 1, 1, 1, 1, 1);
    Reader reader;
    auto mf = parse(t, reader);
    ASSERT_TRUE(mf) << mf.error().message();
    EXPECT_TRUE(mf->isotopes.empty());
    // Only the HEAD is consumed; the CONT after it stays unread.
    EXPECT_EQ(reader.position, 1u);
  }
}

TEST(Mf2, ScatteringRadiusOnlyIgnoresNro) {
  // LRU 0 with NRO 1 reads no scattering radius table: the next record is the CONT with AP 0.68.
  // The position check at the end proves nothing else was read.
  Text t = range(0, 0, 1);
  t.cont(0.5, 0.68, 0, 0, 1, 0);
  Reader reader;
  auto mf = parse(t, reader);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& r = mf->isotopes.at(0).ranges.at(0);
  const auto* sr = std::get_if<mf2::ScatteringRadius>(&r.parameters);
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->ap, 0.68);
  EXPECT_EQ(sr->nls, 1);
  EXPECT_EQ(reader.position, reader.lines.size());
}

TEST(Mf2, BreitWignerAndReichMooreColumns) {
  Text bw = range(1, 2, 1);
  bw.tab1(0, 0, 0, 0, {1e-5, 1e5}, {0.6, 0.7});
  bw.cont(0, 0.6, 0, 0, 1, 0);
  // 12 values are NRS = 2 resonances of six columns. The first column is ER and the fifth is GG.
  bw.list(55.45, 0, 0, 0, 2, {1150, 0.5, 1.1, 1.0, 0.1, 0, 2300, 0.5, 2.2, 2.0, 0.2, 0});
  Reader reader;
  auto mf = parse(bw, reader);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& b = std::get<mf2::BreitWigner>(mf->isotopes[0].ranges[0].parameters);
  ASSERT_TRUE(b.ape);  // read before the CONT that holds SPI and AP
  EXPECT_EQ(b.ape->y[1], 0.7);
  EXPECT_EQ(b.ap, 0.6);
  ASSERT_EQ(b.sections.size(), 1u);
  EXPECT_EQ(b.sections[0].er, (std::vector<double>{1150, 2300}));
  EXPECT_EQ(b.sections[0].gg, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(b.sections[0].nrs, 2);

  Text rm = range(1, 3, 0);
  // LAD 1, one l-value, and NLSC 2 in the last field.
  rm.cont(0, 0.6, 1, 0, 1, 2);
  rm.list(55.45, 0.55, 1, 0, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  auto m2 = parse(rm, reader);
  ASSERT_TRUE(m2) << m2.error().message();
  const auto& r = std::get<mf2::ReichMoore>(m2->isotopes[0].ranges[0].parameters);
  EXPECT_FALSE(r.ape);
  EXPECT_EQ(r.lad, 1);
  EXPECT_EQ(r.nlsc, 2);
  EXPECT_EQ(r.sections[0].apl, 0.55);
  EXPECT_EQ(r.sections[0].l, 1);
  // 11 values: columns of unequal length.
  EXPECT_EQ(r.sections[0].er, (std::vector<double>{1, 7}));
  // The eleventh value cuts off the second row, so only the first row reaches the sixth column.
  EXPECT_EQ(r.sections[0].gfb, (std::vector<double>{6}));
}

// An R-Matrix Limited range (NRO = 1 is ignored) with one spin group.
Text rml(std::int64_t nch, std::int64_t nrs, const std::vector<double>& res, std::int64_t kbk,
         std::int64_t kps, std::int64_t lbk, std::int64_t declared_nch = -1) {
  Text t = range(1, 7, 1);
  t.cont(0, 0, 0, 3, 1, 0);
  // NPP 2 particle pairs of 12 values each, all 1.0.
  t.list(0, 0, 2, 0, 0, std::vector<double>(24, 1.0));
  std::vector<double> channels;
  // Six values per channel, with PPI first.
  for (std::int64_t c = 0; c < nch; ++c) channels.insert(channels.end(), {1, 0, 0.5, 0, 0.6, 0.6});
  // declared_nch lets the LIST's count differ from the channel values actually written.
  t.list(0.5, 1.0, kbk, kps, declared_nch >= 0 ? declared_nch : nch, channels);
  t.list(0, 0, 0, nrs, 0, res);
  if (kbk > 0) {
    // LBK comes in the fourth field. Then LBK 2 or 3 adds one LIST with ED and EU, and LBK 1 adds
    // two TAB1 tables.
    t.list(0, 0, 1, lbk, 0, {});
    if (lbk == 2 || lbk == 3) t.list(1e-5, 2e6, 0, 0, 0, {1, 2, 3});
    if (lbk == 1) t.tab1(0, 0, 0, 0, {1, 2}, {1, 1}).tab1(0, 0, 0, 0, {1, 2}, {2, 2});
  }
  if (kps > 0) {
    t.cont(0, 0, 0, 0, 1, 0);  // a LIST with N1 = LPS = 1 and one value
    t.reals({0});
    // Two tables with y values 3 and 4 follow the LPS LIST; psi is checked against the second.
    t.tab1(0, 0, 0, 0, {1, 2}, {3, 3}).tab1(0, 0, 0, 0, {1, 2}, {4, 4});
  }
  return t;
}

TEST(Mf2, RMatrixLimitedSpinGroups) {
  // With NCH 3 each resonance row is ER, three widths and two further values. The rows give er
  // {10, 20} and gam[c] from column c + 1.
  std::vector<double> res = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
  Text t = rml(3, 2, res, 2, 1, 2);
  Reader reader;
  auto mf = parse(t, reader);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& r = std::get<mf2::RMatrixLimited>(mf->isotopes[0].ranges[0].parameters);
  EXPECT_EQ(r.krm, 3);
  EXPECT_EQ(r.npp, 2);
  EXPECT_EQ(r.particle_pairs.ma, (std::vector<double>{1, 1}));
  const auto& g = r.spin_groups.at(0);
  EXPECT_EQ(g.channels.ppi.size(), 3u);
  EXPECT_EQ(g.er, (std::vector<double>{10, 20}));
  ASSERT_EQ(g.gam.size(), 3u);
  EXPECT_EQ(g.gam[0], (std::vector<double>{11, 21}));
  EXPECT_EQ(g.gam[2], (std::vector<double>{13, 23}));
  EXPECT_EQ(g.lbk, 2);
  EXPECT_EQ(g.ed, 1e-5);  // exactly one background block for KBK = 2
  EXPECT_EQ(g.eu, 2e6);
  EXPECT_EQ(g.background, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(g.lps, 1);
  EXPECT_EQ(g.psi->y[0], 4.0);
  EXPECT_EQ(reader.position, reader.lines.size());

  // LBK 1 reads two background tables, and rbi is the second one, with y = 2. ED is left unset.
  Text tables = rml(1, 1, {5, 6}, 1, 0, 1);
  auto m2 = parse(tables, reader);
  ASSERT_TRUE(m2) << m2.error().message();
  const auto& g2 = std::get<mf2::RMatrixLimited>(m2->isotopes[0].ranges[0].parameters).spin_groups[0];
  EXPECT_EQ(g2.rbi->y[0], 2.0);
  EXPECT_FALSE(g2.ed);

  // Counts beyond what the LISTs hold are refused before any allocation.
  Text many = rml(1, 1000000000000, {5, 6}, 0, 0, 0);
  auto m3 = parse(many, reader);
  ASSERT_FALSE(m3);
  EXPECT_EQ(m3.error().message(), "an MF=2 LRF=7 resonance LIST's NRS and its length must match");
  // A declared NCH of 1e12 does not match the six channel values.
  Text wide = rml(1, 1, {5, 6}, 0, 0, 0, 1000000000000);
  auto m4 = parse(wide, reader);
  ASSERT_FALSE(m4);
  EXPECT_EQ(m4.error().message(), "an MF=2 LRF=7 spin group's NCH and its channel LIST must match");
}

TEST(Mf2, UnresolvedForms) {
  // LFW = 0, LRF = 1: one LIST per l-value, five columns kept.
  Text a = range(2, 1, 0, 0);
  // LSSF 1, one l-value, and a LIST of NJS 2 rows of six. D comes from the first column and GNO
  // from the fourth.
  a.cont(0, 0.6, 1, 0, 1, 0).list(55.45, 0, 0, 0, 2, {1e4, 0.5, 1, 1.5, 0.03, 0, 2e4, 1.5, 1, 3, 0.03, 0});
  Reader reader;
  auto ma = parse(a, reader);
  ASSERT_TRUE(ma) << ma.error().message();
  const auto& ua = std::get<mf2::Unresolved>(ma->isotopes[0].ranges[0].parameters);
  EXPECT_EQ(ua.lssf, 1);
  EXPECT_FALSE(ua.ne);
  EXPECT_EQ(ua.ranges[0].d, (std::vector<double>{1e4, 2e4}));
  EXPECT_EQ(ua.ranges[0].gno, (std::vector<double>{1.5, 3}));
  EXPECT_EQ(ua.ranges[0].njs, 2);

  // LFW = 1, LRF = 1: energies ES in the LIST, fission widths per J.
  Text b = range(2, 1, 1, 1);
  // NRO 1 reads the AP table first.
  b.tab1(0, 0, 0, 0, {1, 2}, {0.6, 0.6});
  // LFW 1 puts the energies ES in this LIST, so NE is 3.
  b.list(0, 0.6, 0, 0, 1, {1e3, 2e3, 3e3});
  b.cont(233, 0, 0, 0, 2, 0);
  // A J row of nine values has three fission widths after its six leading values. The next row has
  // exactly six, so its gf is empty.
  b.list(0, 0, 0, 1, 0, {1, 0.5, 1, 1.1, 0.04, 0, 0.1, 0.2, 0.3});
  b.list(0, 0, 0, 2, 0, {2, 1.5, 2, 2.2, 0.05, 0});
  auto mb = parse(b, reader);
  ASSERT_TRUE(mb) << mb.error().message();
  const auto& ub = std::get<mf2::Unresolved>(mb->isotopes[0].ranges[0].parameters);
  EXPECT_EQ(ub.ne, 3);
  EXPECT_TRUE(ub.ape);
  EXPECT_EQ(ub.es, (std::vector<double>{1e3, 2e3, 3e3}));
  ASSERT_EQ(ub.ranges[0].parameters.size(), 2u);
  const auto& fw = std::get<mf2::FissionWidths>(ub.ranges[0].parameters[0]);
  EXPECT_EQ(fw.gf, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(fw.gno, 1.1);
  EXPECT_TRUE(std::get<mf2::FissionWidths>(ub.ranges[0].parameters[1]).gf.empty());

  // LRF = 2: energy-dependent widths; a LIST of six values has no energies.
  Text c = range(2, 2, 0, 0);
  c.cont(0, 0.6, 1, 0, 1, 0).cont(55.45, 0, 0, 0, 2, 0);
  // A LIST of six values has no energies. AMUX, AMUN and AMUF come from the third, fourth and
  // sixth values: 1, 2 and 4.
  c.list(0.5, 0, 2, 0, 0, {0, 0, 1, 2, 0, 4});
  // INT 5 and NE 2: six leading values, then two six-value rows. Each row gives one ES and one D.
  c.list(1.5, 0, 5, 0, 2, {0, 0, 1, 2, 0, 0, 1e3, 10, 0, 1, 0.03, 0, 2e3, 11, 0, 2, 0.04, 0});
  auto mc = parse(c, reader);
  ASSERT_TRUE(mc) << mc.error().message();
  const auto& uc = std::get<mf2::Unresolved>(mc->isotopes[0].ranges[0].parameters);
  const auto& e0 = std::get<mf2::EnergyDependent>(uc.ranges[0].parameters[0]);
  EXPECT_EQ(e0.amux, 1.0);
  EXPECT_EQ(e0.amun, 2.0);
  EXPECT_EQ(e0.amuf, 4.0);
  EXPECT_TRUE(e0.es.empty());
  const auto& e1 = std::get<mf2::EnergyDependent>(uc.ranges[0].parameters[1]);
  EXPECT_EQ(e1.int_, 5);
  EXPECT_EQ(e1.es, (std::vector<double>{1e3, 2e3}));
  EXPECT_EQ(e1.d, (std::vector<double>{10, 11}));
  EXPECT_EQ(reader.position, reader.lines.size());

  // LRF = 4 with LRU = 2: no l-value data, not an error.
  Text d = range(2, 4, 0, 0);
  // The CONT declares three l-values, yet nothing more is read and the parse succeeds with no
  // ranges.
  d.cont(0, 0.6, 1, 0, 3, 0);
  auto md = parse(d, reader);
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_TRUE(std::get<mf2::Unresolved>(md->isotopes[0].ranges[0].parameters).ranges.empty());
}

TEST(Mf2, RefusedFormalismsAndOtherRanges) {
  struct Case {
    std::int64_t lru, lrf;
    const char* message;
  };
  // LRF 4 is refused by name. LRF 5, and LRU 0 with LRF -1, are refused as unrecognised, though
  // LRU 0 with LRF 0 is accepted.
  for (const Case c :
       {Case{1, 4, "this reader does not implement the Adler-Adler resonance formalism (MF=2, LRF=4)"},
        Case{1, 5, "this reader does not implement an unrecognised MF=2 resonance formalism"},
        Case{0, -1, "this reader does not implement an unrecognised MF=2 resonance formalism"}}) {
    Text t = range(c.lru, c.lrf, 0);
    t.cont(0, 0, 0, 0, 0, 0);
    Reader reader;
    auto mf = parse(t, reader);
    ASSERT_FALSE(mf);
    EXPECT_EQ(mf.error().message(), c.message);
  }
  // LRU 3: the range keeps its CONT and the next record is the next range.
  Text t(2, 151);
  t.cont(1, 1, 0, 0, 1, 0).cont(1, 1, 0, 0, 2, 0);
  // Two ranges: the first has LRU 3. The second has LRU 0, and its scattering radius CONT carries
  // AP 0.5.
  t.cont(1, 2, 3, 1, 0, 0).cont(2, 3, 0, 0, 0, 0).cont(0, 0.5, 0, 0, 0, 0);
  Reader reader;
  auto mf = parse(t, reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->isotopes[0].ranges.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<mf2::OtherRange>(mf->isotopes[0].ranges[0].parameters));
  EXPECT_EQ(std::get<mf2::ScatteringRadius>(mf->isotopes[0].ranges[1].parameters).ap, 0.5);
}

}  // namespace

// MF=4, MF=5 and MF=6 section parsers on constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"
#include "endf/mf/mf6.hpp"
#include "endf/records.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace mf4 = endf::mf::mf4;
namespace mf5 = endf::mf::mf5;
namespace mf6 = endf::mf::mf6;

// With LI = 1 in the second CONT, the parser reads no distribution records, whatever LTT is. For
// each of the four LTT values the reader must stop right after the HEAD and that CONT, leaving the
// TAB2 behind them unread.
TEST(Mf4, IsotropicReturnsAfterTheTwoControlRecords) {
  for (int ltt : {0, 1, 2, 3}) {
    Text t(4, 2);
    t.cont(26056, 55.45, 0, ltt, 0, 0).cont(0, 55.45, 1, 2, 0, 0).tab2(0, 0, 0, 0, 1);
    auto reader = Reader::from_text(t.text);
    auto mf = mf4::parse_mf4(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    EXPECT_EQ(reader.position, 2u) << "LTT " << ltt;
    EXPECT_EQ(mf->za, 26056);
    EXPECT_EQ(mf->li, 1);
    EXPECT_EQ(mf->lct, 2);
    EXPECT_FALSE(mf->legendre);
    EXPECT_FALSE(mf->tabulated);
  }
}

// When LVT in the HEAD is positive, the NK values of the transformation matrix follow the second
// CONT and are skipped as whole lines of six. NK 7 spans two lines, 6 spans one and 0 spans none.
// With LVT 0 nothing is skipped, even when NK is 7.
TEST(Mf4, TransformationMatrixLinesAreSkipped) {
  struct Case {
    std::int64_t lvt, nk;
    std::size_t skipped;
  };
  for (const Case c : {Case{1, 7, 2}, Case{1, 0, 0}, Case{1, 6, 1}, Case{0, 7, 0}}) {
    Text t(4, 2);
    t.cont(1001, 1, c.lvt, 1, 0, 0).cont(0, 1, 0, 2, c.nk, 0);
    // These lines hold no numbers, so the Legendre data after them parses only if exactly the
    // computed count of lines is passed over.
    for (std::size_t i = 0; i < c.skipped; ++i) t.line("  garbage line of the matrix");
    // LTT 1 in the HEAD selects the Legendre part: one incident energy, 1e6 (the LIST's C2), with
    // coefficients 0.25 and 0.5.
    t.tab2(0, 0, 0, 0, 1).list(0, 1.0e6, 0, 0, 0, {0.25, 0.5});
    auto reader = Reader::from_text(t.text);
    auto mf = mf4::parse_mf4(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    EXPECT_EQ(mf->has_transformation_matrix, c.lvt > 0);
    ASSERT_TRUE(mf->legendre);
    EXPECT_EQ(mf->legendre->energies, std::vector<double>{1.0e6});
    EXPECT_EQ(mf->legendre->coefficients[0], (std::vector<double>{0.25, 0.5}));
  }
  // An NK of 1e12 calls for about 1.7e11 lines while only one is present, so skipping stops at the
  // section end with an error.
  Text t(4, 2);
  t.cont(1001, 1, 1, 1, 0, 0).cont(0, 1, 0, 2, 1000000000000, 0).line("one line");
  auto reader = Reader::from_text(t.text);
  auto mf = mf4::parse_mf4(reader);
  ASSERT_FALSE(mf);
  EXPECT_EQ(mf.error().message(), "ENDF section ended while reading lines to skip");
}

// LTT 3 reads both parts in turn: two Legendre energies from the first TAB2's NE, then one
// tabulated energy from the second. Each part must keep its own grid.
TEST(Mf4, BothRepresentationsKeepTheirOwnEnergies) {
  Text t(4, 2);
  t.cont(26056, 55.45, 0, 3, 0, 0).cont(0, 55.45, 0, 2, 0, 0);
  // T and LT come from the LIST header's C1 and L1. The first LIST has zeros there, so the checked
  // 293.6 and 7 are those of the second.
  t.tab2(0, 0, 0, 0, 2).list(0, 1e-5, 0, 0, 0, {0.0}).list(293.6, 1e6, 7, 0, 0, {0.1, 0.2});
  // For the tabulated part the TAB1 header carries T as C1, the energy as C2 and LT as L1, and its
  // y values are the angular distribution.
  t.tab2(0, 0, 0, 0, 1).tab1(300, 2e7, 9, 0, {-1, 1}, {0.5, 0.5});
  auto reader = Reader::from_text(t.text);
  auto mf = mf4::parse_mf4(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_TRUE(mf->legendre && mf->tabulated);
  EXPECT_EQ(mf->legendre->energies, (std::vector<double>{1e-5, 1e6}));
  EXPECT_EQ(mf->legendre->t, 293.6);
  EXPECT_EQ(mf->legendre->lt, 7);
  EXPECT_EQ(mf->tabulated->energies, std::vector<double>{2e7});
  EXPECT_EQ(mf->tabulated->distributions[0].y, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(mf->tabulated->t, 300.0);
  EXPECT_EQ(mf->tabulated->lt, 9);
  EXPECT_EQ(reader.position, reader.lines.size());

  // LTT 7 is not one of the representations; the parse still succeeds and yields neither part.
  Text other(4, 2);
  other.cont(1, 1, 0, 7, 0, 0).cont(0, 1, 0, 2, 0, 0);
  auto r2 = Reader::from_text(other.text);
  auto mf2 = mf4::parse_mf4(r2);
  ASSERT_TRUE(mf2);
  EXPECT_FALSE(mf2->legendre || mf2->tabulated);
}

// The HEAD's N1 gives three subsections. Each opens with a p(E) TAB1 whose C1 is U and L2 is LF,
// followed by the law's own TAB1: LF 7 (Maxwell) and LF 9 (evaporation) take theta, and LF 12
// (Madland-Nix) takes TM(E), keeping the 7.5 of its p(E) header as c2.
TEST(Mf5, LawsAndRestrictionEnergies) {
  Text t(5, 18);
  t.cont(94241, 238.978, 0, 0, 3, 0);
  t.tab1(-3e7, 0, 0, 7, {1e-5, 2e7}, {1, 1}).tab1(0, 0, 0, 0, {1e-5, 2e7}, {1.3e6, 1.4e6});
  t.tab1(-2e7, 0, 0, 9, {1e-5, 2e7}, {1, 1}).tab1(0, 0, 0, 0, {1e-5, 2e7}, {2e5, 3e5});
  t.tab1(0, 7.5, 0, 12, {1e-5, 2e7}, {1, 1}).tab1(1.06e6, 0.92e6, 0, 0, {1e-5, 2e7},
                                                  {1.2e6, 1.3e6});
  auto reader = Reader::from_text(t.text);
  auto mf = mf5::parse_mf5(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->subsections.size(), 3u);
  const auto* maxwell = mf->subsections[0].distribution.get<mf5::MaxwellFission>();
  ASSERT_TRUE(maxwell);
  EXPECT_EQ(maxwell->u, -3e7);
  EXPECT_EQ(maxwell->theta.y[1], 1.4e6);
  const auto* evaporation = mf->subsections[1].distribution.get<mf5::Evaporation>();
  ASSERT_TRUE(evaporation);
  EXPECT_EQ(evaporation->u, -2e7);
  EXPECT_EQ(mf->subsections[1].lf, 9);
  // Madland-Nix keeps the fragment energies of the TM(E) header.
  const auto* mn = mf->subsections[2].distribution.get<mf5::MadlandNix>();
  ASSERT_TRUE(mn);
  EXPECT_EQ(mn->c2, 7.5);
  EXPECT_EQ(mn->efl, 1.06e6);
  EXPECT_EQ(mn->efh, 0.92e6);
}

// LF 1 follows p(E) with a TAB2 whose NE is 2, then one TAB1 per incoming energy, with the energy
// in each header's C2 (1e6, 2e7). LF 11 reads a and b after p(E); LF 5 reads theta and then g.
TEST(Mf5, TabulatedWattAndGeneralEvaporation) {
  Text t(5, 16);
  t.cont(1, 1, 0, 0, 3, 0);
  t.tab1(0, 0, 0, 1, {1, 2}, {0.5, 0.5}).tab2(0, 0, 0, 0, 2);
  t.tab1(0, 1e6, 0, 0, {0, 1e6}, {1e-6, 0}).tab1(0, 2e7, 0, 0, {0, 2e7}, {1e-7, 0});
  t.tab1(5, 0, 0, 11, {1, 2}, {0.25, 0.25}).tab1(0, 0, 0, 0, {1, 2}, {9e5, 1e6}).tab1(
      0, 0, 0, 0, {1, 2}, {2e-6, 3e-6});
  t.tab1(6, 0, 0, 5, {1, 2}, {0.25, 0.25}).tab1(0, 0, 0, 0, {1, 2}, {1, 2}).tab1(
      0, 0, 0, 0, {0, 1}, {1, 0});
  auto reader = Reader::from_text(t.text);
  auto mf = mf5::parse_mf5(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto* tab = mf->subsections[0].distribution.get<mf5::ArbitraryTabulated>();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->energies, (std::vector<double>{1e6, 2e7}));
  EXPECT_EQ(tab->tables[1].x[1], 2e7);
  const auto* watt = mf->subsections[1].distribution.get<mf5::Watt>();
  ASSERT_TRUE(watt);
  EXPECT_EQ(watt->u, 5.0);
  EXPECT_EQ(watt->b.y[1], 3e-6);
  const auto* gen = mf->subsections[2].distribution.get<mf5::GeneralEvaporation>();
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->g.y[0], 1.0);
}

// LF 3 is rejected only once its p(E) TAB1 has been read; the TAB1 after it stays unread.
TEST(Mf5, UnknownLawFailsAfterItsProbabilityTable) {
  Text t(5, 18);
  t.cont(1, 1, 0, 0, 1, 0).tab1(0, 0, 0, 3, {1, 2}, {1, 1}).tab1(0, 0, 0, 0, {1, 2}, {1, 1});
  auto reader = Reader::from_text(t.text);
  auto mf = mf5::parse_mf5(reader);
  ASSERT_FALSE(mf);
  EXPECT_EQ(mf.error().message(),
            "this reader does not implement an unrecognised MF=5 energy distribution law");
  EXPECT_EQ(reader.position, 4u);  // HEAD and the p(E) TAB1 (header, region, one pair line)
}

// For LAW 1 the LIST's L2 is NA and N2 is NEP, and each row is NA + 2 = 3 values: an outgoing
// energy, then its coefficients. Six values with NEP 2 give rows (1,2,3) and (4,5,6). Five values
// cut the last row to (4,5). NEP 3 still stops at the end of the data, and NEP 1 ignores the
// second row.
TEST(Mf6, ContinuumRowsFollowNaAndNep) {
  struct Case {
    std::int64_t nep;
    std::vector<double> values;
    std::vector<double> energies;
    std::vector<std::vector<double>> coefficients;
  };
  const std::vector<Case> cases = {
      {2, {1, 2, 3, 4, 5, 6}, {1, 4}, {{2, 3}, {5, 6}}},
      {2, {1, 2, 3, 4, 5}, {1, 4}, {{2, 3}, {5}}},
      {3, {1, 2, 3, 4, 5, 6}, {1, 4}, {{2, 3}, {5, 6}}},
      {1, {1, 2, 3, 4, 5, 6}, {1}, {{2, 3}}},
  };
  for (const auto& c : cases) {
    Text t(6, 5);
    t.cont(26056, 55.45, 0, 1, 1, 0);
    t.tab1(1001, 0.9992, 0, 1, {1e6, 2e7}, {1, 1});
    // L1 of this TAB2 is LANG 2, L2 is LEP 1, and NE is one incident energy.
    t.tab2(0, 0, 2, 1, 1);
    t.list(0, 1e6, 0, 1, c.nep, c.values);
    auto reader = Reader::from_text(t.text);
    auto mf = mf6::parse_mf6(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    const auto& p = mf->products.at(0);
    EXPECT_EQ(p.zap, 1001);
    EXPECT_EQ(p.law, 1);
    const auto* law = std::get_if<mf6::ContinuumEnergyAngle>(&p.law_data);
    ASSERT_TRUE(law);
    EXPECT_EQ(law->lang, 2);
    EXPECT_EQ(law->lep, 1);
    EXPECT_EQ(law->energies, std::vector<double>{1e6});
    EXPECT_EQ(law->subsections[0].outgoing_energies, c.energies);
    EXPECT_EQ(law->subsections[0].coefficients, c.coefficients);
  }
}

// NK = 6 products. LAW 3 and LAW 4 end at their yield TAB1. LAW 6 adds a CONT with APSX in C1 and
// NPSX in N2. LAW 2 and LAW 5 take a TAB2 and then a LIST. LAW 7 nests a TAB2 per energy, holding
// one TAB1 per cosine, each with its mu in C2.
TEST(Mf6, LawsWithoutDataAndTheOtherLaws) {
  Text t(6, 16);
  t.cont(4009, 8.93, 0, 2, 6, 0);
  t.tab1(1, 1, 0, 3, {1, 2}, {1, 1});
  t.tab1(0, 0, 0, 4, {1, 2}, {1, 1});
  t.tab1(1, 1, 0, 6, {1, 2}, {2, 2}).cont(2.5, 0, 0, 0, 0, 3);
  t.tab1(1, 1, 0, 2, {1, 2}, {1, 1}).tab2(0, 0, 0, 0, 1).list(0, 1e6, 12, 0, 2, {0.5, 0.1});
  // The TAB2's C1 is SPI and its L1 is LIDP; the LIST's C2 is the energy and its L1 is LTP.
  t.tab1(1002, 2, 0, 5, {1, 2}, {1, 1}).tab2(0.5, 0, 1, 0, 1).list(0, 3e6, 2, 0, 4, {1, 2, 3});
  t.tab1(1, 1, 0, 7, {1, 2}, {1, 1}).tab2(0, 0, 0, 0, 1).tab2(0, 4e6, 0, 0, 2);
  t.tab1(0, -0.5, 0, 0, {0, 1}, {1, 0}).tab1(0, 0.5, 0, 0, {0, 1}, {2, 0});
  auto reader = Reader::from_text(t.text);
  auto mf = mf6::parse_mf6(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->products.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<mf6::NoLawData>(mf->products[0].law_data));
  EXPECT_TRUE(std::holds_alternative<mf6::NoLawData>(mf->products[1].law_data));
  EXPECT_EQ(mf->products[1].zap, 0);
  const auto& nbody = std::get<mf6::NBodyPhaseSpace>(mf->products[2].law_data);
  EXPECT_EQ(nbody.apsx, 2.5);
  EXPECT_EQ(nbody.npsx, 3);
  const auto& two = std::get<mf6::DiscreteTwoBody>(mf->products[3].law_data);
  EXPECT_EQ(two.subsections[0].lang, 12);
  EXPECT_EQ(two.subsections[0].nl, 2);
  const auto& cpe = std::get<mf6::ChargedParticleElastic>(mf->products[4].law_data);
  EXPECT_EQ(cpe.spi, 0.5);
  EXPECT_EQ(cpe.lidp, 1);
  EXPECT_EQ(cpe.subsections[0].e, 3e6);
  EXPECT_EQ(cpe.subsections[0].ltp, 2);
  const auto& lab = std::get<mf6::LaboratoryAngleEnergy>(mf->products[5].law_data);
  ASSERT_EQ(lab.subsections.size(), 1u);
  EXPECT_EQ(lab.subsections[0].e, 4e6);
  ASSERT_EQ(lab.subsections[0].entries.size(), 2u);
  EXPECT_EQ(lab.subsections[0].entries[1].mu, 0.5);
  EXPECT_EQ(reader.position, reader.lines.size());
}

// Counts of 4e18 in the MF=4 TAB2, the MF=5 HEAD and an MF=6 LIST header must each end in the
// section-end error at the first missing record. None may size storage from the count.
TEST(SecondaryDistributions, HugeCountsRunOutOfLinesWithoutAllocating) {
  const std::int64_t huge = 4000000000000000000;
  Text mf4t(4, 2);
  mf4t.cont(1, 1, 0, 1, 0, 0).cont(0, 1, 0, 1, 0, 0).tab2(0, 0, 0, 0, huge);
  Text mf5t(5, 18);
  mf5t.cont(1, 1, 0, 0, huge, 0);
  Text mf6t(6, 5);
  mf6t.cont(1, 1, 0, 0, 1, 0).tab1(1, 1, 0, 1, {1, 2}, {1, 1}).tab2(0, 0, 0, 0, 1).cont(
      0, 1e6, 0, huge, huge, huge);
  auto r4 = Reader::from_text(mf4t.text);
  auto r5 = Reader::from_text(mf5t.text);
  auto r6 = Reader::from_text(mf6t.text);
  EXPECT_EQ(mf4::parse_mf4(r4).error().message(), "ENDF section ended while reading a CONT record");
  EXPECT_EQ(mf5::parse_mf5(r5).error().message(), "ENDF section ended while reading a TAB1 record");
  EXPECT_EQ(mf6::parse_mf6(r6).error().message(),
            "ENDF section ended while reading the values of a LIST record");
}

}  // namespace

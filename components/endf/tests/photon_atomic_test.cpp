// Photon production (MF=12 to 15) and atomic data (MF=26 to 28) parsers on
// constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/atomic.hpp"
#include "endf/mf/photon.hpp"
#include "endf/records.hpp"
#include "endf/section.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace photon = endf::mf::photon;
namespace atomic = endf::mf::atomic;

// Runs the same check for NK = 1 and NK = 3, NK being the fifth CONT field. A total TAB1 is
// written, and expected, only when NK > 1. The k-th partial gets eg = 1e6 (k + 1), so for NK = 3
// the last one has eg 3e6.
TEST(Mf12, MultiplicitiesWithAndWithoutTotal) {
  for (std::int64_t nk : {1, 3}) {
    Text t(12, 102);
    t.cont(26056, 55.45, 1, 0, nk, 0);
    if (nk > 1) t.tab1(0, 0, 0, 0, {1, 2}, {9, 9});
    // The first, second and fourth TAB1 fields come back as eg, es and lf.
    for (std::int64_t k = 0; k < nk; ++k) t.tab1(1e6 * (k + 1), 2e6, 0, 2, {1, 2}, {1, 1});
    auto reader = Reader::from_text(t.text);
    auto mf = photon::parse_mf12(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    EXPECT_EQ(mf->total.has_value(), nk > 1);
    ASSERT_EQ(mf->multiplicities.size(), static_cast<std::size_t>(nk));
    EXPECT_EQ(mf->multiplicities.back().eg, 1e6 * nk);
    EXPECT_EQ(mf->multiplicities.back().es, 2e6);
    EXPECT_EQ(mf->multiplicities.back().lf, 2);
    // A third CONT field of 1 selects the multiplicity layout, so transition fields such as lg
    // stay empty.
    EXPECT_FALSE(mf->lg);
    // Ending at lines.size() shows the parser consumed every record, including the optional total.
    EXPECT_EQ(reader.position, reader.lines.size());
  }
}

// A third CONT field of 2 selects the transition-probability layout, and the fourth field is LG.
// The LIST's first field is es and its fifth is NT.
TEST(Mf12, TransitionProbabilities) {
  const std::vector<double> values = {0, 0.7, 1e5, 0.2, 2e5, 0.1};
  Text one(12, 51);
  // With LG = 1 each transition takes two values, so the six values split into (0, 0.7), (1e5,
  // 0.2) and (2e5, 0.1), and no gp is read.
  one.cont(1, 1, 2, 1, 1, 0).list(3e5, 0, 0, 0, 3, values);
  auto r1 = Reader::from_text(one.text);
  auto m1 = photon::parse_mf12(r1);
  ASSERT_TRUE(m1) << m1.error().message();
  EXPECT_EQ(m1->lg, 1);
  EXPECT_EQ(m1->es, 3e5);
  ASSERT_EQ(m1->transitions.size(), 3u);
  EXPECT_EQ(m1->transitions[2].es, 2e5);
  EXPECT_EQ(m1->transitions[2].tp, 0.1);
  EXPECT_FALSE(m1->transitions[0].gp);

  Text two(12, 51);
  // With LG = 2 each transition takes three values, (0, 0.7, 1e5) and (0.2, 2e5, 0.1). So the
  // first gp is 1e5 and the third transition has nothing left to read.
  two.cont(1, 1, 2, 2, 1, 0).list(3e5, 0, 0, 0, 3, values);
  auto r2 = Reader::from_text(two.text);
  auto m2 = photon::parse_mf12(r2);
  ASSERT_TRUE(m2) << m2.error().message();
  EXPECT_EQ(m2->transitions[0].gp, 1e5);
  EXPECT_EQ(m2->transitions[2].es, 0.0);  // beyond the values: zeros
  EXPECT_EQ(m2->transitions[2].gp, 0.0);

  Text corrupt(12, 51);
  // An NT far larger than the six values given must be rejected with the length-mismatch message.
  corrupt.cont(1, 1, 2, 1, 1, 0).list(3e5, 0, 0, 0, 4000000000000000000, values);
  auto r3 = Reader::from_text(corrupt.text);
  auto m3 = photon::parse_mf12(r3);
  ASSERT_FALSE(m3);
  EXPECT_EQ(m3.error().message(), "an MF=12 LO=2 LIST's NT and its length must match");

  Text other(12, 51);
  // A third CONT field of 5 matches neither layout. Parsing still succeeds but reads only the CONT
  // and leaves the TAB1 unread.
  other.cont(1, 1, 5, 0, 1, 0).tab1(0, 0, 0, 0, {1, 2}, {1, 1});
  auto r4 = Reader::from_text(other.text);
  auto m4 = photon::parse_mf12(r4);
  ASSERT_TRUE(m4);
  EXPECT_EQ(r4.position, 1u);
}

// The fifth CONT field is the subsection count; zero gives neither a total nor any subsections.
TEST(Mf13, CrossSections) {
  Text none(13, 3);
  none.cont(1, 1, 0, 0, 0, 0);
  auto r0 = Reader::from_text(none.text);
  auto m0 = photon::parse_mf13(r0);
  ASSERT_TRUE(m0);
  EXPECT_FALSE(m0->total);
  EXPECT_TRUE(m0->subsections.empty());

  Text two(13, 3);
  // With a count of 2, a total TAB1 comes first, then two subsections whose third and fourth TAB1
  // fields become lp and lf.
  two.cont(1, 1, 0, 0, 2, 0).tab1(0, 0, 0, 0, {1, 2}, {3, 3});
  two.tab1(1e5, 2e5, 1, 2, {1, 2}, {1, 1}).tab1(0, 0, 0, 1, {1, 2}, {2, 2});
  auto r2 = Reader::from_text(two.text);
  auto m2 = photon::parse_mf13(r2);
  ASSERT_TRUE(m2) << m2.error().message();
  EXPECT_EQ(m2->total->y[0], 3.0);
  EXPECT_EQ(m2->subsections[0].lp, 1);
  EXPECT_EQ(m2->subsections[1].lf, 1);
}

TEST(Mf14, IsotropicAndAnisotropicPhotons) {
  Text all(14, 102);
  // A third CONT field of 1 yields no photons even though the counts say 3, and leaves ltt and ni
  // empty.
  all.cont(1, 1, 1, 1, 3, 3);
  auto r0 = Reader::from_text(all.text);
  auto m0 = photon::parse_mf14(r0);
  ASSERT_TRUE(m0);
  EXPECT_TRUE(m0->photons.empty());
  EXPECT_FALSE(m0->ltt);
  EXPECT_FALSE(m0->ni);

  for (std::int64_t ltt : {1, 2}) {
    Text t(14, 4);
    // The sixth CONT field, 1, makes the first of the three photons isotropic. That photon is read
    // from a bare CONT whose first field becomes eg = 1e5.
    t.cont(1, 1, 0, ltt, 3, 1).cont(1e5, 0, 0, 0, 0, 0);
    for (int k = 0; k < 2; ++k) {
      // The two anisotropic photons get eg 2e5 and 2e5 + 1. Each TAB2 announces two incident
      // energies, taken from the second field of the records that follow (1e6 and 2e6).
      t.tab2(2e5 + k, 3e5, 0, 0, 2);
      for (int e = 0; e < 2; ++e) {
        // LTT = 1 writes Legendre LISTs of two coefficients; LTT = 2 writes cosine tables over
        // [-1, 1].
        if (ltt == 1) t.list(0, 1e6 * (e + 1), 0, 0, 0, {0.1, 0.2});
        else t.tab1(0, 1e6 * (e + 1), 0, 0, {-1, 1}, {0.5, 0.5});
      }
    }
    auto reader = Reader::from_text(t.text);
    auto mf = photon::parse_mf14(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    ASSERT_EQ(mf->photons.size(), 3u);
    EXPECT_TRUE(mf->photons[0].isotropic);
    EXPECT_EQ(mf->photons[0].eg, 1e5);
    const auto& p = mf->photons[2];
    EXPECT_FALSE(p.isotropic);
    EXPECT_EQ(p.eg, 2e5 + 1);
    EXPECT_EQ(p.energies, (std::vector<double>{1e6, 2e6}));
    // Only the containers belonging to the chosen LTT are filled.
    EXPECT_EQ(p.legendre.size(), ltt == 1 ? 2u : 0u);
    EXPECT_EQ(p.nl.size(), ltt == 1 ? 2u : 0u);
    EXPECT_EQ(p.tables.size(), ltt == 2 ? 2u : 0u);
    EXPECT_EQ(reader.position, reader.lines.size());
  }
}

TEST(Mf15, TwoPartialSpectra) {
  Text t(15, 18);
  t.cont(1, 1, 0, 0, 2, 0);
  for (int k = 0; k < 2; ++k) {
    // Each subsection is a weight TAB1 (fourth field lf = 1), then a TAB2 for two incident
    // energies and their two distribution TAB1s, whose second fields give the energies 1 and 2e7.
    t.tab1(0, 0, 0, 1, {1, 2e7}, {0.5, 0.5}).tab2(0, 0, 0, 0, 2);
    t.tab1(0, 1, 0, 0, {0, 1e6}, {1e-6, 0}).tab1(0, 2e7, 0, 0, {0, 2e7}, {1e-7, 0});
  }
  auto reader = Reader::from_text(t.text);
  auto mf = photon::parse_mf15(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->subsections.size(), 2u);
  EXPECT_EQ(mf->subsections[1].energies, (std::vector<double>{1, 2e7}));
  EXPECT_EQ(mf->subsections[1].lf, 1);
  EXPECT_EQ(reader.position, reader.lines.size());
}

TEST(Mf26, ProductsByLaw) {
  Text t(26, 527);
  t.cont(1000, 0.999, 0, 0, 3, 0);
  // Each product starts with a yield TAB1 whose first field is zap and fourth field the law. Law 8
  // is followed by a transfer TAB1, law 4 by nothing, and law 2 by a TAB2 and one LIST. law_data
  // holds the alternative matching the law.
  t.tab1(11, 5.4e-4, 0, 8, {1, 2}, {1, 1}).tab1(0, 0, 0, 0, {1, 2}, {5, 6});
  t.tab1(0, 0, 0, 4, {1, 2}, {1, 1});
  t.tab1(11, 5.4e-4, 0, 2, {1, 2}, {1, 1}).tab2(0, 0, 0, 0, 1).list(0, 10, 0, 0, 1, {0.5});
  auto reader = Reader::from_text(t.text);
  auto mf = atomic::parse_mf26(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->products.size(), 3u);
  EXPECT_EQ(mf->products[0].zap, 11);
  EXPECT_EQ(std::get<atomic::EnergyTransfer>(mf->products[0].law_data).table.y[1], 6.0);
  EXPECT_TRUE(std::holds_alternative<atomic::NoProductLaw>(mf->products[1].law_data));
  EXPECT_EQ(std::get<endf::mf::mf6::DiscreteTwoBody>(mf->products[2].law_data).energies[0], 10.0);
  EXPECT_EQ(reader.position, reader.lines.size());
}

TEST(Mf28, SubshellTransitions) {
  Text t(28, 533);
  std::vector<double> eighteen = {1.1e5, 2, 0, 0, 0, 0, 3, 0, 9.9e4, 0.4, 0, 0, 3, 5, 8e4, 0.6, 0, 0};
  // A LIST carries the subshell in its first field and NTR in its fifth, then six values (ebi,
  // eln, four zeros) and six more per transition: subj, subk, etr, ftr and two zeros. So NTR = 2
  // needs 18 values, giving subj {3, 3} and etr {9.9e4, 8e4}.
  t.cont(92000, 236, 0, 0, 2, 0).list(1, 0, 0, 0, 0, {1.1e5, 2, 0, 0, 0, 0}).list(2, 0, 0, 0, 2, eighteen);
  auto reader = Reader::from_text(t.text);
  auto mf = atomic::parse_mf28(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->subshells.size(), 2u);
  EXPECT_TRUE(mf->subshells[0].subj.empty());
  const auto& s = mf->subshells[1];
  EXPECT_EQ(s.subi, 2.0);
  EXPECT_EQ(s.ntr, 2);
  EXPECT_EQ(s.ebi, 1.1e5);
  EXPECT_EQ(s.eln, 2.0);
  EXPECT_EQ(s.subj, (std::vector<double>{3, 3}));
  EXPECT_EQ(s.subk, (std::vector<double>{0, 5}));
  EXPECT_EQ(s.etr, (std::vector<double>{9.9e4, 8e4}));
  EXPECT_EQ(s.ftr, (std::vector<double>{0.4, 0.6}));

  Text ff(27, 502);
  ff.cont(1000, 0.999, 0, 0, 0, 0).tab1(0, 1, 0, 0, {0, 1e9}, {1, 0});
  // MF=27 is reached through parse_section, which picks the parser by MF and returns a variant. za
  // comes from the CONT and z from the TAB1's second field.
  auto s27 = endf::material::parse_section(27, 502, ff.text);
  ASSERT_TRUE(s27) << s27.error().message();
  const auto* m27 = std::get_if<atomic::Mf27>(&*s27);
  ASSERT_NE(m27, nullptr);
  EXPECT_EQ(m27->z, 1.0);
  EXPECT_EQ(m27->za, 1000);
}

}  // namespace

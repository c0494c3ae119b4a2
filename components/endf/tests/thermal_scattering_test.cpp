// MF=7 thermal scattering law parsers on constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/mf7.hpp"
#include "endf/records.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace mf7 = endf::mf::mf7;

// LTHR picks the parts read after the HEAD: 1 gives coherent, 2 incoherent and 3 both. A value of
// 9 is accepted with neither part, and every case must consume the section exactly.
TEST(Mf7Elastic, PartsFollowLthr) {
  struct Case {
    std::int64_t lthr;
    bool coherent, incoherent;
  };
  for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true},
                       Case{3, true, true}, Case{9, false, false}}) {
    Text t(7, 2);
    t.cont(127, 8.93, c.lthr, 0, 0, 0);
    // The coherent part is a TAB1 whose C1 is T0 and whose L1 is LT, here 2, then LT LISTs, each
    // holding one further temperature in C1 and its LI in L1.
    if (c.coherent)
      t.tab1(296, 0, 2, 0, {1e-3, 2e-3}, {0.5, 0.7})
          .list(400, 0, 2, 0, 0, {0.4, 0.6})
          .list(500, 0, 3, 0, 0, {0.3, 0.5});
    // The incoherent part is one TAB1 whose C1 is SB and whose y values are the Debye-Waller
    // integrals.
    if (c.incoherent) t.tab1(81.98, 0, 0, 0, {296, 400}, {8.48, 9.09});
    auto reader = Reader::from_text(t.text);
    auto mf = mf7::parse_mf7_mt2(reader);
    ASSERT_TRUE(mf) << mf.error().message();
    EXPECT_EQ(reader.position, reader.lines.size()) << "LTHR " << c.lthr;
    EXPECT_EQ(mf->coherent.has_value(), c.coherent);
    EXPECT_EQ(mf->incoherent.has_value(), c.incoherent);
    if (c.coherent) {
      EXPECT_EQ(mf->coherent->t0, 296.0);
      EXPECT_EQ(mf->coherent->lt, 2);
      ASSERT_EQ(mf->coherent->temperatures.size(), 2u);
      EXPECT_EQ(mf->coherent->temperatures[0].temperature, 400.0);
      EXPECT_EQ(mf->coherent->temperatures[0].li, 2);
      EXPECT_EQ(mf->coherent->temperatures[1].temperature, 500.0);
      EXPECT_EQ(mf->coherent->temperatures[1].li, 3);
      EXPECT_EQ(mf->coherent->temperatures[1].values, (std::vector<double>{0.3, 0.5}));
    }
    if (c.incoherent) {
      EXPECT_EQ(mf->incoherent->sb, 81.98);
      EXPECT_EQ(mf->incoherent->debye_waller.y[1], 9.09);
    }
  }
}

// An MT=4 section with the given B list, one beta with two temperatures
// when B(1) > 0, and `extra` effective-temperature tables.
Text inelastic(const std::vector<double>& b, std::int64_t ns, int extra) {
  // The HEAD's L2 sets LAT to 1. The B list's N2 is NS, passed separately so that it can disagree
  // with the length of the list.
  Text t(7, 4);
  t.cont(107, 1, 0, 1, 0, 0).list(0, 0, 0, 0, ns, b);
  // A positive B(1) brings one beta. Its CONT holds T in C1, beta in C2 and LT 2 in L1, followed
  // by the (alpha, S) pairs 0.1/1.0 and 0.2/2.0, then two LISTs for 400 and 500 with LI 1 and 2.
  if (!b.empty() && b[0] > 0) {
    t.tab2(0, 0, 0, 0, 1, 4);
    t.cont(296, 0.5, 2, 0, 1, 2).pairs({2}, {4}).reals({0.1, 1.0, 0.2, 2.0});
    t.list(400, 0.5, 1, 0, 0, {1.1, 2.1}).list(500, 0.5, 2, 0, 0, {1.2, 2.2});
  }
  // The principal atom's effective-temperature TAB1 is always written. The extra ones start their
  // y values at 2000 + i so each can be told apart.
  t.tab1(0, 0, 0, 0, {296, 400}, {1000, 1100});
  for (int i = 0; i < extra; ++i) t.tab1(0, 0, 0, 0, {296, 400}, {2000.0 + i, 2100});
  return t;
}

TEST(Mf7Inelastic, LawsTemperaturesAndEffectiveTemperatures) {
  std::vector<double> b = {20.4, 78, 0.999, 1.97, 0, 1};
  Text t = inelastic(b, 0, 0);
  auto reader = Reader::from_text(t.text);
  auto mf = mf7::parse_mf7_mt4(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  EXPECT_EQ(mf->lat, 1);
  EXPECT_EQ(mf->nb, 1);
  ASSERT_EQ(mf->laws.size(), 1u);
  const auto& law = mf->laws[0];
  EXPECT_EQ(law.beta, 0.5);
  EXPECT_EQ(law.lt, 2);
  EXPECT_EQ(law.table.y, (std::vector<double>{1.0, 2.0}));
  ASSERT_EQ(law.temperatures.size(), 2u);
  EXPECT_EQ(law.temperatures[0].li, 1);  // each temperature keeps its own LI
  EXPECT_EQ(law.temperatures[1].li, 2);
  EXPECT_EQ(law.temperatures[1].temperature, 500.0);
  EXPECT_EQ(mf->effective_temperatures.size(), 1u);
  EXPECT_EQ(reader.position, reader.lines.size());

  // B(1) = 0: no S(alpha, beta) tables, the effective temperature follows.
  Text zero = inelastic({0, 78, 1, 1, 0, 1}, 0, 0);
  auto r0 = Reader::from_text(zero.text);
  auto m0 = mf7::parse_mf7_mt4(r0);
  ASSERT_TRUE(m0) << m0.error().message();
  EXPECT_TRUE(m0->laws.empty());
  EXPECT_FALSE(m0->beta_interpolation);
  EXPECT_EQ(m0->effective_temperatures.at(0).y[0], 1000.0);
}

// B(7) is the flag of the first non-principal atom and B(13) that of the second; an
// effective-temperature table follows only for a flag of 0. With NS 1 and flag 0 a second table is
// read. With NS 2 and flags 0 and 1 only that one table is read, and it ends the section.
TEST(Mf7Inelastic, NonPrincipalAtomFlags) {
  std::vector<double> b12 = {1, 2, 3, 4, 5, 6, 0.0, 8, 9, 10, 11, 12};
  Text one = inelastic(b12, 1, 1);
  auto r1 = Reader::from_text(one.text);
  auto m1 = mf7::parse_mf7_mt4(r1);
  ASSERT_TRUE(m1) << m1.error().message();
  EXPECT_EQ(m1->effective_temperatures.size(), 2u);

  std::vector<double> b18 = b12;
  b18.insert(b18.end(), {1.0, 0, 0, 0, 0, 0});
  Text two = inelastic(b18, 2, 1);
  auto r2 = Reader::from_text(two.text);
  auto m2 = mf7::parse_mf7_mt4(r2);
  ASSERT_TRUE(m2) << m2.error().message();
  ASSERT_EQ(m2->effective_temperatures.size(), 2u);
  EXPECT_EQ(m2->effective_temperatures[1].y[0], 2000.0);
  EXPECT_EQ(r2.position, r2.lines.size());

  // NS 1 needs at least twelve B values, so six are rejected with a message naming the shortfall.
  Text short_b = inelastic({1, 2, 3, 4, 5, 6}, 1, 1);
  auto r3 = Reader::from_text(short_b.text);
  auto m3 = mf7::parse_mf7_mt4(r3);
  ASSERT_FALSE(m3);
  EXPECT_EQ(m3.error().message(),
            "this reader does not implement an MF=7 MT=4 section whose B list is shorter than NS "
            "implies");
  // An absurd NS fails at the first missing flag, without looping.
  Text huge = inelastic({1, 2, 3, 4, 5, 6}, 4000000000000000000, 0);
  auto r4 = Reader::from_text(huge.text);
  EXPECT_FALSE(mf7::parse_mf7_mt4(r4));
}

// L1 is NAS and N2 is NI. Each atom is six values: the first, third and fifth become ZAI, AFI and
// SFI, and the sixth (99, 98) is discarded.
TEST(Mf7Atoms, ColumnsOfSixWithTheSixthDropped) {
  Text t(7, 451);
  t.cont(127, 8.93, 1, 0, 0, 0).list(0, 0, 1, 0, 2, {1001, 0, 2, 0.99, 20.4, 99, 8016, 0, 1, 15.8,
                                                    3.8, 98});
  auto reader = Reader::from_text(t.text);
  auto mf = mf7::parse_mf7_mt451(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->elements.size(), 1u);
  const auto& e = mf->elements[0];
  EXPECT_EQ(e.zai, (std::vector<double>{1001, 8016}));
  EXPECT_EQ(e.afi, (std::vector<double>{2, 1}));
  EXPECT_EQ(e.sfi, (std::vector<double>{20.4, 3.8}));
  EXPECT_EQ(e.nas, 1);
  EXPECT_EQ(e.ni, 2);
}

}  // namespace

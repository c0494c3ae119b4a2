// MF=33, MF=34 and MF=40 covariance parsers on constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/covariance.hpp"
#include "endf/records.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace cov = endf::mf::covariance;

// Returns 1, 2, …, n in order, so each value shows its own position in the LIST: iota(6) is 1 to
// 6, and the split tests below read off which positions went to which part.
std::vector<double> iota(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i + 1);
  return v;
}

// An MF=33 section with one subsection holding the given NI LIST.
Text with_ni(std::int64_t lt, std::int64_t lb, std::int64_t n2, const std::vector<double>& v) {
  // The head CONT ends with N2 = 1 for one subsection, whose CONT has N1 = 0 and N2 = 1, so it
  // holds no NC and exactly one NI sub-subsection: this LIST, with LT in L1, LB in L2 and the
  // count in N2.
  Text t(33, 102);
  t.cont(26056, 55.45, 0, 102, 0, 1).cont(0, 0, 0, 102, 0, 1).list(0, 0, lt, lb, n2, v);
  return t;
}

// Also expects, without stopping the test, that the parser consumed every line; the .at calls
// throw rather than read a subsection that is not there.
endf::Result<cov::NiSubsection> ni(const Text& t) {
  auto reader = Reader::from_text(t.text);
  auto mf = cov::parse_mf33(reader);
  if (!mf) return std::unexpected(mf.error());
  EXPECT_EQ(reader.position, reader.lines.size());
  return mf->subsections.at(0).ni.at(0);
}

TEST(Mf33, NiFormsSplitTheirValues) {
  // With LB 1 and three pairs, the six values alternate energy and factor, so ek takes positions
  // 1, 3, 5 and fk takes 2, 4, 6.
  auto lb1 = ni(with_ni(0, 1, 3, iota(6)));
  ASSERT_TRUE(lb1) << lb1.error().message();
  EXPECT_EQ(lb1->ek, (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(lb1->fk, (std::vector<double>{2, 4, 6}));
  EXPECT_TRUE(lb1->el.empty() && lb1->fl.empty());

  // With LB 3, N2 = 5 pairs and LT = 2, the first 5 − 2 = 3 pairs fill ek and fk, and the last two
  // pairs, (7, 8) and (9, 10), fill el and fl.
  auto lb3 = ni(with_ni(2, 3, 5, iota(10)));
  ASSERT_TRUE(lb3);
  EXPECT_EQ(lb3->ek, (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(lb3->el, (std::vector<double>{7, 9}));
  EXPECT_EQ(lb3->fl, (std::vector<double>{8, 10}));

  // With LB 5, NE = 4 comes from N2 and LS = 1 from L1; the first four values are the energies and
  // the remaining 10 − 4 = 6 go to matrix5.
  auto lb5 = ni(with_ni(1, 5, 4, iota(10)));
  ASSERT_TRUE(lb5);
  EXPECT_EQ(lb5->ls, 1);
  EXPECT_EQ(lb5->ek, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(lb5->matrix5.size(), 6u);

  // With LB 6, NER = 3 comes from N2: NEC = (13 − 1) / 3 = 4, so er takes 1 to 3, ec takes 4 to 7
  // and the last six values go to matrix6.
  auto lb6 = ni(with_ni(0, 6, 3, iota(13)));
  ASSERT_TRUE(lb6);
  EXPECT_EQ(lb6->nec, 4);
  EXPECT_EQ(lb6->er.size(), 3u);
  EXPECT_EQ(lb6->ec, (std::vector<double>{4, 5, 6, 7}));
  EXPECT_EQ(lb6->matrix6.size(), 6u);

  // LB 8 splits its values like LB 1, so fk takes the even positions.
  auto lb8 = ni(with_ni(0, 8, 2, iota(4)));
  ASSERT_TRUE(lb8);
  EXPECT_EQ(lb8->fk, (std::vector<double>{2, 4}));

  // Counts beyond the values: the parts are clamped, never out of bounds.
  auto lb5_short = ni(with_ni(0, 5, 1000000, iota(3)));
  ASSERT_TRUE(lb5_short);
  // All three values become energies and nothing is left for the matrix.
  EXPECT_EQ(lb5_short->ek.size(), 3u);
  EXPECT_TRUE(lb5_short->matrix5.empty());
  // A count near 4·10^18 still gives er only the three values present.
  auto lb6_short = ni(with_ni(0, 6, 4000000000000000000, iota(3)));
  ASSERT_TRUE(lb6_short);
  EXPECT_EQ(lb6_short->er.size(), 3u);

  // LB 7, 10 and a negative LB are outside the forms split above, and each fails with the same
  // message.
  for (std::int64_t bad : {7, 10, -1}) {
    auto r = ni(with_ni(0, bad, 0, iota(2)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this reader does not implement an unrecognised MF=33 LB value");
  }
}

TEST(Mf33, NcSubsections) {
  Text t(33, 1);
  // Here N1 = 2 and N2 = 0: two NC sub-subsections and no NI; each is a CONT whose L2 selects the
  // form, then its LIST.
  t.cont(26056, 55.45, 0, 0, 0, 1).cont(0, 0, 0, 1, 2, 0);
  // In form 0 the LIST holds (C, MT) pairs, so c gets 1 and −1, mt gets 102 and 103, and nci comes
  // from N2 = 2.
  t.cont(0, 0, 0, 0, 0, 0).list(1e5, 2e7, 0, 0, 2, {1.0, 102, -1.0, 103});
  // In form 1, MATS and MTS come from L1 and L2 and E1 from C1; only the pair after the first two
  // values becomes e and wei, since N2 = 1.
  t.cont(0, 0, 0, 1, 0, 0).list(1e5, 2e7, 2631, 4, 1, {0, 0, 1e6, 0.5});
  auto reader = Reader::from_text(t.text);
  auto mf = cov::parse_mf33(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& s = mf->subsections.at(0);
  ASSERT_EQ(s.nc.size(), 2u);
  EXPECT_EQ(s.nc[0].c, (std::vector<double>{1.0, -1.0}));
  EXPECT_EQ(s.nc[0].mt, (std::vector<double>{102, 103}));
  EXPECT_EQ(s.nc[0].nci, 2);
  EXPECT_EQ(s.nc[1].mats, 2631);
  EXPECT_EQ(s.nc[1].mts, 4);
  EXPECT_EQ(s.nc[1].e, std::vector<double>{1e6});
  EXPECT_EQ(s.nc[1].wei, std::vector<double>{0.5});
  EXPECT_EQ(s.nc[1].e1, 1e5);

  // The subsection promises one NI sub-subsection but the text ends, so reading that LIST's head
  // CONT fails.
  Text cut(33, 1);
  cut.cont(26056, 55.45, 0, 0, 0, 1).cont(0, 0, 0, 1, 0, 1);
  auto r2 = Reader::from_text(cut.text);
  EXPECT_EQ(cov::parse_mf33(r2).error().message(),
            "ENDF section ended while reading a CONT record");
}

TEST(Mf34, PairCountsFollowTheReactions) {
  struct Case {
    std::int64_t mt1, nl, nl1;
    std::size_t pairs;
  };
  // When MT1 is the section's MT 2, or 0, the cases expect NL·(NL+1)/2 pairs (3 gives 6, 2 gives
  // 3); when MT1 is 51 they expect NL·NL1 = 3·2 = 6. The text supplies exactly that many pairs.
  for (const Case c : {Case{2, 3, 3, 6}, Case{51, 3, 2, 6}, Case{0, 2, 5, 3}}) {
    Text t(34, 2);
    t.cont(26056, 55.45, 0, 1, 0, 1).cont(0, 0, 0, c.mt1, c.nl, c.nl1);
    // Only the first pair has LCT 1 in N1 while the others carry 9, and the subsection's lct is
    // expected to be 1.
    for (std::size_t p = 0; p < c.pairs; ++p)
      t.cont(0, 0, static_cast<std::int64_t>(p), 1, p == 0 ? 1 : 9, 1).list(0, 0, 1, 5, 2,
                                                                              {1e5, 2e7, 0.1});
    auto reader = Reader::from_text(t.text);
    auto mf = cov::parse_mf34(reader, 2);
    ASSERT_TRUE(mf) << mf.error().message();
    const auto& s = mf->subsections.at(0);
    EXPECT_EQ(s.nss, static_cast<std::int64_t>(c.pairs)) << c.mt1;
    EXPECT_EQ(s.lct, 1);
    EXPECT_EQ(s.sub_subsections.size(), c.pairs);
    EXPECT_EQ(s.sub_subsections.back().lb, std::vector<std::int64_t>{5});
    EXPECT_EQ(s.sub_subsections.back().values[0].size(), 3u);
    EXPECT_EQ(reader.position, reader.lines.size());
  }
  // An NL near 4·10^18 implies a huge pair count; with no pair text after the head, parsing ends
  // with the section-ended error.
  Text huge(34, 2);
  huge.cont(1, 1, 0, 1, 0, 1).cont(0, 0, 0, 2, 4000000000000000000, 0);
  auto reader = Reader::from_text(huge.text);
  EXPECT_EQ(cov::parse_mf34(reader, 2).error().message(),
            "ENDF section ended while reading a CONT record");
}

TEST(Mf40, FinalStates) {
  Text t(40, 102);
  // NS = 2 final states. The first has NL 0 and so no subsections. The second has QI −3e4, LFS 1
  // and NL 1, and is followed by one MF=33-style subsection holding an LB 5 NI entry.
  t.cont(26000, 55.3, 0, 0, 2, 0).cont(0, 0, 26055, 0, 0, 0).cont(0, -3e4, 26055, 1, 0, 1);
  t.cont(0, 0, 0, 102, 0, 1).list(0, 0, 0, 5, 2, {1e5, 2e7, 0.01});
  auto reader = Reader::from_text(t.text);
  auto mf = cov::parse_mf40(reader);
  ASSERT_TRUE(mf) << mf.error().message();
  ASSERT_EQ(mf->subsections.size(), 2u);
  EXPECT_TRUE(mf->subsections[0].subsections.empty());
  EXPECT_EQ(mf->subsections[1].lfs, 1);
  EXPECT_EQ(mf->subsections[1].qi, -3e4);
  EXPECT_EQ(mf->subsections[1].subsections.at(0).ni.at(0).lb, 5);
}

}  // namespace

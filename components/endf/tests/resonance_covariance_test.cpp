// MF=32 resonance-parameter covariance parser on constructed sections.
#include <gtest/gtest.h>

#include "endf/mf/mf32.hpp"
#include "endf/records.hpp"
#include "endf_text.hpp"

namespace {

using endf::records::Reader;
using endf_test::Text;
namespace mf32 = endf::mf::mf32;

// HEAD, one isotope and one range CONT.
Text range(std::int64_t lru, std::int64_t lrf, std::int64_t nro = 0) {
  // The fifth field of the HEAD and of the isotope CONT is 1, so exactly one isotope with one
  // range follows. The range CONT takes LRU, LRF and NRO from the caller.
  Text t(32, 151);
  t.cont(28063, 62.39, 0, 0, 1, 0).cont(28063, 1, 0, 0, 1, 0).cont(1e-5, 1e5, lru, lrf, nro, 0);
  return t;
}

endf::Result<mf32::Mf32> parse(const Text& t) {
  auto reader = Reader::from_text(t.text);
  auto out = mf32::parse_mf32(reader);
  if (out) {
    // Only a successful parse is checked, and it must consume every line. Records left unread
    // after the range make the test fail even though parsing succeeded.
    EXPECT_EQ(reader.position, reader.lines.size());
  }
  return out;
}

// Gives from, from + 1, … (iota(3) is {1, 2, 3}), so each value also shows the slot it was read
// into.
std::vector<double> iota(std::size_t n, double from = 1) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<double>(i);
  return v;
}

std::string unsupported(const std::string& what) {
  return "this reader does not implement " + what;
}

TEST(Mf32, RefusedForms) {
  struct Case {
    std::int64_t lru, lrf, nro, lcomp, isr;
    const char* what;
  };
  // Each case changes LRU, LRF, NRO, LCOMP or ISR so that exactly one unsupported form is hit.
  // Each must fail with that form's own message.
  const Case cases[] = {
      {1, 2, 1, 1, 0, "an energy-dependent scattering radius covariance in MF=32 (NRO/=0)"},
      {1, 1, 0, 1, 0, "single-level Breit-Wigner covariances in MF=32 (LRF=1)"},
      {1, 4, 0, 1, 0, "Adler-Adler covariances in MF=32 (LRF=4)"},
      {2, 2, 0, 1, 0, "an MF=32 unresolved range with LRF other than 1"},
      {3, 2, 0, 1, 0, "an MF=32 range with an unrecognised LRU or LRF"},
      {1, 5, 0, 1, 0, "an MF=32 range with an unrecognised LRU or LRF"},
      {1, 2, 0, 3, 0, "an MF=32 LCOMP other than 0, 1 or 2"},
      {1, 7, 0, 3, 0, "an MF=32 R-matrix limited range with LCOMP other than 1 or 2"},
      {1, 3, 0, 1, 2, "an MF=32 ISR flag other than 0 or 1"},
      {1, 7, 0, 1, 2, "an MF=32 ISR flag other than 0 or 1"},
      {1, 3, 0, 0, 0,
       "the MF=32 compatible format (LCOMP=0) for anything but Breit-Wigner parameters"},
      {1, 2, 0, 0, 1,
       "a scattering radius uncertainty in the MF=32 compatible format (LCOMP=0 with ISR>0)"},
  };
  for (const Case& c : cases) {
    Text t = range(c.lru, c.lrf, c.nro);
    // Both CONTs put LCOMP in the fourth field and ISR in the sixth; only the two real fields
    // differ.
    if (c.lrf == 7) t.cont(0, 0, 0, c.lcomp, 0, c.isr);
    else t.cont(0.5, 0.6, 0, c.lcomp, 0, c.isr);
    auto mf = parse(t);
    ASSERT_FALSE(mf) << c.what;
    EXPECT_EQ(mf.error().message(), unsupported(c.what));
  }
}

TEST(Mf32, CompatibleFormat) {
  Text t = range(1, 2);
  // The LIST's fifth field is NRS = 2, and 36 values is 18 * 2. The rows split into 18 values
  // each, so rows[1] starts at value 19, and L1 = 1 becomes l.
  t.cont(0.5, 0.6, 0, 0, 1, 0).list(62.39, 0, 1, 0, 2, iota(36));
  auto mf = parse(t);
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& c = std::get<mf32::Compatible>(mf->isotopes[0].ranges[0].covariance);
  ASSERT_EQ(c.sections.size(), 1u);
  ASSERT_EQ(c.sections[0].rows.size(), 2u);
  EXPECT_EQ(c.sections[0].rows[1][0], 19.0);
  EXPECT_EQ(c.sections[0].l, 1);

  Text bad = range(1, 2);
  // 35 values is not 18 * NRS, so the LIST is refused.
  bad.cont(0.5, 0.6, 0, 0, 1, 0).list(62.39, 0, 1, 0, 2, iota(35));
  EXPECT_EQ(parse(bad).error().message(),
            unsupported("an MF=32 LCOMP=0 LIST's length and 18*NRS"));
}

// A general (LCOMP = 1) Reich-Moore range with one block.
Text general(std::int64_t mpar, std::int64_t nrb, const std::vector<double>& cov,
             std::int64_t nlrs = 0) {
  Text t = range(1, 3);
  // With ISR = 1 a LIST holding the scattering radius uncertainties comes before the block CONT.
  t.cont(0.5, 0.6, 0, 1, 0, 1).list(0, 0, 0, 0, 0, {0.01, 0.02});  // ISR = 1: DAP list
  t.cont(62.39, 0, 0, 0, 1, nlrs);
  std::vector<double> values = iota(static_cast<std::size_t>(6 * nrb));
  values.insert(values.end(), cov.begin(), cov.end());
  // MPAR sits in the third field and NRB in the fifth. The values are 6 * NRB resonance values
  // followed by the covariance triangle.
  t.list(0, 0, mpar, 0, nrb, values);
  return t;
}

TEST(Mf32, GeneralBlocksAndNegativeVariances) {
  std::vector<double> cov(21, 1e-3);
  // In a row-wise upper triangle, row 0 takes indices 0 to 5 and row 1 takes 6 to 10, so index 11
  // is row 2's diagonal. It is reported as parameter 2.
  cov[2 * 6 - 1] = -1e-4;  // third diagonal element of a 6 x 6 matrix
  auto mf = parse(general(3, 2, cov));
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& g = std::get<mf32::General>(mf->isotopes[0].ranges[0].covariance);
  EXPECT_EQ(g.dap, (std::vector<double>{0.01, 0.02}));
  ASSERT_EQ(g.blocks.size(), 1u);
  // MPAR 3 times NRB 2 gives dimension 6, and its triangle has 6 * 7 / 2 = 21 values.
  EXPECT_EQ(g.blocks[0].dimension, 6u);
  EXPECT_EQ(g.blocks[0].resonances.size(), 2u);
  EXPECT_EQ(g.blocks[0].covariance.size(), 21u);
  ASSERT_EQ(mf->defects.size(), 1u);
  const auto& d = std::get<mf32::NegativeVariance>(mf->defects[0]);
  EXPECT_EQ(d.parameter, 2u);
  EXPECT_EQ(d.value, -1e-4);
  EXPECT_EQ(d.block, 0u);

  // 22 values do not match the 21 that MPAR * NRB needs.
  EXPECT_EQ(parse(general(3, 2, std::vector<double>(22, 0))).error().message(),
            unsupported("an MF=32 LCOMP=1 block's NVS and MPAR*NRB"));
  EXPECT_EQ(parse(general(3, 2, std::vector<double>(21, 0), 1)).error().message(),
            unsupported("MF=32 long-range covariance subsections (NLRS>0)"));
  Text short_block = range(1, 2);
  // NRB 2 needs 12 resonance values, but the LIST holds only 11.
  short_block.cont(0.5, 0.6, 0, 1, 0, 0).cont(62.39, 0, 0, 0, 1, 0).list(0, 0, 3, 0, 2, iota(11));
  EXPECT_EQ(parse(short_block).error().message(),
            unsupported("an MF=32 LCOMP=1 block's length and its NRB resonances"));
  // Counts far beyond any list are compared, not multiplied into overflow.
  Text huge = range(1, 2);
  huge.cont(0.5, 0.6, 0, 1, 0, 0).cont(62.39, 0, 0, 0, 1, 0).list(
      0, 0, 4000000000000000000, 0, 0, iota(6));
  EXPECT_FALSE(parse(huge));
}

// A compact (LCOMP = 2) multi-level Breit-Wigner range; ISR = 1 puts DAP in
// a CONT.  The correlation block follows with the given INTG lines.
Text compact(std::int64_t nnn, const std::vector<std::pair<int, int>>& lines) {
  Text t = range(1, 2);
  // ISR = 1 here puts DAP into a CONT, 0.03 in its second field. LCOMP = 2 is the fourth field of
  // the preceding CONT.
  t.cont(0.5, 0.6, 0, 2, 0, 1).cont(0, 0.03, 0, 0, 0, 0);
  // 24 values are NRSA = 2 resonances of 12: six parameters, then six uncertainties.
  t.list(62.39, 0, 0, 0, 2, iota(24));
  // NDIGIT 2, NNN and the number of INTG lines that follow.
  t.cont(0, 0, 2, nnn, static_cast<std::int64_t>(lines.size()), 0);
  // Each INTG line holds II and JJ in five columns and then two 3-column values, the width for
  // NDIGIT 2.
  for (const auto& [ii, jj] : lines) t.line(fmt::format("{:>5}{:>5} {:>3}{:>3}", ii, jj, 50, -7));
  return t;
}

TEST(Mf32, CompactCorrelationsAndIndexFindings) {
  // With NNN = 2 the pair (2, 1) is valid. (3, 1) has II above NNN and (1, 0) has JJ = 0, so they
  // give the two CorrelationIndex defects instead of errors.
  auto mf = parse(compact(2, {{2, 1}, {3, 1}, {1, 0}}));
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& c = std::get<mf32::Compact>(mf->isotopes[0].ranges[0].covariance);
  EXPECT_EQ(c.dap, std::vector<double>{0.03});
  ASSERT_EQ(c.resonances.size(), 2u);
  // The second resonance starts at value 13, and its sixth uncertainty is the last value, 24.
  EXPECT_EQ(c.resonances[1].parameters[0], 13.0);
  EXPECT_EQ(c.resonances[1].uncertainties[5], 24.0);
  EXPECT_EQ(c.correlation.ndigit, 2);
  ASSERT_EQ(c.correlation.lines.size(), 3u);  // out-of-range lines stay
  EXPECT_EQ(c.correlation.lines[0].values[0], 50);
  EXPECT_EQ(c.correlation.lines[0].values[1], -7);
  EXPECT_EQ(c.correlation.lines[0].values.size(), 18u);
  ASSERT_EQ(mf->defects.size(), 2u);
  const auto& d0 = std::get<mf32::CorrelationIndex>(mf->defects[0]);
  EXPECT_EQ(d0.line, 1u);
  EXPECT_EQ(d0.ii, 3);
  EXPECT_EQ(d0.nnn, 2);
  EXPECT_EQ(std::get<mf32::CorrelationIndex>(mf->defects[1]).jj, 0);

  Text bad = range(1, 2);
  // 23 values is not 12 * NRSA.
  bad.cont(0.5, 0.6, 0, 2, 0, 0).list(62.39, 0, 0, 0, 2, iota(23));
  EXPECT_EQ(parse(bad).error().message(),
            unsupported("an MF=32 LCOMP=2 LIST's length and 12*NRSA"));
}

// A compact R-Matrix Limited range with one spin group.
Text compact_rml(std::int64_t nch, std::int64_t nrsa, std::size_t resonance_values) {
  Text t = range(1, 7);
  t.cont(0, 0, 0, 2, 1, 0);
  // NPP = 2 particle pairs of 12 values each.
  t.list(0, 0, 2, 0, 0, iota(24));
  t.list(0.5, 1, 0, 0, nch, iota(static_cast<std::size_t>(6 * nch)));
  // The resonance LIST's values are sized against NCH and NRSA, with NRSA in the fourth field.
  t.list(0, 0, 0, nrsa, 0, iota(resonance_values));
  // NDIGIT 3 and NNN 6, with no INTG lines.
  t.cont(0, 0, 3, 6, 0, 0);
  return t;
}

TEST(Mf32, RMatrixLimitedForms) {
  auto ok = parse(compact_rml(2, 3, 36));
  ASSERT_TRUE(ok) << ok.error().message();
  const auto& c = std::get<mf32::CompactRMatrix>(ok->isotopes[0].ranges[0].covariance);
  EXPECT_EQ(c.npp, 2);
  EXPECT_EQ(c.particle_pairs.size(), 2u);
  EXPECT_EQ(c.spin_groups[0].channels.size(), 2u);
  EXPECT_EQ(c.spin_groups[0].resonances.size(), 36u);
  EXPECT_EQ(c.correlation.nnn, 6);
  const std::string rejected =
      unsupported("an MF=32 LRF=7 LCOMP=2 resonance LIST's length and NCH and NRSA");
  // For NCH 2 and NRSA 3, only 36 values are accepted: 33, 12 and a negative NRSA are refused,
  // while NRSA 0 with no values is accepted.
  EXPECT_EQ(parse(compact_rml(2, 3, 33)).error().message(), rejected);
  EXPECT_EQ(parse(compact_rml(2, 3, 12)).error().message(), rejected);
  EXPECT_EQ(parse(compact_rml(2, -1, 0)).error().message(), rejected);
  EXPECT_TRUE(parse(compact_rml(2, 0, 0)).has_value());

  // General R-Matrix Limited: two spin groups, NPARB = 2 (1 + 1) + 1 (2 + 1).
  Text g = range(1, 7);
  g.cont(0, 0, 0, 1, 2, 0).cont(0, 0, 0, 0, 1, 0);
  // The spin group LISTs give NCH and NRB: (1, 2) with 4 values and (2, 1) with 3.
  g.cont(0, 0, 2, 0, 0, 0).list(0, 0, 1, 2, 0, iota(4)).list(0, 0, 2, 1, 0, iota(3));
  std::vector<double> cov(28, 1.0);
  // Row 0 takes indices 0 to 6 of the 28-value triangle (7 * 8 / 2), so index 7 is row 1's
  // diagonal.
  cov[7] = -2.0;  // diagonal element 1 of a 7 x 7 matrix
  g.list(0, 0, 0, 0, 7, cov);
  auto mg = parse(g);
  ASSERT_TRUE(mg) << mg.error().message();
  const auto& gr = std::get<mf32::GeneralRMatrix>(mg->isotopes[0].ranges[0].covariance);
  EXPECT_EQ(gr.blocks[0].nparb, 7);
  EXPECT_EQ(gr.blocks[0].spin_groups.size(), 2u);
  ASSERT_EQ(mg->defects.size(), 1u);
  EXPECT_EQ(std::get<mf32::NegativeVariance>(mg->defects[0]).parameter, 1u);

  Text wrong = range(1, 7);
  wrong.cont(0, 0, 0, 1, 2, 0).cont(0, 0, 0, 0, 1, 0);
  // With one spin group of NCH 1 and NRB 2, NPARB must be 4. The block declares 5, with the 15
  // values of a 5 x 5 triangle.
  wrong.cont(0, 0, 1, 0, 0, 0).list(0, 0, 1, 2, 0, iota(4)).list(0, 0, 0, 0, 5, std::vector<double>(15, 1));
  EXPECT_EQ(parse(wrong).error().message(),
            unsupported("an MF=32 LRF=7 LCOMP=1 block's NPARB and its spin groups"));
  Text bad_sg = range(1, 7);
  bad_sg.cont(0, 0, 0, 1, 2, 0).cont(0, 0, 0, 0, 1, 0);
  // NCH 2 and NRB 2 call for 6 values, but the spin group LIST holds 4.
  bad_sg.cont(0, 0, 1, 0, 0, 0).list(0, 0, 2, 2, 0, iota(4));
  EXPECT_EQ(parse(bad_sg).error().message(),
            unsupported("an MF=32 LRF=7 LCOMP=1 spin group's length and NCH and NRB"));
}

TEST(Mf32, UnresolvedCovariance) {
  auto build = [](std::int64_t npar, std::size_t cov_values) {
    Text t = range(2, 1);
    t.cont(0, 0.6, 0, 0, 2, 0);
    // Two l-values, with one and two J rows of six values, give three (L, J) pairs.
    t.list(62.39, 0, 0, 0, 1, iota(6)).list(62.39, 0, 1, 0, 2, iota(12));
    // MPAR 2 times three pairs gives NPAR 6, and the covariance holds 6 * 7 / 2 = 21 values.
    t.list(0, 0, 2, 0, npar, std::vector<double>(cov_values, 0.5));
    return t;
  };
  auto mf = parse(build(6, 21));
  ASSERT_TRUE(mf) << mf.error().message();
  const auto& u = std::get<mf32::Unresolved>(mf->isotopes[0].ranges[0].covariance);
  EXPECT_EQ(u.l_values.size(), 2u);
  EXPECT_EQ(u.l_values[1].rows.size(), 2u);
  EXPECT_EQ(u.mpar, 2);
  // Every value is 0.5, so no variance is negative and no defect is recorded.
  EXPECT_TRUE(mf->defects.empty());
  // NPAR 5 with 15 values is a complete 5 x 5 triangle, so only the NPAR check can refuse it. NPAR
  // 6 with 20 values fails the length check instead.
  EXPECT_EQ(parse(build(5, 15)).error().message(),
            unsupported("an MF=32 unresolved NPAR and MPAR times the number of (L, J) pairs"));
  EXPECT_EQ(parse(build(6, 20)).error().message(),
            unsupported("an MF=32 unresolved covariance's length and NPAR"));
}

TEST(Mf32, TruncatedSectionsFailWithTheReadersError) {
  Text t = compact(2, {{1, 1}});
  // Dropping the final newline first makes rfind find the end of the line before it. The second
  // resize then removes the INTG line whole, and the reader's own message passes through
  // unchanged.
  t.text.resize(t.text.size() - 1);
  const auto cut = t.text.rfind('\n');
  t.text.resize(cut + 1);  // drop the INTG line
  auto mf = parse(t);
  ASSERT_FALSE(mf);
  EXPECT_EQ(mf.error().message(), "ENDF section ended while reading a line of an INTG record");
}

}  // namespace

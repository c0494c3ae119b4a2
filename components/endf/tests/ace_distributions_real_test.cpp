// Angle and energy distribution blocks of the shared ACE tapes.
#include <gtest/gtest.h>

#include <cmath>

#include "ace_tape.hpp"
#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"

namespace {

namespace mf4 = endf::mf::mf4;
namespace mf5 = endf::mf::mf5;
namespace uv = endf::univariate;

struct TapeSummary {
  std::size_t angular = 0;      // reactions with angular blocks read
  std::size_t tabular_law = 0;  // law-4 distributions read
  std::size_t watt = 0;
  std::size_t kalbach = 0;  // law-44 and law-61 outgoing tables read
};

// Reads the law 4, 11, 44 and 61 energy distributions of the `n` reactions
// whose law locators start at `ldlw`, with data in the block at `dlw`.
void walk_laws(const endf_test::AceTape& t, std::int64_t n, std::int64_t ldlw, std::int64_t dlw,
               TapeSummary& s) {
  // Both readers take the same array as a span. The local `at` goes through std::vector::at, so a
  // locator that points past the array throws std::out_of_range instead of reading beyond it.
  const std::span<const double> xss(t.xss);
  const auto at = [&](std::int64_t i) { return t.xss.at(static_cast<std::size_t>(i)); };
  const std::int64_t nr = n;
  // Reaction numbers run from 1, and the LDLW locators sit one per reaction from `ldlw` on, so
  // reaction i's locator is at ldlw + i - 1.
  for (std::int64_t i = 1; i <= nr; ++i) {
    std::int64_t lnw = static_cast<std::int64_t>(at(ldlw + i - 1));
    // A reaction may chain several laws. Each law record's first word is the locator of the next
    // one, and a locator of zero or below ends the chain. The guard stops after 100 links, so a
    // table whose locators loop back cannot hang the test.
    for (int guard = 0; lnw > 0 && guard < 100; ++guard) {
      // Locators count from 1 within the DLW block. For example, dlw = 500 and lnw = 1 give base
      // 500, with LAW read at 501 and IDAT at 502.
      const std::int64_t base = dlw + lnw - 1;
      const auto law = static_cast<std::int64_t>(at(base + 1));
      const auto idat = static_cast<std::int64_t>(at(base + 2));
      // IDAT is also a 1-based offset into the DLW block, so the law's own data starts at p.
      const std::int64_t p = dlw + idat - 1;
      if (law == 4) {
        auto d = mf5::EnergyDistribution::continuous_tabular_from_ace(xss, p, dlw);
        EXPECT_TRUE(d) << t.zaid << ": " << d.error().message();
        if (d) {
          const auto* ct = d->get<mf5::ContinuousTabular>();
          EXPECT_TRUE(ct && ct->energies.size() == ct->distributions.size());
          ++s.tabular_law;
        }
      } else if (law == 11) {
        auto d = mf5::EnergyDistribution::watt_from_ace(xss, p);
        EXPECT_TRUE(d) << t.zaid << ": " << d.error().message();
        if (d) {
          EXPECT_GT(d->get<mf5::Watt>()->a.y.at(0), 1e4);  // a is of order 1 MeV in eV
          ++s.watt;
        }
      } else if (law == 44 || law == 61) {
        // Laws 44 and 61 share one layout: an incident-energy grid whose locators point at one
        // outgoing table per energy. The locators count from the start of the DLW block.
        auto grid = mf5::ace_incident_grid(xss, p);
        EXPECT_TRUE(grid) << t.zaid;
        if (grid)
          for (std::int64_t loc : grid->locators) {
            // The incident grid can hold negative locators, since they are truncated rather than
            // refused. Clamping at 0 keeps such a locator from becoming a negative index.
            const std::int64_t at_table = std::max<std::int64_t>(loc + dlw - 1, 0);
            // The column count is 5 for law 44 (energy, pdf, cdf, r, a) and 4 for law 61 (energy,
            // pdf, cdf, LC).
            auto out = mf5::ace_outgoing_energy(xss, at_table, law == 44 ? 5 : 4);
            EXPECT_TRUE(out) << t.zaid << ": " << out.error().message();
            if (out) ++s.kalbach;
          }
      }
      // This moves to the next law of the same reaction.
      lnw = static_cast<std::int64_t>(at(base));
    }
  }
}

// Reads every angular block and every law 4, 11 and 44 energy distribution
// of a continuous-energy neutron table.
TapeSummary walk(const endf_test::AceTape& t) {
  TapeSummary s;
  const std::span<const double> xss(t.xss);
  const auto at = [&](std::int64_t i) { return t.xss.at(static_cast<std::size_t>(i)); };
  const std::int64_t nr = t.nxs[5];  // reactions with secondary neutrons
  // These are the JXS words used as LAND, AND, LDLW and DLW. The AND and DLW values are the bases
  // that locators are added to.
  const std::int64_t land = t.jxs[8], and_ = t.jxs[9], ldlw = t.jxs[10], dlw = t.jxs[11];
  // There are nr + 1 angular locators: the first is for elastic scattering, then one for each
  // reaction with secondary neutrons. Hence the loop runs to nr inclusive.
  for (std::int64_t i = 0; i <= nr; ++i) {
    const auto locb = static_cast<std::int64_t>(at(land + i));
    // A locator of zero or below carries no block to read, so it is skipped and not counted in
    // `angular`.
    if (locb <= 0) continue;
    auto ad = mf4::AngleDistribution::from_ace(xss, and_, locb);
    EXPECT_TRUE(ad) << t.zaid << " reaction " << i << ": " << ad.error().message();
    if (!ad) continue;
    EXPECT_FALSE(ad->energies.empty());
    for (const auto& d : ad->distributions)
      if (const auto* tab = std::get_if<mf4::AngleTabular>(&d)) {
        // A tabulated cosine distribution must end its cumulative distribution at 1 and keep every
        // cosine within [-1, 1], up to rounding.
        EXPECT_NEAR(tab->cdf.back(), 1.0, 1e-6) << t.zaid << " reaction " << i;
        for (double mu : tab->mu) EXPECT_LE(std::abs(mu), 1.0 + 1e-9);
      }
    ++s.angular;
  }
  walk_laws(t, nr, ldlw, dlw, s);
  // Photon-production energy laws use the same layout.
  if (t.nxs[6] > 0 && t.jxs[18] > 0) walk_laws(t, t.nxs[6], t.jxs[18], t.jxs[19], s);
  return s;
}

// Each tape must yield at least one angular block. The law counts are only checked over all tapes
// together, since a single tape need not use laws 4, 11 and 44.
TEST(AceTapes, EveryDistributionBlockReads) {
  const auto dir = endf_test::data_dir() / "endf" / "ace";
  ENDF_TEST_REQUIRE_DATA(dir);
  TapeSummary total;
  for (const char* name : {"27058.01c.ace", "28061.00c.ace", "28063.10c.ace", "4009.10c.ace",
                           "50119.10c.ace", "92235.00c.ace"}) {
    endf_test::AceTape tape;
    ASSERT_TRUE(endf_test::read_ace(dir / name, tape)) << name;
    const TapeSummary s = walk(tape);
    EXPECT_GT(s.angular, 0u) << name;
    total.tabular_law += s.tabular_law;
    total.watt += s.watt;
    total.kalbach += s.kalbach;
  }
  EXPECT_GT(total.tabular_law, 0u);
  EXPECT_GT(total.watt, 0u);
  EXPECT_GT(total.kalbach, 0u);
}

TEST(AceTapes, Be9ElasticAngularBlockMatchesTheText) {
  const auto path = endf_test::data_dir() / "endf" / "ace" / "4009.10c.ace";
  ENDF_TEST_REQUIRE_DATA(path);
  endf_test::AceTape tape;
  ASSERT_TRUE(endf_test::read_ace(path, tape));
  EXPECT_EQ(tape.zaid, "4009.10c");
  const auto locb = static_cast<std::int64_t>(tape.xss.at(static_cast<std::size_t>(tape.jxs[8])));
  ASSERT_GT(locb, 0);
  auto ad = mf4::AngleDistribution::from_ace(tape.xss, tape.jxs[9], locb);
  ASSERT_TRUE(ad) << ad.error().message();
  // The block starts at AND + LOCB - 1. There NE is stored, followed by the NE incident energies
  // in MeV, which the reader returns in eV.
  const std::int64_t start = tape.jxs[9] + locb - 1;
  const auto& x = tape.xss;
  EXPECT_EQ(ad->energies.size(), static_cast<std::size_t>(x.at(static_cast<std::size_t>(start))));
  // This uses exact equality because the reader scales by the same factor of 1e6 as this line.
  EXPECT_EQ(ad->energies.front(), x.at(static_cast<std::size_t>(start + 1)) * 1e6);
  // The elastic grid starts at the bottom of the energy range, 1e-11 MeV.
  EXPECT_DOUBLE_EQ(ad->energies.front(), 1e-5);
}

}  // namespace

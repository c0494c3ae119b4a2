// Angle and energy distributions read from constructed ACE XSS arrays.
#include <gtest/gtest.h>

#include <filesystem>

#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"

namespace {

namespace mf4 = endf::mf::mf4;
namespace mf5 = endf::mf::mf5;
namespace uv = endf::univariate;

// Position 0 is never read: with base 1 and locator 1 the block starts at position 1. A block
// whose NE is zero reads as an empty distribution, not as an error.
TEST(AceAngles, EmptyBlockUniformAndEquiprobableBins) {
  // Block base 1, locator 1: the block starts at position 1.
  std::vector<double> xss = {99, 0};
  auto none = mf4::AngleDistribution::from_ace(xss, 1, 1);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->energies.empty());

  // NE = 2 at 1e-11 and 20 MeV; the first isotropic, the second 32 bins
  // whose 33 boundaries start at base + 6 - 1 = 6.
  xss = {99, 2, 1e-11, 20, 0, 6};
  // The 33 boundaries run from -1 to 1 in steps of 1/16. Each of the 32 bins then holds
  // probability 1/32 over a width of 1/16, giving a density of 0.5 and a first cumulative value of
  // 1/32 = 0.03125.
  for (int i = 0; i <= 32; ++i) xss.push_back(-1.0 + i / 16.0);
  auto ad = mf4::AngleDistribution::from_ace(xss, 1, 1);
  ASSERT_TRUE(ad) << ad.error().message();
  // Incident energies are given in MeV and come back in eV.
  EXPECT_EQ(ad->energies, (std::vector<double>{1e-11 * 1e6, 20e6}));
  const auto* iso = std::get_if<mf4::AngleUniform>(&ad->distributions[0]);
  ASSERT_TRUE(iso);
  // LC = 0 reads as a uniform distribution over the whole cosine range [-1, 1].
  EXPECT_EQ(iso->a, -1.0);
  EXPECT_EQ(iso->b, 1.0);
  const auto* bins = std::get_if<mf4::AngleTabular>(&ad->distributions[1]);
  ASSERT_TRUE(bins);
  ASSERT_EQ(bins->mu.size(), 33u);
  for (int i = 0; i < 32; ++i) EXPECT_DOUBLE_EQ(bins->pdf[i], 0.5) << i;
  // The histogram's last point closes the range with a density of zero.
  EXPECT_EQ(bins->pdf[32], 0.0);
  EXPECT_EQ(bins->cdf[1], 0.03125);
  EXPECT_EQ(bins->cdf[32], 1.0);
  EXPECT_EQ(bins->interpolation, uv::Interpolation::Histogram);
}

TEST(AceAngles, TabularCosinesAndBadInterpolation) {
  // One energy, LC = -5: JJ at base + 5 - 1 = 5, NP at 6, then mu, pdf, cdf.
  std::vector<double> xss = {0, 1, 2.0, -5, 0, 2, 3, -1, 0, 1, 0.5, 0.5, 0.5, 0, 0.5, 1};
  auto ad = mf4::AngleDistribution::from_ace(xss, 1, 1);
  ASSERT_TRUE(ad) << ad.error().message();
  const auto& t = std::get<mf4::AngleTabular>(ad->distributions[0]);
  // JJ = 2 reads as linear-linear.
  EXPECT_EQ(t.interpolation, uv::Interpolation::LinearLinear);
  EXPECT_EQ(t.mu, (std::vector<double>{-1, 0, 1}));
  EXPECT_EQ(t.pdf, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(t.cdf, (std::vector<double>{0, 0.5, 1}));

  // Position 5 is the JJ word. An unknown scheme such as 7 makes the whole read fail, and the
  // message quotes the value.
  xss[5] = 7;
  auto bad = mf4::AngleDistribution::from_ace(xss, 1, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "\"7\" is not an interpolation scheme this reader knows");
}

TEST(AceOutgoing, DiscreteLinesContinuumAndMixtures) {
  struct Case {
    double intt;
    std::size_t np;
    const char* form;
    bool linear;
  };
  // INTT = 10 ND + law: 22 is two discrete lines before a linear-linear
  // continuum.
  for (const Case c : {Case{22, 5, "mixture", true}, Case{1, 5, "tabular", false},
                       Case{0, 5, "tabular", true}, Case{31, 3, "discrete", false},
                       Case{-3, 5, "tabular", true}}) {
    // Each case is INTT, then NP, then energy, pdf and cdf columns. INTT 22 means two lines before
    // a linear-linear continuum. INTT 1 is a histogram with no lines. INTT 0 and -3 both read as
    // linear. INTT 31 makes all three points discrete lines.
    std::vector<double> xss = {c.intt, static_cast<double>(c.np)};
    for (std::size_t i = 0; i < c.np; ++i) xss.push_back(0.5 + i);  // E' (MeV)
    for (std::size_t i = 0; i < c.np; ++i) xss.push_back(0.25 + 0.1 * i);  // pdf
    for (std::size_t i = 0; i < c.np; ++i) xss.push_back(0.2 * i);  // cdf
    // The third argument is the number of columns per point. The raw columns come back with
    // energies converted to eV and the other columns unscaled.
    auto out = mf5::ace_outgoing_energy(xss, 0, 3);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->columns.size(), 3u);
    EXPECT_EQ(out->columns[0][0], 0.5e6);
    EXPECT_EQ(out->columns[1][0], 0.25);
    const auto& d = out->distribution;
    if (std::string(c.form) == "tabular") {
      const auto* t = d.get<uv::Tabular>();
      ASSERT_TRUE(t) << c.intt;
      EXPECT_EQ(t->linear, c.linear) << c.intt;
      EXPECT_EQ(t->x.size(), c.np);
      // A pdf per MeV becomes a pdf per eV by dividing by 1e6.
      EXPECT_EQ(t->pdf[0], 0.25 / 1e6);
    } else if (std::string(c.form) == "discrete") {
      const auto* t = d.get<uv::Discrete>();
      ASSERT_TRUE(t);
      EXPECT_EQ(t->x, (std::vector<double>{0.5e6, 1.5e6, 2.5e6}));
      // Line probabilities are taken from the pdf column. With NP = 3 the pdf values are 0.25,
      // 0.35 and 0.45, so the third line has 0.45.
      EXPECT_EQ(t->p[2], 0.25 + 0.2);
    } else {
      const auto* m = d.get<uv::Mixture>();
      ASSERT_TRUE(m);
      // The line weight is the sum of the two lines' pdf values, 0.25 + 0.35 = 0.6. The continuum
      // takes the remaining 0.4.
      EXPECT_DOUBLE_EQ(m->weights[0], 0.25 + 0.35);
      EXPECT_DOUBLE_EQ(m->weights[1], 1.0 - (0.25 + 0.35));
      const auto* lines = m->components[0].get<uv::Discrete>();
      const auto* rest = m->components[1].get<uv::Tabular>();
      ASSERT_TRUE(lines && rest);
      EXPECT_EQ(lines->x.size(), 2u);
      // The continuum keeps only the points after the lines: 2.5, 3.5 and 4.5 MeV.
      EXPECT_EQ(rest->x, (std::vector<double>{2.5e6, 3.5e6, 4.5e6}));
      EXPECT_TRUE(rest->linear);
    }
  }
  // Lines whose probabilities exceed 1 are capped at weight 1.
  std::vector<double> heavy = {20, 3, 1, 2, 3, 0.8, 0.7, 0.1, 0.8, 1, 1};
  auto capped = mf5::ace_outgoing_energy(heavy, 0, 3);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->distribution.get<uv::Mixture>()->weights, (std::vector<double>{1.0, 0.0}));

  // INTT = 12 is one discrete line and a linear-linear continuum.
  std::vector<double> one_line = {12, 3, 1, 2, 3, 0.3, 0.7, 0.1, 0.3, 1, 1};
  auto single = mf5::ace_outgoing_energy(one_line, 0, 3);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->distribution.get<uv::Mixture>()->weights, (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(single->distribution.get<uv::Mixture>()->components[0].get<uv::Discrete>()->x,
            std::vector<double>{1e6});

  // Fewer than three columns cannot hold energy, pdf and cdf, so the read is refused.
  auto few = mf5::ace_outgoing_energy(heavy, 0, 2);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(),
            "could not read the ACE table: an outgoing energy distribution needs at least three "
            "columns");
}

// With NR = 0 one region is assumed: breakpoint NE = 3 with law 2. The three energies in MeV are
// followed by three locators.
TEST(AceIncidentGrid, RegionsDefaultAndGiven) {
  std::vector<double> xss = {0, 3, 1, 2, 3, 7, 8, 9};
  auto grid = mf5::ace_incident_grid(xss, 0);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->breakpoints, std::vector<std::int32_t>{3});
  EXPECT_EQ(grid->interpolation, std::vector<std::int32_t>{2});
  EXPECT_EQ(grid->energies, (std::vector<double>{1e6, 2e6, 3e6}));
  EXPECT_EQ(grid->locators, (std::vector<std::int64_t>{7, 8, 9}));

  // Here NR = 1, giving NBT 2 and INT 5, then NE = 2 with energies 1 and 2. Locators are truncated
  // toward zero, so 40.9 becomes 40 and -3.7 becomes -3.
  xss = {1, 2, 5, 2, 1, 2, 40.9, -3.7};
  grid = mf5::ace_incident_grid(xss, 0);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->breakpoints, std::vector<std::int32_t>{2});
  EXPECT_EQ(grid->interpolation, std::vector<std::int32_t>{5});
  EXPECT_EQ(grid->locators, (std::vector<std::int64_t>{40, -3}));
}

// The parameter a and the energies are given in MeV and scaled to eV by 1e6. The parameter b is
// per MeV, so it is scaled by 1e-6. U is an energy and becomes 0.5e6 eV.
TEST(AceEnergyLaws, WattAndContinuousTabular) {
  // a(E): NR 0, NE 2; b(E): NR 0, NE 2; then U.
  std::vector<double> xss = {0, 2, 1, 20, 0.9, 1.1, 0, 2, 1, 20, 3.0, 4.0, 0.5};
  auto watt = mf5::EnergyDistribution::watt_from_ace(xss, 0);
  ASSERT_TRUE(watt) << watt.error().message();
  const auto* w = watt->get<mf5::Watt>();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->a.x, (std::vector<double>{1e6, 20e6}));
  EXPECT_EQ(w->a.y, (std::vector<double>{0.9e6, 1.1e6}));
  EXPECT_EQ(w->b.y, (std::vector<double>{3.0e-6, 4.0e-6}));
  EXPECT_EQ(w->u, 0.5e6);

  // Law 4 at position 1 with base 1: two incident energies whose tables sit
  // at locators 8 and 16 (positions 8 and 16).
  std::vector<double> law4 = {-1, 0, 2, 1, 14, 8, 16, 0,
                              2, 2, 0, 1, 1, 1, 0, 1,
                              1, 2, 0, 2, 0.5, 0.5, 0, 1};
  auto ct = mf5::EnergyDistribution::continuous_tabular_from_ace(law4, 1, 1);
  ASSERT_TRUE(ct) << ct.error().message();
  const auto* c = ct->get<mf5::ContinuousTabular>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->energies, (std::vector<double>{1e6, 14e6}));
  ASSERT_EQ(c->distributions.size(), 2u);
  const auto* first = c->distributions[0].get<uv::Tabular>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, (std::vector<double>{0, 1e6}));
  // A density of 1 per MeV is 1e-6 per eV.
  EXPECT_EQ(first->pdf, (std::vector<double>{1e-6, 1e-6}));
  const auto* second = c->distributions[1].get<uv::Tabular>();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->linear);
  EXPECT_EQ(second->x, (std::vector<double>{0, 2e6}));
}

// Counts too large to fit the array are refused as a bad table. This covers NE = 1e15, NR = 1e300,
// NP = 1e9 and a start position of -4 before the array.
TEST(AceDistributions, CorruptCountsAreRefusedAndShortArraysReadZeros) {
  std::vector<double> xss = {0, 1e15};
  auto ad = mf4::AngleDistribution::from_ace(xss, 1, 1);
  ASSERT_FALSE(ad);
  EXPECT_TRUE(ad.error().is<endf::error::BadAceTable>());
  EXPECT_FALSE(mf5::ace_incident_grid(std::vector<double>{1e300}, 0));
  EXPECT_FALSE(mf5::ace_outgoing_energy(std::vector<double>{2, 1e9, 1}, 0, 3));
  EXPECT_FALSE(mf5::EnergyDistribution::watt_from_ace(std::vector<double>{0, 1}, -4));

  // A table cut short: NP = 3 but only two energies present.
  std::vector<double> short_table = {2, 3, 1, 2};
  auto out = mf5::ace_outgoing_energy(short_table, 0, 3);
  ASSERT_TRUE(out);
  // Positions past the end read as zero. The third energy therefore comes back as 0, and the cdf
  // column is all zeros.
  EXPECT_EQ(out->columns[0], (std::vector<double>{1e6, 2e6, 0}));
  EXPECT_EQ(out->columns[2], (std::vector<double>{0, 0, 0}));

  // NaN and negative counts read as none.
  for (double bad : {std::nan(""), -4.0}) {
    std::vector<double> a = {0, bad};
    auto empty = mf4::AngleDistribution::from_ace(a, 1, 1);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->energies.empty());
  }
  // Many equiprobable blocks sharing one set of bins exceed the array.
  std::vector<double> shared = {0, 40};
  // All 40 angular locators are 1, so every energy points at the same bins at position 1. The read
  // is refused rather than accepted.
  for (int i = 0; i < 40; ++i) shared.push_back(1);
  for (int i = 0; i < 40; ++i) shared.push_back(1);
  EXPECT_FALSE(mf4::AngleDistribution::from_ace(shared, 1, 1));
}

}  // namespace

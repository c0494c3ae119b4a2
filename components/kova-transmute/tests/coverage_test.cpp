/*
 * Checks how covariance-fold coverage records merge and summarise, how chain reactions map to MT
 * numbers, how lumped covariance markers are grouped and collapsed when a lump has a single
 * component, and how the uncertainty Info report is built from a coverage record and a sigma
 * report. Each test builds its inputs by hand, so every expected value follows from the numbers
 * set just above it.
 */
#include <gtest/gtest.h>

#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace cf = kova_transmute::covariance_fold;
namespace ui = kova_transmute::uncertainty_info;
namespace pc = pelm_nuclide::covariance;

TEST(Coverage, AbsorbRules) {
  cf::Coverage a, b;
  a.skipped_cross_material["Fe56"] = 3;
  b.skipped_cross_material["Fe56"] = 3;
  a.unsupported_layouts[7] = 2;
  b.unsupported_layouts[7] = 2;
  a.rate_fraction_covered[{"Fe56", "(n,p)"}] = 0.8;
  b.rate_fraction_covered[{"Fe56", "(n,p)"}] = 0.6;
  a.partials_above_rate[{"Fe56", "(n,p)"}] = 1.2;
  b.partials_above_rate[{"Fe56", "(n,p)"}] = 1.5;
  b.mirrored_disagree[{"Fe56", "(n,p)", "(n,a)"}] = -0.5;
  b.perturbed = {"Fe56"};
  b.derived_opposing_uncorrelated[{"Fe56", "(n,x)"}] = {{"MT1", "MT2"}};
  b.malformed_blocks = 2;
  b.total_production = 1.0;
  a.channels_without_covariance = {{"Fe56", "(n,a)"}};
  b.channels_without_covariance = {{"Co59", "(n,gamma)"}};
  // After absorb, the channel sets and perturbed are unions and unsupported_layouts and
  // malformed_blocks add up (2 + 2 gives 4). skipped_cross_material keeps 3 instead of summing.
  // rate_fraction_covered keeps the lower share, 0.6, and partials_above_rate keeps the higher,
  // 1.5. A mirrored disagreement held only by b ends as 0.0.
  a.absorb(b);
  EXPECT_EQ(a.channels_without_covariance,
            (std::set<std::pair<std::string, std::string>>{{"Co59", "(n,gamma)"}, {"Fe56", "(n,a)"}}));
  EXPECT_EQ(a.skipped_cross_material.at("Fe56"), 3u);
  EXPECT_EQ(a.unsupported_layouts.at(7), 4u);
  EXPECT_EQ((a.rate_fraction_covered.at({"Fe56", "(n,p)"})), 0.6);
  EXPECT_EQ((a.partials_above_rate.at({"Fe56", "(n,p)"})), 1.5);
  EXPECT_EQ((a.mirrored_disagree.at({"Fe56", "(n,p)", "(n,a)"})), 0.0);
  EXPECT_EQ(a.perturbed, (std::set<std::string>{"Fe56"}));
  EXPECT_EQ(a.malformed_blocks, 2u);
  EXPECT_EQ(a.total_production, 1.0);
  cf::Coverage copy = a;
  // Absorbing an empty record leaves both maps as they were; keys missing from the incoming side
  // do not alter existing entries.
  a.absorb(cf::Coverage{});
  EXPECT_EQ(a.rate_fraction_covered, copy.rate_fraction_covered);
  EXPECT_EQ(a.unsupported_layouts, copy.unsupported_layouts);
}

TEST(Coverage, RateFractionTotal) {
  cf::Coverage c;
  // With no total production the share is an empty optional, not an error; with a total of 1 and
  // 0.25 covered it is 0.25.
  EXPECT_FALSE(c.rate_fraction_total().value().has_value());
  c.total_production = 1.0;
  c.covered_production = 0.25;
  EXPECT_EQ(*c.rate_fraction_total().value(), 0.25);
  // Covered production above the total (1.2 against 1) is reported as an error, not clamped to 1.
  c.covered_production = 1.2;
  EXPECT_EQ(c.rate_fraction_total().error().message(),
            "covered production 1.2 against a total of 1 is not a share: a production entering the "
            "covariance total is negative");
  // Once a per-channel share lies outside [0, 1], its message is the one returned, even though the
  // 1.2 total is still invalid.
  c.rate_fraction_covered[{"Fe56", "(n,p)"}] = -0.1;
  EXPECT_EQ(c.rate_fraction_total().error().message(),
            "Fe56 (n,p): the share of its rate with a stated variance came out -0.1, outside [0, 1]: "
            "a cross section or flux it integrates is negative");
}

TEST(Coverage, KindsAndLumps) {
  std::vector<kova::chain::ChainReaction> rs(4);
  rs[0].type = "(n,gamma)";
  rs[1].type = "(n,2n)";
  rs[2].type = "(n,gamma)";
  rs[3].type = "beta-";
  // Only neutron reactions are kept, one entry per type, in the order (n,2n) then (n,gamma); the
  // repeated capture and the beta- decay are dropped.
  auto k = cf::kinds_and_mts(rs);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0], (std::pair<std::string, std::int32_t>{"(n,2n)", 16}));
  EXPECT_EQ(k[1], (std::pair<std::string, std::int32_t>{"(n,gamma)", 102}));

  // A Lumped block marks MT mt as a component of lump MT mtl.
  auto marker = [](std::int32_t mt, std::int32_t mtl) {
    pc::CovarianceBlock b;
    b.data = pc::Lumped{};
    b.mt = mt;
    b.mtl = mtl;
    return b;
  };
  pc::CovarianceBlock ni;
  ni.data = pc::Ni{};
  ni.mt = 851;
  pc::CovarianceBlock cross;
  cross.data = pc::Ni{};
  cross.mt = 4;
  cross.mt1 = 851;
  // The same as cross, except that it pairs with material 9999 while its own material is 2631, so
  // its MT 851 partner belongs to another material.
  pc::CovarianceBlock other = cross;
  other.mat1 = 9999;
  other.mat = 2631;
  pc::Nc ncd;
  ncd.lty = 0;
  ncd.xmti = {851.0, 852.0, 851.5};
  pc::CovarianceBlock nc;
  nc.data = ncd;
  nc.mt = 4;
  std::vector<pc::CovarianceBlock> blocks{marker(102, 851), marker(16, 852), marker(17, 852), ni, cross, other, nc};
  // The markers group components by lump: 851 holds only 102, and 852 holds 16 and 17.
  auto lumps = cf::lumped_reactions(blocks);
  EXPECT_EQ(lumps.at(851), (std::set<std::int32_t>{102}));
  EXPECT_EQ(lumps.at(852), (std::set<std::int32_t>{16, 17}));
  // Lump 851 has a single component, so its marker is dropped (seven blocks in, six out) and every
  // same-material reference to 851 becomes 102. Lump 852 has two components and is left alone, as
  // is the non-integer 851.5 in the NC list.
  auto out = cf::single_component_lumps(blocks);
  ASSERT_EQ(out.size(), blocks.size() - 1);
  EXPECT_EQ(out[0].mtl, 852);
  EXPECT_EQ(out[2].mt, 102);   // MT 851's own block
  EXPECT_EQ(out[3].mt1, 102);  // same-material partner rewritten
  EXPECT_EQ(out[4].mt1, 851);  // another material's partner is kept
  EXPECT_EQ(std::get<pc::Nc>(out[5].data).xmti, (std::vector<double>{102.0, 852.0, 851.5}));
  std::vector<pc::CovarianceBlock> multi{marker(16, 852), marker(17, 852)};
  // With no single-component lump, the blocks come back unchanged.
  EXPECT_EQ(cf::single_component_lumps(multi), multi);
}

TEST(Info, FromFoldAndGaps) {
  // Empty inputs give a report with no gaps, no covered share, zero worst inflation and the fixed
  // list of 17 unperturbed quantity names.
  auto empty = ui::Info::from_fold({}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_gaps());
  EXPECT_FALSE(empty->rate_fraction_covered_total);
  EXPECT_FALSE(empty->rate_weighted_sigma_inflation);
  EXPECT_EQ(empty->worst_sigma_inflation, 0.0);
  EXPECT_EQ(empty->not_perturbed.size(), 17u);
  EXPECT_EQ(empty->not_perturbed.front(), "fission yield");
  EXPECT_EQ(empty->not_perturbed.back(), "atomic mass (AME2020)");

  cf::Coverage c;
  c.total_production = 2.0;
  c.covered_production = 1.0;
  // A total of 2 with 1 covered gives a share of 1/2.
  EXPECT_EQ(ui::Info::from_fold(c, {})->rate_fraction_covered_total, 0.5);
  c.partials_below_rate[{"Fe56", "(n,p)"}] = 0.8;
  // Partials below a rate suppress the total share and count as a gap.
  auto below = ui::Info::from_fold(c, {});
  EXPECT_FALSE(below->rate_fraction_covered_total);
  EXPECT_TRUE(below->has_gaps());
  c.covered_production = 3.0;
  // Covered 3 against a total of 2 makes from_fold itself fail.
  EXPECT_FALSE(ui::Info::from_fold(c, {}).has_value());

  kova_transmute::covariance_sample::SigmaReport r;
  r.inflation_weight = 4.0;
  r.inflation_weighted_sum = 1.0;
  // The rate-weighted inflation is the weighted sum over the weight, 1/4 = 0.25; the unbounded
  // flag replaces it with infinity.
  EXPECT_EQ(ui::Info::from_fold({}, r)->rate_weighted_sigma_inflation, 0.25);
  r.inflation_unbounded = true;
  EXPECT_EQ(ui::Info::from_fold({}, r)->rate_weighted_sigma_inflation, std::numeric_limits<double>::infinity());

  ui::Info i = *empty;
  i.not_perturbed.insert(i.not_perturbed.begin(), "half-life");
  i.rates_sampled = 100;
  // Neither an extra unperturbed name nor a sample count makes a gap; a nuclide without half-life
  // uncertainty or a spectrum without flux sigma does.
  EXPECT_FALSE(i.has_gaps());
  i.no_half_life_uncertainty.insert("Co60");
  EXPECT_TRUE(i.has_gaps());
  ui::Info f = *empty;
  f.spectra_without_flux_sigma = 1;
  EXPECT_TRUE(f.has_gaps());

  // A channel that carries rate without covariance data is a gap, and the report names it.
  cf::Coverage uncovered;
  uncovered.channels_without_covariance.insert({"Co59", "(n,gamma)"});
  auto g = ui::Info::from_fold(uncovered, {});
  EXPECT_EQ(g->channels_without_covariance, uncovered.channels_without_covariance);
  EXPECT_TRUE(g->has_gaps());
}

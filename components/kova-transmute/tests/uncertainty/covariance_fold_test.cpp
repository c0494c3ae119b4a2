// Folding multigroup cross-section covariances into rate covariances: a
// nuclide's fold (self, cross, derived and lumped blocks), the fold under one
// spectrum and across the spectra of a case, the coverage it reports, and the
// flux density a fold integrates over.
#include <gtest/gtest.h>

#include <cmath>

#include "fold_test_support.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"

namespace cf = kova_transmute::covariance_fold;
namespace pc = pelm_nuclide::covariance;
using fold_test::lb5;
using fold_test::nc;
using fold_test::ni;
using fold_test::reaction;

namespace {
// One flat group [1, 7] eV with unit flux; constant cross sections.
struct OneGroup {
  std::vector<double> b{1.0, 7.0};
  std::vector<double> m{1.0};
  cf::FluxDensity density{b, m, nullptr};
  pelm_nuclide::reaction::ReactionMap reactions{{102, reaction(102, {1.0, 7.0}, {2.0, 2.0})},
                                                {16, reaction(16, {1.0, 7.0}, {3.0, 3.0})},
                                                {51, reaction(51, {1.0, 7.0}, {1.0, 1.0})},
                                                {52, reaction(52, {1.0, 7.0}, {0.5, 0.5})},
                                                {4, reaction(4, {1.0, 7.0}, {1.5, 1.5})}};
  // The fold's own one-group rate of a reaction (flux 1 over the group).
  double rate(std::int32_t mt) const { return reactions.at(mt)->cross_section_at(3.0).value() * 1e-24; }
};
}  // namespace

TEST(FoldNuclide, RelativeSelfBlockAndCoverage) {
  OneGroup s;
  cf::Coverage cov;
  std::map<std::string, double> rates{{"(n,gamma)", s.rate(102)}, {"(n,2n)", s.rate(16)}};
  // Two channels on MT 102 share its block; a channel without a reaction stays zero.
  std::vector<std::pair<std::string, std::int32_t>> channels{
      {"(n,gamma)", 102}, {"(n,x)", 999}, {"(n,2n)", 16}};
  std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks{ni(102, 0, 1, {1.0, 7.0}, {0.04, 0.0}),
                                                                ni(16, 0, 1, {1.0, 4.0, 7.0}, {0.09, 0.0, 0.0})};
  auto r = cf::fold_nuclide(s.density, blocks, s.reactions, channels, rates, "Co59", cov);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  const auto& rc = **r;
  EXPECT_EQ(rc.kinds, (std::vector<std::string>{"(n,gamma)", "(n,x)", "(n,2n)"}));
  EXPECT_NEAR(rc.covariance[0], 0.04, 1e-15);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(rc.covariance[1 * 3 + j], 0.0);
  // MT 16's block covers only [1, 4]: half the rate, a quarter of the variance.
  EXPECT_NEAR(rc.covariance[8], 0.09 * 0.25, 1e-15);
  EXPECT_EQ(cov.perturbed, (std::set<std::string>{"Co59"}));
  EXPECT_NEAR((cov.rate_fraction_covered.at({"Co59", "(n,gamma)"})), 1.0, 1e-12);
  EXPECT_NEAR((cov.rate_fraction_covered.at({"Co59", "(n,2n)"})), 0.5, 1e-12);
  EXPECT_FALSE(cov.partials_above_rate.contains({"Co59", "(n,gamma)"}));
  // A block short of the flux range never yields a below-rate record for the root.
  EXPECT_FALSE(cov.partials_below_rate.contains({"Co59", "(n,2n)"}));

  // Partials 1.5 times the rate, and 0.8 of it.
  for (double scale : {1.5, 0.8}) {
    cf::Coverage c2;
    std::map<std::string, double> off{{"(n,gamma)", s.rate(102) / scale}};
    auto o = cf::fold_nuclide(s.density, blocks, s.reactions, {{"(n,gamma)", 102}}, off, "Co59", c2);
    ASSERT_TRUE(o && *o);
    if (scale > 1)
      EXPECT_NEAR((c2.partials_above_rate.at({"Co59", "(n,gamma)"})), 1.5, 1e-12);
    else
      EXPECT_NEAR((c2.partials_below_rate.at({"Co59", "(n,gamma)"})), 0.8, 1e-12);
  }
}

TEST(FoldNuclide, SkippedAndFailedBlocks) {
  OneGroup s;
  std::map<std::string, double> rates{{"(n,gamma)", s.rate(102)}, {"(n,2n)", s.rate(16)}};
  std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,2n)", 16}, {"(n,gamma)", 102}};
  cf::Coverage empty;
  EXPECT_FALSE(cf::fold_nuclide(s.density, {}, s.reactions, {}, rates, "X", empty)->has_value());
  EXPECT_TRUE(empty.perturbed.empty());

  auto other_mat = ni(102, 0, 1, {1.0, 7.0}, {0.04, 0.0});
  other_mat.mat1 = 9999;
  auto other_file = ni(102, 0, 1, {1.0, 7.0}, {0.04, 0.0});
  other_file.xmf1 = 10;
  auto bad_lb = ni(102, 0, 7, {1.0, 7.0}, {0.04, 0.0});
  auto malformed = ni(102, 0, 1, {1.0, 7.0}, {0.04});
  auto short_cross = ni(102, 16, 8, {1.0, 7.0}, {0.04, 0.0});
  auto unreached = ni(107, 0, 1, {1.0, 7.0}, {0.04, 0.0});
  unreached.mat1 = 9999;
  cf::Coverage cov;
  auto r = cf::fold_nuclide(s.density, {other_mat, other_file, bad_lb, malformed, short_cross, unreached},
                            s.reactions, channels, rates, "Co59", cov);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(cov.skipped_cross_material.at("Co59"), 1u);
  EXPECT_EQ(cov.skipped_other_file.at("Co59"), 1u);
  EXPECT_EQ(cov.unsupported_layouts.at(7), 1u);
  EXPECT_EQ(cov.malformed_blocks, 2u);
  EXPECT_TRUE(cov.perturbed.empty());
}

TEST(FoldNuclide, CrossPairsAndMirrors) {
  OneGroup s;
  std::map<std::string, double> rates{{"(n,gamma)", s.rate(102)}, {"(n,2n)", s.rate(16)}};
  std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,2n)", 16}, {"(n,gamma)", 102}};
  auto self16 = ni(16, 0, 1, {1.0, 7.0}, {0.04, 0.0});
  auto self102 = ni(102, 0, 1, {1.0, 7.0}, {0.09, 0.0});
  // The pair is stated twice; the copies differ in their largest entry (1.0 vs 0.98).
  auto ab = lb5(16, 102, {1.0, 4.0, 7.0}, {0.01, 0.5, 0.2, 1.0});
  auto ba = lb5(102, 16, {1.0, 4.0, 7.0}, {0.01, 0.2, 0.5, 0.98});
  cf::Coverage cov;
  auto r = cf::fold_nuclide(s.density, {self16, self102, ab, ba}, s.reactions, channels, rates, "Fe56", cov);
  ASSERT_TRUE(r && *r);
  EXPECT_NEAR((cov.mirrored_disagree.at({"Fe56", "(n,2n)", "(n,gamma)"})), 0.02, 1e-12);
  // Folded once, from MT 16's copy: the average of its entries, weighted by equal cells.
  const auto& c = (*r)->covariance;
  EXPECT_NEAR(c[1], (0.01 + 0.5 + 0.2 + 1.0) / 4.0, 1e-12);
  EXPECT_EQ(c[1], c[2]);
  // Agreeing copies leave no record.
  cf::Coverage agree;
  auto same = lb5(102, 16, {1.0, 4.0, 7.0}, {0.01, 0.2, 0.5, 1.0});
  ASSERT_TRUE(*cf::fold_nuclide(s.density, {self16, self102, ab, same}, s.reactions, channels, rates, "Fe56", agree));
  EXPECT_TRUE(agree.mirrored_disagree.empty());
  // When the lower MT's copy does not expand, the other copy is folded and the failure counted.
  auto broken = lb5(16, 102, {1.0, 4.0, 7.0}, {0.01});
  cf::Coverage swap;
  auto sw = cf::fold_nuclide(s.density, {self16, self102, broken, ba}, s.reactions, channels, rates, "Fe56", swap);
  ASSERT_TRUE(sw && *sw);
  EXPECT_EQ(swap.malformed_blocks, 1u);
  EXPECT_NEAR((*sw)->covariance[1], (0.01 + 0.2 + 0.5 + 0.98) / 4.0, 1e-12);
}

TEST(FoldNuclide, DerivedChannels) {
  OneGroup s;
  // MT 4 derived as MT 51 + MT 52 over the whole range; only 51 and 52 state variances.
  std::map<std::string, double> rates{{"(n,n')", s.rate(4)}};
  std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,n')", 4}};
  auto d = nc(4, 0.0, 10.0, {1.0, 1.0}, {51.0, 52.0}, 0);
  auto empty_range = nc(4, 5.0, 5.0, {1.0}, {51.0}, 1);
  auto v51 = ni(51, 0, 1, {1.0, 7.0}, {0.04, 0.0});
  auto v52 = ni(52, 0, 1, {1.0, 7.0}, {0.16, 0.0});
  cf::Coverage cov;
  auto r = cf::fold_nuclide(s.density, {d, empty_range, v51, v52}, s.reactions, channels, rates, "Fe56", cov);
  ASSERT_TRUE(r && *r);
  // Var = (0.2 x 1)^2 + (0.4 x 0.5)^2 over (1.5)^2, uncorrelated parts.
  EXPECT_NEAR((*r)->covariance[0], (0.04 * 1.0 + 0.16 * 0.25) / (1.5 * 1.5), 1e-12);
  EXPECT_EQ(cov.skipped_nc.at("Fe56"), 1u);
  EXPECT_NEAR((cov.rate_fraction_covered.at({"Fe56", "(n,n')"})), 1.0, 1e-12);
  EXPECT_TRUE(cov.partials_below_rate.empty());

  // A derivation whose parts add to 90% of the derived reaction lists 0.9.
  cf::Coverage short_cov;
  auto d90 = nc(4, 0.0, 10.0, {0.9}, {51.0}, 0);
  auto one51 = reaction(51, {1.0, 7.0}, {1.5, 1.5});
  auto reactions = s.reactions;
  reactions[51] = one51;
  ASSERT_TRUE(*cf::fold_nuclide(s.density, {d90, v51}, reactions, channels, rates, "Fe56", short_cov));
  EXPECT_NEAR((short_cov.partials_below_rate.at({"Fe56", "(n,n')"})), 0.9, 1e-12);
  EXPECT_NEAR((short_cov.rate_fraction_covered.at({"Fe56", "(n,n')"})), 0.9, 1e-12);

  // sigma_1 - sigma_2 - sigma_102 with stated variances and no cross blocks.
  OneGroup t;
  t.reactions[1] = reaction(1, {1.0, 7.0}, {10.0, 10.0});
  t.reactions[2] = reaction(2, {1.0, 7.0}, {4.0, 4.0});
  t.reactions[5] = reaction(5, {1.0, 7.0}, {4.0, 4.0});
  cf::Coverage opp;
  auto dd = nc(5, 0.0, 10.0, {1.0, -1.0, -1.0}, {1.0, 2.0, 102.0});
  std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks{
      dd, ni(1, 0, 1, {1.0, 7.0}, {0.01, 0}), ni(2, 0, 1, {1.0, 7.0}, {0.01, 0}), ni(102, 0, 1, {1.0, 7.0}, {0.01, 0})};
  ASSERT_TRUE(*cf::fold_nuclide(t.density, blocks, t.reactions, {{"(n,anything)", 5}},
                                {{"(n,anything)", t.rate(5)}}, "U", opp));
  EXPECT_EQ((opp.derived_opposing_uncorrelated.at({"U", "(n,anything)"})),
            (std::set<std::pair<std::string, std::string>>{{"MT1", "MT102"}, {"MT1", "MT2"}}));
}

TEST(FoldNuclide, ShortRangeUsesWholeCellWidth) {
  // Two groups; an LB=8 cell spanning both: halving the flux range inside the cell keeps its width.
  std::vector<double> b{1.0, 4.0, 7.0}, m{0.5, 0.5};
  cf::FluxDensity d{b, m, nullptr};
  auto r = reaction(102, {1.0, 7.0}, {2.0, 2.0});
  auto full = cf::partial_rates_within(d, *r, std::vector<double>{1.0, 7.0}, 2, 1.0, 7.0).value();
  auto half = cf::partial_rates_within(d, *r, std::vector<double>{1.0, 7.0}, 2, 1.0, 4.0).value();
  // sqrt(6 x 6 x (0.5/3)^2) vs sqrt(6 x 3 x (0.5/3)^2).
  EXPECT_NEAR(full[0], std::sqrt(6.0 * 6.0 / 36.0) * 1e-24, 1e-36);
  EXPECT_NEAR(half[0], std::sqrt(6.0 * 3.0 / 36.0) * 1e-24, 1e-36);
  auto within = cf::partial_rates_within(d, *r, std::vector<double>{1.0, 4.0, 7.0}, 0, 2.0, 5.0).value();
  EXPECT_NEAR(within[0], 2.0 * 0.5 * 2.0 / 3.0 * 1e-24, 1e-36);
  EXPECT_NEAR(within[1], 2.0 * 0.5 * 1.0 / 3.0 * 1e-24, 1e-36);
  EXPECT_TRUE(cf::partial_rates_within(d, *r, std::vector<double>{}, 0, 2.0, 5.0).value().empty());
}

#include "kova_transmute/solve/material_access.hpp"

TEST(FoldRateCovariance, SpectrumDriver) {
  namespace ma = kova_transmute::material_access;
  auto make = [](std::string name, bool with_cov) {
    auto n = std::make_shared<pelm_nuclide::nuclide::Nuclide>();
    n->name = name;
    n->loaded_temperatures = {"294"};
    n->reactions = {{{102, reaction(102, {1.0, 7.0}, {2.0, 2.0})}, {103, reaction(103, {1.0, 7.0}, {1.0, 1.0})}}};
    if (with_cov)
      n->covariance = std::make_shared<const std::vector<pelm_nuclide::covariance::CovarianceBlock>>(
          std::vector<pelm_nuclide::covariance::CovarianceBlock>{ni(102, 0, 1, {1.0, 7.0}, {0.04, 0.0})});
    return n;
  };
  ma::Material mat = ma::Material::from_nuclide_densities_with(
      {{"Co59", 0.01}, {"Fe56", 0.02}, {"Ni58", 0.0}}, ma::Material{},
      {{"Co59", make("Co59", true)}, {"Fe56", make("Fe56", false)}, {"Ni58", make("Ni58", true)}});
  kova::chain::ChainMap chain;
  for (const char* n : {"Co59", "Fe56", "Ni58"}) {
    kova::chain::ChainNuclide c(n);
    kova::chain::ChainReaction r;
    r.type = "(n,gamma)";
    c.reactions = {r};
    r.type = "(n,p)";
    c.reactions.push_back(r);
    chain.emplace(n, c);
  }
  const double rg = 2.0 * 1e-24, rp = 1.0 * 1e-24;
  kova::matrix::RateMap rates{{"Co59", {{"(n,gamma)", rg}, {"(n,p)", rp}}},
                              {"Fe56", {{"(n,gamma)", rg}}},
                              {"Ni58", {{"(n,gamma)", rg}}},
                              {"Mn55", {{"(n,gamma)", rg}}}};
  std::vector<double> masses{1.0}, bounds{1.0, 7.0};
  auto f = cf::fold_rate_covariance(mat, chain, rates, masses, bounds, std::nullopt);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->covariances.size(), 2u);
  const auto& co = f->covariances.at("Co59");
  EXPECT_EQ(co.kinds, (std::vector<std::string>{"(n,gamma)", "(n,p)"}));
  EXPECT_NEAR(co.covariance[0], 0.04, 1e-15);
  EXPECT_EQ(f->coverage.no_covariance_data, (std::set<std::string>{"Fe56"}));
  EXPECT_EQ(f->coverage.perturbed, (std::set<std::string>{"Co59", "Ni58"}));
  // Channels that carry rate with no stated variance: Co59 (n,p), and Fe56's, which has no covariance at all.
  using Channels = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(f->coverage.channels_without_covariance, (Channels{{"Co59", "(n,p)"}, {"Fe56", "(n,gamma)"}}));
  // Production: Co59 (n,gamma) covered, (n,p) not; Fe56 uncovered; Ni58 has no positive density.
  EXPECT_NEAR(f->coverage.total_production, 0.01 * (rg + rp) + 0.02 * rg, 1e-40);
  EXPECT_NEAR(f->coverage.covered_production, 0.01 * rg, 1e-40);

  // A spectrum whose boundaries do not fit its masses gives nothing.
  std::vector<double> wrong{1.0, 4.0, 7.0};
  auto e = cf::fold_rate_covariance(mat, chain, rates, masses, wrong, std::nullopt);
  EXPECT_TRUE(e->covariances.empty());
  EXPECT_EQ(e->coverage.total_production, 0.0);
  EXPECT_TRUE(e->coverage.no_covariance_data.empty());
}

TEST(FoldNuclide, LumpedReactions) {
  OneGroup s;
  s.reactions[52] = reaction(52, {1.0, 7.0}, {0.25, 0.25});
  s.reactions[53] = reaction(53, {1.0, 7.0}, {0.25, 0.25});
  auto marker = [](std::int32_t mt, std::int32_t lump) {
    pelm_nuclide::covariance::CovarianceBlock b;
    b.data = pelm_nuclide::covariance::Lumped{};
    b.mat = 2600;
    b.mt = mt;
    b.mtl = lump;
    return b;
  };
  std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks{
      nc(4, 0.0, 10.0, {1.0, 1.0}, {51.0, 851.0}),
      marker(52, 851), marker(53, 851), marker(54, 852), marker(55, 852),
      ni(51, 0, 1, {1.0, 7.0}, {0.04, 0.0}), ni(851, 0, 1, {1.0, 7.0}, {0.16, 0.0}),
      ni(852, 0, 1, {1.0, 7.0}, {0.01, 0.0})};
  cf::Coverage cov;
  auto r = cf::fold_nuclide(s.density, blocks, s.reactions, {{"(n,n')", 4}}, {{"(n,n')", s.rate(4)}}, "Fe56", cov);
  ASSERT_TRUE(r && *r);
  // MT 4 = MT 51 (1 b) + the summed lump (0.5 b), uncorrelated.
  EXPECT_NEAR((*r)->covariance[0], (0.04 * 1.0 + 0.16 * 0.25) / (1.5 * 1.5), 1e-12);
  EXPECT_TRUE(cov.skipped_nc.empty());
  // The lump 851 is reached through the derivation; 852 is named by nothing and its
  // components' level holder (MT 4) is reached without a covariance of its own.
  EXPECT_FALSE(cov.lumped_covariance_not_assignable.contains({"Fe56", 851}));
  EXPECT_EQ((cov.lumped_covariance_not_assignable.at({"Fe56", 852})), (std::set<std::string>{"MT54", "MT55"}));
  // With a self-covariance of MT 4, the unnamed lump is no longer reported.
  blocks.push_back(ni(4, 0, 1, {1.0, 7.0}, {0.01, 0.0}));
  cf::Coverage own;
  ASSERT_TRUE(*cf::fold_nuclide(s.density, blocks, s.reactions, {{"(n,n')", 4}}, {{"(n,n')", s.rate(4)}}, "Fe56", own));
  EXPECT_TRUE(own.lumped_covariance_not_assignable.empty());
}

TEST(FoldNuclide, SharedMtAndMissingRates) {
  OneGroup s;
  cf::Coverage cov;
  // Two channels on MT 102 are fully correlated; a channel without a rate keeps a zero row.
  std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,gamma)", 102}, {"(n,gamma)x", 102}, {"(n,2n)", 16}};
  std::map<std::string, double> rates{{"(n,gamma)", s.rate(102)}, {"(n,gamma)x", s.rate(102)}};
  auto r = cf::fold_nuclide(s.density, {ni(102, 0, 1, {1.0, 7.0}, {0.04, 0.0}), ni(16, 0, 1, {1.0, 7.0}, {0.09, 0.0})},
                            s.reactions, channels, rates, "Co59", cov);
  ASSERT_TRUE(r && *r);
  const auto& c = (*r)->covariance;
  EXPECT_NEAR(c[0], 0.04, 1e-15);
  EXPECT_NEAR(c[1], 0.04, 1e-15);
  EXPECT_NEAR(c[4], 0.04, 1e-15);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(c[2 * 3 + j], 0.0);
    EXPECT_EQ(c[j * 3 + 2], 0.0);
  }
}

TEST(FoldAcrossSpectra, StacksChannelsWithTheirCrossSpectrumBlocks) {
  // Two flat groups [1, 4] and [4, 7] eV; spectrum 0 fills the first, spectrum
  // 1 the second, so each sees one cell of a two-cell covariance and the
  // blocks across them are the stated cross-cell entries.
  std::vector<double> b{1.0, 4.0, 7.0}, low{1.0, 0.0}, high{0.0, 1.0};
  cf::FluxDensity d0{b, low, nullptr}, d1{b, high, nullptr};
  pelm_nuclide::reaction::ReactionMap reactions{{16, reaction(16, {1.0, 7.0}, {3.0, 3.0})},
                                                {103, reaction(103, {1.0, 7.0}, {2.0, 2.0})}};
  const std::map<std::string, double> rates{{"(n,2n)", 3.0e-24}, {"(n,p)", 2.0e-24}};
  const std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,2n)", 16}, {"(n,p)", 103}};
  // Self blocks of MT 16 and 103 and a cross-reaction block (rows 16, columns 103).
  std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks{
      lb5(16, 0, {1.0, 4.0, 7.0}, {0.04, 0.012, 0.012, 0.09}),
      lb5(103, 0, {1.0, 4.0, 7.0}, {0.01, -0.006, -0.006, 0.04}),
      lb5(16, 103, {1.0, 4.0, 7.0}, {0.01, 0.015, -0.004, 0.02})};
  std::vector<cf::SpectrumChannels> spectra{{&d0, channels, &rates}, {&d1, channels, &rates}};
  auto joint = cf::fold_nuclide_across(spectra, blocks, reactions, "Co59");
  ASSERT_TRUE(joint.has_value()) << joint.error().message();
  ASSERT_TRUE(joint->has_value());
  EXPECT_EQ((*joint)->kinds, (std::vector<std::string>{"(n,2n)", "(n,p)", "(n,2n)", "(n,p)"}));
  // Cov((n,p) under 0, (n,2n) under 1) is the stated covariance of MT 103 in
  // the low cell with MT 16 in the high one: entry (1, 0) of the cross block.
  const std::vector<double> expected{0.04,  0.01,   0.012, 0.015,  //
                                     0.01,  0.01,   -0.004, -0.006,  //
                                     0.012, -0.004, 0.09,  0.02,   //
                                     0.015, -0.006, 0.02,  0.04};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*joint)->covariance[i], expected[i], 1e-15) << i;
  // Each diagonal block is the spectrum's own fold, to the bit.
  for (std::size_t k = 0; k < 2; ++k) {
    cf::Coverage cov;
    auto own = cf::fold_nuclide(k == 0 ? d0 : d1, blocks, reactions, channels, rates, "Co59", cov);
    ASSERT_TRUE(own && *own);
    for (std::size_t i = 0; i < 2; ++i)
      for (std::size_t j = 0; j < 2; ++j)
        EXPECT_EQ((*joint)->covariance[(2 * k + i) * 4 + 2 * k + j], (*own)->covariance[i * 2 + j]);
  }
  // No block the channels reach: absent.
  std::vector<pelm_nuclide::covariance::CovarianceBlock> other{lb5(102, 0, {1.0, 7.0}, {0.04})};
  EXPECT_FALSE(cf::fold_nuclide_across(spectra, other, reactions, "Co59")->has_value());
}

TEST(FoldAcrossSpectra, ShortRangeBlockWeighsTheProductOfTheFluxes) {
  // One LB=8 cell over [1, 7] eV.  Spectrum 0 is flat over it (density 1/6),
  // spectrum 1 fills only [1, 4] (density 1/3): the integral of the product
  // of the densities is 3 x 1/6 x 1/3 = 1/6, of the squares 1/6 and 1/3.
  std::vector<double> b0{1.0, 7.0}, m0{1.0}, b1{1.0, 4.0, 7.0}, m1{1.0, 0.0};
  cf::FluxDensity d0{b0, m0, nullptr}, d1{b1, m1, nullptr};
  pelm_nuclide::reaction::ReactionMap reactions{{102, reaction(102, {1.0, 7.0}, {2.0, 2.0})}};
  const std::map<std::string, double> rates{{"(n,gamma)", 1e-24}};
  const std::vector<std::pair<std::string, std::int32_t>> channels{{"(n,gamma)", 102}};
  std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks{ni(102, 0, 8, {1.0, 7.0}, {0.5, 0.0})};
  std::vector<cf::SpectrumChannels> spectra{{&d0, channels, &rates}, {&d1, channels, &rates}};
  auto joint = cf::fold_nuclide_across(spectra, blocks, reactions, "Co59");
  ASSERT_TRUE(joint && *joint);
  const auto& c = (*joint)->covariance;
  EXPECT_NEAR(c[0], 0.5 * 6.0 / 6.0, 1e-12);
  EXPECT_NEAR(c[3], 0.5 * 6.0 / 3.0, 1e-12);
  EXPECT_NEAR(c[1], 0.5 * 6.0 / 6.0, 1e-12);
  EXPECT_EQ(c[1], c[2]);
  EXPECT_NEAR(d0.density_product(d1, *reactions.at(102), 1.0, 7.0).value(), 1.0 / 6.0, 1e-15);
}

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
  a.absorb(cf::Coverage{});
  EXPECT_EQ(a.rate_fraction_covered, copy.rate_fraction_covered);
  EXPECT_EQ(a.unsupported_layouts, copy.unsupported_layouts);
}

TEST(Coverage, RateFractionTotal) {
  cf::Coverage c;
  EXPECT_FALSE(c.rate_fraction_total().value().has_value());
  c.total_production = 1.0;
  c.covered_production = 0.25;
  EXPECT_EQ(*c.rate_fraction_total().value(), 0.25);
  c.covered_production = 1.2;
  EXPECT_EQ(c.rate_fraction_total().error().message(),
            "covered production 1.2 against a total of 1 is not a share: a production entering the "
            "covariance total is negative");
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
  auto k = cf::kinds_and_mts(rs);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0], (std::pair<std::string, std::int32_t>{"(n,2n)", 16}));
  EXPECT_EQ(k[1], (std::pair<std::string, std::int32_t>{"(n,gamma)", 102}));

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
  auto lumps = cf::lumped_reactions(blocks);
  EXPECT_EQ(lumps.at(851), (std::set<std::int32_t>{102}));
  EXPECT_EQ(lumps.at(852), (std::set<std::int32_t>{16, 17}));
  auto out = cf::single_component_lumps(blocks);
  ASSERT_EQ(out.size(), blocks.size() - 1);
  EXPECT_EQ(out[0].mtl, 852);
  EXPECT_EQ(out[2].mt, 102);   // MT 851's own block
  EXPECT_EQ(out[3].mt1, 102);  // same-material partner rewritten
  EXPECT_EQ(out[4].mt1, 851);  // another material's partner is kept
  EXPECT_EQ(std::get<pc::Nc>(out[5].data).xmti, (std::vector<double>{102.0, 852.0, 851.5}));
  std::vector<pc::CovarianceBlock> multi{marker(16, 852), marker(17, 852)};
  EXPECT_EQ(cf::single_component_lumps(multi), multi);
}

TEST(FluxDensity, FlatPieces) {
  const std::vector<double> b{1.0, 3.0, 7.0};
  const std::vector<double> m{0.4, 0.6};
  cf::FluxDensity d{b, m, nullptr};
  auto r = fold_test::reaction(102, {0.5, 10.0}, {2.0, 2.0});
  EXPECT_EQ(d.flux_over(*r, b).value(), m);
  auto f = d.flux_over(*r, std::vector<double>{0.0, 2.0, 5.0, 9.0}).value();
  EXPECT_DOUBLE_EQ(f[0], 0.2);
  EXPECT_DOUBLE_EQ(f[1], 0.2 + 0.3);
  EXPECT_DOUBLE_EQ(f[2], 0.3);
  auto x = d.xs_over(*r, std::vector<double>{0.0, 2.0, 5.0, 9.0}).value();
  for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(x[k], 2.0 * f[k]);
  EXPECT_TRUE(d.xs_over(*r, std::vector<double>{1.0}).value().empty());
  EXPECT_EQ(d.xs_over(*r, std::vector<double>{2.0, 2.0}).value()[0], 0.0);
  EXPECT_EQ(d.density_squared(*r, 4.0, 4.0).value(), 0.0);
  EXPECT_DOUBLE_EQ(d.density_squared(*r, 2.0, 5.0).value(), 1.0 * 0.2 * 0.2 + 2.0 * 0.15 * 0.15);
}

TEST(FluxDensity, ShapedPieces) {
  const std::vector<double> b{1.0, 3.0, 7.0};
  const std::vector<double> m{0.4, 0.6};
  kova_transmute::self_shielding::FluxShape shape{{2e7, 5.0, 1.0}, {1.0, 0.2, 1.0}};
  cf::FluxDensity shaped{b, m, &shape};
  auto r = fold_test::reaction(102, {0.5, 4.0, 10.0}, {1.0, 3.0, 2.0});
  // The shape is linear in ln E between its points; the collapse integrates
  // it by trapezoids over the group bounds, the grid point at 4 eV and the
  // shape's own point at 5 eV.
  auto phi = [](double e) {
    return e <= 5.0 ? 1.0 - 0.8 * std::log(e) / std::log(5.0)
                    : 0.2 + 0.8 * std::log(e / 5.0) / std::log(2e7 / 5.0);
  };
  const double mean0 = (phi(1.0) + phi(3.0)) / 2.0;
  const double mean1 =
      ((phi(3.0) + phi(4.0)) / 2.0 + (phi(4.0) + phi(5.0)) / 2.0 + 2.0 * (phi(5.0) + phi(7.0)) / 2.0) / 4.0;
  // Boundaries as points give each group's shielded flux: its flux times the
  // shape's mean over the group, the dip the lump makes kept.
  auto f = shaped.flux_over(*r, b).value();
  EXPECT_DOUBLE_EQ(f[0], 0.4 * mean0);
  EXPECT_DOUBLE_EQ(f[1], 0.6 * mean1);
  EXPECT_LT(f[0] + f[1], 1.0);
  // Whole groups: the squared density of each group's shielded flux spread
  // over it.
  EXPECT_DOUBLE_EQ(shaped.density_squared(*r, 1.0, 7.0).value(), f[0] * f[0] / 2.0 + f[1] * f[1] / 4.0);
  // A group inside one piece gives it its whole collapse term.
  auto x = shaped.xs_over(*r, std::vector<double>{0.0, 3.0, 8.0}).value();
  auto whole = shaped.xs_over(*r, b).value();
  EXPECT_DOUBLE_EQ(x[0], whole[0]);
  EXPECT_DOUBLE_EQ(x[1], whole[1]);
  // Split pieces of a group add up to its term.
  auto split = shaped.xs_over(*r, std::vector<double>{1.0, 2.0, 3.0, 4.5, 7.0}).value();
  EXPECT_NEAR(split[0] + split[1], whole[0], 1e-15);
  EXPECT_NEAR(split[2] + split[3], whole[1], 1e-15);
  // A shape that vanishes over a group lets no flux through it.
  kova_transmute::self_shielding::FluxShape zero{{2e7, 1.0}, {0.0, 0.0}};
  cf::FluxDensity z{b, m, &zero};
  EXPECT_EQ(z.flux_over(*r, std::vector<double>{1.0, 2.0, 3.0}).value(), (std::vector<double>{0.0, 0.0}));
  // A shape that cancels over a group: the group's term walks the shape's
  // own points as its pieces do, so both are zero and there is nothing to
  // share.
  kova_transmute::self_shielding::FluxShape cancelling{{2e7, 3.0, 2.0, 1.0}, {1.0, 1.0, -1.0, 1.0}};
  cf::FluxDensity c{b, m, &cancelling};
  auto none = c.flux_over(*r, std::vector<double>{1.0, 2.0, 3.0});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none.value(), (std::vector<double>{0.0, 0.0}));
}

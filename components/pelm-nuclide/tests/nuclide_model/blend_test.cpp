/*
 * Checks blending between temperatures. union_grid merges energy grids, and same_channels and
 * same_lookup_channels refuse a blend when the two sides list different channels. blend_reactions
 * interpolates every reaction pointwise by a fraction f between two neighbours.
 * synthesise_temperature combines these to insert a new temperature into a Nuclide between its
 * loaded neighbours, blending reactions, energy grid and, when present, lookup grids, and copying
 * one neighbour's URR tables by f. A failed synthesis must leave the nuclide unchanged.
 */
#include "pelm_nuclide/blend.hpp"

#include <gtest/gtest.h>

#include "nuclide_model/reaction_fixture.hpp"

namespace {

using namespace nuclide_model_test;
using namespace pelm_nuclide::blend;
using pelm_nuclide::nuclide::FastXSGrid;
using pelm_nuclide::nuclide::Nuclide;
using pelm_nuclide::reaction::ReactionMap;
using V = std::vector<double>;
constexpr auto N = ProductParticle::Neutron;

TEST(UnionGrid, MergesWithinRelativeTolerance) {
  // 3 and 3+1e-9 merge into one point, and 2 appears once. The result is sorted and free of
  // near-duplicates.
  EXPECT_EQ(union_grid(V{1, 2, 3}, V{2, 2.5, 3 + 1e-9}), (V{1, 2, 2.5, 3}));
  EXPECT_EQ(union_grid(V{}, V{1, 1}), (V{1}));
  // Repeated zeros within and across the inputs collapse to a single point.
  EXPECT_EQ(union_grid(V{0, 0}, V{0}), (V{0}));
  EXPECT_TRUE(union_grid(V{}, V{}).empty());
  EXPECT_EQ(union_grid(V{1, 4}, V{2, 3}), (V{1, 2, 3, 4}));
}

TEST(SameChannels, Message) {
  // Equal channel lists pass; the message below shows both lists when they differ.
  EXPECT_TRUE(same_channels("fission", std::vector<std::int32_t>{18}, std::vector<std::int32_t>{18}));
  const auto r = same_channels("fission", std::vector<std::int32_t>{18, 19}, std::vector<std::int32_t>{18});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the two bracketing temperatures carry different fission channels ([18, 19] against [18]), so blending "
            "them would have to invent a cross section for the channel one of them does not have");
  FastXSGrid a, b;
  a.photon_mts = {102};
  // Only photon_mts differ, and the error's kind names that group as "photon-producing".
  EXPECT_EQ(std::get<BlendError::ChannelsDiffer>(same_lookup_channels(a, b).error().kind).group, "photon-producing");
}

TEST(BlendReactions, PointwiseInTemperature) {
  const V grid = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto g = F64Buffer::from_slice(grid);
  ReactionMap lower, upper;
  // MT 16 exists only at the upper temperature, so with f = 0.25 its blend is 0.25 times each
  // value. At index 7 that gives 0.25*8 = 2, and it takes the upper reaction's products.
  upper[16] = make_reaction(16, grid, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {N});
  // Threshold index 5 with three values covers grid indices 5 to 7, which are energies 6, 7 and 8.
  lower[107] = make_reaction(107, grid, 5, {1, 1, 1});
  upper[107] = make_reaction(107, grid, 5, {3, 3, 3});
  // MT 600 exists only at the lower temperature and is all zeros. Its blend stays zero everywhere,
  // so no non-zero value moves the threshold off 0 and all 8 points remain.
  lower[600] = make_reaction(600, grid, 0, V(8, 0.0));
  const auto out = blend_reactions(lower, upper, g, 0.25);
  ASSERT_EQ(out.size(), 3u);
  // Only at the upper temperature: a quarter of its values, upper template.
  const auto& n2n = *out.at(16);
  EXPECT_EQ(n2n.cross_section[7], 0.25 * 8);
  EXPECT_EQ(n2n.products.size(), 1u);
  // Threshold from the first non-zero blended value.
  const auto& thr = *out.at(107);
  EXPECT_EQ(thr.threshold_idx, 5u);
  EXPECT_EQ(thr.energy[0], 6.0);
  // The blended energy shares g's owner, so it views the common grid rather than holding its own
  // copy.
  EXPECT_EQ(thr.energy.owner(), g.owner());
  EXPECT_EQ(thr.cross_section.size(), 3u);
  EXPECT_EQ(thr.cross_section[0], 1 + 0.25 * (3 - 1));
  // All zero: every point kept.
  EXPECT_EQ(out.at(600)->threshold_idx, 0u);
  EXPECT_EQ(out.at(600)->cross_section.size(), 8u);
}

TEST(BlendReactions, KeepsTheTabulatedZeroAtAThreshold) {
  // Both neighbours tabulate a zero at the threshold (grid index 2) and stay
  // zero up to index 4; the rise to the first non-zero value at index 5 must
  // survive the blend, or every energy between 5 and 6 would read 0.
  const V grid = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto g = F64Buffer::from_slice(grid);
  ReactionMap lower, upper;
  lower[105] = make_reaction(105, grid, 2, {0, 0, 0, 2, 4, 6});
  // At f = 0.5 the blend over indices 2 to 7 is 0, 0, 0, 3, 6, 9.
  upper[105] = make_reaction(105, grid, 2, {0, 0, 0, 4, 8, 12});
  const auto out = blend_reactions(lower, upper, g, 0.5);
  const auto& t = *out.at(105);
  // The threshold moves to index 4, one point before the first non-zero value, which keeps the
  // zero at energy 5 and leaves the four values 0, 3, 6, 9.
  EXPECT_EQ(t.threshold_idx, 4u);
  EXPECT_EQ(t.energy[0], 5.0);
  EXPECT_EQ(t.cross_section.size(), 4u);
  EXPECT_EQ(t.cross_section[0], 0.0);
  EXPECT_EQ(t.cross_section_at(5.5), 1.5);  // halfway up the rise from 0 to 3
}

// A nuclide loaded at 294K and 600K with transport lookups.
Nuclide loaded(bool lookups) {
  // The grids differ only at the middle point, so their union is {1, 10, 20, 100}, which is four
  // points.
  const V g294 = {1, 10, 100};
  const V g600 = {1, 20, 100};
  Nuclide n = Nuclide::from_name("Fe56");
  n.loaded_temperatures = {"294K", "600K"};
  n.energy.emplace();
  (*n.energy)["294K"] = F64Buffer::from_slice(g294);
  (*n.energy)["600K"] = F64Buffer::from_slice(g600);
  ReactionMap lo, up;
  lo[2] = make_reaction(2, g294, 0, {4, 4, 4}, {N});
  up[2] = make_reaction(2, g600, 0, {8, 8, 8}, {N});
  // Reactions are stored in the same order as loaded_temperatures.
  n.reactions = {lo, up};
  if (lookups) {
    n.fast_xs = {*FastXSGrid::build((*n.energy)["294K"], lo, nullptr, "lo"),
                 *FastXSGrid::build((*n.energy)["600K"], up, nullptr, "up")};
    pelm_nuclide::urr::UrrData u_lo, u_up;
    u_lo.inelastic = 1;
    u_up.inelastic = 2;
    // The inelastic values 1 and 2 mark which neighbour's URR tables a blend copied.
    n.urr = {u_lo, u_up};
  }
  return n;
}

TEST(SynthesiseTemperature, InsertsBlendedTemperature) {
  Nuclide n = loaded(true);
  // 450 lies between 294K and 600K, so it is inserted at index 1, with reactions, lookup grid and
  // energy grid at that same position.
  ASSERT_TRUE(synthesise_temperature(n, "450"));
  EXPECT_EQ(n.loaded_temperatures, (std::vector<std::string>{"294K", "450", "600K"}));
  ASSERT_EQ(n.reactions.size(), 3u);
  ASSERT_EQ(n.fast_xs.size(), 3u);
  EXPECT_EQ(n.fast_xs[1].grid.size(), 4u);
  EXPECT_EQ(n.energy->at("450").size(), 4u);
  // f = 156/306 ≈ 0.51, so the blended value is 4 + 0.51*4 ≈ 6.04.
  const double f = (450.0 - 294.0) / (600.0 - 294.0);
  EXPECT_EQ(n.reactions[1].at(2)->cross_section[0], 4 + f * (8 - 4));
  EXPECT_EQ(n.urr[1]->inelastic, 2);  // f >= 0.5: the upper temperature's tables

  // Already loaded, or exact after canonicalisation: no change.
  for (const char* same : {"450", "294", " 600 K"}) {
    ASSERT_TRUE(synthesise_temperature(n, same));
    EXPECT_EQ(n.loaded_temperatures.size(), 3u) << same;
  }
  // Between a synthesised temperature and a neighbour.
  ASSERT_TRUE(synthesise_temperature(n, "300K"));
  EXPECT_EQ(n.loaded_temperatures[1], "300");
  // f = (300-294)/(450-294) = 6/156 ≈ 0.04.
  EXPECT_EQ(n.urr[1]->inelastic, 1);  // f < 0.5: the lower
}

TEST(SynthesiseTemperature, BlendedLookupLabelAndFraction) {
  Nuclide n = loaded(true);
  // f = 0.5 takes the upper tables; 0.4999 the lower.
  const double mid = 294.0 + 0.5 * (600.0 - 294.0);
  // mid is exactly 447, giving f = 0.5, which takes the upper tables. For 446.9, f = 152.9/306 ≈
  // 0.4997, which takes the lower.
  ASSERT_TRUE(synthesise_temperature(n, fmt::format("{}", mid)));
  EXPECT_EQ(n.urr[1]->inelastic, 2);
  Nuclide m = loaded(true);
  ASSERT_TRUE(synthesise_temperature(m, "446.9"));
  EXPECT_EQ(m.urr[1]->inelastic, 1);

  // A lookup build failure names the blended temperature.
  Nuclide bad = loaded(true);
  (*bad.energy)["294K"] = F64Buffer::from_slice(V{0, 10, 100});
  (*bad.energy)["600K"] = F64Buffer::from_slice(V{0, 20, 100});
  const auto r = synthesise_temperature(bad, "450");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Fe56 at 450 K (blended): the energy grid runs from 0e0 to 1e2 eV", 0), 0u)
      << r.error().message();
  EXPECT_EQ(bad.loaded_temperatures.size(), 2u);
}

TEST(SynthesiseTemperature, FailuresChangeNothing) {
  Nuclide n = loaded(true);
  // 1000 K lies above 600 K, beyond the loaded pair, so there are no neighbours to blend.
  const auto out = synthesise_temperature(n, "1000");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Temperature '1000' (1000 K) is outside the range this nuclear data covers, 294 K to 600 K. Available "
            "temperatures: [294K, 600K]");
  EXPECT_EQ(n.loaded_temperatures.size(), 2u);

  Nuclide differ = loaded(true);
  // Only the lower lookup lists fission MT 18, so the channel check refuses the blend and no
  // reaction set is added.
  differ.fast_xs[0].fission_mts = {18};
  const auto d = synthesise_temperature(differ, "450");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("different fission channels ([18] against [])"), std::string::npos);
  EXPECT_EQ(differ.reactions.size(), 2u);
}

TEST(SynthesiseTemperature, WithoutLookups) {
  Nuclide n = loaded(false);
  // With no lookups only reactions and energy are blended, so fast_xs and urr stay empty.
  ASSERT_TRUE(synthesise_temperature(n, "450"));
  EXPECT_TRUE(n.fast_xs.empty());
  EXPECT_TRUE(n.urr.empty());
  EXPECT_EQ(n.loaded_temperatures[1], "450");
  EXPECT_EQ(n.reactions.size(), 3u);
}

}  // namespace

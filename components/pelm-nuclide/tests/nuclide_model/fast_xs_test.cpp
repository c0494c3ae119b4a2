#include "pelm_nuclide/fast_xs.hpp"

#include <gtest/gtest.h>

#include "nuclide_model/reaction_fixture.hpp"

namespace {

using namespace nuclide_model_test;
using pelm_nuclide::fission_photon::FissionPhotonRelease;
using pelm_nuclide::fission_photon::ReleaseFunction;
using pelm_nuclide::nuclide::FastXSGrid;
using pelm_nuclide::nuclide::flatten_row_major;
using pelm_nuclide::reaction::ReactionMap;
using pelm_nuclide::reaction_product::yield_mode::Polynomial;
constexpr auto N = ProductParticle::Neutron;
constexpr auto P = ProductParticle::Photon;

const std::vector<double> GRID = {1.0, 10.0, 100.0, 1000.0};

kova::Result<FastXSGrid> build(const ReactionMap& m, const FissionPhotonRelease* fp = nullptr,
                               const std::vector<double>& grid = GRID) {
  return FastXSGrid::build(F64Buffer::from_slice(grid), m, fp, "Fe56 at 294 K");
}

TEST(FastXSGrid, GridChecks) {
  const ReactionMap none;
  EXPECT_EQ(build(none, nullptr, {}).error().message(),
            "Fe56 at 294 K: no energy grid to build the transport lookup from");
  const char* tail =
      " eV, which cannot be indexed logarithmically. The grid has to start above zero and end above where it "
      "starts.";
  EXPECT_EQ(build(none, nullptr, {5.0}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 5e0 to 5e0") + tail);
  EXPECT_EQ(build(none, nullptr, {0.0, 2e7}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 0e0 to 2e7") + tail);
  EXPECT_EQ(build(none, nullptr, {1e-5, 1.0 / 0.0}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 1e-5 to inf") + tail);
}

TEST(FastXSGrid, SumsAndGroups) {
  ReactionMap m;
  m[1] = make_reaction(1, GRID, 0, {30, 30, 30, 30}, {}, true);
  m[2] = make_reaction(2, GRID, 0, {10, 10, 10, 10}, {N});
  m[16] = make_reaction(16, GRID, 2, {3, 4}, {N});
  m[51] = make_reaction(51, GRID, 1, {1, 1, 1}, {N, P});
  m[102] = make_reaction(102, GRID, 0, {5, 2, 1, 0.5}, {P});  // capture: photons only
  m[103] = make_reaction(103, GRID, 3, {0.25});               // no products, in no group
  m[600] = make_reaction(600, GRID, 0, {0, 0, 0, 0});         // zero everywhere
  const auto g = build(m);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->scattering_mts, (std::vector<std::int32_t>{2, 16, 51}));
  EXPECT_EQ(g->elastic_index, 0u);
  EXPECT_TRUE(g->fission_mts.empty());
  EXPECT_EQ(g->photon_mts, (std::vector<std::int32_t>{51, 102}));
  EXPECT_EQ(g->absorption_mts, (std::vector<std::int32_t>{103}));
  EXPECT_EQ(g->capture_xs.size(), 4u);
  EXPECT_EQ(g->capture_xs[0], 5.0);
  // Point 3: elastic 10, 16: 4, 51: 1, 102: 0.5, 103: 0.25.
  const auto& p = g->point_xs[3];
  EXPECT_EQ(p.scattering, 15.0);
  EXPECT_EQ(p.total, 10.0 + 4.0 + 1.0 + 0.5 + 0.25);
  EXPECT_EQ(p.absorption, 0.5 + 0.25);
  EXPECT_EQ(p.fission, 0.0);
  // Flat scattering table, point-major.
  ASSERT_EQ(g->scattering_xs.size(), 12u);
  EXPECT_EQ(g->scattering_xs[0 * 3 + 1], 0.0);
  EXPECT_EQ(g->scattering_xs[2 * 3 + 1], 3.0);
  EXPECT_EQ(g->scattering_xs[1 * 3 + 2], 1.0);
  // Photon production: capture at 1 eV (51 is below its threshold there).
  EXPECT_EQ(g->photon_production[0], 5.0);
  EXPECT_EQ(g->photon_production[3], 0.5 + 1.0);
  EXPECT_TRUE(g->fission_photon_factor.empty());
  EXPECT_FALSE(g->absorption_reaction);
  EXPECT_EQ(g->grid.data(), g->grid.data());
  EXPECT_EQ(g->log_index.size(), 8001u);
}

TEST(FastXSGrid, WithoutElastic) {
  ReactionMap m;
  m[16] = make_reaction(16, GRID, 0, {1, 1, 1, 1}, {N});
  m[101] = make_reaction(101, GRID, 0, {2, 2, 2, 2}, {}, true);
  m[102] = make_reaction(102, GRID, 0, {2, 2, 2, 2});
  const auto g = build(m);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->elastic_index);
  EXPECT_EQ(g->point_xs[0].total, 3.0);  // sum3 alone
  ASSERT_TRUE(g->absorption_reaction);
  EXPECT_EQ(g->absorption_reaction->mt, 101);
}

TEST(FastXSGrid, FissionChannels) {
  ReactionMap partial;
  partial[18] = make_reaction(18, GRID, 0, {4, 4, 4, 4}, {N}, true);
  for (int mt : {19, 20, 21, 38}) partial[mt] = make_reaction(mt, GRID, 0, {1, 1, 1, 1}, {N});
  const auto a = build(partial);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fission_mts, (std::vector<std::int32_t>{19, 20, 21, 38}));
  EXPECT_TRUE(a->has_partial_fission);
  EXPECT_EQ(a->point_xs[0].fission, 4.0);
  // MT 18 is given, so the sums use it rather than its chances.
  EXPECT_EQ(a->point_xs[0].absorption, 0.0);

  ReactionMap total;
  total[18] = make_reaction(18, GRID, 0, {4, 4, 4, 4}, {N, P});
  FissionPhotonRelease fp{ReleaseFunction{ReleaseFunction::Polynomial{{-1.0, 1.0}}},
                          ReleaseFunction{ReleaseFunction::Polynomial{{1.0}}}};
  const auto b = build(total, &fp);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fission_mts, (std::vector<std::int32_t>{18}));
  EXPECT_FALSE(b->has_partial_fission);
  // Prompt E - 1 is 0 at 1 eV: factor 1; at 10 eV (9 + 1) / 9.
  EXPECT_EQ(b->fission_photon_factor[0], 1.0);
  EXPECT_EQ(b->fission_photon_factor[1], 10.0 / 9.0);
  EXPECT_EQ(b->photon_production[1], 4.0 * (10.0 / 9.0));
}

TEST(FastXSGrid, PhotonYieldAndConsistency) {
  ReactionMap m;
  m[2] = make_reaction(2, GRID, 0, {10, 10, 10, 10}, {N});
  m[102] = make_reaction(102, GRID, 0, {1, 1, 1, 1}, {P});
  pelm_nuclide::reaction_product::yield_mode::Yield y = Polynomial{{2.0}};
  auto cap = std::make_shared<pelm_nuclide::reaction::Reaction>(*m[102]);
  cap->products[0].yield = y;
  m[102] = cap;
  const auto g = build(m);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->photon_production[2], 2.0);

  m[16] = make_reaction(16, GRID, 0, {0, 0, -1, 0}, {N});
  EXPECT_EQ(build(m).error().message(),
            "Fe56 at 294 K: at 1.000000e2 eV the scattering cross section is 9 barns, below the 10 barns of elastic "
            "scattering alone, which it is a sum over. Something it was built from is rounded, negative or double "
            "counted.");
}

TEST(FastXSGrid, WalkOrderAndLogIndex) {
  const std::vector<std::int32_t> mts = {2, 16, 51, 52, 91, 875};
  EXPECT_EQ(FastXSGrid::build_inelastic_walk_order(mts, 0), (std::vector<std::size_t>{2, 3, 4, 1, 5}));
  EXPECT_EQ(FastXSGrid::build_inelastic_walk_order(mts, std::nullopt), (std::vector<std::size_t>{2, 3, 4, 1, 0, 5}));

  const std::vector<double> two = {1.0, 2.0};
  const auto idx = pelm_nuclide::blend::build_log_grid_index(two);
  ASSERT_EQ(idx.index.size(), 8001u);
  for (std::size_t k = 0; k < 8000; ++k) ASSERT_EQ(idx.index[k], 0u) << k;
  EXPECT_EQ(idx.index[8000], 1u);
  EXPECT_EQ(idx.log_e_min, 0.0);

  // Every entry is the last grid index at or below its bin edge.
  const auto big = pelm_nuclide::blend::build_log_grid_index(GRID);
  EXPECT_EQ(big.index[0], 0u);
  EXPECT_EQ(big.index[2667], 1u);  // edge just above 10 eV
  EXPECT_EQ(big.index[7999], 2u);
  EXPECT_EQ(big.index[8000], 3u);
}

TEST(FlattenRowMajor, Layout) {
  EXPECT_TRUE(flatten_row_major({}, 3).empty());
  EXPECT_TRUE(flatten_row_major({{1, 2}}, 0).empty());
  EXPECT_EQ(flatten_row_major({{1, 2, 3}, {4}}, 3), (std::vector<double>{1, 4, 2, 0, 3, 0}));
}

}  // namespace

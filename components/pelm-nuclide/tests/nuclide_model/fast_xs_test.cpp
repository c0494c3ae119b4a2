/*
 * Builds FastXSGrid lookups from small reaction maps made with make_reaction, and checks what
 * comes out. The tests cover grid validation, how each MT is sorted into the scattering, photon,
 * fission and absorption lists, the sums at each point, the flat tables, fission photon scaling
 * and the check of scattering against elastic. The random test compares the logarithmic index and
 * the summed total against a bisection and against partials interpolated one by one. Two
 * standalone helpers, the inelastic walk order and flatten_row_major, are checked on fixed inputs.
 */
#include "pelm_nuclide/fast_xs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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

// Builds over GRID unless another grid is passed. The label becomes the prefix of every error
// message, which is why each expected message below starts with it.
kova::Result<FastXSGrid> build(const ReactionMap& m, const FissionPhotonRelease* fp = nullptr,
                               const std::vector<double>& grid = GRID) {
  return FastXSGrid::build(F64Buffer::from_slice(grid), m, fp, "Fe56 at 294 K");
}

TEST(FastXSGrid, GridChecks) {
  const ReactionMap none;
  // An empty grid fails before any range check.
  EXPECT_EQ(build(none, nullptr, {}).error().message(),
            "Fe56 at 294 K: no energy grid to build the transport lookup from");
  const char* tail =
      " eV, which cannot be indexed logarithmically. The grid has to start above zero and end above where it "
      "starts.";
  // A single point starts and ends at 5, so it breaks the rule that the end lies above the start.
  EXPECT_EQ(build(none, nullptr, {5.0}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 5e0 to 5e0") + tail);
  // A zero start has no logarithm, so it is refused even though the end is finite.
  EXPECT_EQ(build(none, nullptr, {0.0, 2e7}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 0e0 to 2e7") + tail);
  // 1.0 / 0.0 is positive infinity in IEEE arithmetic, and an infinite end is refused too.
  EXPECT_EQ(build(none, nullptr, {1e-5, 1.0 / 0.0}).error().message(),
            std::string("Fe56 at 294 K: the energy grid runs from 1e-5 to inf") + tail);
}

TEST(FastXSGrid, SumsAndGroups) {
  ReactionMap m;
  // MT 1 puts none of its 30 barns into the total checked below, which is 15.75 rather than 45.75.
  m[1] = make_reaction(1, GRID, 0, {30, 30, 30, 30}, {}, true);
  m[2] = make_reaction(2, GRID, 0, {10, 10, 10, 10}, {N});
  // Threshold index 2 places the two values at 100 and 1000 eV, and the reaction reads as zero
  // below them.
  m[16] = make_reaction(16, GRID, 2, {3, 4}, {N});
  // Carries both a neutron and a photon, so it lands in scattering_mts and in photon_mts.
  m[51] = make_reaction(51, GRID, 1, {1, 1, 1}, {N, P});
  m[102] = make_reaction(102, GRID, 0, {5, 2, 1, 0.5}, {P});  // capture: photons only
  m[103] = make_reaction(103, GRID, 3, {0.25});               // no products, in no group
  m[600] = make_reaction(600, GRID, 0, {0, 0, 0, 0});         // zero everywhere
  const auto g = build(m);
  ASSERT_TRUE(g) << g.error().message();
  // Reactions with a neutron product, here in ascending MT order. MT 600, zero everywhere, appears
  // in no list.
  EXPECT_EQ(g->scattering_mts, (std::vector<std::int32_t>{2, 16, 51}));
  // This is the column of MT 2 within scattering_mts, not the MT number.
  EXPECT_EQ(g->elastic_index, 0u);
  EXPECT_TRUE(g->fission_mts.empty());
  EXPECT_EQ(g->photon_mts, (std::vector<std::int32_t>{51, 102}));
  // Capture, MT 102, is not listed here. It feeds capture_xs, so MT 103, with no products, is the
  // only absorption MT.
  EXPECT_EQ(g->absorption_mts, (std::vector<std::int32_t>{103}));
  EXPECT_EQ(g->capture_xs.size(), 4u);
  EXPECT_EQ(g->capture_xs[0], 5.0);
  // Point 3: elastic 10, 16: 4, 51: 1, 102: 0.5, 103: 0.25.
  const auto& p = g->point_xs[3];
  // At 1000 eV: elastic 10 plus MT 16's 4 plus MT 51's 1.
  EXPECT_EQ(p.scattering, 15.0);
  EXPECT_EQ(p.total, 10.0 + 4.0 + 1.0 + 0.5 + 0.25);
  EXPECT_EQ(p.absorption, 0.5 + 0.25);
  EXPECT_EQ(p.fission, 0.0);
  // Flat scattering table, point-major.
  ASSERT_EQ(g->scattering_xs.size(), 12u);
  // Column 1 is MT 16, which is still below its threshold at point 0, so the entry is 0.
  EXPECT_EQ(g->scattering_xs[0 * 3 + 1], 0.0);
  EXPECT_EQ(g->scattering_xs[2 * 3 + 1], 3.0);
  // Column 2 is MT 51, whose first value sits at point 1 because its threshold index is 1.
  EXPECT_EQ(g->scattering_xs[1 * 3 + 2], 1.0);
  // Photon production: capture at 1 eV (51 is below its threshold there).
  EXPECT_EQ(g->photon_production[0], 5.0);
  // At 1000 eV, capture's 0.5 plus MT 51's photon, which adds its full 1 barn.
  EXPECT_EQ(g->photon_production[3], 0.5 + 1.0);
  EXPECT_TRUE(g->fission_photon_factor.empty());
  // MT 101 is absent from this map. Compare WithoutElastic, where it is present and this field is
  // set.
  EXPECT_FALSE(g->absorption_reaction);
  // The index has 8001 entries here, as it does for the two-point grid in WalkOrderAndLogIndex.
  EXPECT_EQ(g->log_index.size(), 8001u);
}

// The logarithmic index must find the same grid interval as a bisection, and
// the summed total interpolated in that interval must match the partial cross
// sections interpolated separately, at random energies over a grid with an
// uneven spacing (a dense resonance-like cluster among coarse decades).
TEST(FastXSGrid, LogIndexAgreesWithBisectionAtRandomEnergies) {
  std::mt19937_64 rng(20260917);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> grid;
  // About 241 points spread over 12.3 decades upward from 1e-5 eV. Each is jittered by up to 0.8
  // of a step, so the spacing is uneven.
  for (int i = 0; i <= 240; ++i) grid.push_back(1e-5 * std::pow(10.0, (i + 0.8 * unit(rng)) * 12.3 / 240.0));
  // Sixty points packed between 6.6 and 6.7 eV form the dense cluster.
  for (int i = 0; i < 60; ++i) grid.push_back(6.6 + 0.1 * unit(rng));
  std::sort(grid.begin(), grid.end());
  // A duplicate would give a zero-width interval and a division by zero in lerp, so duplicates are
  // dropped.
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  const std::size_t n = grid.size();
  std::vector<double> elastic(n), capture(n);
  for (std::size_t i = 0; i < n; ++i) {
    elastic[i] = 1.0 + 20.0 * unit(rng);
    // The product of two uniforms skews capture toward small values while still reaching up to
    // 1000 barns.
    capture[i] = 1e3 * unit(rng) * unit(rng);
  }
  ReactionMap m;
  m[2] = make_reaction(2, grid, 0, elastic, {N});
  m[102] = make_reaction(102, grid, 0, capture, {P});
  const auto input = F64Buffer::from_slice(grid);
  const auto g = FastXSGrid::build(input, m, nullptr, "Fe56 at 294 K");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->grid.data(), input.data());  // the grid is shared, not copied
  ASSERT_EQ(g->point_xs.size(), n);

  // Reference interpolation of one raw partial within interval i. It needs i + 1 < n.
  const auto lerp = [&](const std::vector<double>& y, std::size_t i, double e) {
    return y[i] + (e - grid[i]) / (grid[i + 1] - grid[i]) * (y[i + 1] - y[i]);
  };
  std::vector<double> energies(grid.begin(), grid.end() - 1);  // every point but the last
  const double lo = std::log(grid.front()), hi = std::log(grid.back());
  // 4000 energies drawn uniformly in log E between the first and last grid points.
  for (int k = 0; k < 4000; ++k) energies.push_back(std::exp(lo + (hi - lo) * unit(rng)));
  for (const double e : energies) {
    // The last grid point, and anything outside the grid, has no interval to interpolate in.
    if (!(e >= grid.front() && e < grid.back())) continue;
    // Bisection: the last point at or below e.
    const std::size_t want = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), e) - grid.begin()) - 1;
    // The index: the bin's entry never lies past e; scan forward from it.
    const double position = (std::log(e) - g->log_e_min) * g->inv_log_step;
    // The clamp keeps a position at or past the end edge inside the index.
    const auto bin = std::min<std::size_t>(static_cast<std::size_t>(position), g->log_index.size() - 1);
    std::size_t i = g->log_index[bin];
    ASSERT_LE(grid[i], e) << "bin " << bin << " starts past " << e;
    while (i + 1 < n - 1 && grid[i + 1] <= e) ++i;
    ASSERT_EQ(i, want) << "at " << e << " eV";
    // Linear interpolation is linear in the values, so interpolating the stored totals must equal
    // summing the interpolated partials. The tolerance only absorbs rounding.
    const double t0 = g->point_xs[i].total, t1 = g->point_xs[i + 1].total;
    const double fast = t0 + (e - grid[i]) / (grid[i + 1] - grid[i]) * (t1 - t0);
    const double expected = lerp(elastic, want, e) + lerp(capture, want, e);
    EXPECT_NEAR(fast, expected, 1e-12 * expected) << "at " << e << " eV";
  }
}

TEST(FastXSGrid, WithoutElastic) {
  ReactionMap m;
  m[16] = make_reaction(16, GRID, 0, {1, 1, 1, 1}, {N});
  m[101] = make_reaction(101, GRID, 0, {2, 2, 2, 2}, {}, true);
  m[102] = make_reaction(102, GRID, 0, {2, 2, 2, 2});
  const auto g = build(m);
  ASSERT_TRUE(g);
  // With no MT 2 in the map there is no elastic column.
  EXPECT_FALSE(g->elastic_index);
  // MT 101 stays out of the sum: MT 16's 1 plus MT 102's 2 gives 3.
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
  // The chances are listed, not MT 18.
  EXPECT_EQ(a->fission_mts, (std::vector<std::int32_t>{19, 20, 21, 38}));
  EXPECT_TRUE(a->has_partial_fission);
  EXPECT_EQ(a->point_xs[0].fission, 4.0);
  // MT 18 is given, so the sums use it rather than its chances.
  EXPECT_EQ(a->point_xs[0].absorption, 0.0);

  ReactionMap total;
  total[18] = make_reaction(18, GRID, 0, {4, 4, 4, 4}, {N, P});
  // Coefficients run in ascending powers: {-1, 1} gives E - 1 and {1.0} gives the constant 1.
  FissionPhotonRelease fp{ReleaseFunction{ReleaseFunction::Polynomial{{-1.0, 1.0}}},
                          ReleaseFunction{ReleaseFunction::Polynomial{{1.0}}}};
  const auto b = build(total, &fp);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fission_mts, (std::vector<std::int32_t>{18}));
  EXPECT_FALSE(b->has_partial_fission);
  // Prompt E - 1 is 0 at 1 eV: factor 1; at 10 eV (9 + 1) / 9.
  EXPECT_EQ(b->fission_photon_factor[0], 1.0);
  EXPECT_EQ(b->fission_photon_factor[1], 10.0 / 9.0);
  // Photon production is the fission cross section scaled by the factor, here 4 × 10/9 at 10 eV.
  EXPECT_EQ(b->photon_production[1], 4.0 * (10.0 / 9.0));
}

TEST(FastXSGrid, PhotonYieldAndConsistency) {
  ReactionMap m;
  m[2] = make_reaction(2, GRID, 0, {10, 10, 10, 10}, {N});
  m[102] = make_reaction(102, GRID, 0, {1, 1, 1, 1}, {P});
  pelm_nuclide::reaction_product::yield_mode::Yield y = Polynomial{{2.0}};
  // The map holds shared pointers, so the capture is copied before its yield is changed and then
  // put back.
  auto cap = std::make_shared<pelm_nuclide::reaction::Reaction>(*m[102]);
  cap->products[0].yield = y;
  m[102] = cap;
  const auto g = build(m);
  ASSERT_TRUE(g);
  // Capture's 1 barn times a yield of 2, at 100 eV.
  EXPECT_EQ(g->photon_production[2], 2.0);

  // A value of -1 at 100 eV pulls the scattering sum down to 10 - 1 = 9, below elastic's 10, so
  // the build fails.
  m[16] = make_reaction(16, GRID, 0, {0, 0, -1, 0}, {N});
  EXPECT_EQ(build(m).error().message(),
            "Fe56 at 294 K: at 1.000000e2 eV the scattering cross section is 9 barns, below the 10 barns of elastic "
            "scattering alone, which it is a sum over. Something it was built from is rounded, negative or double "
            "counted.");
}

TEST(FastXSGrid, WalkOrderAndLogIndex) {
  const std::vector<std::int32_t> mts = {2, 16, 51, 52, 91, 875};
  // The results are column positions in mts. With elastic at column 0, that column is skipped, and
  // the order is 51, 52, 91, then 16, then 875.
  EXPECT_EQ(FastXSGrid::build_inelastic_walk_order(mts, 0), (std::vector<std::size_t>{2, 3, 4, 1, 5}));
  // Without an elastic index, column 0 (MT 2) is walked as well, after MT 16 and before MT 875.
  EXPECT_EQ(FastXSGrid::build_inelastic_walk_order(mts, std::nullopt), (std::vector<std::size_t>{2, 3, 4, 1, 0, 5}));

  const std::vector<double> two = {1.0, 2.0};
  const auto idx = pelm_nuclide::blend::build_log_grid_index(two);
  ASSERT_EQ(idx.index.size(), 8001u);
  for (std::size_t k = 0; k < 8000; ++k) ASSERT_EQ(idx.index[k], 0u) << k;
  EXPECT_EQ(idx.index[8000], 1u);
  // log_e_min is ln 1.
  EXPECT_EQ(idx.log_e_min, 0.0);

  // Every entry is the last grid index at or below its bin edge.
  const auto big = pelm_nuclide::blend::build_log_grid_index(GRID);
  EXPECT_EQ(big.index[0], 0u);
  // If the 8000 bins span ln 1 to ln 1000 evenly, edge 2667 lies at 10^(3 × 2667 / 8000) ≈ 10.003
  // eV, and edge 2666 falls just below 10.
  EXPECT_EQ(big.index[2667], 1u);  // edge just above 10 eV
  EXPECT_EQ(big.index[7999], 2u);
  // The end edge maps to the final point.
  EXPECT_EQ(big.index[8000], 3u);
}

TEST(FlattenRowMajor, Layout) {
  // No rows, or a width of 0, gives an empty table.
  EXPECT_TRUE(flatten_row_major({}, 3).empty());
  EXPECT_TRUE(flatten_row_major({{1, 2}}, 0).empty());
  // Element j of every row sits together in the output: {1, 4}, {2, 0}, {3, 0}. A short row is
  // padded with 0.
  EXPECT_EQ(flatten_row_major({{1, 2, 3}, {4}}, 3), (std::vector<double>{1, 4, 2, 0, 3, 0}));
}

}  // namespace

// Unified grid, microscopic and macroscopic cross sections, the caches they
// fill, the mean free path and the logarithmic lookup table.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "material_fixtures.hpp"
#include "pelm_nuclide/interpolation.hpp"

namespace {

using material_test::make_nuclide;
using material_test::sum_material;
using pelm_materials::material::Material;
using pelm_materials::material::MaterialFastXS;

TEST(UnifiedGrid, UnionThinnedByAbsoluteTolerance) {
  Material m = sum_material({{"B10", 0.1}, {"Fe56", 0.1}});
  m.nuclides["B10"] = make_nuclide({"294"}, {{"294", {1, 2, 3}, {}}});
  m.nuclides["Fe56"] = make_nuclide({"294"}, {{"294", {2, 2 + 5e-13, 4}, {}}});
  auto g = m.unified_energy_grid_neutron();
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(*g, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(m.temperature, "294");  // the only temperature was adopted
  EXPECT_EQ(m.unified_grid, *g);

  // Each point is compared with the last one kept.
  const double a = 1e-5;
  Material chain = sum_material({{"B10", 0.1}});
  chain.nuclides["B10"] = make_nuclide({"294"}, {{"294", {a, a + 0.9e-12, a + 1.8e-12}, {}}});
  EXPECT_EQ(*chain.unified_energy_grid_neutron_at("294"), (std::vector<double>{a, a + 1.8e-12}));
}

TEST(UnifiedGrid, OwnTemperatureCachedOthersNot) {
  Material m = sum_material({{"B10", 0.1}});
  m.nuclides["B10"] = make_nuclide({"294", "600"}, {{"294", {1, 2}, {}}, {"600", {1, 3}, {}}});
  EXPECT_EQ(*m.unified_energy_grid_neutron_at("600"), (std::vector<double>{1, 3}));
  EXPECT_EQ(m.temperature, "600");
  EXPECT_EQ(m.unified_grid, (std::vector<double>{1, 3}));
  EXPECT_EQ(*m.unified_energy_grid_neutron_at("294"), (std::vector<double>{1, 2}));
  EXPECT_EQ(m.unified_grid, (std::vector<double>{1, 3}));
  // Out of the data's range: the temperature error names the nuclide.
  auto r = m.unified_energy_grid_neutron_at("5000");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Nuclide 'B10': Temperature '5000' (5000 K) is outside")) << r.error().message();
  // Two temperatures and no label: the resolution failure comes through.
  Material unset = sum_material({{"B10", 0.1}});
  unset.nuclides = m.nuclides;
  EXPECT_TRUE(unset.unified_energy_grid_neutron().error().message().starts_with("Temperature not specified"));
}

TEST(UnifiedGrid, NaNEnergyFails) {
  Material m = sum_material({{"B10", 0.1}});
  m.nuclides["B10"] = make_nuclide({"294"}, {{"294", {1, std::nan(""), 3}, {}}});
  auto r = m.unified_energy_grid_neutron_at("294");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Nuclide 'B10': energy grid at temperature '294' holds a value that is not a number");
}

class Microscopic : public ::testing::Test {
 protected:
  void SetUp() override {
    m = sum_material({{"B10", 0.05}, {"Fe56", 0.02}});
    m.nuclides["B10"] = make_nuclide(
        {"294"}, {{"294", {1, 2, 4, 8}, {{1, {10, 10, 10, 10}, 0}, {102, {4, 3, 2, 1}, 0}, {16, {5, 7}, 2}}}});
    m.nuclides["Fe56"] = make_nuclide(
        {"294"}, {{"294", {1, 3, 6}, {{1, {2, 2, 2}, 0}, {2, {1, 1, 1}, 0}, {51, {9, 9}, 0}}}});  // 51 inconsistent
  }
  Material m;
};

TEST_F(Microscopic, InterpolationThresholdsAndFilters) {
  auto all = m.calculate_microscopic_xs_neutron(std::nullopt);
  ASSERT_TRUE(all) << all.error().message();
  const std::vector<double> grid{1, 2, 3, 4, 6, 8};
  EXPECT_EQ(m.unified_grid, grid);
  // Threshold reaction: 0 below its first energy (4 eV), first value there,
  // last value above its data.
  EXPECT_EQ(all->at("B10").at(16), (std::vector<double>{0, 0, 0, 5, 6, 7}));
  EXPECT_EQ(all->at("B10").at(102), (std::vector<double>{4, 3, 2.5, 2, 1.5, 1}));
  // Fe56's grid ends at 6 eV: its last value beyond.
  EXPECT_EQ(all->at("Fe56").at(2), (std::vector<double>(6, 1.0)));
  EXPECT_FALSE(all->at("Fe56").contains(51));  // two values on a three-point grid

  EXPECT_TRUE(m.calculate_microscopic_xs_neutron(std::vector<std::int32_t>{})->empty());
  auto capture = *m.calculate_microscopic_xs_neutron(std::vector<std::int32_t>{102});
  EXPECT_EQ(capture.size(), 1u);
  EXPECT_TRUE(capture.contains("B10"));
}

TEST_F(Microscopic, ReactionMtsUnion) {
  EXPECT_EQ(*m.reaction_mts(), (std::vector<std::int32_t>{1, 2, 16, 51, 102}));
}

TEST_F(Microscopic, MacroscopicSumsAndCaches) {
  auto r = m.calculate_macroscopic_xs({1, 102}, true);
  ASSERT_TRUE(r) << r.error().message();
  const auto& [grid, sums] = *r;
  for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_DOUBLE_EQ(sums.at(1)[i], 0.05 * 10 + 0.02 * 2);
  EXPECT_DOUBLE_EQ(sums.at(102)[0], 0.05 * 4);
  EXPECT_FALSE(sums.contains(2));
  EXPECT_EQ(m.sorted_nuclide_keys, (std::vector<std::string>{"B10", "Fe56"}));
  EXPECT_DOUBLE_EQ((*m.macroscopic_xs_neutron_total_by_nuclide)[1][0], 0.02 * 2);
  ASSERT_TRUE(m.fast_xs);
  EXPECT_EQ(m.macroscopic_xs_neutron, sums);
  const auto shared = m.per_nuclide_xs->second;

  // A subset of the cached MTs reuses the microscopic data; another MT replaces it.
  ASSERT_TRUE(m.calculate_macroscopic_xs({102}, false));
  EXPECT_EQ(m.per_nuclide_xs->second, shared);
  EXPECT_FALSE(m.sorted_nuclide_keys);
  EXPECT_TRUE(m.fast_xs);  // kept: the result had no total
  ASSERT_TRUE(m.calculate_macroscopic_xs({16}, false));
  EXPECT_NE(m.per_nuclide_xs->second, shared);
  EXPECT_EQ(m.per_nuclide_xs->first, (std::vector<std::int32_t>{16}));

  auto bad = m.calculate_macroscopic_xs({102}, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "If by_nuclide is true, mt_filter must contain 1 (total). Otherwise, per-nuclide total cross section makes "
            "no sense.");
}

TEST(Macroscopic, PerNuclideZerosAndOtherTemperature) {
  Material m = sum_material({{"B10", 0.05}, {"Fe56", 0.02}, {"O16", 0.0}});
  m.nuclides["B10"] = make_nuclide({"294", "600"}, {{"294", {1, 10}, {{1, {2, 2}, 0}}}, {"600", {1, 10}, {{1, {4, 4}, 0}}}});
  m.nuclides["Fe56"] = make_nuclide({"294", "600"}, {{"294", {1, 10}, {{102, {1, 1}, 0}}}, {"600", {1, 10}, {}}});
  m.nuclides["O16"] = make_nuclide({"294", "600"}, {{"294", {1, 10}, {{1, {3, 3}, 0}}}, {"600", {1, 10}, {}}});
  m.assign_temperature("294");
  ASSERT_TRUE(m.calculate_macroscopic_xs({102, 1}, true));
  const auto& totals = *m.macroscopic_xs_neutron_total_by_nuclide;
  EXPECT_EQ(*m.sorted_nuclide_keys, (std::vector<std::string>{"B10", "Fe56", "O16"}));
  EXPECT_EQ(totals[0], (std::vector<double>{0.1, 0.1}));
  EXPECT_EQ(totals[1], (std::vector<double>{0.0, 0.0}));  // no MT 1
  EXPECT_EQ(totals[2], (std::vector<double>{0.0, 0.0}));  // zero density

  const auto before = m.macroscopic_xs_neutron;
  auto hot = m.calculate_macroscopic_xs_at("600", {1}, false);
  ASSERT_TRUE(hot);
  EXPECT_DOUBLE_EQ(hot->second.at(1)[0], 0.2);
  EXPECT_EQ(m.macroscopic_xs_neutron, before);
}

TEST(MeanFreePath, FromTotal) {
  Material m = sum_material({{"B10", 0.05}});
  m.nuclides["B10"] = make_nuclide({"294"}, {{"294", {1, 10, 100}, {{1, {2, 2, 0}, 0}}}});
  auto mfp = m.mean_free_path_neutron(5.0);
  ASSERT_TRUE(mfp) << mfp.error().message();
  EXPECT_NEAR(**mfp, 10.0, 1e-12);
  EXPECT_FALSE(*m.mean_free_path_neutron(1e3));  // last total is 0
  EXPECT_FALSE(*m.mean_free_path_neutron(std::nan("")));
  // Without any MT 1 data there is no mean free path.
  Material none = sum_material({{"B10", 0.05}});
  none.nuclides["B10"] = make_nuclide({"294"}, {{"294", {1, 10}, {{102, {2, 2}, 0}}}});
  EXPECT_FALSE(*none.mean_free_path_neutron(5.0));
  // Grid and total of different lengths.
  m.macroscopic_xs_neutron[1] = {1.0};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(*m.mean_free_path_neutron(5.0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Energy grid and cross section lengths don't match\n");
}

TEST(FastXS, ConstructionAndLookup) {
  EXPECT_FALSE(MaterialFastXS::new_({1.0}, {1.0}));
  EXPECT_FALSE(MaterialFastXS::new_({1.0, 2.0, 3.0}, {1.0, 2.0}));
  EXPECT_FALSE(MaterialFastXS::new_({0.0, 1e-12}, {1.0, 2.0}));  // no width above 1e-11 eV

  std::vector<double> grid{0.0};
  std::vector<double> total{5.0};
  for (double e = 1e-5; e < 2e7; e *= 1.37) {
    grid.push_back(e);
    total.push_back(1.0 + std::sin(e));
  }
  auto t = MaterialFastXS::new_(grid, total);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->log_energy_min, std::log(1e-11));
  EXPECT_EQ(t->bin_index.size(), 8193u);
  EXPECT_EQ(t->point_count, grid.size());
  EXPECT_EQ(t->bin_count, 8192u);
  EXPECT_EQ(t->bin_index.back(), grid.size() - 2);
  for (std::size_t g = 1; g < t->bin_index.size(); ++g) EXPECT_LE(t->bin_index[g - 1], t->bin_index[g]);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(std::log(1e-12), std::log(3e7));
  for (int k = 0; k < 2000; ++k) {
    const double e = std::exp(u(rng));
    EXPECT_NEAR(t->lookup(grid, e), pelm_nuclide::interpolation::interpolate_linear(grid, total, e), 1e-12) << e;
  }
  EXPECT_EQ(t->lookup(grid, 0.0), 5.0);
  EXPECT_EQ(t->lookup(grid, 1e9), total.back());
}

}  // namespace

// Loading nuclear data for a material from small library directories.
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "material_fixtures.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"

namespace {

using material_test::labels_only;
using material_test::sum_material;
using nuclide_model_test::NuclideDirLayout;
using pelm_materials::material::Material;

namespace fs = std::filesystem;

NuclideDirLayout layout(const std::string& name, int z, int a, std::vector<std::string> temps, double xs) {
  NuclideDirLayout l;
  l.name = name;
  l.z = z;
  l.a = a;
  l.temperatures = temps;
  l.energy_labels = temps;
  l.grids.assign(temps.size(), {1.0, 10.0, 100.0, 1000.0});
  std::vector<std::vector<double>> values(temps.size(), std::vector<double>(4, xs));
  std::vector<std::int32_t> thresholds(temps.size(), 0);
  l.reactions = {{2, temps, values, thresholds}, {102, temps, values, thresholds}};
  return l;
}

// Library directories in a scratch folder, the configuration saved and
// restored around each test, the nuclide cache emptied.
class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = pelm_nuclide::config::with_config([](auto& c) { return c; });
    pelm_nuclide::config::with_config([](auto& c) { c = pelm_nuclide::config::Config{}; });
    pelm_nuclide::nuclide::clear_nuclide_cache();
    lib = scratch.path / "lib";
    other = scratch.path / "other";
    layout("B10", 5, 10, {"294", "600"}, 3.0).write(lib / "B10.arrow");
    layout("Fe56", 26, 56, {"294", "600"}, 2.0).write(lib / "Fe56.arrow");
    layout("Fe56", 26, 56, {"294", "600"}, 7.0).write(other / "Fe56.arrow");
    layout("B10", 5, 10, {"294", "600"}, 4.0).write(other / "B10.arrow");
  }
  void TearDown() override {
    pelm_nuclide::config::with_config([&](auto& c) { c = saved; });
    pelm_nuclide::nuclide::clear_nuclide_cache();
  }
  std::string dir(const fs::path& root, const char* name) { return (root / (std::string(name) + ".arrow")).string(); }

  pelm_nuclide::config::Config saved;
  section_rows::ScratchDir scratch;
  fs::path lib, other;
};

TEST_F(Loading, ExplicitPathsWinOverConfiguration) {
  pelm_nuclide::config::with_config([&](auto& c) {
    c.default_cross_section = other.string();
    c.nuclide_cross_sections["Fe56"] = other.string();
  });
  Material m = sum_material({{"B10", 0.01}, {"Fe56", 0.02}});
  m.unified_grid = {1.0};
  ASSERT_TRUE(m.read_nuclear_data({{"Fe56", dir(lib, "Fe56")}}, std::nullopt));
  ASSERT_EQ(m.nuclides.size(), 2u);
  EXPECT_EQ(*m.nuclides.at("Fe56")->data_path, dir(lib, "Fe56"));
  EXPECT_EQ(*m.nuclides.at("B10")->data_path, dir(other, "B10"));  // its configured source
  EXPECT_TRUE(m.unified_grid.empty());
}

TEST_F(Loading, FirstFailureInNameOrder) {
  Material m = sum_material({{"Fe56", 0.02}, {"B10", 0.01}});
  auto r = m.read_nuclear_data({}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No data file provided for nuclide 'B10'. Please supply a path for all nuclides.");
  // Given only photon data and no nuclide source, nothing is loaded.
  ASSERT_TRUE(m.read_nuclear_data({}, std::map<std::string, std::string>{{"Fe", "endf-b8.1"}}));
  EXPECT_TRUE(m.nuclides.empty());
  EXPECT_EQ(m.photon_data.at("Fe"), "endf-b8.1");
  // An empty composition loads nothing and passes the temperature check.
  Material empty = sum_material({});
  EXPECT_TRUE(empty.read_nuclear_data({}, std::nullopt));
  EXPECT_TRUE(empty.ensure_nuclides_loaded());
}

TEST_F(Loading, MaterialTemperatureFiltersTheLoad) {
  Material hot = sum_material({{"Fe56", 0.02}});
  hot.assign_temperature("600");
  ASSERT_TRUE(hot.read_nuclear_data({{"Fe56", dir(lib, "Fe56")}}, std::nullopt));
  EXPECT_EQ(hot.nuclides.at("Fe56")->loaded_temperatures, std::vector<std::string>{"600"});
  Material any = sum_material({{"Fe56", 0.02}});
  ASSERT_TRUE(any.read_nuclear_data({{"Fe56", dir(lib, "Fe56")}}, std::nullopt));
  EXPECT_EQ(any.nuclides.at("Fe56")->loaded_temperatures.size(), 2u);
}

TEST_F(Loading, DirectoryOrKeywordSource) {
  Material m = sum_material({{"B10", 0.01}, {"Fe56", 0.02}});
  auto bad = m.read_nuclear_data_or_keyword((scratch.path / "missing").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "'" + (scratch.path / "missing").string() +
                "' is neither a registered data keyword nor a directory. Pass a dict mapping nuclide names to file "
                "paths, or use a keyword (e.g. 'endf-b8.1') or a directory containing per-nuclide files.");
  ASSERT_TRUE(m.read_nuclear_data_or_keyword(lib.string()));
  EXPECT_EQ(m.nuclides.size(), 2u);
  EXPECT_TRUE(m.photon_data.empty());
  EXPECT_EQ(pelm_nuclide::config::with_config([](auto& c) { return c.default_cross_section; }), lib.string());

  // A keyword fills the photon sources of the elements (existing entries
  // stay) and becomes the default when none is set.  The names are not in
  // the library's published list, so nothing is fetched.
  pelm_nuclide::config::with_config([](auto& c) { c.default_cross_section.reset(); });
  setenv("PELM_CACHE_DIR", (scratch.path / "cache").c_str(), 1);
  Material k = sum_material({{"Fe99", 0.01}, {"O99", 0.02}});
  k.photon_data["Fe"] = "custom";
  EXPECT_FALSE(k.read_nuclear_data_or_keyword("fendl-3.2d"));
  EXPECT_EQ(k.photon_data, (std::map<std::string, std::string>{{"Fe", "custom"}, {"O", "endf-b8.1"}}));
  EXPECT_FALSE(k.read_nuclear_data_or_keyword("endf-b8.1"));
  EXPECT_EQ(pelm_nuclide::config::with_config([](auto& c) { return c.default_cross_section; }), "fendl-3.2d");
  unsetenv("PELM_CACHE_DIR");
}

TEST_F(Loading, EnsureNuclidesReloadsFilteredAndDropsCaches) {
  layout("O16", 8, 16, {"294", "600"}, 1.0).write(lib / "O16.arrow");
  Material m = sum_material({{"Fe56", 0.02}, {"O16", 0.01}});
  pelm_nuclide::load_scope::LoadScope few;
  few.mts = std::set<std::int32_t>{2};
  m.nuclides["Fe56"] = *pelm_nuclide::nuclide::get_or_load_nuclide("Fe56", {{"Fe56", dir(lib, "Fe56")}}, few);
  m.unified_grid = {1.0};
  // O16 has no source: the message names it, and the reloaded Fe56 still
  // drops the cache built from the older data.
  auto r = m.ensure_nuclides_loaded();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to load nuclide 'O16': No data file provided for nuclide 'O16'. Please supply a path for all "
            "nuclides.");
  EXPECT_FALSE(m.nuclides.at("Fe56")->load_scope.mts);
  EXPECT_TRUE(m.unified_grid.empty());

  pelm_nuclide::config::with_config([&](auto& c) { c.default_cross_section = lib.string(); });
  ASSERT_TRUE(m.ensure_nuclides_loaded());
  EXPECT_EQ(m.nuclides.size(), 2u);
  auto mts = m.reaction_mts();
  EXPECT_EQ(*mts, (std::vector<std::int32_t>{2, 102}));
}

TEST_F(Loading, EnsureTemperature) {
  Material m = sum_material({{"Fe56", 0.02}});
  m.assign_temperature("294");
  ASSERT_TRUE(m.read_nuclear_data({{"Fe56", dir(lib, "Fe56")}}, std::nullopt));
  const auto first = m.nuclides.at("Fe56");
  for (const char* nothing : {"  ", "K", "294K", "5000"}) {
    ASSERT_TRUE(m.ensure_temperature_loaded(nothing)) << nothing;
    EXPECT_EQ(m.nuclides.at("Fe56"), first) << nothing;
  }
  ASSERT_TRUE(m.ensure_temperature_loaded("600K "));
  EXPECT_EQ(m.nuclides.at("Fe56")->loaded_temperatures, (std::vector<std::string>{"294", "600"}));
  ASSERT_TRUE(m.ensure_temperature_loaded("450"));  // blended from 294 and 600
  const auto& loaded = m.nuclides.at("Fe56")->loaded_temperatures;
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "450"), loaded.end());
  // The microscopic data at 450 comes from the blend.
  auto micro = m.calculate_microscopic_xs_neutron_at("450", std::vector<std::int32_t>{102});
  ASSERT_TRUE(micro) << micro.error().message();
  EXPECT_DOUBLE_EQ(micro->at("Fe56").at(102)[0], 2.0);

  // Data offering the temperature but nowhere to load it from.
  Material orphan = sum_material({{"B10", 0.01}});
  orphan.nuclides["B10"] = material_test::make_nuclide({"294", "600"}, {{"294", {1, 2}, {}}});
  auto r = orphan.ensure_temperature_loaded("600");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "nuclide 'B10' offers temperature '600' but only has [\"294\"] loaded, and there is no path to load it "
            "from: no `data_path` was recorded and no cross section is configured for it");
  // The same nuclide without a source is skipped by the covariance top-up.
  EXPECT_TRUE(orphan.ensure_covariance_loaded());
  EXPECT_FALSE(orphan.nuclides.at("B10")->load_scope.covariance);
}

// Two materials loading the same data share one cached nuclide, whether the
// data is named by its own directory or by the library directory holding it.
// The fixture's directories are cross-sections-only conversions, which a full
// request can get no more from.
TEST_F(Loading, MaterialsShareOneNuclide) {
  struct Case {
    const char* what;
    std::function<kova::Result<void>(Material&)> load;
  };
  const std::vector<Case> cases = {
      {"explicit path", [&](Material& m) { return m.read_nuclear_data({{"Fe56", dir(lib, "Fe56")}}, std::nullopt); }},
      {"library directory", [&](Material& m) { return m.read_nuclear_data_or_keyword(lib.string()); }},
      {"input path map",
       [&](Material& m) {
         return m.load_nuclear_data_from_input(std::map<std::string, std::string>{{"Fe56", dir(lib, "Fe56")}},
                                               std::nullopt, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    pelm_nuclide::nuclide::clear_nuclide_cache();
    Material first = sum_material({{"Fe56", 0.02}});
    Material second = sum_material({{"Fe56", 0.05}});
    ASSERT_TRUE(c.load(first)) << c.what;
    ASSERT_TRUE(c.load(second)) << c.what;
    EXPECT_TRUE(first.nuclides.at("Fe56")->load_scope.cross_sections_only) << c.what;
    EXPECT_EQ(first.nuclides.at("Fe56").get(), second.nuclides.at("Fe56").get()) << c.what;
    // A top-up that needs nothing new keeps the shared nuclide.
    ASSERT_TRUE(second.ensure_nuclides_loaded()) << c.what;
    EXPECT_EQ(first.nuclides.at("Fe56").get(), second.nuclides.at("Fe56").get()) << c.what;
  }
}

TEST_F(Loading, FromInputDispatch) {
  Material m = sum_material({{"Fe56", 0.02}});
  // A path map wins over a source given as well.
  ASSERT_TRUE(m.load_nuclear_data_from_input(std::map<std::string, std::string>{{"Fe56", dir(lib, "Fe56")}},
                                             "nonexistent-source", std::nullopt));
  EXPECT_EQ(*m.nuclides.at("Fe56")->data_path, dir(lib, "Fe56"));
  Material s = sum_material({{"Fe56", 0.02}});
  ASSERT_TRUE(s.load_nuclear_data_from_input(std::nullopt, other.string(),
                                             std::map<std::string, std::string>{{"Fe", "x"}}));
  EXPECT_EQ(*s.nuclides.at("Fe56")->data_path, dir(other, "Fe56"));
  EXPECT_EQ(s.photon_data.at("Fe"), "x");
}

TEST_F(Loading, TemperatureConsistencyFailureKeepsNuclidesDropsCaches) {
  layout("O16", 8, 16, {"900"}, 1.0).write(lib / "O16.arrow");
  Material m = sum_material({{"Fe56", 0.02}, {"O16", 0.01}});
  m.unified_grid = {1.0};
  auto r = m.read_nuclear_data_or_keyword(lib.string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Material 'unnamed' has nuclides with incompatible temperature data."));
  EXPECT_EQ(m.nuclides.size(), 2u);
  EXPECT_TRUE(m.unified_grid.empty());
}

}  // namespace

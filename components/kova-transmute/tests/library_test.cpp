// End to end through the nuclear-data library: a Co59 directory on disk, the
// configured cross-section source, the preload through the nuclide cache, a
// pulse and a cooldown, against the analytic activation answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "kova_transmute/run/material_transmute.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/config.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::temp_directory_path() /
           ("kova-transmute-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using transmute_test::SourceEntry;

// A Co59 directory with a flat capture (and, when asked, total and elastic).
fs::path write_cobalt(const fs::path& root, bool transport) {
  nuclide_model_test::NuclideDirLayout layout;
  layout.name = "Co59";
  layout.z = 27;
  layout.a = 59;
  layout.awr = 58.4;
  layout.grids = {{1e-5, 1.0, 1e6, 2e7}};
  nuclide_model_test::ReactionRowData capture;
  capture.mt = 102;
  capture.temperatures = {"294"};
  capture.xs = {{37.0, 37.0, 37.0, 37.0}};
  capture.thresholds = {0};
  layout.reactions = {capture};
  if (transport) {
    auto total = capture;
    total.mt = 1;
    total.xs = {{43.0, 43.0, 43.0, 43.0}};
    auto elastic = capture;
    elastic.mt = 2;
    elastic.xs = {{6.0, 6.0, 6.0, 6.0}};
    layout.reactions.push_back(total);
    layout.reactions.push_back(elastic);
  }
  layout.products = std::vector<section_rows::Row>{};
  layout.distributions = std::vector<section_rows::Row>{};
  const fs::path dir = root / "Co59.arrow";
  layout.write(dir);
  return dir;
}

TEST(Library, CobaltFromADirectoryMatchesTheAnalyticAnswer) {
  ScratchDir scratch;
  SourceEntry source("Co59", write_cobalt(scratch.path, false));

  auto m = transmute_test::material({{"Co59", 1e-2}}, {}, 11);
  const double flux = 1e14, pulse = 1e7, cooling = 3e7;
  auto r = transmute_material_shielded(m, {{{1.0, 1e6}, {1.0}, std::nullopt}},
                                       {{pulse, Irradiation{0, flux}}, {cooling, std::nullopt}},
                                       transmute_test::cobalt_chain(), nullptr, {true, false}, std::nullopt,
                                       std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // The preload left the data in the caller's material, scoped to activation.
  ASSERT_TRUE(m.nuclides.contains("Co59"));
  const auto& scope = m.nuclides.at("Co59")->load_scope;
  EXPECT_TRUE(scope.cross_sections_only);
  EXPECT_EQ(scope.mts, (std::set<std::int32_t>{5, 102}));

  const double rate = 37e-24 * flux;
  const double lambda = std::log(2.0) / transmute_test::CO60_HALF_LIFE;
  const double co59 = 1e-2 * std::exp(-rate * pulse);
  const double co60 = 1e-2 * rate / (lambda - rate) * (std::exp(-rate * pulse) - std::exp(-lambda * pulse)) *
                      std::exp(-lambda * cooling);
  EXPECT_NEAR(*r->get_nuclide_density(11, "Co59", 2), co59, 1e-9 * co59);
  EXPECT_NEAR(*r->get_nuclide_density(11, "Co60", 2), co60, 1e-9 * co60);
}

TEST(Library, SelfShieldingLoadsTotalAndElastic) {
  ScratchDir scratch;
  SourceEntry source("Co59", write_cobalt(scratch.path, true));
  auto m = transmute_test::material({{"Co59", 1e-2}}, {}, 12);
  auto r = transmute_material_shielded(m, {{{1.0, 1e6}, {1.0}, std::nullopt}}, {{1.0, Irradiation{0, 1e10}}},
                                       transmute_test::cobalt_chain(), nullptr, {true, false}, std::nullopt, 0.5);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(m.nuclides.at("Co59")->load_scope.mts, (std::set<std::int32_t>{1, 2, 5, 27, 102}));
  const auto& info = r->shielding_info.at(12);
  EXPECT_EQ(info.method, "slowing-down");
  EXPECT_EQ(info.chord_cm, 0.5);
  EXPECT_EQ(info.shielded, std::vector<std::string>{"Co59"});
  // Flat cross sections: the flux in the lump is nearly flat too, below the
  // flux outside by the absorption (the 37 b that are not elastic; the
  // directory gives no MT 27) against the escape: with P the escape
  // probability of the lump (a chord alone: a long cylinder's) at
  // Sigma_t l = 0.43 x 0.5, P 43 / (P 43 + (1 - P) 37), to the percent
  // that the slowing down of a field flat in energy adds.
  const double p = kova_transmute::self_shielding::Escape(kova_transmute::self_shielding::Shielding{0.5})
                       .escape(0.01 * 43.0 * 0.5);
  EXPECT_NEAR(info.strongest_factor.value_or(0.0), p * 43.0 / (p * 43.0 + (1.0 - p) * 37.0), 0.01);
  EXPECT_EQ(r->collapse_inputs.at(12).shielding->chord_cm, 0.5);
}

TEST(Library, ACompositionNuclideThatCannotLoadIsReported) {
  ScratchDir scratch;
  SourceEntry source("Co59", scratch.path / "missing" / "Co59.arrow");
  auto m = transmute_test::material({{"Co59", 1e-2}});
  auto r = transmute_material_shielded(m, {{{1.0, 1e6}, {1.0}, std::nullopt}}, {{1.0, Irradiation{0, 1.0}}},
                                       transmute_test::cobalt_chain(), nullptr, {true, false}, std::nullopt,
                                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "cross sections could not be loaded for 1 nuclide(s) the material is made of, so it cannot activate:\n  "))
      << r.error().message();
  EXPECT_TRUE(m.nuclides.empty());
}

}  // namespace

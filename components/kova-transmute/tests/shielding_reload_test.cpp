// Loading what self-shielding needs (the total and elastic cross sections)
// for a material whose nuclides an earlier dilute run loaded without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "kova_transmute/run/preload.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace preload = kova_transmute::preload;
using MtSet = std::set<std::int32_t>;

// Writes a Co59 library under root with one reaction per MT in mts, each a flat 1.0 barn on a
// four-point grid, and returns its directory; the test passes {1, 2, 4, 102}, so the library holds
// more than any single run should load.
fs::path write_library(const fs::path& root, const MtSet& mts) {
  std::vector<std::pair<std::int32_t, std::vector<double>>> reactions;
  for (const std::int32_t m : mts) reactions.push_back({m, {1.0, 1.0, 1.0, 1.0}});
  const fs::path dir = root / "Co59.arrow";
  nuclide_model_test::cross_section_layout("Co59", 27, 59, 58.43, {1e-5, 1.0, 1e6, 2e7}, reactions).write(dir);
  return dir;
}

// Gathers every MT across all of the nuclide's reaction maps, so each step can compare exactly
// which reactions a preload left loaded.
MtSet loaded_mts(const pelm_nuclide::nuclide::Nuclide& n) {
  MtSet out;
  for (const auto& map : n.reactions)
    for (const auto& [m, _] : map) out.insert(m);
  return out;
}

TEST(ShieldingReload, ShieldedRunAfterDiluteRunLoadsTotalAndElastic) {
  section_rows::ScratchDir scratch;
  transmute_test::SourceEntry source("Co59", write_library(scratch.path, {1, 2, 4, 102}));
  const auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("Co59", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Co60")}),
       transmute_test::chain_nuclide("Co60")});
  // Emptied first so that no nuclide record left by another test is found and reused here.
  pelm_nuclide::nuclide::clear_nuclide_cache();
  auto m = transmute_test::material({{"Co59", 0.09}});

  // Dilute run with no shielding argument: only capture (MT 102), which the chain's (n,gamma) edge
  // needs, is expected.
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, std::nullopt));
  EXPECT_EQ(loaded_mts(*m.nuclides.at("Co59")), (MtSet{102}));

  const kova_transmute::self_shielding::Shielding foil{0.2};
  // The same material run with a shielding value must gain MT 1 and 2, the total and elastic,
  // while MT 4 in the library stays unloaded.
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, foil));
  const auto shielded = m.nuclides.at("Co59");
  EXPECT_EQ(loaded_mts(*shielded), (MtSet{1, 2, 102}));

  // Once loaded, a further shielded run keeps the same record.
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, foil));
  // Compared by pointer, so the third run must reuse the stored record rather than load a new one.
  EXPECT_EQ(m.nuclides.at("Co59"), shielded);
}

}  // namespace

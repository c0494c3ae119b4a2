// The activation data a case needs: the MTs a chain and a branch table ask
// for; end to end through the nuclear-data library (a Co59 directory on disk,
// the configured cross-section source, the preload through the nuclide
// cache); what self-shielding needs loaded after a dilute run; and the
// reactions covariance data is derived from, loaded when it is folded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fold_test_support.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/run/preload.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace preload = kova_transmute::preload;
using MtSet = std::set<std::int32_t>;

// The reactions a loaded nuclide holds, by MT.
MtSet loaded_mts(const pelm_nuclide::nuclide::Nuclide& n) {
  MtSet out;
  for (const auto& map : n.reactions)
    for (const auto& [m, _] : map) out.insert(m);
  return out;
}

TEST(ActivationMts, ChainAndBranchTable) {
  using transmute_test::chain_nuclide;
  using transmute_test::edge;
  auto chain = transmute_test::chain_of(
      {chain_nuclide("A", std::nullopt, {edge("beta-", "B")}, {edge("(n,gamma)", "B"), edge("(n,unknown)", "C")})});
  kova::chain::BranchTable table;
  table.curves["A"]["(n,n')"] = {};
  table.curves["A"]["(n,2n)"] = {};
  EXPECT_EQ(kova_transmute::preload::activation_mts(*chain, &table),
            (std::set<std::int32_t>{4, 5, 16, 102}));
  EXPECT_TRUE(kova_transmute::preload::activation_mts({}, nullptr).empty());
}

}  // namespace

// ------------------------------------------------------------------ through the library

// End to end through the nuclear-data library: a Co59 directory on disk, the
// configured cross-section source, the preload through the nuclide cache, a
// pulse and a cooldown, against the analytic activation answer.
namespace {
namespace library {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using section_rows::ScratchDir;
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

}  // namespace library
}  // namespace

// ------------------------------------------------------------------ shielding after a dilute run

// Loading what self-shielding needs (the total and elastic cross sections)
// for a material whose nuclides an earlier dilute run loaded without them.
namespace {
namespace shielding_reload {

fs::path write_library(const fs::path& root, const MtSet& mts) {
  std::vector<std::pair<std::int32_t, std::vector<double>>> reactions;
  for (const std::int32_t m : mts) reactions.push_back({m, {1.0, 1.0, 1.0, 1.0}});
  const fs::path dir = root / "Co59.arrow";
  nuclide_model_test::cross_section_layout("Co59", 27, 59, 58.43, {1e-5, 1.0, 1e6, 2e7}, reactions).write(dir);
  return dir;
}


TEST(ShieldingReload, ShieldedRunAfterDiluteRunLoadsTotalAndElastic) {
  section_rows::ScratchDir scratch;
  transmute_test::SourceEntry source("Co59", write_library(scratch.path, {1, 2, 4, 102}));
  const auto chain = transmute_test::chain_of(
      {transmute_test::chain_nuclide("Co59", std::nullopt, {}, {transmute_test::edge("(n,gamma)", "Co60")}),
       transmute_test::chain_nuclide("Co60")});
  pelm_nuclide::nuclide::clear_nuclide_cache();
  auto m = transmute_test::material({{"Co59", 0.09}});

  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, std::nullopt));
  EXPECT_EQ(loaded_mts(*m.nuclides.at("Co59")), (MtSet{102}));

  const kova_transmute::self_shielding::Shielding foil{0.2};
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, foil));
  const auto shielded = m.nuclides.at("Co59");
  EXPECT_EQ(loaded_mts(*shielded), (MtSet{1, 2, 102}));

  // Once loaded, a further shielded run keeps the same record.
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, std::nullopt, foil));
  EXPECT_EQ(m.nuclides.at("Co59"), shielded);
}

}  // namespace shielding_reload
}  // namespace

// ------------------------------------------------------------------ derived covariance

// Reloading nuclides whose covariance data is derived from reactions that the
// activation filter left out: the NC sub-subsections name the reactions a
// covariance is a sum of, and lumped reactions name their components, so the
// MT filter has to grow before the covariance can be folded.
namespace {
namespace derivation_reload {

using pelm_nuclide::covariance::CovarianceBlock;
using pelm_nuclide::load_scope::LoadScope;
using section_rows::Row;
using F = std::vector<double>;

constexpr std::int32_t MAT = 2831;

using transmute_test::SourceEntry;

// A cross-sections-only library directory holding a flat cross section for
// every MT of `mts` at 294 K, and `covariance` rows when given.
fs::path write_library(const fs::path& root, const std::string& name, const MtSet& mts,
                       const std::vector<Row>& covariance = {}) {
  std::vector<std::pair<std::int32_t, std::vector<double>>> reactions;
  for (const std::int32_t m : mts) reactions.push_back({m, {0.1, 0.1, 0.1, 0.1}});
  const fs::path dir = root / (name + ".arrow");
  nuclide_model_test::cross_section_layout(name, 28, 58, 57.44, {1e-5, 1.0, 1e6, 2e7}, reactions).write(dir);
  if (!covariance.empty())
    section_rows::write_section(dir, "covariance.arrow",
                                section_rows::make_batch(nuclear_data_schema::covariance(), covariance));
  return dir;
}

// An NC row deriving `mt` from `xmti`; `extra` sets the partner fields.
Row nc_row(std::int32_t mt, std::int32_t subsection, F xmti, Row extra = {}) {
  Row r{{"mt", mt},
        {"subsection_idx", subsection},
        {"block_idx", std::int32_t{0}},
        {"kind", std::string("nc")},
        {"mat", MAT},
        {"lty", std::int32_t{0}},
        {"e1", 1e5},
        {"e2", 2e7},
        {"ci", F(xmti.size(), 1.0)},
        {"xmti", xmti}};
  for (auto& [k, v] : extra) r[k] = v;
  return r;
}

// Marks `component` as part of the lumped reaction `lump`.
Row lump_row(std::int32_t component, std::int32_t lump) {
  return Row{{"mt", component},
             {"subsection_idx", std::int32_t{90}},
             {"block_idx", std::int32_t{0}},
             {"kind", std::string("lumped")},
             {"mat", MAT},
             {"mtl", lump}};
}

std::shared_ptr<const kova::chain::ChainMap> np_chain(const std::vector<std::string>& parents) {
  std::vector<kova::chain::ChainNuclide> nuclides;
  for (const auto& p : parents)
    nuclides.push_back(transmute_test::chain_nuclide(p, std::nullopt, {}, {transmute_test::edge("(n,p)", "Co58")}));
  nuclides.push_back(transmute_test::chain_nuclide("Co58"));
  return transmute_test::chain_of(std::move(nuclides));
}


// The chain gives Ni58 only (n,p), MT 103.  Its covariance derives MT 103 from
// two partials (600, 601); 600 is itself derived (649; 650.5 is not an MT);
// 601 from the lump 851 of 602 and 603, whose own derivation (602 from 700)
// is not followed.  One derivation names the single-component lump 852,
// which stands for its component 604.  Blocks that describe other files,
// materials, excited states or another partner reaction bring nothing
// (710-714, 730); the partner forms that still count bring 720-722.
std::vector<Row> derived_covariance() {
  return {
      nc_row(103, 0, {600, 601}),
      nc_row(600, 1, {649, 650.5}),
      nc_row(601, 2, {851}),
      lump_row(602, 851),
      lump_row(603, 851),
      nc_row(602, 3, {700}),
      nc_row(103, 4, {852}),
      lump_row(604, 852),
      nc_row(103, 5, {710}, {{"lty", std::int32_t{1}}}),
      nc_row(103, 6, {711}, {{"mt1", std::int32_t{16}}}),
      nc_row(103, 7, {712}, {{"mat1", std::int32_t{9999}}}),
      nc_row(103, 8, {713}, {{"xmf1", 33.0}}),
      nc_row(103, 9, {714}, {{"xlfs1", 1.0}}),
      nc_row(16, 10, {730}),
      nc_row(103, 11, {720}, {{"mt1", std::int32_t{103}}}),
      nc_row(103, 12, {721}, {{"mat1", MAT}}),
      nc_row(103, 13, {722}, {{"xmf1", 3.0}}),
      nc_row(103, 14, {}),
  };
}

const MtSet WIDENED_MTS{5, 103, 600, 601, 602, 603, 604, 649, 720, 721, 722, 851};
const MtSet LIBRARY_MTS{102, 103, 600, 601, 602, 603, 604, 649, 700, 710, 711, 712, 713, 714, 720, 721, 722, 730};

TEST(DerivationReload, PreloadWidensTheFilterOnlyWhenCovarianceIsWanted) {
  section_rows::ScratchDir scratch;
  SourceEntry source("Ni58", write_library(scratch.path, "Ni58", LIBRARY_MTS, derived_covariance()));
  const auto chain = np_chain({"Ni58"});

  namespace u = kova_transmute::uncertainty;
  u::UncertaintyRequest all;
  u::UncertaintyRequest flux_only;
  flux_only.sources = {u::Source::FluxSpectrum};
  struct Case {
    const char* what;
    std::optional<u::UncertaintyRequest> request;
    MtSet filter;
    bool covariance;
  };
  for (const auto& c : std::vector<Case>{
           {"no uncertainty", std::nullopt, {5, 103}, false},
           {"flux only", flux_only, {5, 103}, false},
           {"every source", all, WIDENED_MTS, true},
       }) {
    SCOPED_TRACE(c.what);
    pelm_nuclide::nuclide::clear_nuclide_cache();
    auto m = transmute_test::material({{"Ni58", 1e-2}});
    auto r = preload::preload_activation_data(m, *chain, nullptr, c.request, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    const auto& ni = m.nuclides.at("Ni58");
    EXPECT_EQ(ni->load_scope.mts, c.filter);
    EXPECT_EQ(ni->load_scope.covariance, c.covariance);
    EXPECT_EQ(ni->load_scope.temperatures, (std::set<std::string>{"294"}));
    EXPECT_TRUE(ni->load_scope.cross_sections_only);
    MtSet present;
    std::set_intersection(c.filter.begin(), c.filter.end(), LIBRARY_MTS.begin(), LIBRARY_MTS.end(),
                          std::inserter(present, present.end()));
    EXPECT_EQ(loaded_mts(*ni), present);
  }

  // A second pass finds everything loaded and keeps the same record.
  auto m = transmute_test::material({{"Ni58", 1e-2}});
  ASSERT_TRUE(preload::preload_activation_data(m, *chain, nullptr, all, std::nullopt));
  const auto before = m.nuclides.at("Ni58");
  ASSERT_TRUE(preload::ensure_derivations_loaded(m, *chain));
  EXPECT_EQ(m.nuclides.at("Ni58"), before);
}

// Which loaded nuclides are considered, and where the wider load comes from.
TEST(DerivationReload, OnlyFilteredChainNuclidesWithCovarianceAreReloaded) {
  section_rows::ScratchDir scratch;
  const fs::path dir = write_library(scratch.path, "Ni58", {103, 600});
  const CovarianceBlock derivation = fold_test::nc(103, 1e5, 2e7, {1.0}, {600});

  enum class Path { Recorded, Configured, None };
  struct Case {
    const char* what;
    std::optional<MtSet> filter;
    bool covariance;
    Path path;
    bool in_chain;
    std::optional<MtSet> reloaded;  // the new filter; none = the record is kept
  };
  for (const auto& c : std::vector<Case>{
           {"recorded data path", MtSet{5, 103}, true, Path::Recorded, true, MtSet{5, 103, 600}},
           {"configured source", MtSet{5, 103}, true, Path::Configured, true, MtSet{5, 103, 600}},
           {"derived reaction already loaded", MtSet{5, 103, 600}, true, Path::Recorded, true, std::nullopt},
           {"loaded without a filter", std::nullopt, true, Path::Recorded, true, std::nullopt},
           {"no covariance", MtSet{5, 103}, false, Path::Recorded, true, std::nullopt},
           {"not a chain nuclide", MtSet{5, 103}, true, Path::Recorded, false, std::nullopt},
           {"nowhere to load from", MtSet{5, 103}, true, Path::None, true, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    pelm_nuclide::nuclide::clear_nuclide_cache();
    std::optional<SourceEntry> configured;
    if (c.path == Path::Configured) configured.emplace("Ni58", dir);

    auto ni = std::make_shared<pelm_nuclide::nuclide::Nuclide>(
        *transmute_test::nuclide("Ni58", {transmute_test::flat(103, 0.1)}));
    ni->load_scope.mts = c.filter;
    ni->load_scope.temperatures = std::set<std::string>{"294"};
    ni->load_scope.cross_sections_only = true;
    ni->load_scope.covariance = c.covariance;
    if (c.covariance)
      ni->covariance = std::make_shared<const std::vector<CovarianceBlock>>(std::vector<CovarianceBlock>{derivation});
    if (c.path == Path::Recorded) ni->data_path = dir.string();
    pelm_nuclide::nuclide::NuclidePtr before = ni;
    auto m = transmute_test::material({{"Ni58", 1e-2}}, {ni});

    const auto chain = np_chain(c.in_chain ? std::vector<std::string>{"Ni58"} : std::vector<std::string>{"Fe54"});
    auto r = preload::ensure_derivations_loaded(m, *chain);
    ASSERT_TRUE(r) << r.error().message();
    const auto& after = m.nuclides.at("Ni58");
    if (!c.reloaded) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_NE(after, before);
    LoadScope want = before->load_scope;
    want.mts = c.reloaded;
    EXPECT_EQ(after->load_scope, want);
    EXPECT_EQ(loaded_mts(*after), (MtSet{103, 600}));
  }
}

// The first reload that fails ends the pass with the loader's own message;
// nuclides after it in name order keep their records.
TEST(DerivationReload, AFailedReloadIsReturnedAsItComes) {
  section_rows::ScratchDir scratch;
  pelm_nuclide::nuclide::clear_nuclide_cache();
  const fs::path good = write_library(scratch.path, "Ni58", {103, 600});
  const fs::path missing = scratch.path / "gone" / "Cu63.arrow";

  auto make = [](const std::string& name, const fs::path& dir) {
    auto n = std::make_shared<pelm_nuclide::nuclide::Nuclide>(
        *transmute_test::nuclide(name, {transmute_test::flat(103, 0.1)}));
    n->load_scope.mts = MtSet{5, 103};
    n->load_scope.covariance = true;
    n->covariance = std::make_shared<const std::vector<CovarianceBlock>>(
        std::vector<CovarianceBlock>{fold_test::nc(103, 1e5, 2e7, {1.0}, {600})});
    n->data_path = dir.string();
    return n;
  };
  pelm_nuclide::nuclide::NuclidePtr cu = make("Cu63", missing);
  pelm_nuclide::nuclide::NuclidePtr ni = make("Ni58", good);
  auto m = transmute_test::material({{"Cu63", 1e-2}, {"Ni58", 1e-2}}, {cu, ni});

  LoadScope wider = cu->load_scope;
  wider.mts = MtSet{5, 103, 600};
  const auto direct = pelm_nuclide::nuclide::get_or_load_nuclide(
      "Cu63", pelm_nuclide::nuclide::SourceMap{{"Cu63", missing.string()}}, wider);
  ASSERT_FALSE(direct);

  auto r = preload::ensure_derivations_loaded(m, *np_chain({"Cu63", "Ni58"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), direct.error().message());
  EXPECT_EQ(m.nuclides.at("Cu63"), cu);
  EXPECT_EQ(m.nuclides.at("Ni58"), ni);
}

}  // namespace derivation_reload
}  // namespace

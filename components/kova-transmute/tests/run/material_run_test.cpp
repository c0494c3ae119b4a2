// Many materials through the driver: the results do not depend on how many
// threads run the preparation, the collapses and the steps, and a collapse
// shared between materials gives each of them the same bits as a collapse of
// its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kova/common/parallel.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::material_transmute;
using namespace kova_transmute::request;
using namespace transmute_test;
using pelm_materials::material::Material;
using pelm_nuclide::nuclide::NuclidePtr;

// A cross section with some structure, so that every group sum depends on
// the order of its terms.
pelm_nuclide::reaction::ReactionPtr shaped(std::int32_t mt, double scale, double threshold = 0.0) {
  std::vector<double> e, xs;
  for (int k = 0; k <= 24; ++k) {
    const double energy = k == 24 ? 2e7 : std::pow(10.0, -5.0 + 12.3 * k / 24.0);
    e.push_back(energy);
    const double wiggle = 1.0 + 0.5 * std::sin(1.7 * k) + 3.0 / (1.0 + (k - 11) * (k - 11));
    xs.push_back(energy < threshold ? 0.0 : scale * wiggle / std::sqrt(1.0 + energy * 1e-4));
  }
  return reaction(mt, e, xs);
}

const std::vector<NuclidePtr>& steel_data() {
  static const std::vector<NuclidePtr> data{
      nuclide("Cr52", {shaped(102, 0.8), shaped(2, 3.0)}),
      nuclide("Mn55", {shaped(102, 13.0), shaped(2, 2.1)}),
      nuclide("Fe54", {shaped(102, 2.3), shaped(103, 0.1, 2e6), shaped(2, 2.5)}),
      nuclide("Fe55", {shaped(102, 13.0), shaped(2, 2.0)}),  // a product with data
      nuclide("Fe56", {shaped(102, 260.0), shaped(16, 0.4, 1.1e7), shaped(2, 12.0)}),
      nuclide("Co59", {shaped(102, 37.0), shaped(2, 6.0)}),
      nuclide("Ni58", {shaped(102, 4.6), shaped(103, 0.3, 1e6), shaped(2, 25.0)}),
      nuclide("Mo98", {shaped(102, 0.13), shaped(2, 5.8)}),
  };
  return data;
}

std::shared_ptr<const kova::chain::ChainMap> steel_chain() {
  return chain_of({
      chain_nuclide("Cr52", std::nullopt, {}, {edge("(n,gamma)", "Cr53")}),
      chain_nuclide("Cr53"),
      chain_nuclide("Cr54"),
      chain_nuclide("Mn54", 2.696e7, {edge("ec/beta+", "Cr54")}),
      chain_nuclide("Mn55", std::nullopt, {}, {edge("(n,gamma)", "Mn56")}),
      chain_nuclide("Mn56", 9284.0, {edge("beta-", "Fe56")}),
      chain_nuclide("Fe54", std::nullopt, {}, {edge("(n,gamma)", "Fe55"), edge("(n,p)", "Mn54")}),
      chain_nuclide("Fe55", 8.638e7, {edge("ec/beta+", "Mn55")}, {edge("(n,gamma)", "Fe56")}),
      chain_nuclide("Fe56", std::nullopt, {}, {edge("(n,gamma)", "Fe57"), edge("(n,2n)", "Fe55")}),
      chain_nuclide("Fe57"),
      chain_nuclide("Fe58"),
      chain_nuclide("Co58", 6.122e6, {edge("ec/beta+", "Fe58")}),
      chain_nuclide("Co59", std::nullopt, {}, {edge("(n,gamma)", "Co60")}),
      chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")}),
      chain_nuclide("Ni58", std::nullopt, {}, {edge("(n,gamma)", "Ni59"), edge("(n,p)", "Co58")}),
      chain_nuclide("Ni59", 2.4e12, {edge("ec/beta+", "Co59")}),
      chain_nuclide("Ni60"),
      chain_nuclide("Mo98", std::nullopt, {}, {edge("(n,gamma)", "Mo99")}),
      chain_nuclide("Mo99", 2.375e5, {edge("beta-", "Tc99")}),
      chain_nuclide("Tc99"),
  });
}

Material steel(std::uint32_t id, double spread) {
  const std::map<std::string, double> shares{{"Cr52", 0.15}, {"Mn55", 0.018}, {"Fe54", 0.04}, {"Fe56", 0.63},
                                             {"Co59", 0.001}, {"Ni58", 0.07}, {"Mo98", 0.006}};
  std::map<std::string, double> densities;
  int k = 0;
  for (const auto& [name, share] : shares) densities[name] = 0.085 * share * (1.0 + spread * std::sin(++k * 0.9));
  return material(densities, steel_data(), id);
}

std::vector<MultigroupSpectrum> spectra() {
  return {{{1.0, 1e3, 1e6, 2e7}, {0.2, 0.5, 0.3}, std::nullopt},
          {{1e-5, 1.0, 1e4, 1e6, 1.5e7}, {0.4, 0.1, 0.3, 0.2}, std::nullopt}};
}

std::vector<TransmuteStep> schedule(double flux) {
  return {{86400.0, Irradiation{0, flux}},
          {3600.0, std::nullopt},
          {43200.0, Irradiation{1, 0.5 * flux}},
          {86400.0, Irradiation{0, 2.0 * flux}},
          {1e6, std::nullopt}};
}

// Twelve distinct materials, a third of them self-shielded, each at its own flux.
struct Batch {
  std::vector<Material> materials;
  std::vector<TransmuteCase> cases;
};
Batch steel_batch() {
  Batch b;
  for (std::uint32_t i = 0; i < 12; ++i) b.materials.push_back(steel(i + 1, 0.01 * i));
  for (std::uint32_t i = 0; i < 12; ++i) {
    std::optional<kova_transmute::self_shielding::Shielding> chord;
    if (i % 3 == 0) chord = kova_transmute::self_shielding::Shielding{0.5 + i};
    b.cases.push_back({chord, share_schedule(spectra(), schedule(1e14 * (1.0 + 0.1 * i))), &b.materials[i]});
  }
  return b;
}

using Results = kova_transmute::results::TransmutationResults;

kova::Result<Results> run_on(int threads, std::vector<TransmuteCase>& cases) {
  return kova::parallel::with_threads(
      threads, [&] { return transmute_materials(cases, steel_chain(), nullptr, {true, false}, std::nullopt); });
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every inventory, stored rate and shielding figure of `id`, bit for bit.
void expect_same_bits(const Results& a, const Results& b, std::uint32_t id) {
  SCOPED_TRACE(testing::Message() << "material " << id);
  const auto& inv_a = a.inventories.at(id);
  const auto& inv_b = b.inventories.at(id);
  ASSERT_EQ(inv_a.size(), inv_b.size());
  for (std::size_t k = 0; k < inv_a.size(); ++k) {
    ASSERT_EQ(inv_a[k].composition.size(), inv_b[k].composition.size()) << "step " << k;
    for (const auto& [name, density] : inv_a[k].composition) {
      ASSERT_TRUE(inv_b[k].composition.contains(name)) << name << " at step " << k;
      EXPECT_EQ(bits(density), bits(inv_b[k].composition.at(name))) << name << " at step " << k;
    }
  }
  const auto& rates_a = a.step_rates.at(id);
  const auto& rates_b = b.step_rates.at(id);
  ASSERT_EQ(rates_a.size(), rates_b.size());
  for (std::size_t k = 0; k < rates_a.size(); ++k) {
    ASSERT_EQ(rates_a[k]->size(), rates_b[k]->size());
    for (const auto& [nuclide, kinds] : *rates_a[k]) {
      for (const auto& [kind, edges] : kinds) {
        const auto& other = rates_b[k]->at(nuclide).at(kind);
        ASSERT_EQ(edges.size(), other.size());
        for (std::size_t e = 0; e < edges.size(); ++e) {
          EXPECT_EQ(edges[e].target, other[e].target);
          EXPECT_EQ(bits(edges[e].rate), bits(other[e].rate)) << nuclide << " " << kind << " at step " << k;
        }
      }
    }
  }
  const auto& sa = a.shielding_info.at(id);
  const auto& sb = b.shielding_info.at(id);
  EXPECT_EQ(sa.shielded, sb.shielded);
  EXPECT_EQ(sa.not_shielded, sb.not_shielded);
  EXPECT_EQ(sa.strongest_factor.has_value(), sb.strongest_factor.has_value());
  if (sa.strongest_factor && sb.strongest_factor) {
    EXPECT_EQ(bits(*sa.strongest_factor), bits(*sb.strongest_factor));
  }
  ASSERT_EQ(sa.would_shield.size(), sb.would_shield.size());
  for (const auto& [name, f] : sa.would_shield) EXPECT_EQ(bits(f), bits(sb.would_shield.at(name))) << name;
}

TEST(ParallelDriver, ResultsAreTheSameBitsOnOneThreadAndOnMany) {
  auto serial = steel_batch();
  auto one = run_on(1, serial.cases);
  ASSERT_TRUE(one) << one.error().message();
  // The shielded materials collapse apart; the others too, their compositions differ.
  EXPECT_EQ(one->collapse_reuse, std::make_pair(std::uint64_t{24}, std::uint64_t{24}));
  EXPECT_FALSE(one->shielding_info.at(1).shielded.empty());
  EXPECT_FALSE(one->shielding_info.at(2).would_shield.empty());
  for (const int threads : {2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    auto parallel = steel_batch();
    auto many = run_on(threads, parallel.cases);
    ASSERT_TRUE(many) << many.error().message();
    EXPECT_EQ(many->collapse_reuse, one->collapse_reuse);
    for (std::uint32_t id = 1; id <= 12; ++id) expect_same_bits(*one, *many, id);
  }
}

TEST(ParallelDriver, SharedCollapseGivesEveryMaterialItsOwnBits) {
  // Pairs of materials with one composition and data share their collapses
  // whatever their fluxes; each gets the bits it would get alone.
  for (const bool shielded : {false, true}) {
    SCOPED_TRACE(shielded ? "shielded" : "dilute");
    std::optional<kova_transmute::self_shielding::Shielding> chord;
    if (shielded) chord = kova_transmute::self_shielding::Shielding{2.0};
    std::vector<Material> together{steel(1, 0.05), steel(2, 0.05), steel(3, 0.05)};
    std::vector<TransmuteCase> cases;
    for (std::size_t i = 0; i < together.size(); ++i) {
      cases.push_back({chord, share_schedule(spectra(), schedule(1e14 * (1.0 + i))), &together[i]});
    }
    auto shared = run_on(4, cases);
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(shared->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{6}));
    for (std::size_t i = 0; i < together.size(); ++i) {
      auto alone_material = steel(static_cast<std::uint32_t>(i + 1), 0.05);
      std::vector<TransmuteCase> alone{{chord, share_schedule(spectra(), schedule(1e14 * (1.0 + i))), &alone_material}};
      auto own = run_on(1, alone);
      ASSERT_TRUE(own) << own.error().message();
      EXPECT_EQ(own->collapse_reuse, std::make_pair(std::uint64_t{2}, std::uint64_t{2}));
      expect_same_bits(*own, *shared, static_cast<std::uint32_t>(i + 1));
    }
  }
}

TEST(ParallelDriver, DiluteMaterialsOfDifferentCompositionsShareTheirCollapses) {
  // Without self-shielding the collapsed rates depend on the data, not on
  // the densities: three distinct steels share the rates of two spectra, and
  // each still gets the bits (dilute-run indicators included) it would get
  // alone.  Each material's collapse is still its own to the user: the
  // indicators follow its composition.
  std::vector<Material> together{steel(1, 0.0), steel(2, 0.3), steel(3, -0.4)};
  std::vector<TransmuteCase> cases;
  for (std::size_t i = 0; i < together.size(); ++i) {
    cases.push_back({std::nullopt, share_schedule(spectra(), schedule(1e14 * (1.0 + i))), &together[i]});
  }
  for (const int threads : {1, 4}) {
    auto shared = run_on(threads, cases);
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(shared->collapse_reuse, std::make_pair(std::uint64_t{6}, std::uint64_t{6}));
    for (std::size_t i = 0; i < together.size(); ++i) {
      const double spread = std::vector<double>{0.0, 0.3, -0.4}[i];
      auto alone_material = steel(static_cast<std::uint32_t>(i + 1), spread);
      std::vector<TransmuteCase> alone{
          {std::nullopt, share_schedule(spectra(), schedule(1e14 * (1.0 + i))), &alone_material}};
      auto own = run_on(1, alone);
      ASSERT_TRUE(own) << own.error().message();
      EXPECT_FALSE(own->shielding_info.at(static_cast<std::uint32_t>(i + 1)).would_shield.empty());
      expect_same_bits(*own, *shared, static_cast<std::uint32_t>(i + 1));
    }
  }
}

TEST(ParallelDriver, CasesHoldingOneScheduleGetTheBitsOfTheirOwnCopies) {
  // Many materials under one schedule hold one copy of it, read by every
  // thread at once; each material gets the bits it gets from a copy of its
  // own, shielded or not.
  std::vector<Material> apart, together;
  for (std::uint32_t i = 0; i < 12; ++i) {
    apart.push_back(steel(i + 1, 0.01 * i));
    together.push_back(steel(i + 1, 0.01 * i));
  }
  const auto one = share_schedule(spectra(), schedule(1e14));
  std::vector<TransmuteCase> own, shared;
  for (std::uint32_t i = 0; i < 12; ++i) {
    std::optional<kova_transmute::self_shielding::Shielding> chord;
    if (i % 3 == 0) chord = kova_transmute::self_shielding::Shielding{0.5 + i};
    own.push_back({chord, share_schedule(spectra(), schedule(1e14)), &apart[i]});
    shared.push_back({chord, one, &together[i]});
  }
  auto alone = run_on(1, own);
  ASSERT_TRUE(alone) << alone.error().message();
  auto at_once = run_on(8, shared);
  ASSERT_TRUE(at_once) << at_once.error().message();
  EXPECT_EQ(one.use_count(), 13);  // the driver keeps no reference of its own
  for (std::uint32_t i = 0; i < 12; ++i) expect_same_bits(*alone, *at_once, i + 1);
}

TEST(ParallelDriver, FirstFailingMaterialIsReportedWhateverTheThreads) {
  // Materials 3 and 6 cannot be collapsed (their spectra reach past the
  // evaluation); the error is always the one of the first in the request.
  for (const int threads : {1, 4, 8}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      auto b = steel_batch();
      for (const std::size_t p : {2u, 5u}) {
        auto reaching = b.cases[p].spectra();
        reaching[1] = {{1.0, 1e6, 2.5e7}, {0.5, 0.5}, std::nullopt};
        b.cases[p].schedule = share_schedule(std::move(reaching), b.cases[p].steps());
      }
      auto r = run_on(threads, b.cases);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with("material 3 (position 2): ")) << r.error().message();
    }
  }
}

// A library directory for `name` with total, elastic, capture and (n,p) data.
std::filesystem::path write_library(const std::filesystem::path& root, const std::string& name, std::int32_t z,
                                    std::int32_t a, double capture) {
  std::vector<std::pair<std::int32_t, std::vector<double>>> reactions;
  for (const auto& [mt, scale] : std::vector<std::pair<std::int32_t, double>>{
           {1, 20.0}, {2, 10.0}, {102, capture}, {103, 0.05}})
    reactions.push_back({mt, {scale * 40.0, scale * 9.0, scale * 3.0, scale, scale * 0.5, scale * 0.2}});
  const auto dir = root / (name + ".arrow");
  nuclide_model_test::cross_section_layout(name, z, a, a * 0.99, {1e-5, 1.0, 10.0, 1e3, 1e6, 2e7}, reactions)
      .write(dir);
  return dir;
}

TEST(ParallelDriver, MaterialsLoadingTheirDataGetTheRecordsTheyWouldOnOneThread) {
  // Materials without data load it during the call; dilute and shielded
  // ones ask for different reactions, so which record each receives (and so
  // which collapses are shared) depends on the order of the loads.
  section_rows::ScratchDir scratch;
  SourceEntry fe("Fe56", write_library(scratch.path, "Fe56", 26, 56, 2.6));
  SourceEntry ni("Ni58", write_library(scratch.path, "Ni58", 28, 58, 4.6));
  const auto chain = chain_of({
      chain_nuclide("Fe56", std::nullopt, {}, {edge("(n,gamma)", "Fe57"), edge("(n,p)", "Mn56")}),
      chain_nuclide("Fe57"),
      chain_nuclide("Mn56", 9284.0, {edge("beta-", "Fe56")}),
      chain_nuclide("Ni58", std::nullopt, {}, {edge("(n,gamma)", "Ni59")}),
      chain_nuclide("Ni59", 2.4e12, {edge("ec/beta+", "Co59")}),
      chain_nuclide("Co59"),
  });
  auto run = [&](int threads) {
    pelm_nuclide::nuclide::clear_nuclide_cache();
    std::vector<Material> materials;
    for (std::uint32_t i = 0; i < 9; ++i) materials.push_back(material({{"Fe56", 0.08}, {"Ni58", 0.01}}, {}, i + 1));
    std::vector<TransmuteCase> cases;
    for (std::size_t i = 0; i < materials.size(); ++i) {
      std::optional<kova_transmute::self_shielding::Shielding> chord;
      if (i % 3 == 1) chord = kova_transmute::self_shielding::Shielding{1.0};
      cases.push_back({chord, share_schedule(spectra(), schedule(1e14)), &materials[i]});
    }
    auto r = kova::parallel::with_threads(
        threads, [&] { return transmute_materials(cases, chain, nullptr, {true, false}, std::nullopt); });
    EXPECT_TRUE(r) << r.error().message();
    return r;
  };
  const auto one = run(1);
  ASSERT_TRUE(one);
  // The first dilute material keeps the record it loaded; the shielded ones
  // widen it, and the later dilute materials are served the wider record.
  EXPECT_EQ(one->collapse_reuse, std::make_pair(std::uint64_t{6}, std::uint64_t{18}));
  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto many = run(8);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->collapse_reuse, one->collapse_reuse);
    for (std::uint32_t id = 1; id <= 9; ++id) expect_same_bits(*one, *many, id);
  }
}

}  // namespace

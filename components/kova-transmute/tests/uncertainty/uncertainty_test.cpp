#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace u = kova_transmute::uncertainty;

TEST(UncertaintySource, ParsesExactNamesOnly) {
  EXPECT_EQ(u::parse_source("half_life").value(), u::Source::HalfLife);
  EXPECT_EQ(static_cast<int>(u::parse_source("decay_energy").value()), 5);
  for (std::size_t i = 0; i < u::SOURCE_COUNT; ++i) {
    auto s = u::parse_source(u::SOURCE_NAMES[i]);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*s), i);
    EXPECT_EQ(u::source_name(*s), u::SOURCE_NAMES[i]);
  }
  const std::string tail =
      "; this build can perturb [\"cross_sections\", \"flux_spectrum\", \"half_life\", "
      "\"decay_branching\", \"statistical\", \"decay_energy\"]. Fission yields carry published "
      "uncertainties that are not read yet, and reaction branching has none in ENDF-6 to read.";
  struct Case {
    std::string given, shown;
  };
  for (const Case& c : {Case{"Half_life", "\"Half_life\""}, Case{"half-life", "\"half-life\""},
                        Case{" half_life", "\" half_life\""}, Case{"", "\"\""},
                        Case{"a\"b", "\"a\\\"b\""}}) {
    auto s = u::parse_source(c.given);
    ASSERT_FALSE(s.has_value()) << c.given;
    EXPECT_EQ(s.error().message(), "unknown uncertainty source " + c.shown + tail);
  }
}

TEST(UncertaintySource, AvailableAndDefaults) {
  EXPECT_EQ(u::available_sources(),
            (std::vector<std::string>{"cross_sections", "flux_spectrum", "half_life",
                                      "decay_branching", "statistical", "decay_energy"}));
  u::UncertaintyRequest r;
  EXPECT_EQ(r.seed, 1u);
  EXPECT_FALSE(r.samples.has_value());
  EXPECT_EQ(r.sources.size(), 6u);
  EXPECT_FALSE(r.attribution);
  r.sources = {u::Source::Statistical};
  EXPECT_TRUE(r.has(u::Source::Statistical));
  EXPECT_FALSE(r.has(u::Source::HalfLife));
  r.sources.clear();  // an empty list turns every source on
  EXPECT_TRUE(r.has(u::Source::HalfLife));
}

TEST(Ensemble, WelfordMomentsAndAbsences) {
  u::Ensemble e(2, std::nullopt);
  e.push_with_half_lives({{{"A", 1.0}, {"B", 4.0}}, {{"A", 5.0}}, {{"X", 9.0}}}, {});
  // One replica: every standard deviation is 0.
  EXPECT_EQ(e.std_dev_at(0).at("A"), 0.0);
  e.push_with_half_lives({{{"A", 3.0}}, {{"A", 5.0}}}, {{"Co60", 1.0}});
  EXPECT_EQ(e.moments[0].at("A"), (u::Moments{2, 2.0, 2.0}));
  EXPECT_DOUBLE_EQ(e.std_dev_at(0).at("A"), std::sqrt(2.0));
  // Entries beyond the ensemble's steps are kept but never folded.
  EXPECT_EQ(e.inventories[0].size(), 3u);
  EXPECT_FALSE(e.moments[1].contains("X"));
  // B before absences: one value -> 0; after: (2, 2.0, 8.0) -> sqrt(8).
  EXPECT_EQ(e.std_dev_at(0).at("B"), 0.0);
  e.fold_absences();
  EXPECT_EQ(e.moments[0].at("B"), (u::Moments{2, 2.0, 8.0}));
  EXPECT_DOUBLE_EQ(e.std_dev_at(0).at("B"), std::sqrt(8.0));
  EXPECT_EQ(e.std_dev_at(1).at("A"), 0.0);
  EXPECT_TRUE(e.std_dev_at(2).empty());
  EXPECT_EQ(e.std_dev_evolution("none"), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(e.inventories_at(2).size(), 1u);
  EXPECT_TRUE(e.inventories_at(3).empty());
  EXPECT_EQ(e.half_lives.size(), 2u);
  EXPECT_EQ(e.half_lives[1].at("Co60"), 1.0);
  auto probe = u::convergence_probe({"B", "missing", "A"}, e.moments[0]);
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_EQ(probe[0].first, "B");
  EXPECT_EQ(probe[1].first, "A");
}

// Replicas pushed as maps or as dense rows over any index read back as the
// inventories they were, fold the same moments, and live in one float64
// block per replica on one index they share, compacted to the nuclides held.
TEST(Ensemble, ReplicaBlocksKeepEveryInventory) {
  using Rows = std::vector<std::vector<std::pair<std::string, double>>>;  // held cells per step
  auto index = [](std::vector<std::string> names) { return std::make_shared<const u::NuclideIndex>(std::move(names)); };
  const auto wide = index({"Co59", "Co60", "Fe59", "Mn56", "Never", "Ni60"});
  struct Replica {
    const char* what;
    u::NuclideIndexPtr rows_over;  // none: pushed as maps
    Rows cells;
  };
  const std::vector<Replica> replicas{
      {"rows over the first index", wide, {{{"Co59", 1.0}, {"Co60", 2e-9}}, {{"Co59", 0.5}, {"Ni60", 0.25}}}},
      {"rows over the same index", wide, {{{"Co59", 3.0}}, {{"Co60", -0.0}, {"Fe59", 1e-300}}}},
      {"rows over an equal index", index(*wide), {{{"Mn56", 7.0}}, {}}},
      {"rows over a narrower index", index({"Co59", "Ni60"}), {{{"Ni60", 4.0}}, {{"Co59", 5.0}}}},
      {"maps with a nuclide the index lacks", nullptr, {{{"Co59", 6.0}, {"Zn65", 8.0}}, {{"Co60", 9.0}}}},
      {"rows over an index with a nuclide of its own", index({"Ag110", "Co59"}), {{{"Ag110", 1.5}}, {{"Co59", 2.5}}}},
      {"a replica of one step", nullptr, {{{"Co60", 0.125}}}},
  };
  u::Ensemble blocks(2, std::nullopt), maps(2, std::nullopt);
  for (const auto& r : replicas) {
    std::vector<u::Inventory> inventories;
    for (const auto& step : r.cells) inventories.emplace_back(step.begin(), step.end());
    const std::map<std::string, double> half_lives{{"Co60", 1.5e8 + static_cast<double>(inventories.size())}};
    maps.push_with_half_lives(inventories, half_lives);
    if (!r.rows_over) {
      blocks.push_with_half_lives(inventories, half_lives);
      continue;
    }
    const std::size_t n = r.rows_over->size();
    std::vector<double> densities(r.cells.size() * n, 0.0);
    std::vector<char> held(densities.size(), 0);
    for (std::size_t k = 0; k < r.cells.size(); ++k)
      for (const auto& [name, density] : r.cells[k]) {
        const auto c = std::find(r.rows_over->begin(), r.rows_over->end(), name) - r.rows_over->begin();
        densities[k * n + c] = density;
        held[k * n + c] = 1;
      }
    blocks.push_rows(r.rows_over, r.cells.size(), std::move(densities), held, half_lives);
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(blocks.replicas(), replicas.size());
    for (std::size_t i = 0; i < replicas.size(); ++i) {
      SCOPED_TRACE(replicas[i].what);
      EXPECT_EQ(blocks.inventories[i], maps.inventories[i]);
      EXPECT_EQ(blocks.inventories.steps(i), replicas[i].cells.size());
      EXPECT_EQ(blocks.half_lives[i], maps.half_lives[i]);
    }
    EXPECT_EQ(blocks.inventories, maps.inventories);
    EXPECT_EQ(blocks.moments, maps.moments);
    EXPECT_EQ(blocks.inventories_at(1).size(), replicas.size() - 1);
  };
  check("pushed");
  // -0.0 and a density far below any floor keep their bits.
  EXPECT_TRUE(std::signbit(blocks.inventories.at(1, 1).at("Co60")));
  EXPECT_EQ(blocks.inventories.at(1, 1).at("Fe59"), 1e-300);
  blocks.fold_absences();
  maps.fold_absences();
  check("absences folded");
  // "Never" is in no inventory: compacted away; every other nuclide held once
  // is a column of the one index, eight bytes and a bit per cell.
  blocks.inventories.compact();
  check("compacted");
  const auto& names = *blocks.inventories.index();
  EXPECT_EQ(names, (u::NuclideIndex{"Ag110", "Co59", "Co60", "Fe59", "Mn56", "Ni60", "Zn65"}));
  std::size_t cells = 0;
  for (const auto& r : replicas) cells += r.cells.size() * names.size();
  EXPECT_LE(blocks.inventories.bytes(),
            cells * 8 + (cells + 63 * replicas.size()) / 8 + replicas.size() * 64 + sizeof(u::ReplicaInventories));
  // An equal index is shared, another is not taken.
  const auto shared = index(names);
  blocks.inventories.share_index(index({"Co59"}));
  EXPECT_NE(blocks.inventories.index(), shared);
  blocks.inventories.share_index(shared);
  EXPECT_EQ(blocks.inventories.index(), shared);
  check("index shared");
}

// An ensemble whose blocks start on the nuclides its first rows hold (as the
// replica driver sets them) takes rows over a wider index, widens when a row
// holds a nuclide it lacks, and ends as the one that started on the wide
// index and was compacted.
TEST(Ensemble, RowsOntoANarrowerIndexKeepTheirCells) {
  auto index = [](std::vector<std::string> names) { return std::make_shared<const u::NuclideIndex>(std::move(names)); };
  const auto wide = index({"Co59", "Co60", "Fe59", "Mn56", "Never", "Ni60"});
  using Cells = std::vector<std::vector<std::pair<std::string, double>>>;  // held cells per step
  const std::vector<Cells> rows{
      {{{"Co59", 1.0}, {"Co60", 2e-9}}, {{"Co59", 0.5}}},
      {{{"Co59", 3.0}}, {{"Fe59", 1e-300}, {"Co60", -0.0}}},  // Fe59: the index widens
      {{{"Fe59", 2.0}}, {{"Co60", 4.0}}},                     // on the widened index
      {{}, {{"Ni60", 0.25}, {"Co59", 5.0}}},                  // widens again
  };
  u::Ensemble narrow(2, std::nullopt), whole(2, std::nullopt);
  narrow.inventories.use_index(index({"Co59", "Co60"}));
  for (const auto& cells : rows) {
    const std::size_t n = wide->size();
    std::vector<double> densities(cells.size() * n, 0.0);
    std::vector<char> held(densities.size(), 0);
    for (std::size_t k = 0; k < cells.size(); ++k)
      for (const auto& [name, density] : cells[k]) {
        const auto c = static_cast<std::size_t>(std::find(wide->begin(), wide->end(), name) - wide->begin());
        densities[k * n + c] = density;
        held[k * n + c] = 1;
      }
    for (auto* e : {&narrow, &whole}) e->push_rows(wide, cells.size(), densities, held, {});
  }
  whole.inventories.compact();
  narrow.inventories.compact();
  EXPECT_EQ(*narrow.inventories.index(), (u::NuclideIndex{"Co59", "Co60", "Fe59", "Ni60"}));
  EXPECT_EQ(*narrow.inventories.index(), *whole.inventories.index());
  ASSERT_EQ(narrow.inventories.size(), rows.size());
  EXPECT_EQ(narrow.inventories, whole.inventories);
  EXPECT_TRUE(std::signbit(narrow.inventories.at(1, 1).at("Co60")));
  EXPECT_EQ(narrow.inventories.at(3, 1), (u::Inventory{{"Co59", 5.0}, {"Ni60", 0.25}}));
  EXPECT_EQ(narrow.inventories.bytes(), whole.inventories.bytes());
  EXPECT_EQ(narrow.moments, whole.moments);
}

TEST(Ensemble, RepeatedNominalHasZeroSpread) {
  u::Ensemble e(1, 7u);
  for (int i = 0; i < 128; ++i) e.push_with_half_lives({{{"Fe56", 0.1}, {"Mn56", 3.3e-9}}}, {});
  e.fold_absences();
  for (const auto& [name, sd] : e.std_dev_at(0)) EXPECT_EQ(sd, 0.0) << name;
  EXPECT_EQ(e.replicas(), 128u);
  EXPECT_EQ(e.decay_energy_seed, 7u);
}

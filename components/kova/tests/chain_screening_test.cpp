// Population screening: the nuclides an irradiation can populate above
// 1e-29 of the initial total within a time span.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "kova/chain_screening.hpp"

#include "chain_edges.hpp"

using namespace kova::chain;

namespace {

using chain_test::edge;
using chain_test::sorted;

ChainNuclide& add(ChainMap& chain, const std::string& name) {
  return chain.emplace(name, ChainNuclide(name)).first->second;
}

// Rates per (nuclide, reaction); everything else 0.
RateLookup rates(std::map<std::pair<std::string, std::string>, double> table) {
  return [table = std::move(table)](std::string_view n, std::string_view r, double) {
    auto it = table.find({std::string(n), std::string(r)});
    return it == table.end() ? 0.0 : it->second;
  };
}

const BranchTable NO_BRANCHING;

TEST(ChainScreening, NothingToSpread) {
  ChainMap chain;
  add(chain, "A").reactions = {edge("(n,gamma)", "B")};
  add(chain, "B");
  const auto all = rates({{{"A", "(n,gamma)"}, 1.0}});
  EXPECT_TRUE(populated_nuclides(chain, NO_BRANCHING, {}, all, 10, 10).empty());
  EXPECT_TRUE(populated_nuclides(chain, NO_BRANCHING, {{"A", 0.0}}, all, 10, 10).empty());
  EXPECT_TRUE(populated_nuclides(chain, NO_BRANCHING, {{"A", 1.0}, {"B", -2.0}}, all, 10, 10).empty());
}

TEST(ChainScreening, InitialNuclidesWithoutFlow) {
  ChainMap chain;
  add(chain, "A").reactions = {edge("(n,gamma)", "B")};
  add(chain, "B");
  add(chain, "C");
  const std::unordered_map<std::string, double> initial{{"A", 1.0}, {"C", 1e-31}, {"Zz", 1.0}};
  // No rate at all, or t = 0 with a finite rate.
  EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, initial, rates({}), 1e6, 1e6)),
            (std::set<std::string>{"A"}));
  EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, initial, rates({{{"A", "(n,gamma)"}, 1.0}}), 0, 0)),
            (std::set<std::string>{"A"}));
  // An infinite rate makes t × rate NaN, which counts as the whole amount.
  const auto inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, initial, rates({{{"A", "(n,gamma)"}, inf}}), 0, 0)),
            (std::set<std::string>{"A", "B"}));
}

TEST(ChainScreening, ReactionsDecayFissionAndLightNuclides) {
  ChainMap chain;
  auto& a = add(chain, "A");
  a.reactions = {edge("(n,a)", "B"), edge("(n,p)", "Zz")};
  FissionYield low{0.0253, {{"F1", 0.05}, {"F0", 0.0}}, std::nullopt, std::nullopt};
  FissionYield high{1.4e7, {{"F2", 0.01}}, std::nullopt, std::nullopt};
  a.fission_yields = FissionYieldSet::create({low, high});
  auto& b = add(chain, "B");
  b.half_life = 1.0;
  b.decay_modes = {edge("alpha", "C", 1.0)};
  for (const char* n : {"C", "He4", "H1", "F0", "F1", "F2", "Far"}) add(chain, n);
  // A path whose weights multiply below 1e-29: C -> Far at 1e-40.
  chain.at("C").reactions = {edge("(n,gamma)", "Far")};

  double seen_u = 0;
  const RateLookup lookup = [&](std::string_view n, std::string_view r, double u) {
    seen_u = u;
    if (n == "A" && r == "(n,a)") return 1e-3;
    if (n == "A" && r == "fission") return 1e-4;
    if (n == "C" && r == "(n,gamma)") return 1e-40;
    return 0.0;
  };
  const auto got = populated_nuclides(chain, NO_BRANCHING, {{"A", 1.0}}, lookup, 10.0, 42.0);
  EXPECT_EQ(seen_u, 42.0);
  // H1 is named by (n,p), whose target lies outside the chain; Zz has no
  // record; F0 has a zero yield; Far stays below 1e-29 of A.
  EXPECT_EQ(sorted(got), (std::set<std::string>{"A", "B", "C", "He4", "F1", "F2"}));
}

TEST(ChainScreening, SelfLoops) {
  // A amount below 1e-29 of the total (0.1, mostly Zz outside the chain) on
  // its own; a decay mode back to itself feeds it (6e-31 + 6e-31 ≥ 1e-30),
  // a reaction back to itself does not.
  ChainMap decays;
  auto& d = add(decays, "A");
  d.half_life = 1e-9;
  d.decay_modes = {edge("IT", "A")};
  add(decays, "B");
  const std::unordered_map<std::string, double> initial{{"A", 6e-31}, {"Zz", 0.1}};
  EXPECT_EQ(sorted(populated_nuclides(decays, NO_BRANCHING, initial, rates({}), 1.0, 1.0)),
            (std::set<std::string>{"A"}));

  ChainMap reacts;
  add(reacts, "A").reactions = {edge("(n,gamma)", "A")};
  EXPECT_TRUE(
      populated_nuclides(reacts, NO_BRANCHING, initial, rates({{{"A", "(n,gamma)"}, 1e9}}), 1.0, 1.0).empty());
}

TEST(ChainScreening, ThresholdIsAShareOfTheInitialTotal) {
  // A feeds B at 1e-30 and C at 1e-28 of its amount within t; the initial
  // total counts Zz, which the chain lacks.  Whatever the amount of
  // material, B stays below 1e-29 of the total and C reaches it.
  ChainMap chain;
  add(chain, "A").reactions = {edge("(n,p)", "B"), edge("(n,a)", "C")};
  add(chain, "B");
  add(chain, "C");
  const auto lookup = rates({{{"A", "(n,p)"}, 1e-30}, {{"A", "(n,a)"}, 1e-28}});
  for (const double scale : {1e-28, 1e-12, 1.0, 1e20}) {
    SCOPED_TRACE(scale);
    EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, {{"A", 0.5 * scale}, {"Zz", 0.5 * scale}}, lookup,
                                        2.0, 2.0)),
              (std::set<std::string>{"A", "C"}));
  }
}

TEST(ChainScreening, MutualFeedSaturatesAtTheCap) {
  ChainMap chain;
  auto& a = add(chain, "A");
  a.half_life = 1e-20;
  a.decay_modes = {edge("beta-", "B")};
  auto& b = add(chain, "B");
  b.half_life = 1e-20;
  b.decay_modes = {edge("beta+", "A")};
  add(chain, "C");
  EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, {{"A", 1.0}}, rates({}), 1.0, 1.0)),
            (std::set<std::string>{"A", "B"}));
}

TEST(ChainScreening, BranchingCurvesWidenAGraftedEdge) {
  // A grafted edge carries ratio 0: only the branching bounds let it flow.
  ChainMap chain;
  add(chain, "P").reactions = {edge("(n,gamma)", "G", 1.0), edge("(n,gamma)", "M", 0.0)};
  add(chain, "G");
  add(chain, "M");
  BranchTable table;
  auto y = [](std::string target, double v) {
    BranchCurve c;
    c.target = std::move(target);
    c.energies = {1.0, 2.0};
    c.values = {v, v};
    return c;
  };
  table.curves["P"]["(n,gamma)"] = {y("G", 0.9), y("M", 0.1)};
  const auto lookup = rates({{{"P", "(n,gamma)"}, 1e-3}});
  EXPECT_EQ(sorted(populated_nuclides(chain, NO_BRANCHING, {{"P", 1.0}}, lookup, 1.0, 1.0)),
            (std::set<std::string>{"P", "G"}));
  EXPECT_EQ(sorted(populated_nuclides(chain, table, {{"P", 1.0}}, lookup, 1.0, 1.0)),
            (std::set<std::string>{"P", "G", "M"}));
}

}  // namespace

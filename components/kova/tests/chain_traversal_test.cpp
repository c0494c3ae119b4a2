// Reachability walk, emitted light nuclides, chain reduction and the
// branching bounds of a reaction.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "kova/chain_traversal.hpp"

#include "chain_edges.hpp"

using namespace kova::chain;

namespace {

using chain_test::edge;
using chain_test::sorted;

// A -(n,gamma)-> B -beta-> C -(n,p)-> D -alpha-> A (a cycle), A -(n,a)-> E
// with He4 in the chain, A fissions into X (in the chain) and Y (not).
ChainMap cycle_chain() {
  ChainMap chain;
  auto add = [&](const std::string& name) -> ChainNuclide& { return chain.emplace(name, ChainNuclide(name)).first->second; };
  auto& a = add("A");
  a.reactions = {edge("(n,gamma)", "B"), edge("(n,a)", "E"), edge("(n,p)", "F")};
  FissionYield low{1.0, {{"X", 0.0}, {"Y", 0.5}}, std::nullopt, std::nullopt};
  a.fission_yields = FissionYieldSet::create({low});
  add("B").decay_modes = {edge("beta-", "C")};
  add("C").reactions = {edge("(n,p)", "D")};
  add("D").decay_modes = {edge("alpha", "A")};
  add("E");
  add("He4");
  add("X");
  return chain;
}

TEST(ChainWalk, Generations) {
  const auto chain = cycle_chain();
  const std::vector<std::string> from_a{"A"};
  // Limit 0: the start names only, even one the chain lacks.
  EXPECT_EQ(sorted(walk(chain, std::vector<std::string>{"A", "Zz1"}, 0)), (std::set<std::string>{"A", "Zz1"}));
  // Targets are reached with or without a record (F); light nuclides and
  // fission products only with one (He4 and X, not H1 or Y), whatever the
  // yield.
  EXPECT_EQ(sorted(walk(chain, from_a, 1)), (std::set<std::string>{"A", "B", "E", "F", "He4", "X"}));
  EXPECT_EQ(sorted(walk(chain, from_a, 2)), (std::set<std::string>{"A", "B", "C", "E", "F", "He4", "X"}));
  // Unlimited: the cycle back to A ends the walk.
  EXPECT_EQ(sorted(walk(chain, from_a, NO_GENERATION_LIMIT)),
            (std::set<std::string>{"A", "B", "C", "D", "E", "F", "He4", "X"}));
  // Decay modes add their light nuclides as the stepper does: D's alpha reaches He4.
  EXPECT_EQ(sorted(walk(chain, std::vector<std::string>{"D"}, 1)), (std::set<std::string>{"A", "D", "He4"}));
  // An empty chain: the start names.
  EXPECT_EQ(sorted(walk(ChainMap{}, from_a, 5)), (std::set<std::string>{"A"}));
}

TEST(ChainWalk, EdgeToMissingNuclide) {
  ChainMap chain;
  chain.emplace("P", ChainNuclide("P")).first->second.decay_modes = {edge("beta-", "Q")};
  EXPECT_EQ(sorted(walk(chain, std::vector<std::string>{"P"}, NO_GENERATION_LIMIT)),
            (std::set<std::string>{"P", "Q"}));
}

TEST(ChainWalk, EjectileNuclides) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"(n,gamma)", {}},          {"(n,fission)", {}},        {"(n,2n)", {}},
      {"(n,n')", {}},             {"(n,a)", {"He4"}},         {"(n,3He)", {"He3"}},
      {"alpha", {"He4"}},         {"a", {}},                  {"beta-,alpha", {}},
      {"p", {"H1"}},              {"d", {"H2"}},              {"t", {"H3"}},
      {"(n,2a)", {"He4"}},        {"(n,2p)", {"H1"}},         {"(n,pa)", {"H1", "He4"}},
      {"(n,n3He)", {"He3"}},      {"(n,3Hea)", {"He3", "He4"}}, {"(n,t2a)", {"H3", "He4"}},
      {"(n,nd2a)", {"H2", "He4"}}, {"(n,3n3He)", {"He3"}},    {"(n,alpha)", {"He4"}},
      {"(n,", {}},                {"(n,)", {}},               {"(n,p", {}},
      {"(n,\xc3\xa9p)", {"H1"}},  {"(n,\xffp)", {"H1"}},      {"", {}},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(ejectile_nuclides(type), expected) << type;
}

TEST(ChainReduce, KeepsWhatTheLimitReaches) {
  const auto chain = cycle_chain();
  const auto reduced = reduce_chain(chain, std::vector<std::string>{"A"}, 1);
  std::set<std::string> names;
  for (const auto& [name, n] : reduced) names.insert(name);
  // F was reached but has no record.
  EXPECT_EQ(names, (std::set<std::string>{"A", "B", "E", "He4", "X"}));
  // A's edges keep their targets; B's decay leads past the limit and loses
  // its target but stays.
  EXPECT_EQ(reduced.at("A").reactions, chain.at("A").reactions);
  ASSERT_EQ(reduced.at("B").decay_modes.size(), 1u);
  EXPECT_FALSE(reduced.at("B").decay_modes[0].target);
  EXPECT_EQ(reduced.at("B").decay_modes[0].type, "beta-");
  EXPECT_EQ(reduced.at("B").decay_modes[0].branching_ratio, 1.0);
  // The original is untouched and the yield set is shared, whole.
  EXPECT_EQ(chain.at("B").decay_modes[0].target, "C");
  EXPECT_EQ(reduced.at("A").fission_yields.get(), chain.at("A").fission_yields.get());
}

BranchCurve curve(std::string target, std::vector<double> e, std::vector<double> v,
                  BranchQuantity q = BranchQuantity::Yield) {
  BranchCurve c;
  c.target = std::move(target);
  c.energies = std::move(e);
  c.values = std::move(v);
  c.quantity = q;
  return c;
}

TEST(ChainBranchingBounds, CoveredEdges) {
  ChainNuclide p("P");
  p.reactions = {edge("(n,gamma)", "T1", 0.6), edge("(n,gamma)", "T2", 0.4), edge("(n,2n)", "T3", 1.0)};
  const std::vector<BranchCurve> curves = {curve("T1", {1, 2}, {0.25, 0.75}), curve("T2", {1, 2}, {0.75, 0.25})};

  // Σ = 1.0; each target's largest fraction of the sum is 0.75.
  auto bounds = overlay_branching_bounds("P", p, "(n,gamma)", curves);
  EXPECT_EQ(bounds, (std::map<std::string, double>{{"T1", 0.75}, {"T2", 0.75}}));

  // Only T1 covered: the whole is T1's curve alone, Σ = 0.6.
  ChainNuclide one("P");
  one.reactions = {edge("(n,gamma)", "T1", 0.6)};
  EXPECT_EQ(overlay_branching_bounds("P", one, "(n,gamma)", curves), (std::map<std::string, double>{{"T1", 0.6}}));

  // No chain edge of the reaction matches a curve: no bound.
  EXPECT_TRUE(overlay_branching_bounds("P", p, "(n,2n)", curves).empty());
  EXPECT_TRUE(overlay_branching_bounds("P", p, "(n,p)", curves).empty());

  // Cross-section curves outrank yields; unusable curves are dropped.
  const std::vector<BranchCurve> mixed = {curve("T1", {1, 2}, {0.9, 0.9}),
                                          curve("T1", {1, 2}, {1.0, 1.0}, BranchQuantity::CrossSection),
                                          curve("T2", {1, 2}, {3.0, 3.0}, BranchQuantity::CrossSection),
                                          curve("T2", {}, {}, BranchQuantity::CrossSection),
                                          curve("T1", {1, 2}, {5.0}, BranchQuantity::CrossSection)};
  bounds = overlay_branching_bounds("P", p, "(n,gamma)", mixed);
  EXPECT_DOUBLE_EQ(bounds.at("T1"), 0.25);
  EXPECT_DOUBLE_EQ(bounds.at("T2"), 0.75);

  // A negative value: every bound of the reaction is infinite.
  const std::vector<BranchCurve> negative = {curve("T1", {1, 2}, {0.5, -0.1}), curve("T2", {1, 2}, {0.5, 1.1})};
  bounds = overlay_branching_bounds("P", p, "(n,gamma)", negative);
  EXPECT_EQ(bounds.at("T1"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(bounds.at("T2"), std::numeric_limits<double>::infinity());
}

TEST(ChainBranchingBounds, Inelastic) {
  ChainNuclide p("P");  // no edges needed under (n,n')
  const auto cs = BranchQuantity::CrossSection;
  const std::vector<BranchCurve> curves = {curve("P", {1e6, 2e6}, {10, 10}, cs),
                                           curve("M1", {1e6, 2e6}, {0.1, 0.3}, cs),
                                           curve("M2", {1.5e6}, {0.1}, cs),
                                           curve("M3", {1e6}, {0.4})};
  auto bounds = overlay_branching_bounds("P", p, "(n,n')", curves);
  ASSERT_EQ(bounds.size(), 2u);
  EXPECT_DOUBLE_EQ(bounds.at("M1"), 1.0);  // alone just above 1 MeV
  EXPECT_DOUBLE_EQ(bounds.at("M2"), 1.0 / 3.0);

  auto with_negative = curves;
  with_negative[1].values[0] = -1.0;
  bounds = overlay_branching_bounds("P", p, "(n,n')", with_negative);
  EXPECT_EQ(bounds, (std::map<std::string, double>{{"M1", 1.0}, {"M2", 1.0}}));
}

TEST(ChainBranchingBounds, LargestShareSeesBothSidesOfASteps) {
  // The part steps from 0 to 1 at E = 2: its share is largest just above the
  // step, 1 / (1 + 2).
  const auto part = curve("A", {1, 2, 2, 3}, {0, 0, 1, 1});
  const auto other = curve("B", {1, 3}, {1, 3});
  const std::vector<const BranchCurve*> p{&part};
  const std::vector<const BranchCurve*> whole{&part, &other};
  EXPECT_DOUBLE_EQ(largest_share(p, whole), 1.0 / 3.0);
  EXPECT_EQ(largest_share(p, {}), 0.0);
  // A curve with NaN energies yields no sample point that counts.
  const auto bad = curve("C", {std::nan(""), 1}, {1, 1});
  const std::vector<const BranchCurve*> b{&bad};
  EXPECT_GE(largest_share(b, b), 0.0);
}

}  // namespace

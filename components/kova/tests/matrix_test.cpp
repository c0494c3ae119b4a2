/*
 * Tests for how build_matrix_triplets turns a decay and reaction chain into sparse matrix triplets
 * of {row, column, value}. The column is the parent's position in the order and the row is the
 * product's position. The helpers build chains from inline nuclides and edges, and build_ok runs
 * the builder with both subsections loaded. The tests pin down the order of entries within a
 * column, which half-lives decay, and how rates, light particles and fission yields become
 * entries. They also cover refusals when a needed subsection is missing, per_edge_rates, and how
 * decay-mode and reaction names are parsed.
 */
#include <kova/matrix.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kova/reactions.hpp>

namespace {

using kova::Triplet;
using kova::chain::ChainMap;
using kova::chain::ChainNuclide;
using kova::chain::ChainReaction;
using kova::matrix::build_matrix_triplets;
using kova::matrix::EdgeRate;
using kova::matrix::LightNuclide;
using kova::matrix::RateMap;
using kova::matrix::WeightMap;

// Triplets are compared with exact equality, so every expected value repeats the builder's
// arithmetic from this constant, e.g. LN2 / t times a branching ratio.
constexpr double LN2 = 0.6931471805599453;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const double INFINITY_S = std::numeric_limits<double>::infinity();
// ln 2 / T overflows for the smallest half-lives, not for the largest subnormal.
const double SUBNORMAL_S = std::numeric_limits<double>::denorm_min();
// 0.693 / 2.2e-308 is about 3.1e307, still below the largest double near 1.8e308, so this
// half-life yields a finite decay constant.
const double LARGEST_SUBNORMAL_S = std::nextafter(std::numeric_limits<double>::min(), 0.0);

// An empty target marks an edge with no tracked product, such as sf or the product-less (n,2n)
// used below.
ChainReaction edge(std::string type, std::optional<std::string> target, double branching) {
  ChainReaction e;
  e.type = std::move(type);
  e.target = std::move(target);
  e.branching_ratio = branching;
  return e;
}

// A missing half-life makes the nuclide stable; the decay and reaction lists default to empty.
ChainNuclide nuclide(std::string name, std::optional<double> half_life,
                     std::vector<ChainReaction> decay_modes = {},
                     std::vector<ChainReaction> reactions = {}) {
  ChainNuclide n(std::move(name));
  n.half_life = half_life;
  n.decay_modes = std::move(decay_modes);
  n.reactions = std::move(reactions);
  return n;
}

// The name is copied out first so the key does not come from the nuclide that is moved into the
// map in the same call.
ChainMap chain_of(std::vector<ChainNuclide> nuclides) {
  ChainMap map;
  for (auto& n : nuclides) {
    std::string key = n.name;
    map.emplace(std::move(key), std::move(n));
  }
  return map;
}

// Both subsection flags are true, so no case routed here can fail the loaded-subsection check. The
// streamed error message is evaluated only when the expectation fails. Returning an empty vector
// on error makes the caller's comparison fail instead of dereferencing an empty result.
std::vector<Triplet> build_ok(const ChainMap& chain, const std::vector<std::string>& order,
                              const RateMap& rates = {}, const WeightMap& weights = {}) {
  auto out = build_matrix_triplets(chain, order, rates, weights, true, true);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  if (!out) return {};
  EXPECT_EQ(out->n, order.size());
  return out->triplets;
}

// ---------------------------------------------------------------------------

TEST(BurnupMatrix, EmitsColumnsInOrderWithDecayThenReactionsByTypeThenLoss) {
  // lambda = 0.693 / 100, about 6.93e-3 per second.
  const double t = 100.0, lambda = LN2 / t;
  const ChainMap chain = chain_of({
      nuclide("A", t, {edge("beta-", "B", 0.75), edge("alpha", "C", 0.25)},
              {edge("(n,p)", "C", 1.0), edge("(n,gamma)", "B", 1.0)}),
      nuclide("B", std::nullopt),
      nuclide("C", std::nullopt),
  });
  // Positions are C=0, A=1, B=2, He4=3 and H1=4, so every entry belongs to column 1. B and C are
  // stable and emit nothing.
  const std::vector<std::string> order = {"C", "A", "B", "He4", "H1"};
  const RateMap rates = {{"A", {{"(n,gamma)", 2e-3}, {"(n,p)", 1e-3}}}};
  // Decay modes come first in chain order, each followed by its light nuclides. Next come the
  // reactions in sorted type order, and the diagonal loss comes last. The loss uses the full decay
  // constant, not the branch fractions, plus each rate in the order it was emitted.
  const std::vector<Triplet> expected = {
      {2, 1, lambda * 0.75},
      {0, 1, lambda * 0.25},
      {3, 1, 1.0 * (lambda * 0.25)},
      // "(n,gamma)" sorts before "(n,p)".
      {2, 1, 2e-3 * 1.0},
      {0, 1, 1e-3 * 1.0},
      {4, 1, 1.0 * (1e-3 * 1.0)},
      {1, 1, -((lambda + 2e-3) + 1e-3)},
  };
  EXPECT_EQ(build_ok(chain, order, rates), expected);
}

// Only a half-life that is positive and finite and whose ln 2 / T is also finite produces entries.
// Every other case produces nothing, not even a diagonal, even when decay modes exist.
TEST(BurnupMatrix, DecayCases) {
  struct Case {
    const char* name;
    ChainNuclide parent;
    std::vector<Triplet> expected;
  };
  // l = 0.693 / 3, about 0.231.
  const double t = 3.0;
  const double l = LN2 / t;
  const std::vector<Case> cases = {
      {"positive half-life without modes", nuclide("P", t), {{0, 0, -l}}},
      {"zero half-life is stable", nuclide("P", 0.0, {edge("beta-", "D", 1.0)}), {}},
      {"negative half-life is stable", nuclide("P", -5.0, {edge("beta-", "D", 1.0)}), {}},
      {"NaN half-life is stable", nuclide("P", NOT_A_NUMBER, {edge("beta-", "D", 1.0)}), {}},
      {"absent half-life is stable", nuclide("P", std::nullopt, {edge("beta-", "D", 1.0)}), {}},
      {"infinite half-life is stable", nuclide("P", INFINITY_S, {edge("beta-", "D", 1.0)}), {}},
      {"subnormal half-life whose constant overflows is stable", nuclide("P", SUBNORMAL_S, {edge("beta-", "D", 1.0)}),
       {}},
      {"subnormal half-life with a finite constant decays", nuclide("P", LARGEST_SUBNORMAL_S, {edge("beta-", "D", 1.0)}),
       {{1, 0, LN2 / LARGEST_SUBNORMAL_S}, {0, 0, -(LN2 / LARGEST_SUBNORMAL_S)}}},
      {"sf has no product but counts in the loss", nuclide("P", t, {edge("sf", std::nullopt, 1.0)}),
       {{0, 0, -l}}},
      {"target outside the order", nuclide("P", t, {edge("beta-", "X", 1.0)}), {{0, 0, -l}}},
      {"two alphas and a daughter", nuclide("P", t, {edge("ec/beta+,2alpha", "D", 0.5)}),
       {{1, 0, l * 0.5}, {2, 0, 2.0 * (0.5 * l)}, {0, 0, -l}}},
      {"beta-,n releases no light nuclide", nuclide("P", t, {edge("beta-,n", "D", 1.0)}),
       {{1, 0, l}, {0, 0, -l}}},
  };
  // D has no half-life, so only P's column (position 0) can emit. He4 sits at position 2 to catch
  // alpha products.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainMap chain = chain_of({c.parent, nuclide("D", std::nullopt)});
    EXPECT_EQ(build_ok(chain, {"P", "D", "He4"}), c.expected);
  }
}

// P has no half-life, so its loss starts from 0.0 and adds each non-zero rate. Reactions are
// emitted in sorted type order, so (n,2n) comes before (n,gamma) because '2' sorts before 'g'. A
// zero rate emits nothing at all, whereas a zero branching ratio still emits zero-valued triplets.
TEST(BurnupMatrix, ReactionCases) {
  struct Case {
    const char* name;
    std::vector<ChainReaction> reactions;
    RateMap rates;
    std::vector<Triplet> expected;
  };
  const std::vector<Case> cases = {
      {"stable nuclide loses the sum of its rates",
       {edge("(n,gamma)", "D", 1.0), edge("(n,2n)", "D", 1.0)},
       {{"P", {{"(n,gamma)", 1e-3}, {"(n,2n)", 2e-3}}}},
       {{1, 0, 2e-3}, {1, 0, 1e-3}, {0, 0, -(0.0 + 2e-3 + 1e-3)}}},
      {"a zero rate is ignored", {edge("(n,gamma)", "D", 1.0)}, {{"P", {{"(n,gamma)", 0.0}}}}, {}},
      {"a rate without an edge changes nothing", {edge("(n,gamma)", "D", 1.0)},
       {{"P", {{"(n,p)", 5e-3}}}}, {}},
      {"two edges to one target stay two triplets",
       {edge("(n,gamma)", "D", 0.25), edge("(n,gamma)", "D", 0.75)},
       {{"P", {{"(n,gamma)", 4e-3}}}},
       {{1, 0, 4e-3 * 0.25}, {1, 0, 4e-3 * 0.75}, {0, 0, -4e-3}}},
      {"an edge back to itself", {edge("(n,n')", "P", 1.0)}, {{"P", {{"(n,n')", 1e-3}}}},
       {{0, 0, 1e-3}, {0, 0, -1e-3}}},
      {"zero branching gives zero triplets", {edge("(n,a)", "D", 0.0)}, {{"P", {{"(n,a)", 1e-3}}}},
       {{1, 0, 0.0}, {2, 0, 1.0 * 0.0}, {0, 0, -1e-3}}},
      {"light nuclides of the reaction", {edge("(n,t2a)", "D", 1.0)}, {{"P", {{"(n,t2a)", 1e-3}}}},
       {{1, 0, 1e-3}, {3, 0, 1e-3}, {2, 0, 2.0 * 1e-3}, {0, 0, -1e-3}}},
      {"rates of other nuclides are not used", {edge("(n,gamma)", "D", 1.0)},
       {{"Q", {{"(n,gamma)", 1e-3}}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A braced empty initializer leaves D's half-life empty, so D is stable as well. The order P,
    // D, He4, H3 gives the light nuclides positions 2 and 3.
    const ChainMap chain = chain_of({nuclide("P", std::nullopt, {}, c.reactions), nuclide("D", {})});
    EXPECT_EQ(build_ok(chain, {"P", "D", "He4", "H3"}, c.rates), c.expected);
  }
}

// Columns follow positions in the order, but targets resolve to the last position a name holds. In
// the case below, D's first column puts its loss at row 0, while P's product lands on row 2.
TEST(BurnupMatrix, OrderEdgeCases) {
  const ChainMap chain = chain_of({nuclide("P", 2.0, {edge("beta-", "D", 1.0)}), nuclide("D", 5.0)});
  const double lp = LN2 / 2.0, ld = LN2 / 5.0;
  // A name the chain lacks gets an empty column but can still be produced.
  EXPECT_EQ(build_ok(chain_of({nuclide("P", 2.0, {edge("beta-", "U", 1.0)})}), {"P", "U"}),
            (std::vector<Triplet>{{1, 0, lp}, {0, 0, -lp}}));
  // A name given twice maps to its later position.
  EXPECT_EQ(build_ok(chain, {"D", "P", "D"}),
            (std::vector<Triplet>{{0, 0, -ld}, {2, 1, lp}, {1, 1, -lp}, {2, 2, -ld}}));
  // An empty order is refused by nothing, even with rates and nothing loaded.
  const RateMap rates = {{"P", {{"(n,gamma)", 1.0}}}};
  // With both subsections unloaded, a non-zero rate is still accepted, because the
  // loaded-subsection check only looks at names in the order, and this order is empty.
  auto empty = build_matrix_triplets(chain, {}, rates, {}, false, false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->triplets.empty());
  EXPECT_EQ(empty->n, 0u);
  // A chain without nuclides gives no triplets over any order.
  const std::vector<std::string> order = {"P", "D", "X"};
  // n is the order's length even when no name is found in the chain.
  auto bare = build_matrix_triplets(ChainMap{}, order, {}, {}, true, true);
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->triplets.empty());
  EXPECT_EQ(bare->n, 3u);
}

// The reactions check runs before the fission-yields check: with both flags false, the reactions
// message is the one reported. Offending pairs are listed sorted by nuclide and then by type. The
// first three are listed, then "..." follows, and the count covers every pair. A single pair takes
// the singular wording. Zero rates are skipped and NaN rates count as non-zero.
TEST(BurnupMatrix, RefusesRatesOfSubsectionsThatWereNotLoaded) {
  const ChainMap chain = chain_of({nuclide("U235", std::nullopt), nuclide("Fe56", std::nullopt)});
  const std::vector<std::string> order = {"U235", "Fe56", "Co59", "Ni58", "Ni60"};
  const std::string no_reactions_tail =
      "a non-zero reaction rate. Call kova.set_transmutation_reactions with a library keyword or a chain "
      "directory, or drive this material with no reaction rates for a decay-only calculation";
  const std::string no_yields_tail =
      "a non-zero fission rate, so those fission products would be lost while their parents still "
      "burn. Call kova.set_transmutation_fission_yields with a library keyword or a chain directory";
  struct Case {
    const char* name;
    RateMap rates;
    bool reactions, yields;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"one pair, no reactions", {{"Fe56", {{"(n,gamma)", 1.0}, {"(n,p)", 0.0}}}}, false, true,
       "the reactions subsection is not loaded, but Fe56 (n,gamma) in this material has " +
           no_reactions_tail},
      {"NaN counts as non-zero", {{"Fe56", {{"(n,p)", NOT_A_NUMBER}}}}, false, false,
       "the reactions subsection is not loaded, but Fe56 (n,p) in this material has " +
           no_reactions_tail},
      {"fission refused without reactions", {{"U235", {{"fission", 1.0}}}, {"Fe56", {{"(n,p)", 2.0}}}},
       false, true,
       "the reactions subsection is not loaded, but 2 nuclides (Fe56 (n,p), U235 fission) in this "
       "material have " + no_reactions_tail},
      {"four pairs are cut after three",
       {{"Ni60", {{"(n,p)", 1.0}}},
        {"Ni58", {{"(n,p)", 1.0}}},
        {"Co59", {{"(n,gamma)", 1.0}, {"(n,2n)", 1.0}}}},
       false, false,
       "the reactions subsection is not loaded, but 4 nuclides (Co59 (n,2n), Co59 (n,gamma), "
       "Ni58 (n,p), ...) in this material have " + no_reactions_tail},
      {"only fission without yields",
       {{"U235", {{"(n,fission)", 1.0}, {"(n,gamma)", 1.0}}}, {"Fe56", {{"(n,gamma)", 1.0}}}}, true,
       false, "the fission-yields subsection is not loaded, but U235 (n,fission) in this material has " +
                  no_yields_tail},
      {"without yields, non-fission rates pass", {{"Fe56", {{"(n,gamma)", 1.0}}}}, true, false, {}},
      {"zero rates pass", {{"Fe56", {{"(n,gamma)", 0.0}}}}, false, false, {}},
      {"rates outside the order pass", {{"Cu63", {{"(n,gamma)", 1.0}}}}, false, false, {}},
      {"everything loaded", {{"U235", {{"fission", 1.0}}}}, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Weights are empty, and both chain nuclides lack yields and edges, so any failure comes from
    // the subsection flags alone.
    auto out = build_matrix_triplets(chain, order, c.rates, {}, c.reactions, c.yields);
    if (c.message) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), *c.message);
    } else {
      EXPECT_TRUE(out.has_value()) << out.error().message();
    }
  }
}

// Each product's rate is fission rate × branching × the sum over records of weight × yield.
// Products are emitted once each, in the order they first appear record by record, skipping
// records whose weight is zero. Products outside the order, such as Zz999, are dropped.
TEST(BurnupMatrix, FissionProductsAreWeightAveragedYields) {
  ChainNuclide u = nuclide("U235", std::nullopt, {}, {edge("fission", std::nullopt, 1.0)});
  std::vector<kova::chain::FissionYield> yields(2);
  yields[0].energy = 0.0253;
  yields[0].yields = {{"Xe135", 0.25}, {"Cs137", 0.0625}, {"Zz999", 0.5}};
  yields[1].energy = 5e5;
  yields[1].yields = {{"I135", 0.125}, {"Xe135", 0.5}};
  u.fission_yields = kova::chain::FissionYieldSet::create(yields);
  const ChainMap chain = chain_of({u});
  // Positions are U235=0, Cs137=1, Xe135=2 and I135=3.
  const std::vector<std::string> order = {"U235", "Cs137", "Xe135", "I135"};
  const RateMap rates = {{"U235", {{"fission", 2e-3}}}};

  struct Case {
    const char* name;
    WeightMap weights;
    std::optional<std::vector<Triplet>> expected;
    std::string message;
  };
  const std::string no_weights =
      "no fission-yield spectrum weights for U235, which has yields and a non-zero fission rate; "
      "the driver must compute them from the flux";
  // In the first case, Xe135 gets 2e-3 × (0.5·0.25 + 0.5·0.5) = 2e-3 × 0.375. A weight list longer
  // than the records is accepted only if every extra weight is zero. A missing weight entry is
  // refused because U235 has both yields and a non-zero fission rate.
  const std::vector<Case> cases = {
      {"product in both records emitted once",
       {{"U235", {0.5, 0.5}}},
       std::vector<Triplet>{{2, 0, (2e-3 * 1.0) * (0.5 * 0.25 + 0.5 * 0.5)},
                            {1, 0, (2e-3 * 1.0) * (0.5 * 0.0625)},
                            {3, 0, (2e-3 * 1.0) * (0.5 * 0.125)},
                            {0, 0, -2e-3}},
       ""},
      {"a shorter weight list counts the rest as zero",
       {{"U235", {1.0}}},
       std::vector<Triplet>{{2, 0, 2e-3 * 0.25}, {1, 0, 2e-3 * 0.0625}, {0, 0, -2e-3}},
       ""},
      {"zero weights beyond the records are accepted",
       {{"U235", {0.0, 1.0, 0.0}}},
       std::vector<Triplet>{{3, 0, 2e-3 * 0.125}, {2, 0, 2e-3 * 0.5}, {0, 0, -2e-3}},
       ""},
      {"a non-zero third weight is refused", {{"U235", {0.0, 1.0, 1e-9}}}, std::nullopt,
       "U235 has 3 fission-yield spectrum weights but 2 tabulated energies"},
      {"no weight entry", {{"Pu239", {1.0}}}, std::nullopt, no_weights},
      {"empty weight map", {}, std::nullopt, no_weights},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = build_matrix_triplets(chain, order, rates, c.weights, true, true);
    if (c.expected) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(out->triplets, *c.expected);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.message);
    }
  }

  // A fission edge of a nuclide without yields only removes atoms.
  const ChainMap bare = chain_of({nuclide("U238", std::nullopt, {}, {edge("fission", std::nullopt, 1.0)})});
  // Without yields, no weights are required, and the fission edge adds only its rate to the
  // diagonal loss.
  EXPECT_EQ(build_ok(bare, {"U238"}, {{"U238", {{"fission", 1e-3}}}}),
            (std::vector<Triplet>{{0, 0, -1e-3}}));
}

// per_edge_rates sums rate × branching per reaction type and target, keeping targets in first-seen
// order. Nuclides that are missing from the chain or have no reaction edges do not appear. A zero
// rate removes its type, but a zero branching ratio keeps an entry of 0.0.
TEST(BurnupMatrix, PerEdgeRatesSplitByTarget) {
  const ChainMap chain = chain_of({
      nuclide("P", std::nullopt, {},
              {edge("(n,gamma)", "D", 0.25), edge("(n,gamma)", "D", 0.75), edge("(n,gamma)", "M", 0.5),
               edge("(n,2n)", std::nullopt, 1.0), edge("(n,a)", "E", 0.0), edge("(n,p)", "F", 1.0)}),
      nuclide("S", std::nullopt),
  });
  const RateMap rates = {
      {"P", {{"(n,gamma)", 4.0}, {"(n,2n)", 2.0}, {"(n,a)", 1.0}, {"(n,p)", 0.0}}},
      {"S", {{"(n,gamma)", 1.0}}},   // no reaction edges
      {"X", {{"(n,gamma)", 1.0}}},   // not in the chain
  };
  const auto result = kova::matrix::per_edge_rates(chain, rates);
  ASSERT_EQ(result.size(), 1u);
  const auto& p = result.at("P");
  ASSERT_EQ(p.size(), 3u);
  // D collects 4·0.25 + 4·0.75 = 4.0 from its two edges, and M gets 4·0.5 = 2.0.
  EXPECT_EQ(p.at("(n,gamma)"), (std::vector<EdgeRate>{{"D", 4.0 * 0.25 + 4.0 * 0.75}, {"M", 2.0}}));
  // An edge with no target still keeps its own entry, carrying the full 2.0.
  EXPECT_EQ(p.at("(n,2n)"), (std::vector<EdgeRate>{{std::nullopt, 2.0}}));
  EXPECT_EQ(p.at("(n,a)"), (std::vector<EdgeRate>{{"E", 0.0}}));
}

// Matching is case-sensitive and uses the canonical name, so "p,p" and "2p" agree. Neutrons never
// yield a light nuclide. A canonical form outside the known set, such as "ec/beta+,3p", yields
// nothing.
TEST(LightNuclides, DecayModes) {
  using L = std::vector<LightNuclide>;
  const std::vector<std::pair<std::string, L>> cases = {
      {"p", {{"H1", 1}}},           {"p,p", {{"H1", 2}}},
      {"alpha", {{"He4", 1}}},      {"ec/beta+,p", {{"H1", 1}}},
      {"ec/beta+,2p", {{"H1", 2}}}, {"beta-,alpha", {{"He4", 1}}},
      {"beta-,2alpha", {{"He4", 2}}}, {"ec/beta+,alpha", {{"He4", 1}}},
      {"ec/beta+,2alpha", {{"He4", 2}}}, {"beta-", {}},
      {"sf", {}},                   {"beta-,n", {}},
      {"Alpha", {}},                {"ec/beta+,n", {}},
      // Names are matched in canonical form: runs of one step with their count.
      {"2p", {{"H1", 2}}},          {"ec/beta+,p,p", {{"H1", 2}}},
      {"beta-,alpha,alpha", {{"He4", 2}}}, {"ec/beta+,alpha,alpha", {{"He4", 2}}},
      {"ec/beta+,1p", {{"H1", 1}}}, {"ec/beta+,p,p,p", {}},
  };
  for (const auto& [type, expected] : cases) {
    const auto got = kova::matrix::decay_particle_products(type);
    EXPECT_EQ(L(got.begin(), got.end()), expected) << type;
  }
}

// Consecutive identical steps merge and their counts add, including explicit counts, so "2n,n"
// becomes "3n". A count of 1 is dropped, and an empty name stays empty.
TEST(LightNuclides, CanonicalDecayModeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p,p", "2p"},           {"ec/beta+,p,p", "ec/beta+,2p"}, {"beta-,alpha,alpha", "beta-,2alpha"},
      {"beta-,n,n,n", "beta-,3n"}, {"beta-,2n,n", "beta-,3n"},   {"beta-", "beta-"},
      {"ec/beta+,ec/beta+", "2ec/beta+"}, {"", ""},              {"1p", "p"},
  };
  for (const auto& [type, canonical] : cases) EXPECT_EQ(kova::matrix::canonical_decay_mode(type), canonical) << type;
}

// A digit before "He" is read as the mass number, giving He3, while elsewhere it is a count, e.g.
// 3 H1. Neutron counts are ignored. Several products appear in the order H1, H2, H3, He3, He4.
// Names outside the reaction table give nothing, even when well-formed.
TEST(LightNuclides, Reactions) {
  using L = std::vector<LightNuclide>;
  const std::vector<std::pair<std::string, L>> cases = {
      {"(n,2p)", {{"H1", 2}}},
      {"(n,n3a)", {{"He4", 3}}},
      {"(n,3p)", {{"H1", 3}}},
      {"(n,n3p)", {{"H1", 3}}},
      {"(n,3He)", {{"He3", 1}}},
      {"(n,n3He)", {{"He3", 1}}},
      {"(n,2n3He)", {{"He3", 1}}},
      {"(n,3Hea)", {{"He3", 1}, {"He4", 1}}},
      {"(n,np3He)", {{"H1", 1}, {"He3", 1}}},
      {"(n,nd2a)", {{"H2", 1}, {"He4", 2}}},
      {"(n,t2a)", {{"H3", 1}, {"He4", 2}}},
      {"(n,3n2pa)", {{"H1", 2}, {"He4", 1}}},
      {"(n,4nd)", {{"H2", 1}}},
      {"(n,a)", {{"He4", 1}}},
      // Outside the reaction-name table, even in the same form.
      {"(n,9p)", {}},
      {"(n,n')", {}},
      {"(n,gamma)", {}},
  };
  for (const auto& [type, expected] : cases) {
    const auto got = kova::matrix::light_particle_products(type);
    EXPECT_EQ(L(got.begin(), got.end()), expected) << type;
  }
  // Exactly the ten names without charged particles give empty lists.
  std::size_t empty = 0;
  // Every row of the reaction table is passed through the parser, not just the sample names above.
  for (const auto& row : kova::reactions::table()) {
    if (kova::matrix::light_particle_products(row.name).empty()) ++empty;
  }
  EXPECT_EQ(empty, 10u);
}

}  // namespace

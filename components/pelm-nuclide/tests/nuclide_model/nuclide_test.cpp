/*
 * Tests how a nuclide looks up one reaction's cross section and energy grid at a named
 * temperature, how it lists its reaction MTs across temperatures, and how it samples a reaction
 * channel from a single uniform draw. The fixtures build a nuclide from a name and then fill
 * loaded_temperatures and the per-temperature reaction maps by hand, so reaction map i belongs to
 * label i. Failures come back as results whose message text is compared exactly, which fixes those
 * messages in place. Sampling takes either a callable or an object with uniform(), so each case
 * can choose its own draw.
 */
#include "pelm_nuclide/nuclide.hpp"

#include <gtest/gtest.h>

#include "nuclide_model/reaction_fixture.hpp"

namespace {

using namespace nuclide_model_test;
using pelm_nuclide::nuclide::Nuclide;
using pelm_nuclide::reaction::ReactionMap;

// Two-point grid shared by every fixture reaction. The values are flat, so any energy in [1, 10]
// sees the same cross sections, including the 5.0 used for sampling.
const std::vector<double> GRID = {1.0, 10.0};

// One temperature with total 10 b: disappearance 1, elastic 4, fission 2,
// inelastic 3 (flat in energy).
ReactionMap channels(bool with_inelastic = true) {
  ReactionMap m;
  m[1] = make_reaction(1, GRID, 0, {10.0, 10.0});
  m[101] = make_reaction(101, GRID, 0, {1.0, 1.0});
  m[2] = make_reaction(2, GRID, 0, {4.0, 4.0});
  m[18] = make_reaction(18, GRID, 0, {2.0, 2.0});
  // Leaving out MT 4 lets SampleReaction.None check the draw when only disappearance, elastic and
  // fission are present.
  if (with_inelastic) m[4] = make_reaction(4, GRID, 0, {3.0, 3.0});
  return m;
}

Nuclide two_temperatures() {
  Nuclide n = Nuclide::from_name("U235");
  n.loaded_temperatures = {"294", "600"};
  n.reactions = {channels(), channels()};
  // Map 1 belongs to label "600". MT 51 starts at grid index 1 with a single value and exists only
  // there, yet reaction_mts and the missing-MT message for "600" both list it.
  n.reactions[1][51] = make_reaction(51, GRID, 1, {0.5});
  return n;
}

TEST(MicroscopicCrossSection, TemperatureChoice) {
  Nuclide n = two_temperatures();
  // The request " 294K " matches label "294": surrounding white space and an upper-case K are
  // dropped before the labels are compared.
  auto ok = n.get_microscopic_cross_section_data(2, " 294K ");
  ASSERT_TRUE(ok) << ok.error().message();
  // first is the cross-section view and second is the energy view; value 1 of the energy view is
  // the grid's second point, 10.0.
  EXPECT_EQ(ok->first.values()[0], 4.0);
  EXPECT_EQ(ok->second.values()[1], 10.0);
  // Views share the reaction's bytes.
  EXPECT_EQ(ok->first.data(), n.reactions[0][2]->cross_section.data());

  struct Case {
    std::int32_t mt;
    std::optional<std::string_view> t;
    std::string message;
  };
  // A lower-case k is not stripped, so "294k" matches no label. With several labels, no
  // temperature means no choice can be made. The MT list is sorted in ascending order.
  const Case cases[] = {
      {2, "294k", "Temperature '294k' not found in loaded data. Available temperatures: [294, 600]"},
      {2, std::nullopt, "Multiple temperatures loaded [294, 600], must specify which one to use"},
      {16, "600", "MT 16 not found for temperature '600'. Available MTs: [1, 2, 4, 18, 51, 101]"},
  };
  for (const auto& c : cases) {
    const auto r = n.get_microscopic_cross_section_data(c.mt, c.t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(MicroscopicCrossSection, MissingData) {
  // A nuclide built only from a name has no loaded temperatures.
  Nuclide empty = Nuclide::from_name("Fe56");
  EXPECT_EQ(empty.get_microscopic_cross_section_data(2, std::nullopt).error().message(),
            "No temperatures loaded in nuclide data");

  Nuclide n = Nuclide::from_name("Fe56");
  n.loaded_temperatures = {"294", "600"};
  // Two labels but only one reaction map: "600" is loaded but has no reactions. That is a
  // different message from a label that is not loaded at all.
  n.reactions.resize(1);
  // MT 2 has no cross-section values, while MT 3 has a value but no energy points; each case
  // produces its own message.
  n.reactions[0][2] = make_reaction(2, {}, 0, {});
  n.reactions[0][3] = make_reaction(3, {}, 0, {1.0});
  EXPECT_EQ(n.get_microscopic_cross_section_data(2, "600").error().message(),
            "Temperature '600' not found in reactions. Available temperatures: [294, 600]");
  EXPECT_EQ(n.get_microscopic_cross_section_data(2, "294").error().message(),
            "No cross section data available for MT 2 at temperature '294'");
  EXPECT_EQ(n.get_microscopic_cross_section_data(3, "294").error().message(),
            "No energy grid available for MT 3 at temperature '294'");
}

TEST(ReactionMts, SortedUnionWithoutLoading) {
  // reaction_mts is empty both with no temperatures and with an empty reaction map. With data, it
  // is the sorted union across all temperatures.
  EXPECT_FALSE(Nuclide::from_name("Fe56").reaction_mts());
  Nuclide no_reactions = Nuclide::from_name("Fe56");
  no_reactions.loaded_temperatures = {"294"};
  no_reactions.reactions.resize(1);
  EXPECT_FALSE(no_reactions.reaction_mts());
  EXPECT_EQ(two_temperatures().reaction_mts(), (std::vector<std::int32_t>{1, 2, 4, 18, 51, 101}));
}

TEST(SampleReaction, ChannelsByDraw) {
  Nuclide n = two_temperatures();
  // MT 18 is only a candidate for a fissionable nuclide.
  n.fissionable = true;
  struct Case {
    double u;
    std::int32_t mt;
  };
  // xi = 10 u: [0, 1) disappearance, [1, 5) elastic, [5, 7) fission, else MT 4.
  const Case cases[] = {{0.0, 101}, {0.09, 101}, {0.1, 2}, {0.49, 2}, {0.5, 18}, {0.69, 18}, {0.7, 4}, {0.99, 4}};
  for (const auto& c : cases) {
    // Counts calls so the test can check that each sample makes exactly one draw.
    int draws = 0;
    const auto r = n.sample_reaction(5.0, "294", [&] {
      ++draws;
      return c.u;
    });
    ASSERT_TRUE(r) << c.u;
    EXPECT_EQ(r->mt, c.mt) << c.u;
    EXPECT_EQ(draws, 1);
  }
  // A non-fissionable nuclide never returns MT 18: disappearance, elastic and
  // inelastic (8 b of the 10 b total) share the draw, xi = 8 u.
  n.fissionable = false;
  // With xi = 8u: 0.1 gives 0.8 in [0, 1), which is MT 101; 0.6 gives 4.8 in [1, 5), which is MT
  // 2; 0.63 gives 5.04, past 5, which is MT 4.
  for (const auto& c : std::vector<Case>{{0.1, 101}, {0.6, 2}, {0.63, 4}, {0.99, 4}}) {
    EXPECT_EQ(n.sample_reaction(5.0, "294", [&] { return c.u; })->mt, c.mt) << c.u;
  }
}

TEST(SampleReaction, PartialsInsteadOfSums) {
  // Capture and the (n,p) levels replace MT 101 and MT 103, the inelastic
  // levels MT 4, the fission chances MT 18; 16 and 17 are drawn as themselves.
  Nuclide n = Nuclide::from_name("U235");
  n.fissionable = true;
  n.loaded_temperatures = {"294"};
  ReactionMap m;
  // The total of 9.5 b equals the sum of the nine partials the draw spans: 1 + 0.5 + 3 + 1.5 + 0.5
  // + 1 + 1 + 0.5 + 0.5. MTs 27 and 3 are present but are never expected.
  m[1] = make_reaction(1, GRID, 0, {9.5, 9.5});
  for (const auto& [mt, xs] : std::vector<std::pair<std::int32_t, double>>{
           {101, 1.0}, {102, 1.0}, {103, 0.5}, {600, 0.5}, {2, 3.0}, {18, 2.0}, {19, 1.5}, {20, 0.5},
           {4, 2.0}, {51, 1.0}, {52, 1.0}, {16, 0.5}, {17, 0.5}, {27, 3.0}, {3, 6.5}}) {
    m[mt] = make_reaction(mt, GRID, 0, {xs, xs});
  }
  n.reactions = {m};
  struct Case {
    double u;
    std::int32_t mt;
  };
  // xi = 9.5 u over 102 [0, 1), 600 [1, 1.5), 2 [1.5, 4.5), 19 [4.5, 6), 20 [6, 6.5),
  // 51 [6.5, 7.5), 52 [7.5, 8.5), 17 [8.5, 9), 16 [9, 9.5).
  for (const auto& c : std::vector<Case>{{0.05, 102}, {0.12, 600}, {0.3, 2}, {0.55, 19}, {0.66, 20},
                                         {0.75, 51}, {0.85, 52}, {0.92, 17}, {0.98, 16}}) {
    // For example, u = 0.12 gives xi = 1.14, which falls in [1, 1.5) and so selects MT 600.
    const auto r = n.sample_reaction(5.0, "294", [&] { return c.u; });
    ASSERT_TRUE(r) << c.u;
    EXPECT_EQ(r->mt, c.mt) << c.u;
  }
}

TEST(SampleReaction, None) {
  Nuclide n = two_temperatures();
  int draws = 0;
  auto u = [&] {
    ++draws;
    return 0.99;
  };
  EXPECT_FALSE(n.sample_reaction(5.0, "294K", u));  // labels compared exactly
  n.reactions[0].erase(1);
  // The checks below expect no reaction and no draw, because there is no total or the total is
  // zero.
  EXPECT_FALSE(n.sample_reaction(5.0, "294", u));  // no total
  n.reactions[1][1] = make_reaction(1, GRID, 0, {0.0, 0.0});
  EXPECT_FALSE(n.sample_reaction(5.0, "600", u));  // total 0
  // None of the three refusals consumed a draw.
  EXPECT_EQ(draws, 0);
  Nuclide no_inelastic = Nuclide::from_name("X");
  no_inelastic.loaded_temperatures = {"294"};
  no_inelastic.reactions = {channels(false)};
  // Without MT 4 the partials there are share the draw (fission does not count
  // for a nuclide that is not fissionable).
  EXPECT_EQ(no_inelastic.sample_reaction(5.0, "294", u)->mt, 2);
  Nuclide total_only = Nuclide::from_name("X");
  total_only.loaded_temperatures = {"294"};
  total_only.reactions = {ReactionMap{{1, make_reaction(1, GRID, 0, {10.0, 10.0})}}};
  // A total with no partials to share the draw gives no reaction.
  EXPECT_FALSE(total_only.sample_reaction(5.0, "294", u));
}

// A generator object whose uniform() always returns value, used in place of a lambda.
struct ScriptedGenerator {
  double value;
  double uniform() { return value; }
};

TEST(SampleReaction, AcceptsGenerators) {
  Nuclide n = two_temperatures();
  ScriptedGenerator g{0.3};
  // u = 0.3 of an 8 b or a 10 b span gives xi = 2.4 or 3.0. Both fall in the elastic band [1, 5).
  EXPECT_EQ(n.sample_reaction(5.0, "600", g)->mt, 2);
}

}  // namespace

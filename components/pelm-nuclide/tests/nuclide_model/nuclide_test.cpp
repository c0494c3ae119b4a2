#include "pelm_nuclide/nuclide.hpp"

#include <gtest/gtest.h>

#include "nuclide_model/reaction_fixture.hpp"

namespace {

using namespace nuclide_model_test;
using pelm_nuclide::nuclide::Nuclide;
using pelm_nuclide::reaction::ReactionMap;

const std::vector<double> GRID = {1.0, 10.0};

// One temperature with total 10 b: disappearance 1, elastic 4, fission 2,
// inelastic 3 (flat in energy).
ReactionMap channels(bool with_inelastic = true) {
  ReactionMap m;
  m[1] = make_reaction(1, GRID, 0, {10.0, 10.0});
  m[101] = make_reaction(101, GRID, 0, {1.0, 1.0});
  m[2] = make_reaction(2, GRID, 0, {4.0, 4.0});
  m[18] = make_reaction(18, GRID, 0, {2.0, 2.0});
  if (with_inelastic) m[4] = make_reaction(4, GRID, 0, {3.0, 3.0});
  return m;
}

Nuclide two_temperatures() {
  Nuclide n = Nuclide::from_name("U235");
  n.loaded_temperatures = {"294", "600"};
  n.reactions = {channels(), channels()};
  n.reactions[1][51] = make_reaction(51, GRID, 1, {0.5});
  return n;
}

TEST(MicroscopicCrossSection, TemperatureChoice) {
  Nuclide n = two_temperatures();
  auto ok = n.get_microscopic_cross_section_data(2, " 294K ");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->first.values()[0], 4.0);
  EXPECT_EQ(ok->second.values()[1], 10.0);
  // Views share the reaction's bytes.
  EXPECT_EQ(ok->first.data(), n.reactions[0][2]->cross_section.data());

  struct Case {
    std::int32_t mt;
    std::optional<std::string_view> t;
    std::string message;
  };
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
  Nuclide empty = Nuclide::from_name("Fe56");
  EXPECT_EQ(empty.get_microscopic_cross_section_data(2, std::nullopt).error().message(),
            "No temperatures loaded in nuclide data");

  Nuclide n = Nuclide::from_name("Fe56");
  n.loaded_temperatures = {"294", "600"};
  n.reactions.resize(1);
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
  EXPECT_FALSE(Nuclide::from_name("Fe56").reaction_mts());
  Nuclide no_reactions = Nuclide::from_name("Fe56");
  no_reactions.loaded_temperatures = {"294"};
  no_reactions.reactions.resize(1);
  EXPECT_FALSE(no_reactions.reaction_mts());
  EXPECT_EQ(two_temperatures().reaction_mts(), (std::vector<std::int32_t>{1, 2, 4, 18, 51, 101}));
}

TEST(SampleReaction, ChannelsByDraw) {
  Nuclide n = two_temperatures();
  n.fissionable = true;
  struct Case {
    double u;
    std::int32_t mt;
  };
  // xi = 10 u: [0, 1) disappearance, [1, 5) elastic, [5, 7) fission, else MT 4.
  const Case cases[] = {{0.0, 101}, {0.09, 101}, {0.1, 2}, {0.49, 2}, {0.5, 18}, {0.69, 18}, {0.7, 4}, {0.99, 4}};
  for (const auto& c : cases) {
    int draws = 0;
    const auto r = n.sample_reaction(5.0, "294", [&] {
      ++draws;
      return c.u;
    });
    ASSERT_TRUE(r) << c.u;
    EXPECT_EQ(r->mt, c.mt) << c.u;
    EXPECT_EQ(draws, 1);
  }
  // A non-fissionable nuclide never returns MT 18.
  n.fissionable = false;
  EXPECT_EQ(n.sample_reaction(5.0, "294", [] { return 0.6; })->mt, 4);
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
  EXPECT_FALSE(n.sample_reaction(5.0, "294", u));  // no total
  n.reactions[1][1] = make_reaction(1, GRID, 0, {0.0, 0.0});
  EXPECT_FALSE(n.sample_reaction(5.0, "600", u));  // total 0
  EXPECT_EQ(draws, 0);
  Nuclide no_inelastic = Nuclide::from_name("X");
  no_inelastic.loaded_temperatures = {"294"};
  no_inelastic.reactions = {channels(false)};
  EXPECT_FALSE(no_inelastic.sample_reaction(5.0, "294", u));
}

struct ScriptedGenerator {
  double value;
  double uniform() { return value; }
};

TEST(SampleReaction, AcceptsGenerators) {
  Nuclide n = two_temperatures();
  ScriptedGenerator g{0.3};
  EXPECT_EQ(n.sample_reaction(5.0, "600", g)->mt, 2);
}

}  // namespace

/*
 * Tests synthesize, which builds the five summed channels, MT 1, 3, 4, 27 and 101, from partial
 * MTs mapped to per-point values on an n-point grid. It also tests the scattering group
 * predicates. Each partial is a distinct power of two, so each expected sum made with add shows
 * exactly which partials went into it.
 */
#include "pelm_nuclide/synthesis.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pelm_nuclide::synthesis;
using V = std::vector<double>;

// Distinct powers of two so that every sum identifies its terms exactly.
const V EL = {1, 1}, A = {2, 2}, B = {4, 4}, C = {8, 8}, D = {16, 16}, F = {32, 32}, G = {64, 64}, H = {128, 128};

// Element-wise sum over the first two points; every term must have at least two entries.
V add(std::initializer_list<V> terms) {
  V out(2, 0.0);
  for (const auto& t : terms)
    for (std::size_t i = 0; i < 2; ++i) out[i] += t[i];
  return out;
}

TEST(Synthesize, Sums) {
  const V Z = {0, 0};
  struct Case {
    const char* what;
    Partials partials;
    V total, nonelastic, inelastic, absorption, disappearance;
  };
  // In the first case MT 16 (2) is dropped for its levels 875 and 876, so the total is 1 + 4 + 8 +
  // 16 = 29.
  const Case cases[] = {
      {"levels of 16 replace it", {{2, EL}, {16, A}, {875, B}, {876, C}, {102, D}},
       add({EL, B, C, D}), add({B, C, D}), Z, D, D},
      {"16 without levels", {{16, A}, {102, D}}, add({A, D}), add({A, D}), Z, D, D},
      {"18 over its chances", {{18, F}, {19, G}, {102, D}}, add({F, D}), add({F, D}), Z, add({F, D}), D},
      {"chances without 18", {{19, G}, {20, H}}, add({G, H}), add({G, H}), Z, add({G, H}), Z},
      {"inelastic levels", {{51, A}, {52, B}, {91, C}}, add({A, B, C}), add({A, B, C}), add({A, B, C}), Z, Z},
      {"level partials of 103 enter no sum", {{600, A}}, Z, Z, Z, Z, Z},
      {"891 is a level of 16", {{16, A}, {891, B}}, B, B, Z, Z, Z},
  };
  for (const auto& c : cases) {
    // The second argument is the grid length that every summed channel takes.
    const auto s = synthesize(c.partials, 2);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s.at(1), c.total) << c.what;
    EXPECT_EQ(s.at(3), c.nonelastic) << c.what;
    EXPECT_EQ(s.at(4), c.inelastic) << c.what;
    EXPECT_EQ(s.at(27), c.absorption) << c.what;
    EXPECT_EQ(s.at(101), c.disappearance) << c.what;
  }
}

TEST(Synthesize, EmptyAndShortPartials) {
  for (std::size_t n : {0u, 3u}) {
    // With no partials, all five channels are still present, each as n zeros.
    const auto s = synthesize({}, n);
    ASSERT_EQ(s.size(), 5u);
    for (const auto& [mt, v] : s) EXPECT_EQ(v, V(n, 0.0)) << mt;
  }
  // A list shorter than the grid counts 0 where it ends (never read past).
  const auto s = synthesize({{102, {1.0}}}, 3);
  // The one-point list adds 1.0 at point 0 and contributes nothing at points 1 and 2.
  EXPECT_EQ(s.at(101), (V{1.0, 0.0, 0.0}));
}

TEST(Groups, Membership) {
  for (std::int32_t mt : {2, 51, 16, 891, 5, 152, 200}) EXPECT_TRUE(is_scattering(mt)) << mt;
  for (std::int32_t mt : {1, 3, 4, 18, 102, 155, 600, 182, 197}) EXPECT_FALSE(is_scattering(mt)) << mt;
  const auto g = scattering_non_inelastic();
  EXPECT_TRUE(g.contains(2));
  EXPECT_FALSE(g.contains(51));
  EXPECT_FALSE(g.contains(155));
  EXPECT_TRUE(groups_are_disjoint());
  // Only non-elastic scattering counts: 16 (2) plus 51 (4) gives 6. Elastic MT 2 and fission MT 18
  // are left out.
  EXPECT_EQ(non_elastic_scattering({{2, EL}, {16, A}, {51, B}, {18, F}}, 2), add({A, B}));
}

}  // namespace

// Reaction-type table, curve linearisation, merging of duplicate rows and
// evaluation of an MF=3 curve on a row's grid.
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "endf/testing/tabulated.hpp"
#include "kova_convert/branching/curves.hpp"
#include "kova_convert/branching/reaction_types.hpp"

namespace b = kova_convert::branching;
using endf::function::Tabulated1D;

namespace {

constexpr auto& curve = endf_test::tabulated;

b::BranchingRow row(std::string target, std::vector<double> x, std::vector<double> y) {
  b::BranchingRow r;
  r.nuclide = "Nb93";
  r.reaction = "(n,n')";
  r.target = std::move(target);
  r.quantity = "cross_section";
  r.energy = std::move(x);
  r.values = std::move(y);
  r.states.push_back(b::StateFacts{});
  r.states.back().mt = static_cast<std::int32_t>(r.target.size());
  return r;
}

}  // namespace

TEST(ReactionTypes, MapAndTable) {
  const auto map = b::mt_to_type();
  EXPECT_EQ(map.size(), 352u);
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases = {
      {103, "(n,p)"}, {600, "(n,p)"}, {649, "(n,p)"}, {650, "(n,d)"}, {875, "(n,2n)"}, {891, "(n,2n)"},
      {4, "(n,n')"},  {102, "(n,gamma)"}, {200, "(n,5n2p)"}, {2, std::nullopt}, {18, std::nullopt},
      {51, std::nullopt}, {91, std::nullopt}, {892, std::nullopt}};
  for (const auto& [mt, name] : cases) {
    auto it = map.find(mt);
    if (name) {
      ASSERT_NE(it, map.end()) << mt;
      EXPECT_EQ(it->second, *name) << mt;
    } else {
      EXPECT_EQ(it, map.end()) << mt;
    }
  }
  const auto names = b::reaction_type_names();
  ASSERT_EQ(names.size(), 84u);
  EXPECT_EQ(names[0], "(n,2nd)");
  EXPECT_EQ(names[1], "(n,2n)");
  EXPECT_EQ(names[2], "(n,3n)");
  EXPECT_EQ(names.back(), "(n,5n2p)");
  EXPECT_EQ(std::count(names.begin(), names.end(), "(n,n')"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "(n,fission)"), 0);
}

TEST(Linearize, LinLinAndHistogram) {
  // Lin-lin comes back unchanged, repeated x included.
  auto lin = curve({1, 2, 2, 3}, {1, 1, 2, 2}, {4}, {2});
  auto out = b::linearize(lin, 1e-3);
  EXPECT_EQ(out.x, lin.x);
  EXPECT_EQ(out.y, lin.y);

  // A histogram step becomes a vertical jump.
  out = b::linearize(curve({1, 2}, {3, 5}, {2}, {1}), 1e-3);
  EXPECT_EQ(out.x, (std::vector<double>{1, 2, 2}));
  EXPECT_EQ(out.y, (std::vector<double>{3, 3, 5}));

  // Log-log with y0 = 0 stays a straight line; a shared region boundary is
  // emitted once.
  out = b::linearize(curve({1, 10, 20}, {0, 5, 5}, {2, 3}, {5, 2}), 1e-3);
  EXPECT_EQ(out.x, (std::vector<double>{1, 10, 20}));
  EXPECT_EQ(out.y, (std::vector<double>{0, 5, 5}));
}

TEST(Linearize, LogLogRefinedWithinTolerance) {
  const auto out = b::linearize(curve({1, 100}, {1, 10000}, {2}, {5}), 1e-3);
  ASSERT_GT(out.x.size(), 10u);
  EXPECT_EQ(out.x.front(), 1.0);
  EXPECT_EQ(out.x.back(), 100.0);
  for (std::size_t i = 0; i + 1 < out.x.size(); ++i) {
    ASSERT_LT(out.x[i], out.x[i + 1]);
    const double xm = (out.x[i] + out.x[i + 1]) / 2;
    const double ym = (out.y[i] + out.y[i + 1]) / 2;
    EXPECT_LE(std::fabs(ym - xm * xm), 1e-3 * xm * xm) << xm;
  }
  for (std::size_t i = 0; i < out.x.size(); ++i) EXPECT_NEAR(out.y[i], out.x[i] * out.x[i], 1e-9 * out.y[i]);
}

TEST(Linearize, ZeroToleranceStopsAtRepresentableMidpoints) {
  // Eight representable values between the ends: halving runs out of
  // midpoints long before depth 24.
  const double x0 = 1.0, x1 = std::nextafter(std::nextafter(std::nextafter(1.0, 2.0), 2.0), 2.0);
  const auto out = b::linearize(curve({x0, x1}, {1, 2}, {2}, {3}), 0.0);
  EXPECT_LE(out.x.size(), 4u);
  EXPECT_EQ(out.x.back(), x1);
}

TEST(Linearize, MalformedCurveReadOnlyAsFarAsItsListsAgree) {
  // NBT beyond the last point, y shorter than x, an unknown law.
  auto out = b::linearize(curve({1, 2, 3, 4}, {1, 2, 3}, {9}, {1}), 1e-3);
  EXPECT_EQ(out.x, (std::vector<double>{1, 2, 2, 3, 3}));
  EXPECT_EQ(out.y, (std::vector<double>{1, 1, 2, 2, 3}));
  out = b::linearize(curve({1, 2}, {1, 2}, {}, {5}), 1e-3);
  EXPECT_EQ(out.x.size(), 2u);
  out = b::linearize(curve({1, 2}, {1, 2}, {2}, {7}), 1e-3);
  EXPECT_EQ(out.x, (std::vector<double>{1, 2}));
}

TEST(MergeDuplicates, DistinctRowsUnchangedAndStepsSummed) {
  auto [same, n0] = b::merge_duplicates({row("A", {1, 2}, {1, 1}), row("B", {2, 3}, {1, 1})});
  EXPECT_EQ(n0, 0u);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].target, "A");
  EXPECT_EQ(same[1].target, "B");

  auto [merged, n1] = b::merge_duplicates(
      {row("A", {1, 2}, {1, 1}), row("C", {5}, {1}), row("A", {2, 3}, {1, 1}), row("A", {1, 1.5, 1.5, 3}, {0, 0, 1, 1})});
  EXPECT_EQ(n1, 1u);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].target, "A");  // first appearance keeps its place
  EXPECT_EQ(merged[1].target, "C");
  EXPECT_EQ(merged[0].states.size(), 3u);
  // Third row adds its own step at 1.5.
  EXPECT_EQ(merged[0].energy, (std::vector<double>{1, 1.5, 1.5, 2, 2, 3}));
  EXPECT_EQ(merged[0].values, (std::vector<double>{1, 1, 2, 2, 3, 3}));

  auto [pair, n2] = b::merge_duplicates({row("A", {1, 2}, {1, 1}), row("A", {2, 3}, {1, 1})});
  EXPECT_EQ(n2, 1u);
  EXPECT_EQ(pair[0].energy, (std::vector<double>{1, 2, 2, 3}));
  EXPECT_EQ(pair[0].values, (std::vector<double>{1, 1, 2, 2}));
}

TEST(ValuesOnGrid, StepsLawsAndRanges) {
  using V = std::vector<std::optional<double>>;
  const std::vector<double> grid{1e6, 2e6, 2e6, 3e6};
  // A lin-lin curve with a step at 2e6: below, then above the step.
  EXPECT_EQ(b::values_on_grid(curve({1e6, 2e6, 2e6, 3e6}, {1, 2, 5, 6}, {4}, {2}), grid), (V{1, 2, 5, 6}));
  // No step in the curve: its value at both nodes.
  EXPECT_EQ(b::values_on_grid(curve({1e6, 2e6, 3e6}, {1, 2, 3}, {3}, {2}), grid), (V{1, 2, 2, 3}));
  // A histogram node where the value changes, met once: null.
  EXPECT_EQ(b::values_on_grid(curve({1, 2, 3}, {1, 4, 4}, {3}, {1}), {1.5, 2, 2.5}), (V{1, std::nullopt, 4}));
  // Beyond the curve: null, not the end value.
  EXPECT_EQ(b::values_on_grid(curve({1, 2}, {1, 1}, {2}, {2}), {0.5, 2.5}), (V{std::nullopt, std::nullopt}));
  // Log-log from zero has no value; from zero to zero it is zero.
  EXPECT_EQ(b::values_on_grid(curve({1, 3}, {0, 2}, {2}, {5}), {2}), (V{std::nullopt}));
  EXPECT_EQ(b::values_on_grid(curve({1, 3}, {0, 0}, {2}, {5}), {2}), (V{0.0}));
  // Lin-log interior value.
  const auto v = b::values_on_grid(curve({1, 100}, {0, 2}, {2}, {3}), {10});
  ASSERT_TRUE(v[0]);
  EXPECT_NEAR(*v[0], 1.0, 1e-12);
  // An empty curve: every item null.
  EXPECT_EQ(b::values_on_grid(Tabulated1D{}, {1, 2}), (V{std::nullopt, std::nullopt}));
}

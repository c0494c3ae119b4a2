/*
 * Tests point lookup of a reaction's cross section over its energy grid, and the linear
 * interpolation helper. Reactions come from make_reaction, where the threshold index drops the
 * leading grid points so that the values begin at the threshold energy. Expectations use exact
 * floating-point equality, which also pins the order of operations in the interpolation.
 */
#include "pelm_nuclide/reaction.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "nuclide_model/reaction_fixture.hpp"
#include "pelm_nuclide/interpolation.hpp"

namespace {

using namespace nuclide_model_test;
using pelm_nuclide::interpolation::interpolate_linear;

TEST(CrossSectionAt, PointLookup) {
  const std::vector<double> grid = {1.0, 2.0, 4.0, 8.0};
  const auto bottom = make_reaction(2, grid, 0, {10.0, 20.0, 40.0, 80.0});
  // Threshold index 2 leaves grid {4, 8} with values {5, 7}; 6.0 lies halfway between them and
  // gives 6.0.
  const auto threshold = make_reaction(16, grid, 2, {5.0, 7.0});
  // A NaN energy gives no value, while energies below or above the grid are clamped to the end
  // values.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ReactionPtr r;
    double e;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {bottom, 0.5, 10.0},   // below the grid bottom: first value
      {bottom, 1.0, 10.0},   // exact first point
      {bottom, 2.0, 20.0},   // exact interior point
      {bottom, 3.0, 30.0},   // linear between points
      {bottom, 8.0, 80.0},   // last point
      {bottom, 1e9, 80.0},   // above: last value
      {bottom, nan, std::nullopt},
      {threshold, 3.9, 0.0},  // below the threshold: 0
      {threshold, 4.0, 5.0},
      {threshold, 6.0, 6.0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r->cross_section_at(c.e), c.expected) << c.e;
  // Linear interpolation in the order the lookup defines.
  const auto odd = make_reaction(2, {1.0, 3.0}, 0, {0.1, 0.7});
  // t is computed exactly as the lookup is expected to compute it, so the exact comparison holds.
  const double t = (2.2 - 1.0) / (3.0 - 1.0);
  EXPECT_EQ(odd->cross_section_at(2.2), 0.1 + t * (0.7 - 0.1));
}

TEST(CrossSectionAt, EmptyOrMismatchedData) {
  // With no grid points or no values, every energy gives no value.
  const auto no_points = make_reaction(2, {}, 0, {});
  const auto no_values = make_reaction(2, {1.0, 2.0}, 0, {});
  for (double e : {0.0, 1.0, 5.0}) {
    EXPECT_FALSE(no_points->cross_section_at(e));
    EXPECT_FALSE(no_values->cross_section_at(e));
  }
  // More energies than values: only the common points are used.
  const auto short_values = make_reaction(2, {1.0, 2.0, 3.0}, 0, {4.0, 5.0});
  // Grid {1, 2, 3} with values {4, 5}: an energy of 10 clamps to 5, the value at the last point
  // both lists share.
  EXPECT_EQ(short_values->cross_section_at(10.0), 5.0);
}

TEST(InterpolateLinear, Table) {
  const std::vector<double> x = {1.0, 2.0, 4.0};
  const std::vector<double> y = {10.0, 20.0, 0.0};
  // The helper gives NaN on empty input, whereas cross_section_at gives an empty optional.
  EXPECT_TRUE(std::isnan(interpolate_linear({}, {}, 1.0)));
  // A single point acts as a constant on both sides.
  EXPECT_EQ(interpolate_linear(std::vector<double>{5.0}, std::vector<double>{7.0}, -100.0), 7.0);
  EXPECT_EQ(interpolate_linear(std::vector<double>{5.0}, std::vector<double>{7.0}, 100.0), 7.0);
  EXPECT_EQ(interpolate_linear(x, y, 0.0), 10.0);
  EXPECT_EQ(interpolate_linear(x, y, 1.0), 10.0);
  EXPECT_EQ(interpolate_linear(x, y, 4.0), 0.0);
  EXPECT_EQ(interpolate_linear(x, y, 9.0), 0.0);
  EXPECT_EQ(interpolate_linear(x, y, 1.5), 15.0);
  // Expected value written as y0 + (x - x0)(y1 - y0)/(x1 - x0), so the exact comparison matches
  // that order of operations.
  EXPECT_EQ(interpolate_linear(x, y, 3.0), 20.0 + (3.0 - 2.0) * (0.0 - 20.0) / (4.0 - 2.0));
  EXPECT_EQ(interpolate_linear(x, y, 2.0), 20.0);
}

}  // namespace

/*
 * Tests the univariate tables and the cubic spline. Interpolation codes 1 to 5 round-trip through
 * from_endf_code, and other codes fail with the same text as a BadInterpolation error. Tabulated1D
 * is built with new_, from_ace or the test helper, then checked through eval and integral.
 * integral() returns one running total per point, starting at 0. CubicSpline::new_ is checked for
 * exact fits and for what it refuses.
 */
#include "endf/function.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "endf/interpolation.hpp"
#include "endf/spline.hpp"
#include "endf/testing/tabulated.hpp"

using endf::function::Tabulated1D;
using endf::univariate::Interpolation;

namespace {
// The helper takes x, y, the region breakpoints and one interpolation code per region, in that
// order.
constexpr auto& table = endf_test::tabulated;
}  // namespace

TEST(Interpolation, FromEndfCode) {
  for (int code = 1; code <= 5; ++code)
    EXPECT_EQ(endf::univariate::endf_code(endf::univariate::from_endf_code(code).value()), code);
  EXPECT_EQ(endf::univariate::from_endf_code(5).value(), Interpolation::LogLog);
  // Code 0 and codes past 5 are refused, and so are negative codes.
  for (int code : {0, 6, -1, -3}) {
    auto r = endf::univariate::from_endf_code(code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("\"{}\" is not an interpolation scheme this reader knows", code));
  }
}

TEST(Tabulated1D, NewMakesOneLinearRegion) {
  // new_ sets one region ending at the last point (breakpoint 3) with code 2, and leaves
  // grid_index unset.
  auto t = Tabulated1D::new_({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(t.breakpoints, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(t.interpolation, (std::vector<std::int32_t>{2}));
  EXPECT_FALSE(t.grid_index);
  auto c = t.clone();
  EXPECT_EQ(c, t);
}

TEST(Tabulated1D, EmptyAndSinglePoint) {
  Tabulated1D empty;
  EXPECT_EQ(empty.eval(1.0), 0.0);
  EXPECT_TRUE(empty.integral().empty());
  auto one = Tabulated1D::new_({2.0}, {7.0});
  // A single point gives its y for any x, inside or outside, and its running integral is just the
  // starting 0.
  for (double x : {-1.0, 2.0, 5.0}) EXPECT_EQ(one.eval(x), 7.0);
  EXPECT_EQ(one.integral(), std::vector<double>{0.0});
}

TEST(Tabulated1D, EvalCases) {
  struct Case {
    Tabulated1D t;
    double x;
    double value;
  };
  // The x value 2 appears twice, so at x = 2 the later y (5) wins. Below 1 and above 3 the value
  // holds at the end y, 0 and 6.
  const auto jump = Tabulated1D::new_({1, 2, 2, 3}, {0, 1, 5, 6});
  const auto two_laws = table({1, 2, 3}, {1, 1, 1}, {2, 3}, {1, 2});
  // Code 1 on [1, 2] holds the left y (1 at x = 1.5). Code 2 on [2, 3] goes from 3 to 5, giving 4
  // at x = 2.5.
  const auto hist_then_lin = table({1, 2, 3}, {1, 3, 5}, {2, 3}, {1, 2});
  // Code 5 fits y = x^2, so x = 1.5 gives 2.25.
  const auto loglog = table({1, 2}, {1, 4}, {2}, {5});
  // Code 3 is linear in ln x: at sqrt(e), ln x = 0.5 lies halfway from 1 to 2, giving 1.5.
  const auto linlog = table({1, std::numbers::e}, {1, 2}, {2}, {3});
  // Code 4 is linear in ln y, so halfway from 1 to e gives exp(0.5).
  const auto loglin = table({0, 1}, {1, std::numbers::e}, {2}, {4});
  const auto short_regions = table({1, 2, 3}, {0, 1, 2}, {2}, {1});
  const Case cases[] = {
      {jump, 2.0, 5.0},  {jump, 1.5, 0.5},  {jump, 0.0, 0.0},  {jump, 9.0, 6.0},
      {hist_then_lin, 1.5, 1.0},            {hist_then_lin, 2.5, 4.0},
      {two_laws, 1.5, 1.0},                 {loglog, 1.5, 2.25},
      {linlog, std::sqrt(std::numbers::e), 1.5},
      {loglin, 0.5, std::exp(0.5)},
      {short_regions, 2.5, 1.0},  // past the last breakpoint: the last code (1)
  };
  for (const auto& c : cases) EXPECT_NEAR(c.t.eval(c.x), c.value, 1e-12) << c.x;
  // A NaN abscissa is not clamped; it comes back as NaN.
  EXPECT_TRUE(std::isnan(jump.eval(NAN)));
}

TEST(Tabulated1D, Integrals) {
  struct Case {
    Tabulated1D t;
    std::vector<double> expected;
  };
  // Worked totals: a histogram of 3 over width 2 gives 6. Log-log y = x^2 on [1, 2] gives 7/3.
  // Lin-log 1 + ln x on [1, e] integrates to x ln x, which is e. An interval no region covers adds
  // 0, as does an unknown code.
  const Case cases[] = {
      {table({0, 2}, {0, 2}, {2}, {2}), {0, 2}},
      {table({0, 2}, {3, 9}, {2}, {1}), {0, 6}},
      {table({1, 2, 3}, {1, 1, 1}, {2, 3}, {1, 2}), {0, 1, 2}},
      {table({1, 2}, {1, 4}, {2}, {5}), {0, 7.0 / 3.0}},
      {table({1, std::numbers::e}, {1, 2}, {2}, {3}), {0, std::numbers::e}},
      {table({1, 2, 3}, {1, 1, 1}, {2}, {2}), {0, 1, 1}},  // uncovered interval
      {table({1, 2, 3}, {1, 1, 1}, {}, {}), {0, 0, 0}},   // no regions
      {table({1, 2}, {1, 1}, {2}, {9}), {0, 0}},          // unknown law
  };
  for (const auto& c : cases) {
    const auto got = c.t.integral();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12);
  }
}

TEST(Tabulated1D, FromAce) {
  // NR = 0, NE = 3, then x and y.
  const std::vector<double> xss{99, 0, 3, 1, 2, 3, 10, 20, 30};
  // Start 1 skips the leading 99. NR = 0 gives one linear region over NE = 3 points, and true
  // multiplies x by 1e6.
  auto t = Tabulated1D::from_ace(xss, 1, true);
  EXPECT_EQ(t.breakpoints, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(t.interpolation, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(t.x, (std::vector<double>{1e6, 2e6, 3e6}));
  EXPECT_EQ(t.y, (std::vector<double>{10, 20, 30}));
  // NR = 1 with the array cut short: the missing values read as 0.
  const std::vector<double> cut{1, 2, 5, 2, 1.5, 2.5};
  // Reads NR = 1, NBT = 2, INT = 5, NE = 2, then x = 1.5 and 2.5. The y values lie past the end
  // and read as 0.
  auto c = Tabulated1D::from_ace(cut, 0, false);
  EXPECT_EQ(c.breakpoints, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(c.interpolation, (std::vector<std::int32_t>{5}));
  EXPECT_EQ(c.x, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(c.y, (std::vector<double>{0, 0}));
  // A start past the end and absurd counts give an empty table.
  EXPECT_TRUE(Tabulated1D::from_ace(cut, 100, false).x.empty());
  const std::vector<double> absurd{0, 1e300};
  // A count of 1e300 yields no more points than the array holds.
  EXPECT_LE(Tabulated1D::from_ace(absurd, 0, false).x.size(), absurd.size());
}

TEST(CubicSpline, Shapes) {
  using endf::spline::CubicSpline;
  auto line = CubicSpline::new_({0, 1}, {0, 1}).value();
  ASSERT_EQ(line.coefficients.size(), 1u);
  // Coefficients run from the cubic term down to the constant: y = x on [0, 1] is {0, 0, 1, 0}.
  EXPECT_EQ(line.coefficients[0], (std::array<double, 4>{0, 0, 1, 0}));
  auto parabola = CubicSpline::new_({0, 1, 2}, {0, 1, 4}).value();
  ASSERT_EQ(parabola.coefficients.size(), 2u);
  EXPECT_EQ(parabola.coefficients[0], (std::array<double, 4>{0, 1, 0, 0}));
  // On [1, 2], x^2 written in t = x - 1 is t^2 + 2t + 1, so the three points give the parabola
  // back exactly.
  EXPECT_EQ(parabola.coefficients[1], (std::array<double, 4>{0, 1, 2, 1}));
  // Five points of p(x) = x^3 - 2x + 1 give p back.
  auto p = [](double x) { return x * x * x - 2 * x + 1; };
  std::vector<double> xs{-1, 0, 0.5, 2, 3}, ys;
  for (double x : xs) ys.push_back(p(x));
  auto cubic = CubicSpline::new_(xs, ys).value();
  for (double x : {-0.5, 0.25, 1.0, 2.5}) EXPECT_NEAR(cubic.eval(x), p(x), 1e-12);
  // The first segment's leading, cubic, coefficient is p's 1.
  EXPECT_NEAR(cubic.coefficients[0][0], 1.0, 1e-12);
}

TEST(CubicSpline, Refusals) {
  using endf::spline::CubicSpline;
  struct Case {
    std::vector<double> x, y;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 1, 2}, "this reader does not implement a cubic spline whose abscissae are not strictly increasing"},
      {{0, NAN, 1}, {0, 1, 2}, "this reader does not implement a cubic spline whose abscissae are not strictly increasing"},
      {{0}, {0}, "this reader does not implement a cubic spline through fewer than two points"},
      {{0, 1, 2}, {0, 1}, "the abscissae and ordinates of a cubic spline must match"},
  };
  for (const auto& c : cases) EXPECT_EQ(CubicSpline::new_(c.x, c.y).error().message(), c.text);
}

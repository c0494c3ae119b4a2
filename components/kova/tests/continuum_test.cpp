// Validation and evaluation of a tabulated photon continuum.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kova/continuum.hpp"

using kova::continuum::Continuum;
using kova::continuum::UnreadableContinuum;

namespace {

// Passed as an energy, a density and a query point, to check that non-finite input is refused or
// yields zero.
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Each case expects the exact refusal message from create, so the order of the checks is fixed.
// The first case has mismatched lengths but reports the missing law (code 255), so the law is
// checked first. The NaN energy case also descends to 0.5 but reports index 1 as non-finite. A
// density of -1e-300 is refused however small.
TEST(Continuum, Refusals) {
  struct Case {
    std::vector<double> e;
    std::vector<double> d;
    std::uint8_t law;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1, 2}, {1}, 255,
       "states no interpolation law, so its integral is not known. The chain's decay/sources.arrow was written "
       "before the interpolation column existed: regenerate it with a current converter, or use a "
       "transmutation data release whose decay/sources.arrow carries that column"},
      {{1, 2}, {1, 1}, 3, "is tabulated log-linear, a law this build does not integrate"},
      {{1, 2}, {1, 1}, 4, "is tabulated log-log, a law this build does not integrate"},
      {{1, 2}, {1, 1}, 9, "is tabulated with interpolation code 9, a law this build does not integrate"},
      {{1, 2, 3}, {1, 1}, 1, "pairs 3 energies with 2 densities, so it has no single reading"},
      {{1, NOT_A_NUMBER, 0.5}, {1, 1, 1}, 1, "has energy 1 that is not a finite number"},
      {{1, 2, -INF}, {1, 1, 1}, 0, "has energy 2 that is not a finite number"},
      {{1, 2, 1.5}, {1, 1, 1}, 1, "has energy 2 below the one before it; a continuum is tabulated ascending"},
      {{1, 2}, {1, -1e-300}, 1,
       "has density 1 negative or not a finite number; an emission rate is finite and not negative"},
      {{1, 2}, {NOT_A_NUMBER, 1}, 1,
       "has density 0 negative or not a finite number; an emission rate is finite and not negative"},
      {{1, 2}, {1, INF}, 0,
       "has density 1 negative or not a finite number; an emission rate is finite and not negative"},
  };
  for (const auto& c : cases) {
    auto r = Continuum::create(c.e, c.d, c.law);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
    // Formatting through fmt must give the same text as to_string.
    EXPECT_EQ(fmt::format("{}", r.error()), c.text);
  }
  // Empty lists with code 255 are still refused for the missing law, not accepted as empty.
  EXPECT_EQ(Continuum::create({}, {}, 255).error().kind, UnreadableContinuum::Kind::NoInterpolationLaw);
}

// An empty list, a single point and a repeated energy (2, 2) are all accepted, and a -0.0 density
// is not treated as negative.
TEST(Continuum, ValidLists) {
  const std::vector<double> none;
  const std::vector<double> one{5.0};
  const std::vector<double> steps{1, 2, 2, 3};
  const std::vector<double> dens{-0.0, 1, 2, 4};
  EXPECT_TRUE(Continuum::create(none, none, 0));
  EXPECT_TRUE(Continuum::create(one, one, 1));
  EXPECT_TRUE(Continuum::create(steps, dens, 1));
}

// With linear law at 1.5: value 1 + (3 - 1) * 0.5 = 2, slope 2. At the repeated energy 2 the
// right-hand interval applies: value 10, slope (20 - 10) / 1 = 10. A histogram gives the left
// density with slope 0. Points below 1, above 3, or NaN give {0, 0}.
TEST(Continuum, ValueAndSlope) {
  const std::vector<double> e{1, 2, 2, 3};
  const std::vector<double> d{1, 3, 10, 20};
  const auto lin = Continuum::create(e, d, 1).value();
  const auto hist = Continuum::create(e, d, 0).value();
  using P = std::pair<double, double>;
  struct Case {
    double x;
    P linear;
    P histogram;
  };
  const std::vector<Case> cases = {
      {std::nextafter(1.0, 0.0), {0, 0}, {0, 0}},
      {1.0, {1, 2}, {1, 0}},
      {1.5, {2, 2}, {1, 0}},
      {2.0, {10, 10}, {10, 0}},  // the interval from the second 2 to 3
      {2.5, {15, 10}, {10, 0}},
      {3.0, {20, 10}, {10, 0}},  // the last interval; a histogram never uses the last density
      {std::nextafter(3.0, 4.0), {0, 0}, {0, 0}},
      {NOT_A_NUMBER, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lin.value_and_slope(c.x), c.linear) << c.x;
    EXPECT_EQ(hist.value_and_slope(c.x), c.histogram) << c.x;
  }
  const std::vector<double> one{5.0};
  // A single point has no interval, so even its own energy gives {0, 0}.
  EXPECT_EQ(Continuum::create(one, one, 1).value().value_and_slope(5.0), (P{0, 0}));
  // A zero-width interval at the end: the left point's density.
  const std::vector<double> flat{1, 1};
  const std::vector<double> fd{2, 7};
  // Slope 0 here: the zero width gives no rise.
  EXPECT_EQ(Continuum::create(flat, fd, 1).value().value_and_slope(1.0), (P{2, 0}));
}

}  // namespace

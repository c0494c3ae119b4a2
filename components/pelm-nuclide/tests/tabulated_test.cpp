/*
 * Tests the interpolation helpers for reaction product data: Tabulated1D evaluation under each
 * interpolation code, the yield forms wrapped by Yield, integer powers, a cumulative distribution
 * built from a tabulated density, normalisation of a density and its cumulative, and the clamped
 * bisection that picks an energy index. A NaN argument raises kova::Panic for a non-empty
 * Tabulated1D and for find_energy_index, while empty inputs give fixed defaults.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/panic.hpp"
#include "pelm_nuclide/reaction_product/energy.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"
#include "pelm_nuclide/reaction_product/yield_mode.hpp"

namespace {

using pelm_nuclide::reaction_product::energy::EnergyDistribution;
using pelm_nuclide::reaction_product::tabulated::cumulative_from_pdf;
using pelm_nuclide::reaction_product::tabulated::normalise;
using pelm_nuclide::reaction_product::tabulated::powi;
using pelm_nuclide::reaction_product::tabulated::Tabulated1D;
namespace ym = pelm_nuclide::reaction_product::yield_mode;

const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// One evaluation: a label for failure output, the table, the argument and the expected value.
struct EvalCase {
  std::string what;
  Tabulated1D f;
  double at;
  double expected;
};

TEST(Tabulated1D, EvaluatesEachLawAndClampsAtTheEnds) {
  // The four lists are x, y, region breakpoints and region codes; with no regions the whole table
  // is linear.
  const Tabulated1D lin{{1, 2, 3}, {10, 20, 30}, {}, {}};
  const Tabulated1D hist{{1, 2, 3}, {10, 20, 30}, {3}, {1}};
  // Breakpoints count points: the first region ends at point 2 (x = 2) with histogram code 1, and
  // the second runs to point 3 with linear code 2.
  const Tabulated1D two_regions{{1, 2, 3}, {10, 20, 30}, {2, 3}, {1, 2}};
  const Tabulated1D log_x{{1, 10}, {0, 1}, {2}, {3}};
  const Tabulated1D log_y{{0, 1}, {1, 100}, {2}, {4}};
  const Tabulated1D log_log{{1, 100}, {1, 10000}, {2}, {5}};
  // Codes 3, 4 and 5 put logarithms on x, y or both. For log_log at 10, ln 10 is halfway from ln 1
  // to ln 100, so y = exp(0.5 * ln 10000) = 100. Codes that would need the log of zero or a
  // negative value fall back to linear, and code 4 checks only the ordinates, so a negative x is
  // allowed there. Arguments off the grid clamp to the end ordinates, and an empty table gives 0.
  const std::vector<EvalCase> cases = {
      {"linear midpoint", lin, 1.5, 15},
      {"below the grid", lin, 0.5, 10},
      {"last point", lin, 3, 30},
      {"above the grid", lin, 7, 30},
      {"histogram inside", hist, 1.5, 10},
      {"histogram exact hit takes the interval starting there", hist, 2, 20},
      {"first region histogram", two_regions, 1.5, 10},
      {"second region linear", two_regions, 2.5, 25},
      {"y linear in ln x", log_x, std::sqrt(10.0), 0.5},
      {"ln y linear in x", log_y, 0.5, 10},
      {"ln y linear in ln x", log_log, 10, 100},
      {"code 5 with a zero ordinate falls back to linear", {{1, 3}, {0, 4}, {2}, {5}}, 2, 2},
      {"code 5 with a negative ordinate falls back", {{1, 3}, {4, -4}, {2}, {5}}, 2, 0},
      {"code 3 with a non-positive abscissa falls back", {{-1, 1}, {0, 4}, {2}, {3}}, 0, 2},
      {"code 4 looks only at the ordinates", {{-1, 1}, {1, 100}, {2}, {4}}, 0, 10},
      {"code 4 with a zero ordinate falls back", {{0, 2}, {0, 4}, {2}, {4}}, 1, 2},
      {"unknown code is linear", {{0, 2}, {0, 4}, {2}, {7}}, 1, 2},
      {"empty table", {}, 5, 0},
  };
  for (const auto& c : cases) {
    // The tolerance is relative to the expected value, with 1e-12 as its absolute floor.
    EXPECT_NEAR(c.f.evaluate(c.at), c.expected, 1e-12 * std::max(1.0, std::abs(c.expected))) << c.what;
  }
}

TEST(Tabulated1D, NaNArgumentAbortsOnANonEmptyTable) {
  const Tabulated1D lin{{1, 2, 3}, {10, 20, 30}, {}, {}};
  EXPECT_THROW(lin.evaluate(NOT_A_NUMBER), kova::Panic);
  // An empty table returns 0 even for NaN, so no panic is raised there.
  EXPECT_EQ(Tabulated1D{}.evaluate(NOT_A_NUMBER), 0.0);
}

TEST(Tabulated1D, ShortOrdinatesNeverReadPastTheirEnd) {
  // Not something the readers build, but evaluation must stay in bounds.
  const Tabulated1D f{{1, 2, 3}, {10, 20}, {}, {}};
  EXPECT_EQ(f.evaluate(2.5), 20);
  EXPECT_EQ(f.evaluate(1.5), 15);
}

TEST(Yield, EvaluatesPolynomialsAndTables) {
  // Coefficients start from the constant term: 1 + 2*2 + 3*4 = 17.
  EXPECT_EQ(ym::Yield(ym::Polynomial{{1, 2, 3}}).evaluate(2), 17);
  EXPECT_EQ(ym::Yield(ym::Polynomial{{1, 2, 3}}).evaluate(0), 1);
  // Every empty form evaluates to 1.
  EXPECT_EQ(ym::Yield(ym::Polynomial{}).evaluate(5), 1);
  EXPECT_EQ(ym::Yield(ym::Tabulated1D{}).evaluate(5), 1);
  EXPECT_EQ(ym::Yield(ym::Table{}).evaluate(5), 1);
  // Interpolation codes of a tabulated yield are ignored: always linear.
  const ym::Yield tab = ym::Tabulated1D{{1, 3}, {2, 4}, std::vector<std::int64_t>{2}, std::vector<std::int32_t>{1}};
  EXPECT_EQ(tab.evaluate(2), 3);
  EXPECT_EQ(tab.evaluate(0), 2);
  EXPECT_EQ(tab.evaluate(9), 4);
  EXPECT_EQ(tab.evaluate(NOT_A_NUMBER), 1);
  // A Table interpolates linearly: 2.5 lies three quarters of the way from 1 to 3, so the result
  // is 2 + 0.75 * 2 = 3.5.
  EXPECT_EQ(ym::Yield(ym::Table{{1, 3}, {2, 4}}).evaluate(2.5), 3.5);
}

TEST(Powi, SquaresAndMultiplies) {
  EXPECT_EQ(powi(2.0, 0), 1.0);
  // A negative exponent gives the reciprocal, and 0 to the power 0 is 1.
  EXPECT_EQ(powi(2.0, 10), 1024.0);
  EXPECT_EQ(powi(0.0, 0), 1.0);
  EXPECT_EQ(powi(2.0, -2), 0.25);
}

TEST(CumulativeFromPdf, TrapezoidalAndNormalisedWhenPositive) {
  // The trapezoid areas of the flat density are 1 and 1, for a total of 2, so the normalised
  // cumulative is 0, 0.5, 1. A zero total is left unscaled, and empty input still yields a single
  // leading 0.
  EXPECT_EQ(cumulative_from_pdf(std::vector<double>{0, 1, 2}, std::vector<double>{1, 1, 1}),
            (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(cumulative_from_pdf(std::vector<double>{0, 1, 2}, std::vector<double>{0, 0, 0}),
            (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(cumulative_from_pdf({}, {}), (std::vector<double>{0}));
}

TEST(Normalise, DividesOnlyWhenTheTotalIsPositiveAndOff) {
  struct Case {
    std::vector<double> cdf;
    bool scaled;
  };
  const std::vector<Case> cases = {
      {{0, 2}, true},   {{0, 1 + 1e-15}, false},      {{0, 0}, false},
      {{0, -1}, false}, {{0, NOT_A_NUMBER}, false}, {{2}, false}};
  for (const auto& c : cases) {
    std::vector<double> pdf(c.cdf.size(), 4.0);
    std::vector<double> cdf = c.cdf;
    normalise(pdf, cdf);
    EXPECT_EQ(pdf[0], c.scaled ? 2.0 : 4.0) << c.cdf.back();
  }
}

TEST(FindEnergyIndex, ClampsAndBisects) {
  const std::vector<double> e{1, 2, 3};
  // The index is the start of the interval: an exact hit on 2 and the value 2.5 both give 1.
  // Values below the grid clamp to 0, and values at or above the last energy give the last index,
  // 2.
  const std::vector<std::pair<double, std::size_t>> cases = {{0.5, 0}, {1, 0}, {2, 1}, {2.5, 1}, {3, 2}, {9, 2}};
  for (const auto& [at, idx] : cases) EXPECT_EQ(EnergyDistribution::find_energy_index(e, at), idx) << at;
  EXPECT_THROW(EnergyDistribution::find_energy_index(e, NOT_A_NUMBER), kova::Panic);
}

}  // namespace

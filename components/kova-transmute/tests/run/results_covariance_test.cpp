// Tallied-rate rows read from a packed rate covariance.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova_transmute/run/results_covariance.hpp"

namespace {

namespace rc = kova_transmute::results_covariance;
using kova_transmute::history_statistics::RateChannel;

TEST(ResultsCovariance, PackedDiagonal) {
  // Rows of the upper triangle of 3 x 3: (0,0) (0,1) (0,2) (1,1) (1,2) (2,2).
  struct Case {
    std::size_t i, n, at;
  };
  // Row i starts after the rows above it, which hold n, n-1, ... entries: row 2 of 3 skips 3 + 2 =
  // 5 entries, and row 3 of 4 skips 4 + 3 + 2 = 9.
  const Case cases[] = {{0, 1, 0}, {0, 3, 0}, {1, 3, 3}, {2, 3, 5}, {3, 4, 9}};
  for (const auto& c : cases) EXPECT_EQ(rc::packed_diagonal(c.i, c.n), c.at) << c.i << " of " << c.n;
}

TEST(ResultsCovariance, Rows) {
  // Every case passes all three channels, but rows follow the means: no means gives no rows, and
  // one mean gives a row for the first channel only.
  const std::vector<RateChannel> three = {
      {"Fe56", "(n,p)", "Mn56"}, {"Co59", "(n,gamma)", std::nullopt}, {"Ni58", "(n,2n)", "Ni57"}};
  // NaN and 1e9 sit only off the diagonal, so a read of them would show in the expected rows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> means;
    std::vector<double> covariance;
    double source_rate;
    std::vector<rc::RateUncertaintyRow> expected;
  };
  // Each row's rate is mean times source rate, and its uncertainty is the square root of the
  // variance times source rate: for three channels, 9, 16 and 25 become 30, 40 and 50.
  const std::vector<Case> cases = {
      {"no channels", {}, {}, 2.0, {}},
      {"one channel", {3.0}, {4.0}, 2.0, {{"Fe56", "(n,p)", "Mn56", 6.0, 4.0}}},
      // Diagonal at 0, 3 and 5; off-diagonal values are not read.
      {"three channels",
       {1.0, 2.0, 3.0},
       {9.0, -7.0, nan, 16.0, 1e9, 25.0},
       10.0,
       {{"Fe56", "(n,p)", "Mn56", 10.0, 30.0},
        {"Co59", "(n,gamma)", std::nullopt, 20.0, 40.0},
        {"Ni58", "(n,2n)", "Ni57", 30.0, 50.0}}},
      {"negative and NaN variances count as 0",
       {1.0, 1.0},
       {-1.0, 0.0, nan},
       1.0,
       {{"Fe56", "(n,p)", "Mn56", 1.0, 0.0}, {"Co59", "(n,gamma)", std::nullopt, 1.0, 0.0}}},
      {"longer covariance is fine", {1.0}, {1.0, 5.0, 5.0}, 1.0, {{"Fe56", "(n,p)", "Mn56", 1.0, 1.0}}},
  };
  for (const auto& c : cases) {
    auto r = rc::rate_uncertainty_rows(three, c.means, c.covariance, c.source_rate);
    // The error is read only when the call failed.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(ResultsCovariance, ShortRecordsFail) {
  const std::vector<RateChannel> one = {{"Fe56", "(n,p)", "Mn56"}};
  struct Case {
    std::vector<RateChannel> channels;
    std::vector<double> means, covariance;
    std::string message;
  };
  // Fewer channels than means, or fewer than n(n+1)/2 covariance values, fails: two means need 3
  // values and 2 channels.
  const Case cases[] = {
      {one, {1.0, 2.0}, {1.0, 0.0, 1.0},
       "rate covariance lists 1 channel(s) and 3 covariance value(s) for 2 mean rate(s)"},
      {{one[0], one[0]}, {1.0, 2.0}, {1.0, 0.0},
       "rate covariance lists 2 channel(s) and 2 covariance value(s) for 2 mean rate(s)"},
      {{}, {1.0}, {}, "rate covariance lists 0 channel(s) and 0 covariance value(s) for 1 mean rate(s)"},
  };
  for (const auto& c : cases) {
    auto r = rc::rate_uncertainty_rows(c.channels, c.means, c.covariance, 1.0);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace

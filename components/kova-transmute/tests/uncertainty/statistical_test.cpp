// Transport-tallied rates drawn with their per-history covariance: the
// correlated draw and its floor at zero.
#include <gtest/gtest.h>

#include <algorithm>

#include "kova_transmute/uncertainty/random_streams.hpp"
#include "kova_transmute/uncertainty/statistical.hpp"

namespace rs = kova_transmute::random_streams;

TEST(StatisticalRates, CorrelatedDrawAndFloor) {
  kova_transmute::statistical::StatisticalRates st;
  st.keys = {{"Fe56", "(n,p)", std::nullopt}, {"Co59", "(n,gamma)", "Co60_m1"}, {"Co59", "(n,gamma)", "Co60"}};
  st.means = {1e-6, 2.0, 3.0};
  st.factor = {1e3, 0, 0, 0.5, 0.1, 0, 0, 0, 0};
  std::uint64_t s = rs::stream_state(8, 2, rs::STATISTICAL_KEY);
  auto z = rs::standard_normals(s, 3);
  auto d = st.sample(8, 2);
  double v0 = 1e-6 + 1e3 * z[0];
  EXPECT_EQ(d.totals["Fe56"]["(n,p)"], std::max(v0, 0.0));
  EXPECT_EQ(d.floored, v0 < 0 ? 1u : 0u);
  ASSERT_EQ(d.partials["Co59"]["(n,gamma)"].size(), 2u);
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][0].first, "Co60_m1");
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][0].second, 2.0 + (0.5 * z[0] + 0.1 * z[1]));
  EXPECT_EQ(d.partials["Co59"]["(n,gamma)"][1].second, 3.0);
  // A large negative draw on a tiny mean floors to 0 and counts.
  std::uint64_t count = 0;
  for (int r = 0; r < 20; ++r) count += st.sample(8, r).floored;
  EXPECT_GT(count, 0u);
}

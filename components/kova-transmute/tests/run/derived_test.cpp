// The running mean and standard deviation of a quantity over replicas.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "kova_transmute/run/derived.hpp"

namespace {

TEST(Derived, RunningMoments) {
  using kova_transmute::derived::running_moments;
  EXPECT_EQ(running_moments({1.0}), std::make_pair(std::optional<double>(), std::optional<double>()));
  const auto [mean, sd] = running_moments({1.0, 2.0, 3.0, 4.0});
  EXPECT_DOUBLE_EQ(*mean, 2.5);
  EXPECT_NEAR(*sd, std::sqrt(5.0 / 3.0), 1e-15);
}

}  // namespace

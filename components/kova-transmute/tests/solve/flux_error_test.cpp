// The stated covariance of a spectrum's group fluxes: an absolute covariance
// made relative to the fluxes and factorised, and what it refuses.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kova_transmute/solve/flux_error.hpp"

namespace fe = kova_transmute::flux_error;
using Rows = std::vector<std::vector<double>>;

TEST(FluxCovariance, FromAbsoluteRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> fluxes;
    Rows rows;
    std::string message;
  };
  const Case cases[] = {
      {{1, 1, 1}, {{1, 0, 0}, {0, 1, 0}},
       "the flux covariance must be 3 x 3, one row and column per spectrum bin"},
      {{1, 1}, {{1, 0}, {0}}, "the flux covariance must be 2 x 2, one row and column per spectrum bin"},
      {{1}, {{-1e-30}},
       "flux covariance diagonal entry 0 is -0.000000000000000000000000000001; a variance is finite "
       "and non-negative"},
      {{1, 1}, {{1, 0}, {0, nan}}, "flux covariance diagonal entry 1 is NaN; a variance is finite and non-negative"},
      {{1, 1}, {{1, 0.5}, {0.6, 1}},
       "the flux covariance is not symmetric: entry (1, 0) is 0.6 and (0, 1) is 0.5"},
      // A non-finite mirror entry is refused like an asymmetric one.
      {{1, 1}, {{1, nan}, {0.5, 1}},
       "the flux covariance is not symmetric: entry (1, 0) is 0.5 and (0, 1) is NaN"},
      {{1, 1}, {{1, 2}, {2, 1}},
       "the flux covariance is not positive semi-definite: bin 1 has a negative remaining variance "
       "(-3.000e0 relative)"},
  };
  for (const auto& c : cases) {
    auto r = fe::RelativeFluxCovariance::from_absolute(c.fluxes, c.rows);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FluxCovariance, FromAbsoluteFactors) {
  auto ok = fe::RelativeFluxCovariance::from_absolute({1, 1}, {{4, 2.000000001}, {2, 9}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->bins, 2u);
  EXPECT_EQ(ok->factor[0], 2.0);
  EXPECT_EQ(ok->factor[1], 0.0);
  EXPECT_EQ(ok->factor[2], 2.0000000005 / 2.0);
  // -0.0 passes as a variance.
  EXPECT_TRUE(fe::RelativeFluxCovariance::from_absolute({1}, {{-0.0}}).has_value());
  // A zero flux gives its bin no relative variance: the column stays zero.
  auto z = fe::RelativeFluxCovariance::from_absolute({1, 0}, {{0.04, 0.01}, {0.01, 0.09}});
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->factor, (std::vector<double>{0.2, 0, 0, 0}));
  auto empty = fe::RelativeFluxCovariance::from_absolute({}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->factor.empty());
  // Relative to the fluxes: diag(4, 9) absolute with fluxes (2, 3) is the identity.
  auto rel = fe::RelativeFluxCovariance::from_absolute({2, 3}, {{4, 0}, {0, 9}});
  EXPECT_EQ(rel->factor, (std::vector<double>{1, 0, 0, 1}));
}

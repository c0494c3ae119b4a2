#include <gtest/gtest.h>

#include "fold_test_support.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/driver/self_shielding.hpp"

namespace cf = kova_transmute::covariance_fold;

TEST(FluxDensity, FlatPieces) {
  const std::vector<double> b{1.0, 3.0, 7.0};
  const std::vector<double> m{0.4, 0.6};
  cf::FluxDensity d{b, m, nullptr};
  auto r = fold_test::reaction(102, {0.5, 10.0}, {2.0, 2.0});
  EXPECT_EQ(d.flux_over(*r, b).value(), m);
  auto f = d.flux_over(*r, std::vector<double>{0.0, 2.0, 5.0, 9.0}).value();
  EXPECT_DOUBLE_EQ(f[0], 0.2);
  EXPECT_DOUBLE_EQ(f[1], 0.2 + 0.3);
  EXPECT_DOUBLE_EQ(f[2], 0.3);
  auto x = d.xs_over(*r, std::vector<double>{0.0, 2.0, 5.0, 9.0}).value();
  for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(x[k], 2.0 * f[k]);
  EXPECT_TRUE(d.xs_over(*r, std::vector<double>{1.0}).value().empty());
  EXPECT_EQ(d.xs_over(*r, std::vector<double>{2.0, 2.0}).value()[0], 0.0);
  EXPECT_EQ(d.density_squared(*r, 4.0, 4.0).value(), 0.0);
  EXPECT_DOUBLE_EQ(d.density_squared(*r, 2.0, 5.0).value(), 1.0 * 0.2 * 0.2 + 2.0 * 0.15 * 0.15);
}

TEST(FluxDensity, ShapedPieces) {
  const std::vector<double> b{1.0, 3.0, 7.0};
  const std::vector<double> m{0.4, 0.6};
  kova_transmute::self_shielding::FluxShape shape{{2e7, 5.0, 1.0}, {1.0, 0.2, 1.0}};
  cf::FluxDensity shaped{b, m, &shape}, flat{b, m, nullptr};
  auto r = fold_test::reaction(102, {0.5, 4.0, 10.0}, {1.0, 3.0, 2.0});
  // Boundaries as points give the masses back, shaped or flat.
  auto f = shaped.flux_over(*r, b).value();
  EXPECT_DOUBLE_EQ(f[0], 0.4);
  EXPECT_DOUBLE_EQ(f[1], 0.6);
  // Whole groups: the shaped squared density equals the flat one.
  EXPECT_DOUBLE_EQ(shaped.density_squared(*r, 1.0, 7.0).value(), flat.density_squared(*r, 1.0, 7.0).value());
  // A group inside one piece gives it its whole collapse term.
  auto x = shaped.xs_over(*r, std::vector<double>{0.0, 3.0, 8.0}).value();
  auto whole = shaped.xs_over(*r, b).value();
  EXPECT_DOUBLE_EQ(x[0], whole[0]);
  EXPECT_DOUBLE_EQ(x[1], whole[1]);
  // Split pieces of a group add up to its term.
  auto split = shaped.xs_over(*r, std::vector<double>{1.0, 2.0, 3.0, 4.5, 7.0}).value();
  EXPECT_NEAR(split[0] + split[1], whole[0], 1e-15);
  EXPECT_NEAR(split[2] + split[3], whole[1], 1e-15);
  // A cross section that vanishes inside the group cannot share its term.
  kova_transmute::self_shielding::FluxShape zero{{2e7, 1.0}, {0.0, 0.0}};
  cf::FluxDensity z{b, m, &zero};
  auto bad = z.flux_over(*r, std::vector<double>{1.0, 2.0, 3.0});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "the shielded pieces of group [1, 3] eV sum to zero against a collapse term of 0.4");
}

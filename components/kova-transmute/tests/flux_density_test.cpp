#include <gtest/gtest.h>

#include <cmath>

#include "fold_test_support.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"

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
  cf::FluxDensity shaped{b, m, &shape};
  auto r = fold_test::reaction(102, {0.5, 4.0, 10.0}, {1.0, 3.0, 2.0});
  // The shape is linear in ln E between its points; the collapse integrates
  // it by trapezoids over the group bounds, the grid point at 4 eV and the
  // shape's own point at 5 eV.
  auto phi = [](double e) {
    return e <= 5.0 ? 1.0 - 0.8 * std::log(e) / std::log(5.0)
                    : 0.2 + 0.8 * std::log(e / 5.0) / std::log(2e7 / 5.0);
  };
  const double mean0 = (phi(1.0) + phi(3.0)) / 2.0;
  const double mean1 =
      ((phi(3.0) + phi(4.0)) / 2.0 + (phi(4.0) + phi(5.0)) / 2.0 + 2.0 * (phi(5.0) + phi(7.0)) / 2.0) / 4.0;
  // Boundaries as points give each group's shielded flux: its flux times the
  // shape's mean over the group, the dip the lump makes kept.
  auto f = shaped.flux_over(*r, b).value();
  EXPECT_DOUBLE_EQ(f[0], 0.4 * mean0);
  EXPECT_DOUBLE_EQ(f[1], 0.6 * mean1);
  EXPECT_LT(f[0] + f[1], 1.0);
  // Whole groups: the squared density of each group's shielded flux spread
  // over it.
  EXPECT_DOUBLE_EQ(shaped.density_squared(*r, 1.0, 7.0).value(), f[0] * f[0] / 2.0 + f[1] * f[1] / 4.0);
  // A group inside one piece gives it its whole collapse term.
  auto x = shaped.xs_over(*r, std::vector<double>{0.0, 3.0, 8.0}).value();
  auto whole = shaped.xs_over(*r, b).value();
  EXPECT_DOUBLE_EQ(x[0], whole[0]);
  EXPECT_DOUBLE_EQ(x[1], whole[1]);
  // Split pieces of a group add up to its term.
  auto split = shaped.xs_over(*r, std::vector<double>{1.0, 2.0, 3.0, 4.5, 7.0}).value();
  EXPECT_NEAR(split[0] + split[1], whole[0], 1e-15);
  EXPECT_NEAR(split[2] + split[3], whole[1], 1e-15);
  // A shape that vanishes over a group lets no flux through it.
  kova_transmute::self_shielding::FluxShape zero{{2e7, 1.0}, {0.0, 0.0}};
  cf::FluxDensity z{b, m, &zero};
  EXPECT_EQ(z.flux_over(*r, std::vector<double>{1.0, 2.0, 3.0}).value(), (std::vector<double>{0.0, 0.0}));
  // A shape that cancels over a group: the group's term walks the shape's
  // own points as its pieces do, so both are zero and there is nothing to
  // share.
  kova_transmute::self_shielding::FluxShape cancelling{{2e7, 3.0, 2.0, 1.0}, {1.0, 1.0, -1.0, 1.0}};
  cf::FluxDensity c{b, m, &cancelling};
  auto none = c.flux_over(*r, std::vector<double>{1.0, 2.0, 3.0});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none.value(), (std::vector<double>{0.0, 0.0}));
}

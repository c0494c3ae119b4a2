// Scattering cosines from angular distributions and values from tabulated
// probability tables with discrete lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kova/common/panic.hpp"
#include "pelm_nuclide/random.hpp"
#include "pelm_nuclide/secondary/sampling.hpp"

namespace {

using pelm_nuclide::random::ScriptedGenerator;
using pelm_nuclide::random::SeededGenerator;
using pelm_nuclide::reaction_product::angle::AngleDistribution;
using pelm_nuclide::reaction_product::prob_distribution::TabulatedProbability;
using pelm_nuclide::reaction_product::tabulated::TableInterpolation;
using pelm_nuclide::reaction_product::tabulated::Tabulated;
namespace sampling = pelm_nuclide::secondary::sampling;

constexpr auto HIST = TableInterpolation::Histogram;
constexpr auto LIN = TableInterpolation::LinearLinear;

// A one-point cosine table: identifies which table was chosen without a
// second draw.
Tabulated point(double mu) { return Tabulated{{mu}, {1.0}, {1.0}, LIN}; }

TEST(SampleAngle, WithoutDataTheCosineIsIsotropicFromOneDraw) {
  const AngleDistribution empty{};
  const AngleDistribution no_tables{{1.0, 2.0}, {}};
  for (const AngleDistribution* d : {&empty, &no_tables}) {
    for (double e : {0.0, 1e6, -5.0, std::nan("")}) {
      ScriptedGenerator g({0.75});
      EXPECT_EQ(sampling::sample(*d, g, e), 0.5);
      EXPECT_TRUE(g.exhausted());
    }
  }
}

TEST(SampleAngle, TableChoiceFollowsTheInterpolationWeight) {
  const AngleDistribution two{{1e6, 2e6}, {point(0.1), point(0.2)}};
  const AngleDistribution three_energies_two_tables{{1e6, 2e6, 3e6}, {point(0.1), point(0.2)}};
  struct Case {
    const AngleDistribution* d;
    double e;
    double xi;
    double mu;
  };
  const Case cases[] = {
      {&two, 0.5e6, 0.0, 0.1},    // below the grid: always the first table
      {&two, 3e6, 0.999, 0.2},    // above: always the last
      {&two, 1.5e6, 0.49, 0.2},   // halfway: the upper table when xi < 0.5
      {&two, 1.5e6, 0.5, 0.1},
      {&two, 2e6, 0.999, 0.2},    // on the last point: f = 1
      {&two, 1e6, 0.0, 0.1},      // on the first point: f = 0
      {&three_energies_two_tables, 5e6, 0.999, 0.2},  // upper index clamped to the last table
      {&three_energies_two_tables, 2e6, 0.999, 0.2},  // interior point ends its interval: table 1
  };
  for (const Case& c : cases) {
    ScriptedGenerator g({c.xi});
    EXPECT_EQ(sampling::sample(*c.d, g, c.e), c.mu) << "E = " << c.e << ", xi = " << c.xi;
    EXPECT_TRUE(g.exhausted());
  }
}

TEST(SampleAngle, InvertsTheChosenTable) {
  struct Case {
    std::string name;
    Tabulated table;
    double xi;
    double mu;
  };
  const std::vector<Case> cases = {
      {"histogram", {{-1, 0, 1}, {0.25, 0.75, 0.75}, {0, 0.25, 1}, HIST}, 0.5, 1.0 / 3.0},
      {"flat histogram", {{-1, 1}, {0.5, 0.5}, {0, 1}, HIST}, 0.75, 0.5},
      {"flat linear (slope 0)", {{-1, 1}, {0.5, 0.5}, {0, 1}, LIN}, 0.75, 0.5},
      // pdf (1 + mu)/2: cdf (1 + mu)^2/4, so mu = 2 sqrt(xi) - 1.
      {"rising linear", {{-1, 1}, {0, 1}, {0, 1}, LIN}, 0.25, 0.0},
      {"rising linear, cdf integrated", {{-1, 1}, {0, 1}, {}, LIN}, 0.25, 0.0},
      {"flat, cdf integrated", {{-1, 1}, {0.5, 0.5}, {}, HIST}, 0.75, 0.5},
      // An integrated cdf is always inverted linear-linear, whatever the law.
      {"rising histogram, cdf integrated", {{-1, 1}, {0, 1}, {}, HIST}, 0.25, 0.0},
      {"cdf of the wrong length is integrated", {{-1, 1}, {0, 1}, {0, 0.5, 1}, LIN}, 0.25, 0.0},
      {"beyond +1 is clamped", {{1, 1.4}, {2.5, 2.5}, {0, 1}, HIST}, 0.5, 1.0},
      {"beyond -1 is clamped", {{-2, -1}, {1, 1}, {0, 1}, HIST}, 0.5, -1.0},
      {"equal neighbouring cosines", {{0.3, 0.3}, {1, 1}, {0, 1}, LIN}, 0.5, 0.3},
      {"zero density", {{-1, 1}, {0, 0}, {0, 1}, HIST}, 0.5, -1.0},
  };
  for (const Case& c : cases) {
    const AngleDistribution d{{1e6}, {c.table}};
    ScriptedGenerator g({0.3, c.xi});
    EXPECT_NEAR(sampling::sample(d, g, 1e6), c.mu, 1e-15) << c.name;
    EXPECT_TRUE(g.exhausted()) << c.name;
  }
}

TEST(SampleAngle, DegenerateTablesNeedNoSecondDraw) {
  const AngleDistribution one{{1.0}, {point(0.4)}};
  const AngleDistribution empty_table{{1.0}, {Tabulated{}}};
  const AngleDistribution no_pdf{{1.0}, {Tabulated{{-1, 1}, {}, {}, LIN}}};
  ScriptedGenerator g({0.1, 0.2, 0.3});
  EXPECT_EQ(sampling::sample(one, g, 1.0), 0.4);
  EXPECT_EQ(sampling::sample(empty_table, g, 1.0), 0.0);
  EXPECT_EQ(sampling::sample(no_pdf, g, 1.0), 0.0);
  EXPECT_TRUE(g.exhausted());
}

TEST(SampleAngle, MeanCosineOfALinearTable) {
  // pdf (1 + mu)/2 on [-1, 1] has mean 1/3; at E halfway between it and an
  // isotropic table the mean is 1/6.
  const Tabulated rising{{-1, 1}, {0, 1}, {0, 1}, LIN};
  const Tabulated flat{{-1, 1}, {0.5, 0.5}, {0, 1}, LIN};
  const AngleDistribution d{{1.0, 3.0}, {flat, rising}};
  SeededGenerator g(2024);
  const int n = 200000;
  double sum_hi = 0.0, sum_mid = 0.0;
  for (int i = 0; i < n; ++i) {
    const double mu = sampling::sample(d, g, 3.0);
    ASSERT_GE(mu, -1.0);
    ASSERT_LE(mu, 1.0);
    sum_hi += mu;
    sum_mid += sampling::sample(d, g, 2.0);
  }
  EXPECT_NEAR(sum_hi / n, 1.0 / 3.0, 0.01);
  EXPECT_NEAR(sum_mid / n, 1.0 / 6.0, 0.01);
}

TabulatedProbability lines_then_continuum(TableInterpolation law) {
  // Two discrete lines (1 and 2), then a flat continuum on [3, 4].
  return TabulatedProbability{{1, 2, 3, 4}, {0, 0, 0.7, 0.7}, {0.1, 0.3, 0.3, 1.0}, law, 2};
}

TEST(SampleWithDiscreteInfo, LinesThenContinuum) {
  struct Case {
    TableInterpolation law;
    double xi;
    double value;
    bool discrete;
  };
  const Case cases[] = {
      {LIN, 0.05, 1.0, true},  {LIN, 0.2, 2.0, true},  {LIN, 0.6, 3.0 + 0.3 / 0.7, false},
      {HIST, 0.05, 1.0, true}, {HIST, 0.2, 2.0, true}, {HIST, 0.6, 3.0 + 0.3 / 0.7, false},
      {LIN, 0.3, 3.0, false},  // the continuum starts where the lines end
  };
  for (const Case& c : cases) {
    ScriptedGenerator g({c.xi});
    const auto [value, discrete] = sampling::sample_with_discrete_info(lines_then_continuum(c.law), g);
    EXPECT_NEAR(value, c.value, 1e-15) << "xi = " << c.xi;
    EXPECT_EQ(discrete, c.discrete) << "xi = " << c.xi;
    EXPECT_TRUE(g.exhausted());
  }
}

TEST(SampleWithDiscreteInfo, ContinuousTables) {
  // pdf rising linearly on [0, 2]: p(x) = x/2, cdf x^2/4, so x = 2 sqrt(xi).
  const TabulatedProbability rising{{0, 2}, {0, 1}, {0, 1}, LIN, 0};
  const TabulatedProbability steps{{0, 10, 20}, {0.06, 0.04, 0.04}, {0, 0.6, 1.0}, HIST, 0};
  struct Case {
    const TabulatedProbability* t;
    double xi;
    double value;
  };
  const Case cases[] = {{&rising, 0.25, 1.0}, {&rising, 0.0, 0.0}, {&steps, 0.3, 5.0}, {&steps, 0.8, 15.0}};
  for (const Case& c : cases) {
    ScriptedGenerator g({c.xi});
    const auto [value, discrete] = sampling::sample_with_discrete_info(*c.t, g);
    EXPECT_NEAR(value, c.value, 1e-14);
    EXPECT_FALSE(discrete);
  }
}

TEST(SampleWithDiscreteInfo, SmallTablesNeedNoDraw) {
  ScriptedGenerator g({});
  EXPECT_EQ(sampling::sample_with_discrete_info(TabulatedProbability{}, g), std::make_pair(0.0, false));
  const TabulatedProbability no_cdf{{1, 2}, {1, 1}, {}, LIN, 0};
  EXPECT_EQ(sampling::sample_with_discrete_info(no_cdf, g), std::make_pair(0.0, false));
  const TabulatedProbability line{{7.0}, {1.0}, {1.0}, LIN, 1};
  EXPECT_EQ(sampling::sample_with_discrete_info(line, g), std::make_pair(7.0, true));
  const TabulatedProbability point{{7.0}, {1.0}, {1.0}, LIN, 0};
  EXPECT_EQ(sampling::sample_with_discrete_info(point, g), std::make_pair(7.0, false));
  EXPECT_EQ(g.uniform_draws(), 0u);
}

TEST(SampleWithDiscreteInfo, InconsistentTablesAbortInsteadOfReadingPastThem) {
  // Three discrete lines declared in a two-point table: fine while a line is
  // hit, aborted once the search runs past the table.
  const TabulatedProbability too_many{{1, 2}, {0, 0}, {0.5, 0.9}, LIN, 3};
  ScriptedGenerator hit({0.1});
  EXPECT_EQ(sampling::sample_with_discrete_info(too_many, hit), std::make_pair(1.0, true));
  ScriptedGenerator past({0.95});
  EXPECT_THROW(sampling::sample_with_discrete_info(too_many, past), kova::Panic);

  const TabulatedProbability short_pdf{{1, 2, 3}, {1, 1}, {0, 0.5, 1}, LIN, 0};
  ScriptedGenerator g({0.5});
  try {
    sampling::sample_with_discrete_info(short_pdf, g);
    ADD_FAILURE() << "no abort";
  } catch (const kova::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("differ in length (3, 2, 3)"), std::string::npos) << p.what();
  }
}

}  // namespace

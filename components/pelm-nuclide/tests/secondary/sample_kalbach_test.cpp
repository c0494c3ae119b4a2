// Kalbach-Mann and tabulated correlated angle-energy sampling.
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
using pelm_nuclide::reaction_product::tabulated::TableInterpolation;
using pelm_nuclide::secondary::secondary_correlated::CorrTable;
using pelm_nuclide::secondary::secondary_correlated::Tabular;
using pelm_nuclide::secondary::secondary_kalbach::KMTable;
namespace ae = pelm_nuclide::reaction_product::angle_energy;
namespace sampling = pelm_nuclide::secondary::sampling;

constexpr auto HIST = TableInterpolation::Histogram;
constexpr auto LIN = TableInterpolation::LinearLinear;

// A flat outgoing-energy table on [lo, hi] with constant Kalbach parameters.
KMTable flat_km(double lo, double hi, double r = 0.0, double a = 0.0, TableInterpolation law = LIN) {
  // r and a are constant across the table, so the cosine law does not depend on the sampled
  // energy. n_discrete is 0.
  const double p = 1.0 / (hi - lo);
  return KMTable{{lo, hi}, {p, p}, {0.0, 1.0}, {r, r}, {a, a}, 0, law};
}

// The table [1, 2, 3], pdf 0.5, cdf [0, 0.5, 1].
KMTable three_points(TableInterpolation law) {
  // A pdf of 0.5 over [1, 3] integrates to 1 and has slope 0, so histogram and linear inversion
  // agree.
  return KMTable{{1, 2, 3}, {0.5, 0.5, 0.5}, {0, 0.5, 1}, {0, 0, 0}, {0, 0, 0}, 0, law};
}

// A discrete line at 5 (probability 0.3), then a flat continuum on [6, 10].
KMTable line_then_flat(TableInterpolation law) {
  // The continuum density 0.175 over width 4 carries the remaining 0.7 of probability, taking the
  // cdf from 0.3 to 1.0.
  return KMTable{{5, 6, 10}, {0.3, 0.175, 0.175}, {0.3, 0.3, 1.0}, {0, 0, 0}, {0, 0, 0}, 1, law};
}

TEST(SampleKalbachMann, OutgoingEnergy) {
  const ae::KalbachMann spans{{1e6, 3e6}, {flat_km(0, 10), flat_km(0, 20)}};
  const ae::KalbachMann same_hist{{1e6, 3e6}, {three_points(HIST), three_points(HIST)}};
  const ae::KalbachMann same_lin{{1e6, 3e6}, {three_points(LIN), three_points(LIN)}};
  const ae::KalbachMann lines_hist{{1e6, 3e6}, {line_then_flat(HIST), flat_km(0, 20)}};
  const ae::KalbachMann lines_lin{{1e6, 3e6}, {line_then_flat(LIN), flat_km(0, 20)}};
  // Only discrete lines, their probabilities summing below 1: a draw past
  // them keeps the last line, exactly.
  const KMTable lines_only{{1, 2}, {0.4, 0.4}, {0.4, 0.8}, {0, 0}, {0, 0}, 2, LIN};
  const ae::KalbachMann all_lines{{1e6, 3e6}, {lines_only, flat_km(0, 20)}};
  struct Case {
    std::string name;
    const ae::KalbachMann* d;
    double e;
    double xi_table;
    double xi_e;
    double out;
  };
  // Except for the grid-end cases, E = 2e6 gives f = 0.5, where 0.9 picks the lower table and 0.1
  // the upper. same_hist at 0.75 inverts in [2, 3] to 2 + 0.25/0.5 = 2.5, and since both tables
  // agree, rescaling leaves the value unchanged.
  const std::vector<Case> cases = {
      {"histogram, k = 1", &same_hist, 2e6, 0.9, 0.75, 2.5},
      {"linear with slope 0 agrees", &same_lin, 2e6, 0.9, 0.75, 2.5},
      {"lower table rescaled 5 -> 7.5", &spans, 2e6, 0.9, 0.5, 7.5},
      {"upper table rescaled 10 -> 7.5", &spans, 2e6, 0.1, 0.5, 7.5},
      {"below the grid: table 0 unscaled", &spans, 0.5e6, 0.0, 0.5, 5.0},
      {"above the grid: the last table", &spans, 5e6, 0.999, 0.5, 10.0},
      {"on the last grid point: f = 1", &spans, 3e6, 0.999, 0.5, 10.0},
      {"discrete line exact (histogram)", &lines_hist, 2e6, 0.9, 0.1, 5.0},
      {"discrete line exact (linear)", &lines_lin, 2e6, 0.9, 0.1, 5.0},
      // The continuum after the line: 6 + 0.35/0.175 = 8 on [6, 10], mapped
      // onto [3, 15] (bounds 6 and 0, 10 and 20 at f = 0.5): 3 + 2 * 12/4.
      {"continuum after a line (histogram)", &lines_hist, 2e6, 0.9, 0.65, 9.0},
      {"continuum after a line (linear)", &lines_lin, 2e6, 0.9, 0.65, 9.0},
      {"second line", &all_lines, 2e6, 0.9, 0.5, 2.0},
      {"past the last line", &all_lines, 2e6, 0.9, 0.9, 2.0},
  };
  for (const Case& c : cases) {
    // Each case uses four draws: table choice, outgoing energy, then two for the cosine. The
    // cosine draws are consumed even though r = a = 0 here.
    ScriptedGenerator g({c.xi_table, c.xi_e, 0.5, 0.5});
    EXPECT_NEAR(sampling::sample(ae::AngleEnergyDistribution{*c.d}, c.e, g).first, c.out, 1e-12) << c.name;
    EXPECT_TRUE(g.exhausted()) << c.name;
  }
}

TEST(SampleKalbachMann, KalbachCosine) {
  struct Case {
    std::string name;
    double r;
    double a;
    double xi3;
    double xi4;
    double mu;
  };
  // The expected values fit mu = asinh((2 xi4 - 1) sinh a)/a when xi3 > r, and mu = ln(xi4 e^a +
  // (1 - xi4) e^-a)/a otherwise. When |a| is below 1e-6, mu = 2 xi4 - 1. For example, r = 0, a =
  // 2, xi4 = 0 gives asinh(-sinh 2)/2 = -1.
  const std::vector<Case> cases = {
      {"a = 0: isotropic", 0.5, 0.0, 0.9, 0.75, 0.5},
      {"|a| below 1e-6: isotropic", 0.5, 5e-7, 0.1, 0.25, -0.5},
      {"sinh branch (xi3 > r)", 0.5, 1.0, 0.9, 0.5, 0.0},
      {"exponential branch (xi3 <= r)", 0.5, 1.0, 0.1, 0.5, std::log(std::cosh(1.0))},
      {"r = 1 always exponential", 1.0, 1.0, 0.999, 0.5, std::log(std::cosh(1.0))},
      {"sinh branch end point", 0.0, 2.0, 0.5, 0.0, -1.0},
  };
  for (const Case& c : cases) {
    const ae::KalbachMann d{{1e6, 3e6}, {flat_km(0, 10, c.r, c.a), flat_km(0, 10, c.r, c.a)}};
    // The first two draws pick the table and the energy. Both tables are identical, so only xi3
    // (which picks the branch) and xi4 (which places the cosine) shape the result.
    ScriptedGenerator g({0.5, 0.5, c.xi3, c.xi4});
    EXPECT_NEAR(sampling::sample_kalbach_mann(d, 2e6, g).second, c.mu, 1e-14) << c.name;
    EXPECT_TRUE(g.exhausted());
  }
}

TEST(SampleKalbachMann, ParametersInterpolateAtTheUnscaledEnergy) {
  // r rises 0 -> 1 and a 0 -> 2 over [0, 10]; E' = 5 gives r = 0.5, a = 1
  // even though the energy is then rescaled to 7.5.
  KMTable rising = flat_km(0, 10);
  rising.r = {0, 1};
  rising.a = {0, 2};
  const ae::KalbachMann d{{1e6, 3e6}, {rising, flat_km(0, 20)}};
  // xi3 = 0.4 ≤ r = 0.5 takes the exponential branch, giving ln cosh 1 with a = 1. The 0.6 draw
  // below takes the sinh branch, giving 0 at xi4 = 0.5.
  ScriptedGenerator exp_branch({0.9, 0.5, 0.4, 0.5});
  const auto [e_out, mu] = sampling::sample_kalbach_mann(d, 2e6, exp_branch);
  EXPECT_NEAR(e_out, 7.5, 1e-12);
  EXPECT_NEAR(mu, std::log(std::cosh(1.0)), 1e-14);
  ScriptedGenerator sinh_branch({0.9, 0.5, 0.6, 0.5});
  EXPECT_NEAR(sampling::sample_kalbach_mann(d, 2e6, sinh_branch).second, 0.0, 1e-15);
  // Histogram tables use the parameters of the point itself.
  rising.interpolation = HIST;
  const ae::KalbachMann h{{1e6, 3e6}, {rising, rising}};
  // E' = 5 lies in the table's only interval, whose lower point has r = a = 0, so the cosine is
  // isotropic: 2 · 0.75 - 1 = 0.5.
  ScriptedGenerator iso({0.9, 0.5, 0.1, 0.75});
  EXPECT_EQ(sampling::sample_kalbach_mann(h, 2e6, iso).second, 0.5);  // a[0] = 0
}

TEST(SampleKalbachMann, MeanCosineMatchesTheSystematics) {
  // f(mu) = a/(2 sinh a) [cosh(a mu) + r sinh(a mu)] has mean r (coth a - 1/a).
  const double r = 0.6, a = 2.0;
  const ae::KalbachMann d{{1e6, 3e6}, {flat_km(0, 10, r, a), flat_km(0, 20, r, a)}};
  SeededGenerator g(77);
  const int n = 200000;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const auto [e_out, mu] = sampling::sample_kalbach_mann(d, 2e6, g);
    ASSERT_GE(e_out, 0.0);
    // At f = 0.5 the rescaled bounds are [0, 15]. The 1e-12 slack here and on the cosine allows
    // for rounding.
    ASSERT_LE(e_out, 15.0 + 1e-12);
    ASSERT_GE(mu, -1.0 - 1e-12);
    ASSERT_LE(mu, 1.0 + 1e-12);
    sum += mu;
  }
  // The expected mean is 0.6 (coth 2 - 1/2) ≈ 0.32. Since |mu| ≤ 1, the standard error is at most
  // about 0.0022, so the 0.01 tolerance is several standard errors.
  EXPECT_NEAR(sum / n, r * (1.0 / std::tanh(a) - 1.0 / a), 0.01);
}

TEST(SampleCorrelated, OneIncidentEnergyGivesEAndAnIsotropicCosine) {
  const ae::KalbachMann km{{1e6}, {flat_km(0, 10)}};
  const ae::CorrelatedAngleEnergy corr{{1e6}, {}};
  // With one incident energy, both laws return E itself and an isotropic cosine from a single
  // draw, even though the Kalbach-Mann law holds a table.
  for (const ae::AngleEnergyDistribution& d : {ae::AngleEnergyDistribution{km}, ae::AngleEnergyDistribution{corr}}) {
    ScriptedGenerator g({0.75});
    EXPECT_EQ(sampling::sample(d, 4e6, g), std::make_pair(4e6, 0.5));
    EXPECT_TRUE(g.exhausted());
  }
}

// A cosine table concentrated near `mu` (histogram of width 0.02).
Tabular near(double mu) { return Tabular{{mu - 0.01, mu + 0.01}, {50, 50}, {0, 1}, HIST, 0}; }

// Outgoing points 0, 10, 20 with flat density and a cosine table per point.
CorrTable corr_table(TableInterpolation law, std::vector<Tabular> mu) {
  // A pdf of 0.05 over [0, 20] integrates to 1, with a cdf of 0.5 at the middle point. The cosine
  // list holds one table per outgoing point.
  return CorrTable{{0, 10, 20}, {0.05, 0.05, 0.05}, {0, 0.5, 1.0}, std::move(mu), 0, law};
}

TEST(SampleCorrelated, EnergyAndCosineTable) {
  const std::vector<Tabular> three{near(-0.5), near(0.0), near(0.5)};
  const ae::CorrelatedAngleEnergy lin{{1e6, 3e6}, {corr_table(LIN, three), corr_table(LIN, three)}};
  const ae::CorrelatedAngleEnergy hist{{1e6, 3e6}, {corr_table(HIST, three), corr_table(HIST, three)}};
  const ae::CorrelatedAngleEnergy none{{1e6, 3e6}, {corr_table(LIN, {}), corr_table(LIN, {})}};
  const ae::CorrelatedAngleEnergy short_list{{1e6, 3e6}, {corr_table(HIST, {near(-0.5)}), corr_table(HIST, {})}};
  struct Case {
    std::string name;
    const ae::CorrelatedAngleEnergy* d;
    double xi_e;
    double xi_mu;
    double out;
    double mu;
  };
  const std::vector<Case> cases = {
      // Draw 0.1 lies in [0, 10], nearer to point 0 in probability.
      {"linear, nearer lower point", &lin, 0.1, 0.5, 2.0, -0.5},
      {"linear, nearer upper point", &lin, 0.4, 0.5, 8.0, 0.0},
      {"histogram uses the interval's own point", &hist, 0.4, 0.5, 8.0, -0.5},
      {"histogram, second interval", &hist, 0.9, 0.0, 18.0, -0.01},
      {"no cosine tables: isotropic", &none, 0.4, 0.75, 8.0, 0.5},
      {"index past the cosine tables: the last one", &short_list, 0.9, 0.5, 18.0, -0.5},
  };
  for (const Case& c : cases) {
    // 0.9 picks the lower table, and both tables are equal. Energy inverts as xi/0.05 on [0, 10]
    // and as 10 + (xi - 0.5)/0.05 above that, so 0.9 gives 18. Linear tables take the cosine table
    // of the nearer point, histogram tables that of the interval's lower point, and no draw is
    // spent on that choice.
    ScriptedGenerator g({0.9, c.xi_e, c.xi_mu});
    const auto [out, mu] = sampling::sample(ae::AngleEnergyDistribution{*c.d}, 2e6, g);
    EXPECT_NEAR(out, c.out, 1e-12) << c.name;
    EXPECT_NEAR(mu, c.mu, 1e-12) << c.name;
    EXPECT_TRUE(g.exhausted()) << c.name;
  }
}

TEST(SampleCorrelated, RescalesBetweenTables) {
  CorrTable lo{{0, 10}, {0.1, 0.1}, {0, 1}, {near(0.2), near(0.2)}, 0, LIN};
  CorrTable hi{{0, 20}, {0.05, 0.05}, {0, 1}, {near(0.2), near(0.2)}, 0, LIN};
  const ae::CorrelatedAngleEnergy d{{1e6, 3e6}, {lo, hi}};
  // At f = 0.5 the bounds interpolate to [0, 15]. The draw 0.5 gives 5 on [0, 10], rescaled to
  // 7.5, while the cosine taken from near(0.2) is not rescaled.
  ScriptedGenerator g({0.9, 0.5, 0.5});
  const auto [out, mu] = sampling::sample_correlated(d, 2e6, g);
  EXPECT_NEAR(out, 7.5, 1e-12);
  EXPECT_NEAR(mu, 0.2, 1e-12);
}

TEST(SampleCorrelated, InconsistentRecordsAbort) {
  const ae::KalbachMann too_few{{1e6, 2e6, 3e6}, {flat_km(0, 10), flat_km(0, 10)}};
  ScriptedGenerator g({0.5, 0.5, 0.5, 0.5});
  try {
    sampling::sample_kalbach_mann(too_few, 2.5e6, g);
    ADD_FAILURE() << "no abort";
  } catch (const kova::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "Kalbach-Mann distribution: 2 tables for 3 incident energies");
  }
  KMTable short_r = flat_km(0, 10);
  // An r list with one entry for a two-point table aborts with a Panic.
  short_r.r = {0.5};
  const ae::KalbachMann bad_r{{1e6, 3e6}, {short_r, short_r}};
  ScriptedGenerator h({0.5, 0.5, 0.5, 0.5});
  EXPECT_THROW(sampling::sample_kalbach_mann(bad_r, 2e6, h), kova::Panic);
  KMTable too_many_lines = flat_km(0, 10);
  too_many_lines.n_discrete = 3;
  // The table declares three lines but has two cdf entries. A draw of 0.9 passes both, and the
  // search would run past the table, so the call aborts.
  too_many_lines.cdf = {0.2, 0.5};
  const ae::KalbachMann lines{{1e6, 3e6}, {too_many_lines, too_many_lines}};
  ScriptedGenerator past({0.5, 0.9, 0.5, 0.5});
  EXPECT_THROW(sampling::sample_kalbach_mann(lines, 2e6, past), kova::Panic);
  // Tables with no points abort rather than returning a value.
  const ae::CorrelatedAngleEnergy empty{{1e6, 3e6}, {CorrTable{}, CorrTable{}}};
  ScriptedGenerator k({0.5, 0.5, 0.5});
  EXPECT_THROW(sampling::sample_correlated(empty, 2e6, k), kova::Panic);
}

}  // namespace

// Energy distributions: creation checks, alias tables and scripted draws.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/panic.hpp"
#include "pelm_source/distribution/energy.hpp"
#include "pelm_source/random.hpp"

using namespace pelm_source::distribution::energy;
using pelm_source::random::SeededGenerator;
using pelm_source::random::ScriptedGenerator;

namespace {
// INF and NOT_A_NUMBER build the non-finite refusal cases; the expected messages spell them as
// inf, -inf and NaN, so how these values are printed is part of what is checked.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The weights are scaled by count over total, here 4/3 each with entry 0 at 0. Entry 0 fills its
// whole column from 3, leaving 1/3. Entry 3 tops up from 2, leaving 2/3, and 2 tops up from 1,
// leaving 1. That gives the expected aliases {3, 0, 1, 2}, and exact equality also pins the
// rounding, as the 0.999...98 shows.
TEST(AliasTables, MatchTheDocumentedPairing) {
  auto [p, a] = build_alias_tables({0.0, 1.0, 1.0, 1.0});
  EXPECT_EQ(p, (std::vector<double>{0.0, 0.9999999999999998, 0.6666666666666665, 0.33333333333333326}));
  EXPECT_EQ(a, (std::vector<std::size_t>{3, 0, 1, 2}));

  // Equal weights scale to exactly 1, so every entry keeps its own column and the alias 0 is never
  // used.
  auto [p3, a3] = build_alias_tables({1.0, 1.0, 1.0});
  EXPECT_EQ(p3, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(a3, (std::vector<std::size_t>{0, 0, 0}));
}

// Dividing by the total cancels a common factor, so multiplying all weights by 1e9 (the zero
// weight included) must give the same pairing and probabilities equal to within 1e-12.
TEST(AliasTables, ScaleInvariantUpToRounding) {
  const std::vector<double> w{0.2, 3.0, 1.5, 0.0, 7.25};
  auto [p1, a1] = build_alias_tables(w);
  std::vector<double> scaled;
  for (double x : w) scaled.push_back(x * 1e9);
  auto [p2, a2] = build_alias_tables(scaled);
  EXPECT_EQ(a1, a2);
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(p1[i], p2[i], 1e-12);
}

TEST(AliasTables, ReproduceTheWeightsExactly) {
  // Sum the probability mass each entry receives from the tables: it must be
  // the normalised weight.
  const std::vector<double> w{1.0, 2.0, 3.0, 0.5, 0.0, 10.0};
  // The six weights total 16.5, so entry 5 must receive 10/16.5, about 0.606, and the zero-weight
  // entry 4 nothing.
  auto [p, a] = build_alias_tables(w);
  double total = 0.0;
  for (double x : w) total += x;
  std::vector<double> mass(w.size(), 0.0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    // Each column is chosen with probability 1/n; its entry keeps the share min(1, p) and hands
    // the rest to its alias, and the cap keeps 1 - keep from going negative when p exceeds 1.
    const double keep = std::min(1.0, p[i]);
    mass[i] += keep / w.size();
    mass[a[i]] += (1.0 - keep) / w.size();
  }
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(mass[i], w[i] / total, 1e-12) << i;
}

// Each case breaks one rule while the rules checked before it hold, and the message must match
// exactly, including the index and value it names. The overflow cases use finite weights whose sum
// passes the largest double, about 1.798e308: 2 × 1.7e308 and 3 × 1e308 overflow, while 2 × 8e307
// = 1.6e308 still fits.
TEST(EnergyCreation, RefusalsInCheckOrder) {
  struct Case {
    std::vector<double> x, p;
    std::string message;
  };
  const std::vector<Case> discrete = {
      {{}, {}, "Energies vector cannot be empty"},
      {{1.0}, {1.0, 2.0}, "Energies and probabilities must have same length (got 1 and 2)"},
      {{1.0, NOT_A_NUMBER}, {1.0, 2.0}, "Discrete energy 1 is NaN, not a finite value"},
      {{-INF}, {1.0}, "Discrete energy 0 is -inf, not a finite value"},
      {{1.0, 2.0}, {NOT_A_NUMBER, 1.0}, "Discrete probability 0 is NaN, not a finite value"},
      {{1.0, 2.0}, {1.0, INF}, "Discrete probability 1 is inf, not a finite value"},
      {{1.0, 2.0}, {1.0, -1.0}, "Probabilities cannot be negative"},
      {{1.0, 2.0}, {0.0, -0.0}, "At least one probability must be non-zero"},
      {{1.0, 2.0}, {1.7e308, 1.7e308},
       "Discrete probabilities add up to more than the largest double, so their total overflows; scale them down: "
       "only their ratios matter"},
  };
  // ASSERT_FALSE ends the test on a wrongly accepted input, so error() is only read from a failed
  // result.
  for (const auto& c : discrete) {
    auto r = Discrete::make(c.x, c.p);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // {0, 1, -1e-3} is also not ascending, yet the expected message names the negative boundary 2,
  // so the below-zero check runs before the ascending check. The first negative boundary is the
  // one named, printed without an exponent, as in -20000000.
  const std::vector<Case> histogram = {
      {{0.0, 1.0}, {}, "Histogram must have at least one bin"},
      {{0.0, 1.0}, {1.0, 1.0}, "Histogram needs one more boundary than probabilities (got 2 boundaries and 2 probabilities)"},
      {{0.0, INF}, {1.0}, "Histogram boundary 1 is inf, not a finite energy"},
      {{NOT_A_NUMBER, 1.0}, {1.0}, "Histogram boundary 0 is NaN, not a finite energy"},
      {{0.0, 1.0, 1.0}, {1.0, 1.0}, "Histogram boundaries must be strictly ascending"},
      {{0.0, 1.0, 2.0}, {1.0, NOT_A_NUMBER}, "Histogram probability 1 is NaN, not a finite value"},
      {{0.0, 1.0, 2.0}, {1.0, -2.0}, "Histogram probabilities cannot be negative"},
      {{0.0, 1.0, 2.0}, {0.0, -0.0}, "At least one Histogram probability must be non-zero"},
      // Energies are never negative: refused like a non-finite boundary, naming it.
      {{-1.0, 1.0, 1e5, 2e7}, {0.3, 0.3, 0.4}, "Histogram boundary 0 is -1, below 0: boundaries are energies in eV, "
                                               "never negative"},
      {{-2e7, -1e5, 0.0}, {1.0, 1.0}, "Histogram boundary 0 is -20000000, below 0: boundaries are energies in eV, "
                                      "never negative"},
      {{0.0, 1.0, -1e-3}, {1.0, 1.0}, "Histogram boundary 2 is -0.001, below 0: boundaries are energies in eV, never "
                                      "negative"},
      // Finite weights whose total overflows would leave the alias tables drawing bin 0 only.
      {{0.0, 1.0, 2.0, 3.0}, {1e308, 1e308, 1e308},
       "Histogram probabilities add up to more than the largest double, so their total overflows; scale them down: "
       "only their ratios matter"},
  };
  for (const auto& c : histogram) {
    auto r = Histogram::make(c.x, c.p);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Equal bounds are refused, so a Uniform needs a < b strictly; a standard deviation of 0 is
  // refused as not positive.
  EXPECT_EQ(Uniform::make(1.0, 1.0).error().message(), "Lower bound must be less than upper bound (got a=1, b=1)");
  EXPECT_EQ(Normal::make(14.06e6, 0.0).error().message(), "Standard deviation must be positive (got 0)");
  // Non-finite parameters would flow into every sample: refused.
  const std::vector<std::pair<kova::Result<Uniform>, std::string>> uniform = {
      {Uniform::make(1.0, NOT_A_NUMBER), "Uniform bounds must be finite (got a=1, b=NaN)"},
      {Uniform::make(-INF, 0.0), "Uniform bounds must be finite (got a=-inf, b=0)"},
      {Uniform::make(0.0, INF), "Uniform bounds must be finite (got a=0, b=inf)"},
  };
  // The results were built when the vector was filled; this loop only inspects them, binding each
  // pair by reference.
  for (const auto& [r, message] : uniform) {
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(), message);
  }
  const std::vector<std::pair<kova::Result<Normal>, std::string>> normal = {
      {Normal::make(0.0, NOT_A_NUMBER), "Standard deviation must be finite (got NaN)"},
      {Normal::make(0.0, INF), "Standard deviation must be finite (got inf)"},
      {Normal::make(INF, 1.0), "Mean must be finite (got inf)"},
      {Normal::make(NOT_A_NUMBER, 1.0), "Mean must be finite (got NaN)"},
  };
  for (const auto& [r, message] : normal) {
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(), message);
  }
  // -0.0 counts as zero but is not negative.
  EXPECT_TRUE(Discrete::make({1.0, 2.0}, {-0.0, 1.0}));
  // -0.0 < 0 is false in IEEE comparison, so a -0.0 boundary or weight passes the negativity
  // checks, while the all-zero check still counts it as zero.
  EXPECT_TRUE(Histogram::make({-0.0, 1.0}, {1.0}));
  // The largest weights whose total still fits.
  EXPECT_TRUE(Histogram::make({0.0, 1.0, 2.0}, {8e307, 8e307}));
}

// A ScriptedGenerator hands out its listed numbers in order and counts them in uniform_draws(), so
// each block checks both the value drawn and how many numbers the sampler consumed.
TEST(EnergySampling, ScriptedDraws) {
  // One-entry Discrete: no draw.
  auto one = *Discrete::make({14.06e6}, {1.0});
  ScriptedGenerator none({});
  EXPECT_EQ(one.sample(none), 14.06e6);
  EXPECT_EQ(none.uniform_draws(), 0u);

  // [1, 3] weights: scaled [0.5, 1.5]; entry 0 keeps with 0.5, else alias 1.
  auto d = *Discrete::make({1.0, 2.0}, {1.0, 3.0});
  // The first number of a pair picks the column: 0.25 gives 0 and 0.75 gives 1 of two. The second
  // is compared with that column's keep probability, 0.5 for entry 0 and 1 for entry 1. So 0.25
  // keeps entry 0, 0.75 switches to alias 1, and 0.0 keeps entry 1.
  ScriptedGenerator g({0.25, 0.25, 0.25, 0.75, 0.75, 0.0});
  EXPECT_EQ(d.sample(g), 1.0);  // i = 0, kept
  EXPECT_EQ(d.sample(g), 2.0);  // i = 0, not kept: alias 1
  EXPECT_EQ(d.sample(g), 2.0);  // i = 1
  EXPECT_EQ(g.uniform_draws(), 6u);

  // One-bin histogram: exactly one draw per sample.
  auto h1 = *Histogram::make({2.0, 4.0}, {5.0});
  // A single bin skips the alias draw; 0.5 lands at 2 + 0.5 × (4 - 2) = 3.
  ScriptedGenerator g1({0.5});
  EXPECT_EQ(h1.sample(g1), 3.0);
  EXPECT_EQ(g1.uniform_draws(), 1u);

  // Two bins: alias draw (2 numbers), then the position inside the bin.
  auto h2 = *Histogram::make({0.0, 1.0, 3.0}, {1.0, 1.0});
  // 0.5 picks bin 1, 0.0 keeps it, and 0.25 places the energy at 1 + 0.25 × (3 - 1) = 1.5.
  ScriptedGenerator g2({0.5, 0.0, 0.25});
  EXPECT_EQ(h2.sample(g2), 1.5);

  auto u = *Uniform::make(1.0, 3.0);
  ScriptedGenerator gu({0.5});
  // Uniform maps u to a + u × (b - a): 1 + 0.5 × 2 = 2.
  EXPECT_EQ(u.sample(gu), 2.0);

  // Polar method: (0.0, 0.0) gives s = 2 and is redrawn; (0.75, 0.5) gives
  // x = 0.5, y = 0, s = 0.25.
  auto n = *Normal::make(10.0, 2.0);
  ScriptedGenerator gn({0.0, 0.0, 0.75, 0.5});
  // The numbers map to x = 2u - 1 and y = 2v - 1. The accepted pair gives mean + sigma × x ×
  // sqrt(-2 ln s / s), and the rejected pair still counts among the 4 draws.
  EXPECT_EQ(n.sample(gn), 10.0 + 0.5 * (2.0 * std::sqrt(std::log(0.25) * -2.0 / 0.25)));
  EXPECT_EQ(gn.uniform_draws(), 4u);
}

// The stuck generator returns the same word forever, so every candidate pair is the same; the
// sampler is expected to stop and throw the panic exception rather than loop without end.
TEST(EnergySampling, PolarMethodGivesUpOnABrokenGenerator) {
  struct Stuck final : pelm_nuclide::random::WordGenerator {
    std::uint64_t next_u64() override { return 0; }
  } stuck;
  auto n = *Normal::make(1.0, 2.0);
  EXPECT_THROW(n.sample(stuck), kova::Panic);
}

// The fixed seed makes the run repeatable. For a share of 0.75 over 200000 draws the standard
// error is sqrt(0.75 × 0.25 / 200000), about 0.001, so the 0.01 tolerance is about ten standard
// errors.
TEST(EnergySampling, Statistics) {
  SeededGenerator g(12345);
  const int n = 200000;
  auto d = *Discrete::make({1.0, 2.0}, {1.0, 3.0});
  int twos = 0;
  for (int i = 0; i < n; ++i) twos += d.sample(g) == 2.0;
  EXPECT_NEAR(twos / double(n), 0.75, 0.01);

  // Zero-weight entries must get no mass in the tables, so every draw returns the middle energy.
  auto mid = *Discrete::make({1.0, 2.0, 3.0}, {0.0, 5.0, 0.0});
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(mid.sample(g), 2.0);

  // Bin weights 1, 0, 3 give the low bin 1/4 of the draws whatever the bin widths. The empty
  // middle bin [1, 10) must never be drawn, and bins are half-open, so 1.0 and 11.0 never appear.
  auto h = *Histogram::make({0.0, 1.0, 10.0, 11.0}, {1.0, 0.0, 3.0});
  int low = 0;
  for (int i = 0; i < n; ++i) {
    const double e = h.sample(g);
    ASSERT_TRUE((e >= 0.0 && e < 1.0) || (e >= 10.0 && e < 11.0)) << e;
    low += e < 1.0;
  }
  EXPECT_NEAR(low / double(n), 0.25, 0.01);

  // For a standard normal the sample mean is near 0, the mean square near 1 and half the draws
  // negative; at n = 200000 the 0.02 tolerances are several standard errors.
  auto normal = *Normal::make(0.0, 1.0);
  double sum = 0.0, sum2 = 0.0;
  int negative = 0;
  for (int i = 0; i < n; ++i) {
    const double x = normal.sample(g);
    sum += x;
    sum2 += x * x;
    negative += x < 0.0;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.02);
  EXPECT_NEAR(sum2 / n, 1.0, 0.02);
  EXPECT_NEAR(negative / double(n), 0.5, 0.01);

  // Mean 1, sigma 10: about 46 % of the draws are negative and kept.
  auto wide = *Normal::make(1.0, 10.0);
  negative = 0;
  for (int i = 0; i < n; ++i) negative += wide.sample(g) < 0.0;
  // 0.4602 is the standard normal CDF at (0 - 1) / 10 = -0.1, the share expected when negative
  // energies are not clipped.
  EXPECT_NEAR(negative / double(n), 0.4602, 0.01);
}

// Each case checks the spectrum mean, and the width where sigma is positive, to within 0.1 eV.
// Between 40000 and 40000.0000001 eV the mean moves by about 59 eV (DT) and 213 eV (DD). So the
// two sides of 40 keV follow different formulas, and these cases pin which side 40 keV itself
// takes.
TEST(FusionSpectrum, BallabioValues) {
  struct Case {
    FusionReactants r;
    double t, mean, sigma;
  };
  const Case cases[] = {
      {FusionReactants::DT, 10000.0, 14083781.2, 238635.7},
      {FusionReactants::DD, 10000.0, 2482612.8, 112301.2},
      {FusionReactants::DT, 40000.0, 14123639.5, -1},
      {FusionReactants::DT, 40000.0000001, 14123580.7, -1},
      {FusionReactants::DD, 40000.0, 2553769.8, -1},
      {FusionReactants::DD, 40000.0000001, 2553983.0, -1},
  };
  for (const auto& c : cases) {
    auto n = fusion_neutron_spectrum(c.r, c.t);
    ASSERT_TRUE(n);
    EXPECT_NEAR(n->mean, c.mean, 0.1) << c.t;
    // A sigma of -1 marks cases whose width is not checked.
    if (c.sigma > 0) {
      EXPECT_NEAR(n->std_dev, c.sigma, 0.1) << c.t;
    }
  }
  // At 100 keV, the top of the accepted range, the mean must equal exactly the constant plus
  // (37.771 + 0.92181 × 100) keV, that is 14048937.3 + 129952 ≈ 14178889.3 eV.
  auto top = *fusion_neutron_spectrum(FusionReactants::DT, 100000.0);
  EXPECT_EQ(top.mean, 14048937.300272936 + (37.771 + 100.0 * 0.92181) * 1000.0);
}

// Zero and -0.0 get the positivity message, while -1, a value 0.5 eV above 100 keV, and NaN get
// the range message with the value printed in eV.
TEST(FusionSpectrum, TemperatureRefusals) {
  EXPECT_EQ(fusion_neutron_spectrum(FusionReactants::DT, 0.0).error().message(), "Ion temperature must be positive");
  EXPECT_EQ(fusion_neutron_spectrum(FusionReactants::DT, -0.0).error().message(), "Ion temperature must be positive");
  EXPECT_EQ(fusion_neutron_spectrum(FusionReactants::DD, -1.0).error().message(),
            "Ion temperature must be between 0 and 100 keV (got -1 eV)");
  EXPECT_EQ(fusion_neutron_spectrum(FusionReactants::DT, 100000.5).error().message(),
            "Ion temperature must be between 0 and 100 keV (got 100000.5 eV)");
  EXPECT_EQ(fusion_neutron_spectrum(FusionReactants::DT, NOT_A_NUMBER).error().message(),
            "Ion temperature must be between 0 and 100 keV (got NaN eV)");
}

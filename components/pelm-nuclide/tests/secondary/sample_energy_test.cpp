// Outgoing energies of the uncorrelated laws, the Maxwell, Watt and
// evaporation spectra, N-body phase space and the angle-energy dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kova/common/panic.hpp"
#include "kova/common/refusal.hpp"
#include "pelm_nuclide/random.hpp"
#include "pelm_nuclide/secondary/sampling.hpp"

namespace {

using pelm_nuclide::random::Generator;
using pelm_nuclide::random::ScriptedGenerator;
using pelm_nuclide::random::SeededGenerator;
using pelm_nuclide::reaction_product::prob_distribution::TabulatedProbability;
using pelm_nuclide::reaction_product::tabulated::TableInterpolation;
using pelm_nuclide::reaction_product::tabulated::Tabulated1D;
namespace energy = pelm_nuclide::reaction_product::energy;
namespace ae = pelm_nuclide::reaction_product::angle_energy;
namespace sampling = pelm_nuclide::secondary::sampling;

// Both aliases name interpolation laws. The tests below use them as the last argument when they
// build Tabulated and TabulatedProbability tables.
constexpr auto HIST = TableInterpolation::Histogram;
constexpr auto LIN = TableInterpolation::LinearLinear;

// Both points carry y across [0, 1e30], so every incident energy used here reads back y. The
// Maxwell, Watt and evaporation laws below use this for constant theta, a and b.
Tabulated1D constant(double y) { return Tabulated1D{{0.0, 1e30}, {y, y}, {}, {}}; }

// The panic message of `f`, or "" when it does not abort.
template <typename F>
std::string panic_message(F&& f) {
  // Only kova::Panic is caught, and any other exception still escapes the test. A normal return
  // yields the empty string, so a caller's find() check for the expected text then fails.
  try {
    f();
  } catch (const kova::Panic& p) {
    return p.what();
  }
  return "";
}

// Mean and variance of n draws of `draw`.
template <typename F>
std::pair<double, double> moments(int n, F&& draw) {
  // The draws are made in a single pass. The variance is the population form E[x²] - mean²,
  // dividing by n rather than n - 1, which makes no visible difference at the 200000 draws used
  // below.
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = draw();
    sum += x;
    sum2 += x * x;
  }
  const double mean = sum / n;
  return {mean, sum2 / n - mean * mean};
}

TEST(SampleMaxwell, FormulaAndEdges) {
  // -T (ln xi1 + ln xi2 cos²(pi xi3 / 2)); xi3 = 0 gives cos = 1.
  ScriptedGenerator g({0.5, 0.25, 0.0});
  // With T = 2 the scripted draws give -2 (ln 0.5 + ln 0.25 · 1) = -2 ln(1/8) = 2 ln 8.
  EXPECT_NEAR(sampling::sample_maxwell_spectrum(g, 2.0), 2.0 * std::log(8.0), 1e-14);
  ScriptedGenerator zero_t({0.3, 0.6, 0.9});
  // T = 0 still consumes all three scripted draws, as exhausted() confirms, so the draw count does
  // not depend on the temperature.
  EXPECT_EQ(sampling::sample_maxwell_spectrum(zero_t, 0.0), 0.0);
  EXPECT_TRUE(zero_t.exhausted());
  ScriptedGenerator xi1_zero({0.0, 0.5, 0.5});
  // xi1 = 0 goes straight into the logarithm. ln 0 = -inf turns the result into +inf rather than
  // an abort or a redraw.
  EXPECT_EQ(sampling::sample_maxwell_spectrum(xi1_zero, 1.0), std::numeric_limits<double>::infinity());
  ScriptedGenerator negative({0.5, 0.5, 0.5});
  // A negative T is not rejected. With all draws at 0.5 the bracket is 1.5 ln 0.5, so the result
  // is 1.5 ln 0.5 ≈ -1.04, hence only the sign is checked.
  EXPECT_LE(sampling::sample_maxwell_spectrum(negative, -1.0), 0.0);
}

TEST(SampleMaxwell, MomentsMatchTheSpectrum) {
  // sqrt(E) exp(-E/T): mean 3T/2, variance 3T²/2.
  SeededGenerator g(11);
  // The seed is fixed, so the run repeats exactly. With 200000 draws the standard error of mean/T
  // is about sqrt(1.5/200000) ≈ 0.003, well inside the 0.02 tolerance.
  const double t = 2.0e6;
  const auto [mean, var] = moments(200000, [&] {
    const double x = sampling::sample_maxwell_spectrum(g, t);
    EXPECT_GE(x, 0.0);
    return x;
  });
  EXPECT_NEAR(mean / t, 1.5, 0.02);
  EXPECT_NEAR(var / (t * t), 1.5, 0.06);
}

TEST(SampleEnergy, DeterministicLaws) {
  struct Case {
    std::string name;
    energy::EnergyDistribution law;
    double e;
    double out;
  };
  // Level gives (E - 1e6) · 0.5, clamped at 0 at or below the threshold, e.g. (3e6 - 1e6) · 0.5 =
  // 1e6. A flag-2 photon adds A/(A + 1) · E = 9/10 · 1e6 to 2e6, while flags 0 and 1 keep 2e6.
  // Tabular and bin laws without usable data for E return E itself.
  const std::vector<Case> cases = {
      {"level above threshold", energy::Level{1e6, 0.5}, 3e6, 1e6},
      {"level at threshold", energy::Level{1e6, 0.5}, 1e6, 0.0},
      {"level below threshold", energy::Level{1e6, 0.5}, 0.5e6, 0.0},
      {"primary photon", energy::DiscretePhoton{2, 9.0, 2e6}, 1e6, 2.9e6},
      {"non-primary photon (flag 0)", energy::DiscretePhoton{0, 9.0, 2e6}, 1e6, 2e6},
      {"non-primary photon (flag 1)", energy::DiscretePhoton{1, 9.0, 2e6}, 7e6, 2e6},
      {"empty tabular law", energy::ContinuousTabular{}, 5e6, 5e6},
      {"tabular law without tables", energy::ContinuousTabular{{1e6, 2e6}, {}, false}, 5e6, 5e6},
      {"empty bins", energy::EquiprobableBins{}, 4e6, 4e6},
      {"missing bin list", energy::EquiprobableBins{{1.0, 10.0}, {{1, 2}}}, 20.0, 20.0},
      {"empty bin list", energy::EquiprobableBins{{1.0, 10.0}, {{1, 2}, {}}}, 20.0, 20.0},
  };
  for (const Case& c : cases) {
    // No values are scripted, so none of these laws is expected to ask the generator for a draw.
    ScriptedGenerator g({});
    EXPECT_NEAR(sampling::sample_energy(c.law, c.e, g), c.out, 1e-9) << c.name;
  }
}

TEST(SampleEnergy, EquiprobableBinsDrawAnIndexWithoutInterpolation) {
  // Interior energies use the lower energy's list, and energies off the grid use the nearest end
  // list. The scripted integer is the bin index itself: E = 5 takes {1, 2, 3} at index 2, giving
  // 3, and E = 20 takes {4, 5, 6} at index 0, giving 4.
  const energy::EnergyDistribution bins = energy::EquiprobableBins{{1.0, 10.0}, {{1, 2, 3}, {4, 5, 6}}};
  struct Case {
    double e;
    std::uint64_t index;
    double out;
  };
  for (const Case c : {Case{5.0, 2, 3.0}, Case{20.0, 0, 4.0}, Case{0.5, 1, 2.0}, Case{10.0, 1, 5.0}}) {
    // Only an integer draw is scripted, through the second constructor argument. exhausted() then
    // shows that no uniform draw is spent on choosing the list.
    ScriptedGenerator g({}, {c.index});
    EXPECT_EQ(sampling::sample_energy(bins, c.e, g), c.out);
    EXPECT_TRUE(g.exhausted());
  }
}

// Flat continuous table on [lo, hi].
TabulatedProbability flat(double lo, double hi, TableInterpolation law = LIN) {
  // A density of 1/(hi - lo) makes the two-point table integrate to 1, matching its cdf running
  // from 0 to 1.
  const double p = 1.0 / (hi - lo);
  return TabulatedProbability{{lo, hi}, {p, p}, {0.0, 1.0}, law, 0};
}
TabulatedProbability single(double v) { return TabulatedProbability{{v}, {1.0}, {1.0}, LIN, 0}; }

TEST(SampleEnergy, ContinuousTabularTableChoiceAndScaling) {
  const energy::ContinuousTabular three{{1e6, 2e6, 3e6}, {single(100), single(200), single(300)}, false};
  // This is the same grid with the histogram flag set, which changes which table an energy above
  // the grid picks (see the second case).
  energy::ContinuousTabular three_hist = three;
  three_hist.histogram = true;
  const energy::ContinuousTabular spans{{1e6, 3e6}, {flat(0, 10), flat(0, 20)}, false};
  // A discrete line at 2.5 before a flat continuum on [0, 10].
  const TabulatedProbability with_line{{2.5, 0, 10}, {0, 0.05, 0.05}, {0.5, 0.5, 1.0}, LIN, 1};
  // Lines keep their own value. Only the continuum points 0 and 10, not the line at 2.5, set the
  // bounds used for rescaling, since 5 on [0, 10] must come out at 7.5.
  const energy::ContinuousTabular line{{1e6, 3e6}, {with_line, flat(0, 20)}, false};
  // One table for two energies takes the one-table path, with no choice draw and no rescaling.
  const energy::ContinuousTabular one_table{{1e6, 3e6}, {flat(0, 10, HIST)}, false};

  struct Case {
    std::string name;
    const energy::ContinuousTabular* law;
    double e;
    std::vector<double> xi;
    double out;
  };
  // With spans at E = 2e6, f = 0.5: a choice draw of 0.9 takes the lower table and 0.1 the upper.
  // The bounds interpolate to [0, 15], so 5 on [0, 10] maps to 15 · 5/10 = 7.5, and 10 on [0, 20]
  // maps to 15 · 10/20 = 7.5.
  const std::vector<Case> cases = {
      {"above the grid: the last table", &three, 5e6, {0.999}, 300},
      {"above the grid, histogram: the lower table of the last pair, no draw", &three_hist, 5e6, {}, 200},
      {"below the grid: the first table (choice still drawn)", &three, 0.5e6, {0.0}, 100},
      {"halfway, lower table, rescaled 5 -> 7.5", &spans, 2e6, {0.9, 0.5}, 7.5},
      {"halfway, upper table, rescaled 10 -> 7.5", &spans, 2e6, {0.1, 0.5}, 7.5},
      {"discrete line unscaled", &line, 2e6, {0.9, 0.2}, 2.5},
      {"continuum beside a line rescaled", &line, 2e6, {0.9, 0.75}, 7.5},
      {"single table: no choice draw", &one_table, 2e6, {0.25}, 2.5},
  };
  for (const Case& c : cases) {
    // Each script holds exactly the draws its case should consume, and exhausted() fails any case
    // that takes fewer.
    ScriptedGenerator g(c.xi);
    EXPECT_NEAR(sampling::sample_energy(energy::EnergyDistribution{*c.law}, c.e, g), c.out, 1e-12) << c.name;
    EXPECT_TRUE(g.exhausted()) << c.name;
  }
  ScriptedGenerator g({0.5, 0.5});
  // A NaN incident energy aborts with a Panic instead of picking a table.
  EXPECT_THROW(sampling::sample_energy(energy::EnergyDistribution{spans}, std::nan(""), g), kova::Panic);
}

TEST(SampleEnergy, SingleTableRule) {
  // Tables reached through the one-table path (no table above).
  struct Case {
    std::string name;
    TabulatedProbability t;
    std::vector<double> xi;
    double out;
  };
  // These tables are used unscaled. The rising pdf x/2 on [0, 2] inverts to 2 sqrt(0.25) = 1, and
  // a draw of 0.75, past the line's cdf of 0.5, lands (0.75 - 0.5)/0.05 = 5 into [0, 10].
  const std::vector<Case> cases = {
      {"one point, no draw", single(42.0), {}, 42.0},
      {"empty table", TabulatedProbability{}, {}, 0.0},
      {"histogram", flat(0, 10, HIST), {0.25}, 2.5},
      {"linear, rising pdf", TabulatedProbability{{0, 2}, {0, 1}, {0, 1}, LIN, 0}, {0.25}, 1.0},
      {"discrete line", TabulatedProbability{{2.5, 0, 10}, {0, 0.05, 0.05}, {0.5, 0.5, 1.0}, LIN, 1}, {0.2}, 2.5},
      {"continuum after a line",
       TabulatedProbability{{2.5, 0, 10}, {0, 0.05, 0.05}, {0.5, 0.5, 1.0}, HIST, 1}, {0.75}, 5.0},
  };
  for (const Case& c : cases) {
    const energy::ContinuousTabular law{{1e6, 2e6}, {c.t}, false};
    ScriptedGenerator g(c.xi);
    EXPECT_NEAR(sampling::sample_energy(energy::EnergyDistribution{law}, 1e6, g), c.out, 1e-12) << c.name;
    EXPECT_TRUE(g.exhausted()) << c.name;
  }
}

TEST(SampleEnergy, RestrictedSpectraRespectTheRestrictionEnergy) {
  // u = 1e6 caps the outgoing energy at E - u = 2e6. Every one of the 20000 draws per law, all
  // from one seeded generator, must land in [0, 2e6].
  const double e = 3e6, u = 1e6;
  const energy::EnergyDistribution maxwell = energy::Maxwell{constant(1.5e6), u};
  const energy::EnergyDistribution watt = energy::Watt{constant(1e6), constant(2e-6), u};
  const energy::EnergyDistribution evaporation = energy::Evaporation{constant(1e6), u};
  SeededGenerator g(5);
  for (const auto* law : {&maxwell, &watt, &evaporation}) {
    for (int i = 0; i < 20000; ++i) {
      const double x = sampling::sample_energy(*law, e, g);
      ASSERT_LE(x, e - u);
      ASSERT_GE(x, 0.0);
    }
  }
}

TEST(SampleEnergy, UnrestrictedSpectraHaveTheirAnalyticMeans) {
  SeededGenerator g(99);
  const double e = 1e12;  // restriction far out of reach
  // Watt: mean 3a/2 + a²b/4 = 1.5e6 + 0.5e6.
  const energy::EnergyDistribution watt = energy::Watt{constant(1e6), constant(2e-6), 0.0};
  EXPECT_NEAR(moments(200000, [&] { return sampling::sample_energy(watt, e, g); }).first, 2e6, 0.03e6);
  // Evaporation E exp(-E/theta): mean 2 theta, variance 2 theta².
  const energy::EnergyDistribution evaporation = energy::Evaporation{constant(1e6), 0.0};
  // The mean's standard error is theta sqrt(2/200000) ≈ 3.2e3, so the 0.03e6 tolerance leaves
  // close to ten standard errors of room.
  const auto [mean, var] = moments(200000, [&] { return sampling::sample_energy(evaporation, e, g); });
  EXPECT_NEAR(mean, 2e6, 0.03e6);
  EXPECT_NEAR(var, 2e12, 0.1e12);
}

TEST(SampleEnergy, HopelessRejectionLoopsGiveUp) {
  // E - u < 0: no energy can ever be accepted.
  SeededGenerator g(1);
  const energy::EnergyDistribution maxwell = energy::Maxwell{constant(1.5e6), 2e6};
  const std::string m = panic_message([&] { sampling::sample_energy(maxwell, 1e6, g); });
  EXPECT_NE(m.find("Maxwell spectrum sampling gave up after 1000000 tries"), std::string::npos) << m;
  // The parameters appear as plain integers in the message, so the expected text contains no
  // exponent notation.
  EXPECT_NE(m.find("theta = 1500000, u = 2000000, incident energy 1000000"), std::string::npos) << m;
  const energy::EnergyDistribution watt = energy::Watt{constant(1e6), constant(2e-6), 2e6};
  EXPECT_NE(panic_message([&] { sampling::sample_energy(watt, 1e6, g); }).find("Watt spectrum"), std::string::npos);
  // A NaN argument also makes acceptance impossible, and it reaches the same give-up path through
  // the direct evaporation entry point.
  EXPECT_NE(panic_message([&] { sampling::sample_evaporation(g, 1e6, std::nan(""), 0.0); }).find("Evaporation spectrum"),
            std::string::npos);
}

TEST(SampleAngleEnergy, UncorrelatedDrawsTheCosineFirst) {
  const ae::AngleEnergyDistribution level = ae::UncorrelatedAngleEnergy{{}, energy::Level{1e6, 0.5}};
  ScriptedGenerator g({0.25});
  // With no angular data the cosine is 2 · 0.25 - 1 = -0.5 from the single draw, and Level gives
  // (3e6 - 1e6) · 0.5 = 1e6. The pair is ordered (energy, cosine).
  EXPECT_EQ(sampling::sample(level, 3e6, g), std::make_pair(1e6, -0.5));
  EXPECT_TRUE(g.exhausted());

  // An angular law with no energy law is elastic scattering, whose two-body
  // kinematics are not sampled here: refused as the caller's request, before
  // any draw.
  const ae::AngleEnergyDistribution missing = ae::UncorrelatedAngleEnergy{};
  ScriptedGenerator h({0.25});
  try {
    sampling::sample(missing, 3e6, h);
    ADD_FAILURE() << "an elastic law was sampled";
  } catch (const kova::Refusal& r) {
    // The Refusal carries kind value and exactly the ELASTIC_NOT_SAMPLED text.
    EXPECT_EQ(r.kind(), kova::Refusal::Kind::value);
    EXPECT_EQ(r.message(), sampling::ELASTIC_NOT_SAMPLED);
  }
  EXPECT_EQ(h.uniform_draws(), 0u);
}

TEST(SampleAngleEnergy, EvaporationVariant) {
  // No theta (1) and u = E: y = 0, x = 0 on every try, then the cosine.
  const ae::AngleEnergyDistribution d = ae::Evaporation{std::nullopt, 5e6};
  ScriptedGenerator g({0.3, 0.7, 0.75});
  // The last draw, 0.75, gives the cosine 2 · 0.75 - 1 = 0.5 after the two energy draws.
  EXPECT_EQ(sampling::sample(d, 5e6, g), std::make_pair(0.0, 0.5));
  EXPECT_TRUE(g.exhausted());
}

TEST(SampleAngleEnergy, NBodyPhaseSpace) {
  // M = 3, A = 1, Q = 0, E = 4: E_max = 2/3 * (1/2 * 4) = 4/3.
  const double e_max = 4.0 / 3.0;
  // Four bodies, pinned: mu from 0.75; x = ln 8 (0.5, 0.25, 0); y = -ln(1/8).
  ScriptedGenerator g({0.75, 0.5, 0.25, 0.0, 0.5, 0.5, 0.5});
  const auto [e4, mu4] = sampling::sample(ae::NBodyPhaseSpace{4, 3.0, 1.0, 0.0}, 4.0, g);
  // x = y = ln 8 gives x/(x + y) = 1/2, so the energy is E_max/2 = 2/3.
  EXPECT_NEAR(e4, e_max / 2.0, 1e-15);
  EXPECT_EQ(mu4, 0.5);
  EXPECT_TRUE(g.exhausted());

  // An infinite x (first Maxwellian draw 0) takes the limit x/(x + y) = 1.
  ScriptedGenerator inf({0.5, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5});
  // With three bodies, the draw 0.5 gives cosine 0, then xi1 = 0 makes x infinite. The energy
  // comes out exactly E_max, and exhaustion is not checked here.
  EXPECT_EQ(sampling::sample(ae::NBodyPhaseSpace{3, 3.0, 1.0, 0.0}, 4.0, inf).first, e_max);

  SeededGenerator s(3);
  // Three, four and five bodies are sampled. Every draw must stay in [0, E_max], with a cosine in
  // [-1, 1).
  for (int bodies : {3, 4, 5}) {
    const ae::AngleEnergyDistribution d = ae::NBodyPhaseSpace{bodies, 3.0, 1.0, 0.0};
    for (int i = 0; i < 20000; ++i) {
      const auto [out, mu] = sampling::sample(d, 4.0, s);
      ASSERT_GE(out, 0.0);
      ASSERT_LE(out, e_max);
      ASSERT_GE(mu, -1.0);
      ASSERT_LT(mu, 1.0);
    }
  }
  for (int bodies : {2, 6, 0}) {
    // Aborted after the cosine and the first Maxwellian (four draws).
    ScriptedGenerator h({0.1, 0.2, 0.3, 0.4});
    // Counts 2 and 0 abort with the same message as 6, and the message is compared in full.
    EXPECT_EQ(panic_message([&] { sampling::sample(ae::NBodyPhaseSpace{bodies, 3.0, 1.0, 0.0}, 4.0, h); }),
              "N-body phase space with >5 bodies.");
    EXPECT_TRUE(h.exhausted());
  }
}

TEST(SampleAngleEnergy, PerThreadGeneratorServes) {
  // The per-thread generator works through the Generator base. Its draws are not scripted, so only
  // the energy (3 - 1) · 1 = 2 and the cosine range are checked.
  Generator& g = pelm_nuclide::random::thread_generator();
  const auto [out, mu] = sampling::sample(ae::UncorrelatedAngleEnergy{{}, energy::Level{1.0, 1.0}}, 3.0, g);
  EXPECT_EQ(out, 2.0);
  EXPECT_GE(mu, -1.0);
  EXPECT_LT(mu, 1.0);
}

}  // namespace

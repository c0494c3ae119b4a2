// What the sampled cross-section uncertainty covers of a case's quantities:
// each nuclide's covered share and each uncovered channel's share in making
// the activity, decay heat and contact dose.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kova/common/parallel.hpp"
#include "kova_transmute/run/derived.hpp"
#include "kova_transmute/uncertainty/quantity_coverage.hpp"
#include "transmute_fixtures.hpp"

namespace {

namespace qc = kova_transmute::quantity_coverage;
namespace req = kova_transmute::request;
using kova_transmute::collapse::CollapseRecord;
using transmute_test::chain_nuclide;
using transmute_test::chain_of;
using transmute_test::edge;

constexpr double LN2 = 0.6931471805599453;
constexpr double HOUR = 3600.0;

// A stable target T whose capture makes a long-lived C (1e4 h) and whose
// (n,p) makes a short-lived P (10 h); P decays to C, so part of C is made
// through the (n,p) channel too.  Rates per unit flux (cm^2).
struct Case {
  std::shared_ptr<const kova::chain::ChainMap> chain = chain_of({
      chain_nuclide("T", std::nullopt, {}, {edge("(n,gamma)", "C"), edge("(n,p)", "P")}),
      chain_nuclide("P", 10 * HOUR, {edge("beta-", "C")}),
      chain_nuclide("C", 1e4 * HOUR, {edge("beta-", "S")}),
      chain_nuclide("S"),
  });
  std::vector<CollapseRecord> records{{{{"T", {{"(n,gamma)", 2e-24}, {"(n,p)", 1e-24}}}}, {}, chain}};
  // A day's irradiation at 1e14, then 30 days' cooling.
  std::vector<req::TransmuteStep> steps{{24 * HOUR, req::Irradiation{0, 1e14}}, {720 * HOUR, std::nullopt}};
  pelm_materials::material::Material material = transmute_test::material({{"T", 0.05}});
  req::ChainFlags flags{true, false};

  kova::Result<qc::QuantityCoverage> measure(const std::set<qc::Channel>& uncovered, bool every = false) const {
    return qc::measure(material, steps, records, *chain, flags, uncovered, every);
  }
};

TEST(QuantityCoverage, CoveredSharesFollowTheRoutes) {
  const Case c;
  // Nothing uncovered: nothing is listed and nothing is ranked.
  auto none = c.measure({});
  ASSERT_TRUE(none) << none.error().message();
  ASSERT_EQ(none->covered.size(), 2u);
  EXPECT_TRUE(none->covered[0].empty() && none->covered[1].empty());
  EXPECT_TRUE(none->channels.empty());

  // Capture uncovered: P is wholly covered, C partly (the part P's decay made).
  auto capture = c.measure({{"T", "(n,gamma)"}});
  ASSERT_TRUE(capture) << capture.error().message();
  EXPECT_FALSE(capture->covered[0].contains("P"));
  EXPECT_FALSE(capture->covered[0].contains("T"));  // the starting composition is covered
  const double c_share = capture->covered[1].at("C");
  EXPECT_GT(c_share, 0.0);
  EXPECT_LT(c_share, 0.5);
  // By hand after the cooling, all of P has decayed into C: C from capture
  // alone is 2 / 3 of what T made, less nothing (C barely decays in a month
  // and is the same nuclide whichever way it came).
  EXPECT_NEAR(c_share, 1.0 / 3.0, 0.01);
  // The activity is least covered after the cooling, where C alone carries
  // it: a third of it; right after the irradiation P, wholly covered,
  // carries most of it.
  ASSERT_FALSE(capture->least_covered.empty());
  const auto& activity = capture->least_covered.front();
  EXPECT_EQ(activity.quantity, qc::ACTIVITY);
  EXPECT_EQ(activity.step, 1u);
  EXPECT_NEAR(activity.share, c_share, 1e-9);
  for (const auto& least : capture->least_covered) EXPECT_NE(least.quantity, qc::CONTACT_DOSE);  // no photon data
  // Nothing uncovered drives anything: no quantity is measured.
  EXPECT_TRUE(none->least_covered.empty());

  // Every reaction uncovered (cross sections not drawn): nothing the
  // irradiation made is covered, the starting nuclide still is.
  auto every = c.measure({}, true);
  ASSERT_TRUE(every) << every.error().message();
  EXPECT_EQ(every->covered[1].at("C"), 0.0);
  EXPECT_FALSE(every->covered[1].contains("T"));
  EXPECT_TRUE(every->channels.empty());
}

TEST(QuantityCoverage, ChannelsAreRankedByTheirShareOfAQuantity) {
  const Case c;
  auto both = c.measure({{"T", "(n,gamma)"}, {"T", "(n,p)"}});
  ASSERT_TRUE(both) << both.error().message();
  ASSERT_EQ(both->channels.size(), 2u);
  // Right after the day's irradiation P, with a thousandth of C's half-life,
  // carries nearly all of the activity: (n,p) has the larger share although
  // capture has twice its rate.
  const auto& np = both->channels.at({"T", "(n,p)"});
  const auto& ng = both->channels.at({"T", "(n,gamma)"});
  EXPECT_GT(np.share, 0.9);
  EXPECT_LT(ng.share, np.share);
  EXPECT_GT(ng.share, 0.0);
  // After the cooling C carries all the activity and two thirds of it was
  // made by capture: that is capture's largest share.
  EXPECT_NEAR(ng.share, 2.0 / 3.0, 0.01);
  // Each share names the step after which it holds.
  EXPECT_EQ(np.step, 0u);
  EXPECT_EQ(ng.step, 1u);
  // With both channels uncovered only the starting T is covered, and it is
  // not radioactive.
  ASSERT_FALSE(both->least_covered.empty());
  EXPECT_EQ(both->least_covered.front().quantity, qc::ACTIVITY);
  EXPECT_LT(both->least_covered.front().share, 1e-12);
  for (const auto* s : {&np, &ng}) EXPECT_TRUE(s->quantity == qc::ACTIVITY || s->quantity == qc::DECAY_HEAT);

  // A channel without a rate drives nothing and is not ranked.
  auto idle = c.measure({{"T", "(n,a)"}});
  ASSERT_TRUE(idle) << idle.error().message();
  EXPECT_TRUE(idle->channels.empty());
  EXPECT_TRUE(idle->covered[1].empty());
}

// A target T with n uncovered channels, each making its own product P<i>
// (half-lives from seconds to years) at its own rate (`rates`, by kind); the
// products decay to the stable S, or with `into_next` each into the next.
Case many_channels(int n, bool into_next, std::map<std::string, double>& rates) {
  std::vector<kova::chain::ChainNuclide> nuclides;
  std::vector<kova::chain::ChainReaction> edges;
  for (int i = 0; i < n; ++i) {
    const std::string kind = "(n,x" + std::to_string(i) + ")", product = "P" + std::to_string(i);
    edges.push_back(edge(kind, product));
    rates[kind] = (1.0 + (i * 37) % n) * 1e-26;
    const std::string daughter = into_next && i + 1 < n ? "P" + std::to_string(i + 1) : "S";
    nuclides.push_back(chain_nuclide(product, std::pow(10.0, 1 + (i * 13) % 8), {edge("beta-", daughter)}));
  }
  nuclides.push_back(chain_nuclide("T", std::nullopt, {}, edges));
  nuclides.push_back(chain_nuclide("S"));
  Case c;
  c.chain = chain_of(std::move(nuclides));
  c.records = {{{{"T", kova::matrix::RateMap::mapped_type(rates.begin(), rates.end())}}, {}, c.chain}};
  return c;
}

TEST(QuantityCoverage, ManyChannelsAreScreenedByAnEstimateRatherHighThanLow) {
  // Seventy uncovered channels of one target, each making its own product
  // (half-lives from seconds to years) at its own rate: the 64 with the
  // largest estimated shares are solved each on its own, the others keep
  // their estimate, which is not below what a solve of their own gives.
  constexpr int N = 70;
  std::map<std::string, double> rates;
  Case c = many_channels(N, false, rates);
  std::set<qc::Channel> all;
  for (const auto& [kind, _] : rates) all.insert({"T", kind});
  auto many = c.measure(all);
  ASSERT_TRUE(many) << many.error().message();
  ASSERT_EQ(many->channels.size(), static_cast<std::size_t>(N));
  std::size_t exact = 0;
  double largest = 0.0;
  std::string first;
  for (const auto& channel : all) {
    auto alone = c.measure({channel});
    ASSERT_TRUE(alone) << alone.error().message();
    const auto& own = alone->channels.at(channel);
    const auto& screened = many->channels.at(channel);
    if (screened == own) ++exact;
    else EXPECT_GE(screened.share, own.share * (1 - 1e-9)) << channel.second;
    if (own.share > largest) largest = own.share, first = channel.second;
  }
  EXPECT_GE(exact, 64u);
  EXPECT_LT(exact, static_cast<std::size_t>(N));  // the others were estimated
  EXPECT_EQ(many->channels.at({"T", first}), c.measure({{"T", first}})->channels.at({"T", first}));
}

// The steps' valuations, the channels' estimates and their solves run in
// parallel: the measure is the same, bit for bit, on one thread and on many.
TEST(QuantityCoverage, TheMeasureDoesNotDependOnTheThreads) {
  constexpr int N = 80;  // beyond the channels solved each on its own: some are estimated
  std::map<std::string, double> rates;
  // Products decaying into the next one: the estimates value daughters too.
  Case c = many_channels(N, true, rates);
  // Pulses of two fluxes between coolings of several lengths.
  c.steps.clear();
  for (int k = 0; k < 9; ++k) {
    c.steps.push_back({(1 + k % 3) * HOUR, req::Irradiation{0, k % 2 ? 1e14 : 3e13}});
    c.steps.push_back({(1 + k) * 10 * HOUR, std::nullopt});
  }
  std::set<qc::Channel> uncovered;
  for (const auto& [kind, _] : rates) uncovered.insert({"T", kind});
  uncovered.erase({"T", "(n,x3)"});  // one channel covered: the covered shares are not all zero
  const auto want = kova::parallel::with_threads(1, [&] { return c.measure(uncovered); });
  ASSERT_TRUE(want) << want.error().message();
  ASSERT_EQ(want->channels.size(), static_cast<std::size_t>(N - 1));
  ASSERT_FALSE(want->covered.back().empty());
  for (const int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    const auto got = kova::parallel::with_threads(threads, [&] { return c.measure(uncovered); });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->covered, want->covered);  // exact doubles
    EXPECT_EQ(got->channels, want->channels);
  }
}

// The atoms a channel's estimate counts as left of a product after each
// step are carried from step to step by one decay factor a step: the same,
// to rounding, as summing what every earlier step made, each decayed from
// its own step's end (made evenly over its step) to the step in question.
TEST(QuantityCoverage, SurvivorsCarriedStepToStepEqualTheSumOverEarlierSteps) {
  // Pulses and dwells of repeating lengths, a gap without production, a long cooling.
  std::vector<double> dt, made;
  for (int k = 0; k < 40; ++k) {
    dt.push_back(k % 2 ? 600.0 : 7200.0);
    made.push_back(k % 2 ? 0.0 : 1e18 * (1.0 + 0.1 * (k % 7)));
  }
  dt.push_back(86400.0 * 365.25);
  made.push_back(0.0);
  dt.push_back(3.0);
  made.push_back(2e17);
  struct Row {
    const char* what;
    double lambda;
  };
  const Row rows[] = {
      {"stable", 0.0},
      {"a lambda dt below 1e-12 in every step", 1e-17},
      {"a century's half-life", LN2 / (100 * 8766 * HOUR)},
      {"a day's half-life", LN2 / (24 * HOUR)},
      {"an hour's half-life", LN2 / HOUR},
      {"a minute's half-life", LN2 / 60.0},
      {"a second's half-life", LN2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<double> got = qc::left_after_steps(row.lambda, made, dt);
    ASSERT_EQ(got.size(), dt.size());
    double end = 0.0;
    std::vector<double> ends;
    for (const double d : dt) ends.push_back(end += d);
    for (std::size_t k = 0; k < dt.size(); ++k) {
      double want = 0.0;
      for (std::size_t i = 0; i <= k; ++i) {
        const double x = row.lambda * dt[i];
        const double within = x > 1e-12 ? -std::expm1(-x) / x : 1.0;
        want += made[i] * within * std::exp(-row.lambda * (ends[k] - ends[i]));
      }
      if (want == 0.0) {
        EXPECT_EQ(got[k], 0.0) << k;
      } else {
        EXPECT_NEAR(got[k], want, 1e-12 * want) << k;
      }
    }
  }
  EXPECT_TRUE(qc::left_after_steps(LN2, {}, {}).empty());
}

TEST(QuantityCoverage, EstimatesCarryTheCoveredShareOfTheirQuantity) {
  namespace d = kova_transmute::derived;
  const d::CoveredShares shares{{"C", 0.25}};
  // Activity 3 Bq of C and 1 Bq of T (which the shares do not list).
  EXPECT_EQ(d::covered_share({{"C", 3.0}, {"T", 1.0}}, &shares), (3.0 * 0.25 + 1.0) / 4.0);
  EXPECT_EQ(d::covered_share({{"C", 3.0}}, nullptr), std::nullopt);
  EXPECT_EQ(d::covered_share({{"C", 0.0}}, &shares), std::nullopt);
  auto by = d::estimate_by_nuclide({{"C", 3.0}, {"T", 1.0}}, {{{"C", 2.0}}, {{"C", 4.0}, {"X", 1.0}}}, &shares);
  EXPECT_EQ(by.at("C").covered, 0.25);
  EXPECT_EQ(by.at("T").covered, 1.0);
  EXPECT_EQ(by.at("X").covered, std::nullopt);  // no nominal value to take a share of
  EXPECT_EQ(d::covered_part({{"C", 2.0}, {"T", 1.0}}, shares), (d::NuclideValues{{"C", 0.5}, {"T", 1.0}}));
}

TEST(QuantityCoverage, TheSpreadComesWithItsSamplingError) {
  namespace d = kova_transmute::derived;
  struct Row {
    std::vector<double> values;
    std::optional<double> error;
  };
  // Two values: m4 / s^4 = 1/4, Var(s^2) / s^4 = (1/4 + 1) / 2.
  const double two = std::sqrt(2.0) * std::sqrt((0.25 + 1.0) / 2.0) / 2.0;
  const std::vector<Row> rows{
      {{5.0}, std::nullopt},         // one value: no spread, no error
      {{2.0, 2.0, 2.0}, 0.0},        // no spread: known exactly
      {{1.0, 3.0}, two},
  };
  for (const auto& r : rows) {
    const auto [mean, sd] = d::running_moments(r.values);
    const auto error = d::std_dev_error(r.values, mean, sd);
    ASSERT_EQ(error.has_value(), r.error.has_value());
    if (error) {
      EXPECT_NEAR(*error, *r.error, 1e-12);
    }
  }
  // Normal values: about s / sqrt(2 (n - 1)).
  std::vector<double> normal;
  std::uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    double u = 0.0;
    for (int k = 0; k < 12; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      u += static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    normal.push_back(u - 6.0);
  }
  const auto [mean, sd] = d::running_moments(normal);
  EXPECT_NEAR(*d::std_dev_error(normal, mean, sd) / (*sd / std::sqrt(2.0 * 19999.0)), 1.0, 0.05);
}

}  // namespace

namespace {

kova::chain::DecaySource photon_lines(std::vector<double> energies, std::vector<double> intensities) {
  kova::chain::DecaySource s;
  s.particle = "photon";
  s.distribution = kova::chain::DiscreteSpectrum{std::move(energies), std::move(intensities)};
  return s;
}

// Cobalt with iron: Co59's capture, (n,p), (n,2n) and (n,a) and Fe56's (n,p)
// make Co60, Fe59, Co58, Mn56 and Mn56 again, each with its photons and
// decay energy, under pulses of two fluxes between cooldowns.
Case activation_case() {
  auto with = [](kova::chain::ChainNuclide n, double energy, kova::chain::DecaySource lines) {
    n.decay_energy = energy;
    n.sources = {std::move(lines)};
    return n;
  };
  Case c;
  c.chain = chain_of({
      chain_nuclide("Co59", std::nullopt, {},
                    {edge("(n,gamma)", "Co60"), edge("(n,p)", "Fe59"), edge("(n,2n)", "Co58"), edge("(n,a)", "Mn56")}),
      chain_nuclide("Fe56", std::nullopt, {}, {edge("(n,p)", "Mn56")}),
      with(chain_nuclide("Co60", 1.6634e8, {edge("beta-", "Ni60")}), 2.6e6,
           photon_lines({1.1732e6, 1.3325e6}, {0.9985, 0.9998})),
      with(chain_nuclide("Fe59", 3.845e6, {edge("beta-", "Co59")}), 1.3e6,
           photon_lines({1.0992e6, 1.2916e6}, {0.565, 0.432})),
      with(chain_nuclide("Co58", 6.1223e6, {edge("ec/beta+", "Fe58")}), 1.0e6,
           photon_lines({8.108e5, 5.11e5}, {0.994, 0.30})),
      with(chain_nuclide("Mn56", 9284.0, {edge("beta-", "Fe56")}), 2.5e6,
           photon_lines({8.468e5, 1.8107e6}, {0.989, 0.272})),
      chain_nuclide("Ni60"), chain_nuclide("Fe58"), chain_nuclide("H1"), chain_nuclide("He4"),
  });
  c.records = {{{{"Co59", {{"(n,gamma)", 37e-24}, {"(n,p)", 0.05e-24}, {"(n,2n)", 0.7e-24}, {"(n,a)", 0.03e-24}}},
                 {"Fe56", {{"(n,p)", 0.1e-24}}}},
                {},
                c.chain}};
  c.material = transmute_test::material({{"Co59", 0.01}, {"Fe56", 0.02}});
  c.steps.clear();
  for (int k = 0; k < 6; ++k) {
    c.steps.push_back({(2 + k % 2) * HOUR, req::Irradiation{0, k % 3 ? 1e14 : 4e13}});
    c.steps.push_back({(1 + 5 * k) * HOUR, std::nullopt});
  }
  c.steps.push_back({1e4 * HOUR, std::nullopt});
  return c;
}

// The covered shares of every nuclide at every step, and each uncovered
// channel's largest share of a quantity: the same on one thread and on many,
// the covered shares to the bit as pinned, and the channels' shares as
// pinned to the last few bits (they are solved as the atoms each channel
// makes, no longer as the difference of two inventories).
TEST(QuantityCoverage, KeepsItsSharesOnAnyNumberOfThreads) {
  const Case c = activation_case();
  const std::set<qc::Channel> uncovered{{"Co59", "(n,gamma)"}, {"Co59", "(n,p)"}, {"Fe56", "(n,p)"}};
  std::vector<qc::QuantityCoverage> runs;
  for (const int threads : {1, 2, 8}) {
    auto got = kova::parallel::with_threads(threads, [&] { return c.measure(uncovered); });
    ASSERT_TRUE(got) << got.error().message();
    runs.push_back(std::move(*got));
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run.covered, runs[0].covered);
    EXPECT_EQ(run.channels, runs[0].channels);
  }
  const auto& m = runs[0];
  std::uint64_t h = 14695981039346656037ull;
  std::size_t count = 0;
  for (const auto& step : m.covered)
    for (const auto& [name, share] : step) {
      for (const char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
      const auto bits = std::bit_cast<std::uint64_t>(share);
      for (int k = 0; k < 8; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 1099511628211ull;
      ++count;
    }
  EXPECT_EQ(count, 93u);
  EXPECT_EQ(h, 0x89464291fdf1daf2u) << std::hex << h;
  struct Pinned {
    qc::Channel channel;
    const char* quantity;
    double share;
  };
  const Pinned pinned[] = {
      {{"Co59", "(n,gamma)"}, qc::CONTACT_DOSE, 0x1.fff0766af5ec5p-1},
      {{"Co59", "(n,p)"}, qc::ACTIVITY, 0x1.23cf1a128bb32p-5},
      {{"Fe56", "(n,p)"}, qc::DECAY_HEAT, 0x1.b6b8782989458p-1},
  };
  ASSERT_EQ(m.channels.size(), std::size(pinned));
  for (const auto& p : pinned) {
    const auto& got = m.channels.at(p.channel);
    EXPECT_EQ(got.quantity, p.quantity) << p.channel.second;
    EXPECT_NEAR(got.share, p.share, 1e-13 * p.share) << p.channel.second;
  }
}

}  // namespace

// The chain records and their small operations.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kova/chain.hpp"

using namespace kova::chain;

namespace {

// Builds a photon-like source with a discrete spectrum from energies and intensities given
// separately; the two lists may differ in length, which the merge test uses for an energy that has
// no intensity.
DecaySource lines(std::string particle, std::vector<double> e, std::vector<double> i) {
  DecaySource s;
  s.particle = std::move(particle);
  s.distribution = DiscreteSpectrum{std::move(e), std::move(i)};
  return s;
}

// Of the four sources, only the discrete ones whose particle is exactly "photon" count: the
// "Photon" line at 5.0 and the tabular spectrum contribute nothing, and the energy 9.0 is dropped
// for having no intensity.
TEST(ChainModel, PhotonLinesMergeSortAndFilter) {
  ChainNuclide n("Co60");
  n.sources.push_back(lines("photon", {2.0, 0.0, 1.0}, {1.0, 0.5, 3.0}));
  n.sources.push_back(lines("photon", {-0.0, 2.0, 9.0}, {0.25, 4.0}));  // 9.0 has no intensity
  n.sources.push_back(lines("Photon", {5.0}, {1.0}));
  DecaySource tab;
  tab.particle = "photon";
  tab.distribution = TabularSpectrum{{3.0, 4.0}, {1.0, 1.0}, 1};
  n.sources.push_back(tab);

  // Equal energies are merged by summing: 0.0 and -0.0 give 0.5 + 0.25 = 0.75 under the key -0.0,
  // 1.0 keeps 3.0, and 2.0 gives 1.0 + 4.0 = 5.0, leaving three lines in ascending order.
  const auto got = n.photon_lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::signbit(got[0].first));  // negative zero sorts first and stays
  EXPECT_EQ(got[0].second, 0.75);
  EXPECT_EQ(got[1], (std::pair{1.0, 3.0}));
  EXPECT_EQ(got[2], (std::pair{2.0, 5.0}));
  EXPECT_TRUE(ChainNuclide("Fe56").photon_lines().empty());
}

TEST(ChainModel, YieldSetSortsByTotalOrderAndInterpolates) {
  auto entry = [](double e, std::string tag) {
    FissionYield y;
    y.energy = e;
    y.yields = {{std::move(tag), 1.0}};
    return y;
  };
  // The tags record where each entry started, so the sorted order can be checked without comparing
  // energies.
  auto set = FissionYieldSet::create({entry(14e6, "a"), entry(0.0, "b"), entry(5e5, "c"), entry(-0.0, "d"),
                                      entry(5e5, "e")});
  ASSERT_EQ(set->size(), 5u);
  std::vector<std::string> order;
  for (const auto& e : set->entries()) order.push_back(e.yields[0].first);
  // Under the total order, -0.0 (d) comes before 0.0 (b), and the two entries at 5e5 keep their
  // input order, c before e.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "c", "e", "a"}));

  auto three = FissionYieldSet::create({entry(0.0253, ""), entry(5e5, ""), entry(14e6, "")});
  struct Case {
    double energy;
    YieldWeights expected;
  };
  // A midpoint such as 7.25e6 gives (7.25e6 − 5e5) / (14e6 − 5e5) = 0.5 on indices 1 and 2.
  // Energies at a tabulated point, or below the first or above the last, get that entry with
  // weight 1.0 and a zero weight on the second index.
  for (const auto& c : std::vector<Case>{{0.0253, {0, 1.0, 0, 0.0}},
                                         {-1.0, {0, 1.0, 0, 0.0}},
                                         {5e5, {1, 1.0, 2, 0.0}},
                                         {14e6, {2, 1.0, 2, 0.0}},
                                         {2e7, {2, 1.0, 2, 0.0}},
                                         {7.25e6, {1, 0.5, 2, 0.5}}}) {
    EXPECT_EQ(three->interp_weights(c.energy), c.expected) << c.energy;
  }
  // A NaN energy and an empty set give no weights, while a set of one entry answers every energy
  // with that entry.
  EXPECT_FALSE(three->interp_weights(std::nan("")));
  EXPECT_FALSE(FissionYieldSet::create({})->interp_weights(1.0));
  EXPECT_EQ(FissionYieldSet::create({entry(1.0, "")})->interp_weights(7.0), (YieldWeights{0, 1.0, 0, 0.0}));
}

TEST(ChainModel, ScaleRatesCopiesASharedUncertaintyRecord) {
  ChainNuclide original("Co60");
  auto src = lines("photon", {1.0, 2.0}, {0.5, 0.25});
  auto u = std::make_shared<DecaySourceUncertainty>();
  u->intensity_uncertainties = std::vector<double>{0.1, 0.2};
  u->energy_uncertainties = std::vector<double>{0.01, 0.02};
  src.uncertainty = u;
  original.sources.push_back(src);

  // The clone shares the uncertainty record with the original, as the next check shows, so scaling
  // the copy must not write through to the original.
  auto copy = original.clone();
  EXPECT_EQ(copy.sources[0].uncertainty.get(), original.sources[0].uncertainty.get());
  copy.sources[0].scale_rates(2.0);
  EXPECT_EQ(copy.sources[0].intensities(), (std::vector<double>{1.0, 0.5}));
  // Intensity uncertainties scale with the factor (0.1 → 0.2, 0.2 → 0.4), but energy uncertainties
  // do not.
  EXPECT_EQ(*copy.sources[0].uncertainty->intensity_uncertainties, (std::vector<double>{0.2, 0.4}));
  EXPECT_EQ(*copy.sources[0].uncertainty->energy_uncertainties, (std::vector<double>{0.01, 0.02}));
  // The original, and the record it shared, are untouched.
  EXPECT_EQ(original.sources[0].intensities(), (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(*original.sources[0].uncertainty->intensity_uncertainties, (std::vector<double>{0.1, 0.2}));

  // A sole holder is changed in place; no uncertainty block, or one without
  // intensity uncertainties, only changes intensities.
  auto* before = copy.sources[0].uncertainty.get();
  // A negative factor is accepted, and the record, now held only by the copy, keeps its address.
  copy.sources[0].scale_rates(-1.0);
  EXPECT_EQ(copy.sources[0].uncertainty.get(), before);
  auto bare = lines("photon", {1.0}, {3.0});
  bare.scale_rates(0.0);
  EXPECT_EQ(bare.intensities(), (std::vector<double>{0.0}));
  auto norm_only = lines("photon", {1.0}, {3.0});
  norm_only.uncertainty = std::make_shared<DecaySourceUncertainty>();
  norm_only.uncertainty->normalization = 2.0;
  auto shared = norm_only.uncertainty;
  norm_only.scale_rates(3.0);
  // The record is kept even though `shared` still refers to it, since it has no intensity
  // uncertainties to scale; the intensity goes 3.0 × 3.0 = 9.0.
  EXPECT_EQ(norm_only.uncertainty.get(), shared.get());
  EXPECT_EQ(norm_only.intensities(), (std::vector<double>{9.0}));
}

// The vectors compare element by element with IEEE `==`, so 0.0 equals -0.0 and a NaN makes two
// otherwise identical records unequal.
TEST(ChainModel, UncertaintyEqualityIsIeee) {
  DecaySourceUncertainty a;
  a.intensity_uncertainties = std::vector<double>{0.0, 1.0};
  auto b = a;
  (*b.intensity_uncertainties)[0] = -0.0;
  EXPECT_TRUE(a == b);
  (*a.intensity_uncertainties)[1] = std::nan("");
  (*b.intensity_uncertainties)[1] = std::nan("");
  EXPECT_FALSE(a == b);
  // An absent optional field differs from one that holds 0.
  EXPECT_FALSE((SourceCovariance{1, std::nullopt, {}, {}}) == (SourceCovariance{1, 0, {}, {}}));
  EXPECT_TRUE(DecaySourceUncertainty{}.empty());
}

// ln 2 / T where that is a finite constant of a positive, finite half-life;
// stable otherwise.
TEST(ChainModel, DecayConstantOfAHalfLife) {
  constexpr double LN2 = 0.6931471805599453;
  // LN2 over the largest subnormal (about 2.2e-308) is about 3.1e307, which is still finite, but
  // over denorm_min (about 4.9e-324) it exceeds the largest double, so that half-life counts as
  // stable.
  const double largest_subnormal = std::nextafter(std::numeric_limits<double>::min(), 0.0);
  const struct {
    const char* what;
    std::optional<double> half_life;
    std::optional<double> expected;
  } cases[] = {
      {"ten seconds", 10.0, LN2 / 10.0},
      {"the smallest normal", std::numeric_limits<double>::min(), LN2 / std::numeric_limits<double>::min()},
      {"a subnormal with a finite constant", largest_subnormal, LN2 / largest_subnormal},
      {"a subnormal whose constant overflows", std::numeric_limits<double>::denorm_min(), std::nullopt},
      {"the largest finite", std::numeric_limits<double>::max(), LN2 / std::numeric_limits<double>::max()},
      {"absent", std::nullopt, std::nullopt},
      {"zero", 0.0, std::nullopt},
      {"negative zero", -0.0, std::nullopt},
      {"negative", -5.0, std::nullopt},
      {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The optional overload and the nuclide overload must agree on every case.
    EXPECT_EQ(decay_constant(c.half_life), c.expected);
    ChainNuclide n("X1");
    n.half_life = c.half_life;
    EXPECT_EQ(decay_constant(n), c.expected);
  }
}

// Copies of a LoadedChain share the same map and branching table through their shared pointers,
// and a default chain claims no reactions.
TEST(ChainModel, LoadedChainSharesItsMap) {
  LoadedChain a;
  a.nuclides = std::make_shared<const ChainMap>();
  a.branching = std::make_shared<const BranchTable>();
  auto b = a;
  EXPECT_EQ(a.nuclides.get(), b.nuclides.get());
  EXPECT_FALSE(b.has_reactions);
  EXPECT_TRUE(b.branching->empty());
}

}  // namespace

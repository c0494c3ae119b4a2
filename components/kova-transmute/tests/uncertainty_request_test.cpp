/*
 * Checks how uncertainty source names are parsed and reported, what an UncertaintyRequest holds by
 * default, and how an Ensemble folds replica inventories into per-step moments. Each Ensemble test
 * pushes replicas with push_with_half_lives, then reads moments and standard deviations;
 * fold_absences must run before a nuclide missing from some replica is counted in them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace u = kova_transmute::uncertainty;

TEST(UncertaintySource, ParsesExactNamesOnly) {
  EXPECT_EQ(u::parse_source("half_life").value(), u::Source::HalfLife);
  EXPECT_EQ(static_cast<int>(u::parse_source("decay_energy").value()), 5);
  // Every name must map to the source whose enum value is its position, and back to the same name.
  for (std::size_t i = 0; i < u::kSourceCount; ++i) {
    auto s = u::parse_source(u::SOURCE_NAMES[i]);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*s), i);
    EXPECT_EQ(u::source_name(*s), u::SOURCE_NAMES[i]);
  }
  const std::string tail =
      "; this build can perturb [\"cross_sections\", \"flux_spectrum\", \"half_life\", "
      "\"decay_branching\", \"statistical\", \"decay_energy\"]. Fission yields carry published "
      "uncertainties that are not read yet, and reaction branching has none in ENDF-6 to read.";
  struct Case {
    std::string given, shown;
  };
  // Matching is exact: a capital, a hyphen, a leading space or an empty string all fail, and the
  // message quotes the input with inner quotes escaped.
  for (const Case& c : {Case{"Half_life", "\"Half_life\""}, Case{"half-life", "\"half-life\""},
                        Case{" half_life", "\" half_life\""}, Case{"", "\"\""},
                        Case{"a\"b", "\"a\\\"b\""}}) {
    auto s = u::parse_source(c.given);
    ASSERT_FALSE(s.has_value()) << c.given;
    EXPECT_EQ(s.error().message(), "unknown uncertainty source " + c.shown + tail);
  }
}

TEST(UncertaintySource, AvailableAndDefaults) {
  EXPECT_EQ(u::available_sources(),
            (std::vector<std::string>{"cross_sections", "flux_spectrum", "half_life",
                                      "decay_branching", "statistical", "decay_energy"}));
  u::UncertaintyRequest r;
  EXPECT_EQ(r.seed, 1u);
  EXPECT_FALSE(r.samples.has_value());
  EXPECT_EQ(r.sources.size(), 6u);
  EXPECT_FALSE(r.attribution);
  r.sources = {u::Source::Statistical};
  EXPECT_TRUE(r.has(u::Source::Statistical));
  EXPECT_FALSE(r.has(u::Source::HalfLife));
  r.sources.clear();  // an empty list turns every source on
  EXPECT_TRUE(r.has(u::Source::HalfLife));
}

TEST(Ensemble, WelfordMomentsAndAbsences) {
  u::Ensemble e(2, std::nullopt);
  e.push_with_half_lives({{{"A", 1.0}, {"B", 4.0}}, {{"A", 5.0}}, {{"X", 9.0}}}, {});
  // One replica: every standard deviation is 0.
  EXPECT_EQ(e.std_dev_at(0).at("A"), 0.0);
  e.push_with_half_lives({{{"A", 3.0}}, {{"A", 5.0}}}, {{"Co60", 1.0}});
  // Count 2, mean (1+3)/2 = 2, squared deviations 1+1 = 2; dividing by n-1 gives the standard
  // deviation sqrt(2).
  EXPECT_EQ(e.moments[0].at("A"), (u::Moments{2, 2.0, 2.0}));
  EXPECT_DOUBLE_EQ(e.std_dev_at(0).at("A"), std::sqrt(2.0));
  // Entries beyond the ensemble's steps are kept but never folded.
  EXPECT_EQ(e.inventories[0].size(), 3u);
  EXPECT_FALSE(e.moments[1].contains("X"));
  // B before absences: one value -> 0; after: (2, 2.0, 8.0) -> sqrt(8).
  EXPECT_EQ(e.std_dev_at(0).at("B"), 0.0);
  e.fold_absences();
  // B is 4 in the first replica and absent from the second, folded as 0: mean 2, squared
  // deviations 4+4 = 8, deviation sqrt(8).
  EXPECT_EQ(e.moments[0].at("B"), (u::Moments{2, 2.0, 8.0}));
  EXPECT_DOUBLE_EQ(e.std_dev_at(0).at("B"), std::sqrt(8.0));
  EXPECT_EQ(e.std_dev_at(1).at("A"), 0.0);
  // The ensemble has two steps, so step 2 has no moments.
  EXPECT_TRUE(e.std_dev_at(2).empty());
  // A nuclide in no replica reads as zero at each step.
  EXPECT_EQ(e.std_dev_evolution("none"), (std::vector<double>{0.0, 0.0}));
  // Only the first replica has a third entry.
  EXPECT_EQ(e.inventories_at(2).size(), 1u);
  EXPECT_TRUE(e.inventories_at(3).empty());
  EXPECT_EQ(e.half_lives.size(), 2u);
  EXPECT_EQ(e.half_lives[1].at("Co60"), 1.0);
  // Requested order is kept and names without moments are dropped.
  auto probe = u::convergence_probe({"B", "missing", "A"}, e.moments[0]);
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_EQ(probe[0].first, "B");
  EXPECT_EQ(probe[1].first, "A");
}

TEST(Ensemble, RepeatedNominalHasZeroSpread) {
  u::Ensemble e(1, 7u);
  // Every nuclide is in every replica, so folding absences adds nothing and each deviation stays
  // exactly zero.
  for (int i = 0; i < 128; ++i) e.push_with_half_lives({{{"Fe56", 0.1}, {"Mn56", 3.3e-9}}}, {});
  e.fold_absences();
  for (const auto& [name, sd] : e.std_dev_at(0)) EXPECT_EQ(sd, 0.0) << name;
  EXPECT_EQ(e.replicas(), 128u);
  EXPECT_EQ(e.decay_energy_seed, 7u);
}

// The contact dose over a replica ensemble.  Unlike activity and decay heat
// it is a surface dose rate of a half-space, so it needs no volume: a
// material without one still gets its estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kova_decay/contact_dose.hpp"
#include "kova_transmute/run/results.hpp"
#include "transmute_fixtures.hpp"

namespace {

using namespace kova_transmute::results;
using kova_decay::contact_dose::DoseQuantity;
using Densities = std::map<std::string, double>;

constexpr std::uint32_t MATERIAL_ID = 7;

// Co60 with its two lines; iron attenuates but is not in the chain.
kova::chain::ChainMap co60_chain() {
  auto co60 = transmute_test::chain_nuclide("Co60", transmute_test::CO60_HALF_LIFE,
                                            {transmute_test::edge("beta-", "Ni60")});
  kova::chain::DecaySource lines;
  lines.particle = "photon";
  lines.distribution = kova::chain::DiscreteSpectrum{{1.1732e6, 1.3325e6}, {0.9985, 0.9998}};
  co60.sources.push_back(lines);
  return *transmute_test::chain_of({co60, transmute_test::chain_nuclide("Ni60")});
}

const Densities START_DENSITIES{{"Co60", 1e-6}, {"Fe56", 0.08}};
const Densities END_DENSITIES{{"Co60", 2e-6}, {"Fe56", 0.08}};

// One step; the materials carry no volume.  The replicas at the end of the
// step are given; the last one may lack Co60 or be empty.
TransmutationResults store(const std::vector<Densities>& replicas) {
  auto r = TransmutationResults::create({10.0});
  auto start = transmute_test::material(START_DENSITIES);
  auto end = transmute_test::material(END_DENSITIES);
  start.volume.reset();
  end.volume.reset();
  r.add_initial(MATERIAL_ID, start, {0.0});
  r.add_step_rates(MATERIAL_ID, {});
  r.add_step(MATERIAL_ID, end);
  kova_transmute::uncertainty::Ensemble e(1, std::nullopt);
  for (const auto& d : replicas)
    e.push_with_half_lives({kova_transmute::uncertainty::Inventory(d.begin(), d.end())}, {});
  r.ensembles.emplace(MATERIAL_ID, std::move(e));
  return r;
}

double dose(const Densities& d, const kova::chain::ChainMap& chain, bool effective, double build_up) {
  kova_decay::decay::Densities in(d.begin(), d.end());
  auto r = kova_decay::contact_dose::contact_dose_by_nuclide(
      in, chain, effective ? DoseQuantity::Effective : DoseQuantity::AbsorbedAir, build_up);
  EXPECT_TRUE(r) << r.error().message();
  if (!r) return 0.0;
  const auto it = r->find("Co60");
  return it == r->end() ? 0.0 : it->second;
}

// Sample mean and standard deviation (divisor n - 1), two-pass.
std::pair<double, double> mean_sd(const std::vector<double>& x) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double ss = 0.0;
  for (double v : x) ss += (v - mean) * (v - mean);
  return {mean, std::sqrt(ss / static_cast<double>(x.size() - 1))};
}

TEST(ContactDoseUncertainty, NeedsNoVolume) {
  const std::vector<Densities> replicas{
      {{"Co60", 1e-6}, {"Fe56", 0.08}},
      {{"Co60", 3e-6}, {"Fe56", 0.08}},
      {{"Fe56", 0.08}},  // Co60 fell out of this replica
  };
  const auto r = store(replicas);
  const auto chain = co60_chain();
  ASSERT_FALSE(r.material_at(MATERIAL_ID, 1)->volume);

  struct Case {
    bool effective;
    double build_up;
  };
  for (const auto& c : std::vector<Case>{{false, 2.0}, {true, 2.0}, {false, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "effective " << c.effective << ", build-up " << c.build_up);
    const auto by = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, c.effective, c.build_up);
    ASSERT_TRUE(by) << by.error().message();
    ASSERT_TRUE(*by);
    // Only the emitter is listed; iron only attenuates.
    ASSERT_EQ((*by)->size(), 1u);
    const auto& co = (*by)->at("Co60");
    const double nominal = dose(END_DENSITIES, chain, c.effective, c.build_up);
    EXPECT_GT(nominal, 0.0);
    EXPECT_DOUBLE_EQ(co.nominal, nominal);
    EXPECT_EQ(co.replicas, 3u);
    std::vector<double> values;
    for (const auto& d : replicas) values.push_back(dose(d, chain, c.effective, c.build_up));
    EXPECT_EQ(values[2], 0.0);
    const auto [mean, sd] = mean_sd(values);
    ASSERT_TRUE(co.mean && co.std_dev);
    EXPECT_NEAR(*co.mean, mean, 1e-12 * mean);
    EXPECT_NEAR(*co.std_dev, sd, 1e-12 * sd);

    // The material total is the same single emitter.
    const auto total = r.derived_total(
        MATERIAL_ID, 1, chain, kova_transmute::derived::DerivedQuantity::contact_dose(c.effective, c.build_up));
    ASSERT_TRUE(total && *total) << (total ? "" : total.error().message());
    EXPECT_DOUBLE_EQ((*total)->nominal, nominal);
    EXPECT_NEAR(*(*total)->mean, mean, 1e-12 * mean);

    // At the start every replica holds the starting inventory: no spread.
    const auto start = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, c.effective, c.build_up);
    ASSERT_TRUE(start && *start);
    const auto& s = (*start)->at("Co60");
    EXPECT_DOUBLE_EQ(s.nominal, dose(START_DENSITIES, chain, c.effective, c.build_up));
    EXPECT_EQ(s.replicas, 3u);
    EXPECT_DOUBLE_EQ(*s.mean, s.nominal);
    EXPECT_EQ(*s.std_dev, 0.0);
  }

  // The build-up factor is a plain multiplier of every value.
  const auto two = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 2.0);
  const auto one = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 1.0);
  const auto& a = (*two)->at("Co60");
  const auto& b = (*one)->at("Co60");
  EXPECT_NEAR(a.nominal, 2.0 * b.nominal, 1e-14 * a.nominal);
  EXPECT_NEAR(*a.std_dev, 2.0 * *b.std_dev, 1e-12 * *a.std_dev);

  // Activity still asks for the volume on the same store.
  const auto activity = r.activity_uncertainty_by_nuclide(MATERIAL_ID, 1, chain);
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().message(), "activity requires material.volume in cm^3");
}

// A replica the dose cannot be evaluated for fails the whole answer with the
// dose's own message; at the start, where every replica is the starting
// inventory, the same store answers.
TEST(ContactDoseUncertainty, AReplicaFailureIsTheAnswer) {
  const auto r = store({{{"Co60", 1e-6}, {"Fe56", 0.08}}, {}});
  const auto chain = co60_chain();
  const auto end = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 1, chain, false, 2.0);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(),
            "Material has no nuclides at a positive density; cannot compute the linear attenuation coefficient a "
            "contact dose divides by");
  const auto start = r.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, false, 2.0);
  ASSERT_TRUE(start && *start) << (start ? "" : start.error().message());
  EXPECT_EQ((*start)->at("Co60").replicas, 2u);

  // A store without an ensemble for the material answers none.
  auto plain = TransmutationResults::create({10.0});
  auto m = transmute_test::material(START_DENSITIES);
  m.volume.reset();
  plain.add_initial(MATERIAL_ID, m, {0.0});
  const auto none = plain.contact_dose_uncertainty_by_nuclide(MATERIAL_ID, 0, chain, false, 2.0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace

// The uncertainty coverage report: its field table (what making a report
// copies from a case's tallies, and which fields make a gap), and the report
// made from a fold's coverage and the sigma repairs.
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace {

namespace cf = kova_transmute::covariance_fold;
namespace cs = kova_transmute::covariance_sample;
namespace u = kova_transmute::uncertainty_info;

// Collects the key of every field in the table by expanding the tuple from fields() into a comma
// fold, in tuple order; a set of the same size as the list means no key repeats. has_gaps is not
// among them, because it is computed from the fields rather than stored as one.
TEST(InfoFields, KeysAreUnique) {
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, u::Info::fields());
  const std::set<std::string_view> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size());
  EXPECT_FALSE(unique.contains("has_gaps"));  // computed, listed after the fields
}

// Fields are compared with their own operator== by default; the overload below takes over for
// repair lists.
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}
// Repair lists match when they have the same length and each pair agrees on nuclide, spectrum and
// lambda_min; members outside these three are not compared, so repairs that differ only there
// still count as the same.
bool same(const std::vector<cs::Repair>& a, const std::vector<cs::Repair>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].nuclide != b[i].nuclide || a[i].spectrum != b[i].spectrum || a[i].lambda_min != b[i].lambda_min)
      return false;
  return true;
}

// Every Coverage and SigmaReport field is set to a value other than its default, so a field that
// from_fold failed to copy would differ from its source and fail the comparison.
TEST(InfoFields, ReportCopiesEveryTallyField) {
  // Every tally field set to something other than its default.
  cf::Coverage c;
  c.perturbed = {"Fe56"};
  c.no_covariance_data = {"Co59"};
  c.channels_without_covariance = {{"Ni58", "(n,p)"}};
  c.skipped_cross_material = {{"Fe56", 2}};
  c.skipped_other_file = {{"Fe56", 3}};
  c.mirrored_disagree = {{{"Fe56", "(n,p)", "(n,a)"}, 0.25}};
  c.skipped_nc = {{"Fe56", 4}};
  c.unsupported_layouts = {{7, 1}};
  c.malformed_blocks = 5;
  c.rate_fraction_covered = {{{"Fe56", "(n,p)"}, 0.5}};
  c.partials_above_rate = {{{"Fe56", "(n,a)"}, 1.5}};
  c.partials_below_rate = {{{"Fe56", "(n,2n)"}, 0.5}};
  c.derived_opposing_uncorrelated = {{{"Fe56", "(n,x)"}, {{"MT1", "MT2"}}}};
  c.lumped_covariance_not_assignable = {{{"Fe56", 851}, {"MT16"}}};
  cs::SigmaReport r;
  r.covariance_repaired = {"Fe56"};
  r.covariance_repairs = {cs::Repair{"Fe56", {}, 1, -0.5, 2.0, 0.1}};
  r.covariance_repaired_outside_bound = {"Co59"};
  r.worst_sigma_inflation = 1.7;
  r.sigma_at_least_one = {{{"Fe56", "(n,p)"}, 1.2}};
  r.sigma_at_least_ten = {{{"Fe56", "(n,a)"}, 12.0}};
  r.sigma_at_least_one_outside_bound = {{{"Co59", "(n,gamma)"}, 1.1}};

  // from_fold returns a result that can hold an error, and its message is printed if the report
  // could not be made.
  auto info = u::Info::from_fold(c, r);
  ASSERT_TRUE(info) << info.error().message();
  std::size_t copied = 0;
  // A field whose type is CopiedInfoField of its member type over Coverage is compared with the
  // coverage c. Any other field that has a from member is compared with the SigmaReport r. Fields
  // with neither member are computed, so they are not counted here.
  const auto check = [&]<typename F>(const F& f) {
    if constexpr (std::is_same_v<F, u::CopiedInfoField<std::remove_cvref_t<decltype(info.value().*f.member)>,
                                                       cf::Coverage>>) {
      EXPECT_TRUE(same(info.value().*f.member, c.*f.from)) << f.key;
      ++copied;
    } else if constexpr (requires { f.from; }) {
      EXPECT_TRUE(same(info.value().*f.member, r.*f.from)) << f.key;
      ++copied;
    }
  };
  std::apply([&](const auto&... f) { (check(f), ...); }, u::Info::fields());
  // 21 is the 14 Coverage fields plus the 7 SigmaReport fields set above, so every field set there
  // must be copied exactly once.
  EXPECT_EQ(copied, 21u);
  // The fields computed from the tallies.
  EXPECT_FALSE(info->rate_fraction_covered_total);  // partial sums disagree with their rates
  // This stays unset because r sets neither inflation_weight nor inflation_weighted_sum, which the
  // last test uses to produce a value.
  EXPECT_FALSE(info->rate_weighted_sigma_inflation);
  // With nothing perturbed, the not-perturbed list is exactly the fixed list.
  EXPECT_EQ(info->not_perturbed, u::FIXED_NOT_PERTURBED);
}

// Each case sets one field on a default Info and records whether that field alone makes has_gaps
// true. The fields marked true are those that name missing or unused data or skipped input; counts
// and settings are not gaps.
TEST(InfoFields, Gaps) {
  struct Case {
    const char* field;
    std::function<void(u::Info&)> set;
    bool gap;
  };
  const std::vector<Case> cases = {
      {"samples", [](u::Info& i) { i.samples = 8; }, false},
      {"converged", [](u::Info& i) { i.converged = true; }, false},
      {"perturbed", [](u::Info& i) { i.perturbed = {"Fe56"}; }, false},
      {"no_covariance_data", [](u::Info& i) { i.no_covariance_data = {"Fe56"}; }, true},
      {"channels_without_covariance", [](u::Info& i) { i.channels_without_covariance = {{"Fe56", "(n,p)"}}; },
       true},
      {"uncovered_quantity_share",
       [](u::Info& i) { i.uncovered_quantity_share = {{{"Fe56", "(n,p)"}, {"activity", 0.5}}}; }, false},
      {"skipped_cross_material", [](u::Info& i) { i.skipped_cross_material = {{"Fe56", 1}}; }, true},
      {"skipped_other_file", [](u::Info& i) { i.skipped_other_file = {{"Fe56", 1}}; }, true},
      {"mirrored_disagree", [](u::Info& i) { i.mirrored_disagree = {{{"a", "b", "c"}, 0.1}}; }, true},
      {"skipped_nc", [](u::Info& i) { i.skipped_nc = {{"Fe56", 1}}; }, true},
      {"unsupported_layouts", [](u::Info& i) { i.unsupported_layouts = {{7, 1}}; }, true},
      {"malformed_blocks", [](u::Info& i) { i.malformed_blocks = 1; }, true},
      {"rate_fraction_covered", [](u::Info& i) { i.rate_fraction_covered = {{{"a", "b"}, 0.5}}; }, false},
      {"rate_fraction_covered_total", [](u::Info& i) { i.rate_fraction_covered_total = 0.5; }, false},
      {"partials_above_rate", [](u::Info& i) { i.partials_above_rate = {{{"a", "b"}, 1.5}}; }, true},
      {"partials_below_rate", [](u::Info& i) { i.partials_below_rate = {{{"a", "b"}, 0.5}}; }, true},
      {"derived_opposing_uncorrelated",
       [](u::Info& i) { i.derived_opposing_uncorrelated = {{{"a", "b"}, {{"c", "d"}}}}; }, true},
      {"lumped_covariance_not_assignable",
       [](u::Info& i) { i.lumped_covariance_not_assignable = {{{"a", 851}, {"MT16"}}}; }, true},
      {"covariance_repaired", [](u::Info& i) { i.covariance_repaired = {"Fe56"}; }, true},
      {"covariance_repairs", [](u::Info& i) { i.covariance_repairs.emplace_back(); }, false},
      {"covariance_repaired_outside_bound", [](u::Info& i) { i.covariance_repaired_outside_bound = {"Fe56"}; },
       true},
      {"worst_sigma_inflation", [](u::Info& i) { i.worst_sigma_inflation = 2.0; }, false},
      {"rate_weighted_sigma_inflation", [](u::Info& i) { i.rate_weighted_sigma_inflation = 2.0; }, false},
      {"sigma_at_least_one", [](u::Info& i) { i.sigma_at_least_one = {{{"a", "b"}, 1.5}}; }, false},
      {"sigma_at_least_ten", [](u::Info& i) { i.sigma_at_least_ten = {{{"a", "b"}, 15.0}}; }, false},
      {"sigma_at_least_one_outside_bound",
       [](u::Info& i) { i.sigma_at_least_one_outside_bound = {{{"a", "b"}, 1.5}}; }, false},
      {"rates_sampled", [](u::Info& i) { i.rates_sampled = 3; }, false},
      {"spectra_with_flux_sigma", [](u::Info& i) { i.spectra_with_flux_sigma = 1; }, false},
      {"spectra_without_flux_sigma", [](u::Info& i) { i.spectra_without_flux_sigma = 1; }, true},
      {"flux_bins_floored", [](u::Info& i) { i.flux_bins_floored = 1; }, false},
      {"flux_bins_sampled", [](u::Info& i) { i.flux_bins_sampled = 1; }, false},
      {"half_lives_perturbed", [](u::Info& i) { i.half_lives_perturbed = {"Co60"}; }, false},
      {"no_half_life_uncertainty", [](u::Info& i) { i.no_half_life_uncertainty = {"Co60"}; }, true},
      {"half_life_uncertainty_not_carried", [](u::Info& i) { i.half_life_uncertainty_not_carried = {"Co60"}; },
       true},
      {"half_lives_sampled", [](u::Info& i) { i.half_lives_sampled = 1; }, false},
      {"decay_branchings_perturbed", [](u::Info& i) { i.decay_branchings_perturbed = {"Co60"}; }, false},
      {"no_decay_branching_uncertainty", [](u::Info& i) { i.no_decay_branching_uncertainty = {"Co60"}; }, true},
      {"decay_branchings_three_or_more_modes",
       [](u::Info& i) { i.decay_branchings_three_or_more_modes = {"Co60"}; }, true},
      {"decay_branchings_unequal_sigmas", [](u::Info& i) { i.decay_branchings_unequal_sigmas = {"Co60"}; }, true},
      {"decay_branchings_too_wide", [](u::Info& i) { i.decay_branchings_too_wide = {"Co60"}; }, true},
      {"decay_branchings_floored", [](u::Info& i) { i.decay_branchings_floored = 1; }, false},
      {"decay_branchings_sampled", [](u::Info& i) { i.decay_branchings_sampled = 1; }, false},
      {"decay_energies_perturbed", [](u::Info& i) { i.decay_energies_perturbed = {"Co60"}; }, false},
      {"no_decay_energy_uncertainty", [](u::Info& i) { i.no_decay_energy_uncertainty = {"Co60"}; }, true},
      {"decay_energy_uncertainty_not_carried",
       [](u::Info& i) { i.decay_energy_uncertainty_not_carried = {"Co60"}; }, true},
      {"statistical_rates", [](u::Info& i) { i.statistical_rates = 1; }, false},
      {"statistical_floored", [](u::Info& i) { i.statistical_floored = 1; }, false},
      {"statistical_sampled", [](u::Info& i) { i.statistical_sampled = 1; }, false},
      {"not_perturbed", [](u::Info& i) { i.not_perturbed = {"fission yield"}; }, false},
      {"sources", [](u::Info& i) { i.sources = {"half_life"}; }, false},
  };
  // A default Info has no gaps, so in each case below the result depends only on the one field
  // that case sets.
  EXPECT_FALSE(u::Info{}.has_gaps());
  // One case per field of the table, in its order.
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, u::Info::fields());
  // The cases must match the field table one to one and in the same order, so adding a field to
  // the table without a case here fails this check.
  ASSERT_EQ(keys.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    EXPECT_EQ(keys[k], c.field);
    // Each case starts from a fresh Info so that no field set by an earlier case affects the next
    // one.
    u::Info i;
    c.set(i);
    EXPECT_EQ(i.has_gaps(), c.gap) << c.field;
  }
}

// from_fold on an empty coverage and an empty sigma report gives no gaps, no computed ratios and
// the full fixed list of 17 unperturbed sources.
TEST(Info, FromFoldAndGaps) {
  auto empty = u::Info::from_fold({}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_gaps());
  EXPECT_FALSE(empty->rate_fraction_covered_total);
  EXPECT_FALSE(empty->rate_weighted_sigma_inflation);
  EXPECT_EQ(empty->worst_sigma_inflation, 0.0);
  EXPECT_EQ(empty->not_perturbed.size(), 17u);
  EXPECT_EQ(empty->not_perturbed.front(), "fission yield");
  EXPECT_EQ(empty->not_perturbed.back(), "atomic mass (AME2020)");

  cf::Coverage c;
  c.total_production = 2.0;
  c.covered_production = 1.0;
  // The total covered fraction is covered divided by total production: 1.0 / 2.0 = 0.5.
  EXPECT_EQ(u::Info::from_fold(c, {})->rate_fraction_covered_total, 0.5);
  // Once any partial sum disagrees with its rate, the total fraction is left unset and the report
  // has a gap.
  c.partials_below_rate[{"Fe56", "(n,p)"}] = 0.8;
  auto below = u::Info::from_fold(c, {});
  EXPECT_FALSE(below->rate_fraction_covered_total);
  EXPECT_TRUE(below->has_gaps());
  // Covered production of 3.0 against a total of 2.0 gives a fraction above 1, and from_fold then
  // fails instead of returning a report.
  c.covered_production = 3.0;
  EXPECT_FALSE(u::Info::from_fold(c, {}).has_value());

  kova_transmute::covariance_sample::SigmaReport r;
  r.inflation_weight = 4.0;
  r.inflation_weighted_sum = 1.0;
  // The rate-weighted inflation is the weighted sum divided by the weight: 1.0 / 4.0 = 0.25.
  EXPECT_EQ(u::Info::from_fold({}, r)->rate_weighted_sigma_inflation, 0.25);
  // inflation_unbounded overrides that ratio and reports infinity.
  r.inflation_unbounded = true;
  EXPECT_EQ(u::Info::from_fold({}, r)->rate_weighted_sigma_inflation, std::numeric_limits<double>::infinity());

  u::Info i = *empty;
  // Naming half-life as not perturbed and recording sampled rates are not gaps; a nuclide listed
  // without half-life uncertainty is.
  i.not_perturbed.insert(i.not_perturbed.begin(), "half-life");
  i.rates_sampled = 100;
  EXPECT_FALSE(i.has_gaps());
  i.no_half_life_uncertainty.insert("Co60");
  EXPECT_TRUE(i.has_gaps());
  u::Info f = *empty;
  // A single spectrum without a flux sigma is enough to make a gap.
  f.spectra_without_flux_sigma = 1;
  EXPECT_TRUE(f.has_gaps());

  // A channel that carries rate without covariance data is a gap, and the report names it.
  cf::Coverage uncovered;
  // from_fold copies the uncovered channel into the report unchanged, and its presence makes the
  // report show a gap.
  uncovered.channels_without_covariance.insert({"Co59", "(n,gamma)"});
  auto g = u::Info::from_fold(uncovered, {});
  EXPECT_EQ(g->channels_without_covariance, uncovered.channels_without_covariance);
  EXPECT_TRUE(g->has_gaps());
}

}  // namespace

#pragma once
// The coverage report of one material's uncertainty run: how many replicas
// were drawn and whether they settled, which data were perturbed, which were
// not and why, and how far covariance repairs inflated the sampled sigmas.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <kova/common/error.hpp>

#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/covariance_sample.hpp"

namespace kova_transmute::uncertainty_info {

// What every material's run leaves at nominal, whatever was requested.
extern const std::vector<std::string> FIXED_NOT_PERTURBED;

struct Info {
  std::uint64_t samples = 0;
  bool converged = false;
  std::set<std::string> perturbed;
  std::set<std::string> no_covariance_data;
  std::set<std::pair<std::string, std::string>> channels_without_covariance;
  std::map<std::string, std::uint64_t> skipped_cross_material;
  std::map<std::string, std::uint64_t> skipped_other_file;
  std::map<std::tuple<std::string, std::string, std::string>, double> mirrored_disagree;
  std::map<std::string, std::uint64_t> skipped_nc;
  std::map<std::int64_t, std::uint64_t> unsupported_layouts;
  std::uint64_t malformed_blocks = 0;
  std::map<std::pair<std::string, std::string>, double> rate_fraction_covered;
  std::optional<double> rate_fraction_covered_total;
  std::map<std::pair<std::string, std::string>, double> partials_above_rate;
  std::map<std::pair<std::string, std::string>, double> partials_below_rate;
  std::map<std::pair<std::string, std::string>, std::set<std::pair<std::string, std::string>>>
      derived_opposing_uncorrelated;
  std::map<std::pair<std::string, std::int32_t>, std::set<std::string>> lumped_covariance_not_assignable;
  std::set<std::string> covariance_repaired;
  std::vector<covariance_sample::Repair> covariance_repairs;
  std::set<std::string> covariance_repaired_outside_bound;
  double worst_sigma_inflation = 0.0;
  std::optional<double> rate_weighted_sigma_inflation;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_one;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_ten;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_one_outside_bound;
  std::uint64_t rates_sampled = 0;
  std::uint64_t spectra_with_flux_sigma = 0;
  std::uint64_t spectra_without_flux_sigma = 0;
  std::uint64_t flux_bins_floored = 0;
  std::uint64_t flux_bins_sampled = 0;
  std::set<std::string> half_lives_perturbed;
  std::set<std::string> no_half_life_uncertainty;
  std::set<std::string> half_life_uncertainty_not_carried;
  std::uint64_t half_lives_sampled = 0;
  std::set<std::string> decay_branchings_perturbed;
  std::set<std::string> no_decay_branching_uncertainty;
  std::set<std::string> decay_branchings_three_or_more_modes;
  std::set<std::string> decay_branchings_unequal_sigmas;
  std::set<std::string> decay_branchings_too_wide;
  std::uint64_t decay_branchings_floored = 0;
  std::uint64_t decay_branchings_sampled = 0;
  std::set<std::string> decay_energies_perturbed;
  std::set<std::string> no_decay_energy_uncertainty;
  std::set<std::string> decay_energy_uncertainty_not_carried;
  std::uint64_t statistical_rates = 0;
  std::uint64_t statistical_floored = 0;
  std::uint64_t statistical_sampled = 0;
  std::vector<std::string> not_perturbed;
  std::vector<std::string> sources;

  // A new report from a case's merged coverage and its sigma report; fails
  // only when the coverage's covered share is not a share.
  static kova::Result<Info> from_fold(const covariance_fold::Coverage& coverage,
                                      const covariance_sample::SigmaReport& report);
  // True when the report names data that could not be perturbed as stated.
  bool has_gaps() const;
};

}  // namespace kova_transmute::uncertainty_info

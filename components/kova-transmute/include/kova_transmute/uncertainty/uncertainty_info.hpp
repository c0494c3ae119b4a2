#pragma once
// The coverage report of one material's uncertainty run: how many replicas
// were drawn and whether they settled, which data were perturbed, which were
// not and why, and how far covariance repairs inflated the sampled sigmas.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <kova/common/error.hpp>

#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/covariance_sample.hpp"

namespace kova_transmute::uncertainty_info {

// What every material's run leaves at nominal, whatever was requested.
extern const std::vector<std::string> FIXED_NOT_PERTURBED;

struct Info;

// One field of the report: its key in every listing of the report, the
// member, and whether a value that is not empty (not 0) is a gap, data that
// could not be perturbed as stated.
template <typename M>
struct InfoField {
  std::string_view key;
  M Info::*member;
  bool gap = false;
};

// A field copied as it stands from a field of the same name in `Source` (a
// case's coverage tally or its sigma report) when the report is made.
template <typename M, typename Source>
struct CopiedInfoField : InfoField<M> {
  M Source::*from;
};

struct Info {
  std::uint64_t samples = 0;
  bool converged = false;
  std::set<std::string> perturbed;
  std::set<std::string> no_covariance_data;
  std::set<std::pair<std::string, std::string>> channels_without_covariance;
  // Each channel of `channels_without_covariance` that drives something,
  // with its largest share in making a reported quantity (activity, decay
  // heat, contact dose) over the steps, and the quantity: what the spread
  // leaves out, ranked by what it matters to.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, double>> uncovered_quantity_share;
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
  // Not a field of the listings: per schedule step (the composition after
  // it), each nuclide's share of its nominal density made without passing
  // through a reaction whose uncertainty the spread leaves out, where it is
  // below 1.  Empty when not measured (a state written before it was kept).
  std::vector<std::map<std::string, double>> covered_fraction;
  // Not fields of the listings either (empty in a state written before they
  // were kept): the composition index at which each channel of
  // `uncovered_quantity_share` has its share, and per reported quantity
  // (activity, decay heat, contact dose) the least share of it the spread
  // covers over the steps, with the composition index where it holds.
  std::map<std::pair<std::string, std::string>, std::uint64_t> uncovered_quantity_at;
  std::map<std::string, std::pair<double, std::uint64_t>> least_covered_quantity;

  // Every field, in report order: the one list that making the report from a
  // case's tallies, the gap test and every listing of the report walk.
  static constexpr auto fields() {
    using covariance_fold::Coverage;
    using covariance_sample::SigmaReport;
    constexpr bool gap = true;
    return std::tuple{
        field("samples", &Info::samples),
        field("converged", &Info::converged),
        copied<Coverage>("perturbed", &Info::perturbed, &Coverage::perturbed),
        copied<Coverage>("no_covariance_data", &Info::no_covariance_data, &Coverage::no_covariance_data, gap),
        copied<Coverage>("channels_without_covariance", &Info::channels_without_covariance,
                         &Coverage::channels_without_covariance, gap),
        field("uncovered_quantity_share", &Info::uncovered_quantity_share),
        copied<Coverage>("skipped_cross_material", &Info::skipped_cross_material, &Coverage::skipped_cross_material,
                         gap),
        copied<Coverage>("skipped_other_file", &Info::skipped_other_file, &Coverage::skipped_other_file, gap),
        copied<Coverage>("mirrored_disagree", &Info::mirrored_disagree, &Coverage::mirrored_disagree, gap),
        copied<Coverage>("skipped_nc", &Info::skipped_nc, &Coverage::skipped_nc, gap),
        copied<Coverage>("unsupported_layouts", &Info::unsupported_layouts, &Coverage::unsupported_layouts, gap),
        copied<Coverage>("malformed_blocks", &Info::malformed_blocks, &Coverage::malformed_blocks, gap),
        copied<Coverage>("rate_fraction_covered", &Info::rate_fraction_covered, &Coverage::rate_fraction_covered),
        field("rate_fraction_covered_total", &Info::rate_fraction_covered_total),
        copied<Coverage>("partials_above_rate", &Info::partials_above_rate, &Coverage::partials_above_rate, gap),
        copied<Coverage>("partials_below_rate", &Info::partials_below_rate, &Coverage::partials_below_rate, gap),
        copied<Coverage>("derived_opposing_uncorrelated", &Info::derived_opposing_uncorrelated,
                         &Coverage::derived_opposing_uncorrelated, gap),
        copied<Coverage>("lumped_covariance_not_assignable", &Info::lumped_covariance_not_assignable,
                         &Coverage::lumped_covariance_not_assignable, gap),
        copied<SigmaReport>("covariance_repaired", &Info::covariance_repaired, &SigmaReport::covariance_repaired,
                            gap),
        copied<SigmaReport>("covariance_repairs", &Info::covariance_repairs, &SigmaReport::covariance_repairs),
        copied<SigmaReport>("covariance_repaired_outside_bound", &Info::covariance_repaired_outside_bound,
                            &SigmaReport::covariance_repaired_outside_bound, gap),
        copied<SigmaReport>("worst_sigma_inflation", &Info::worst_sigma_inflation,
                            &SigmaReport::worst_sigma_inflation),
        field("rate_weighted_sigma_inflation", &Info::rate_weighted_sigma_inflation),
        copied<SigmaReport>("sigma_at_least_one", &Info::sigma_at_least_one, &SigmaReport::sigma_at_least_one),
        copied<SigmaReport>("sigma_at_least_ten", &Info::sigma_at_least_ten, &SigmaReport::sigma_at_least_ten),
        copied<SigmaReport>("sigma_at_least_one_outside_bound", &Info::sigma_at_least_one_outside_bound,
                            &SigmaReport::sigma_at_least_one_outside_bound),
        field("rates_sampled", &Info::rates_sampled),
        field("spectra_with_flux_sigma", &Info::spectra_with_flux_sigma),
        field("spectra_without_flux_sigma", &Info::spectra_without_flux_sigma, gap),
        field("flux_bins_floored", &Info::flux_bins_floored),
        field("flux_bins_sampled", &Info::flux_bins_sampled),
        field("half_lives_perturbed", &Info::half_lives_perturbed),
        field("no_half_life_uncertainty", &Info::no_half_life_uncertainty, gap),
        field("half_life_uncertainty_not_carried", &Info::half_life_uncertainty_not_carried, gap),
        field("half_lives_sampled", &Info::half_lives_sampled),
        field("decay_branchings_perturbed", &Info::decay_branchings_perturbed),
        field("no_decay_branching_uncertainty", &Info::no_decay_branching_uncertainty, gap),
        field("decay_branchings_three_or_more_modes", &Info::decay_branchings_three_or_more_modes, gap),
        field("decay_branchings_unequal_sigmas", &Info::decay_branchings_unequal_sigmas, gap),
        field("decay_branchings_too_wide", &Info::decay_branchings_too_wide, gap),
        field("decay_branchings_floored", &Info::decay_branchings_floored),
        field("decay_branchings_sampled", &Info::decay_branchings_sampled),
        field("decay_energies_perturbed", &Info::decay_energies_perturbed),
        field("no_decay_energy_uncertainty", &Info::no_decay_energy_uncertainty, gap),
        field("decay_energy_uncertainty_not_carried", &Info::decay_energy_uncertainty_not_carried, gap),
        field("statistical_rates", &Info::statistical_rates),
        field("statistical_floored", &Info::statistical_floored),
        field("statistical_sampled", &Info::statistical_sampled),
        field("not_perturbed", &Info::not_perturbed),
        field("sources", &Info::sources),
    };
  }

  // A new report from a case's merged coverage and its sigma report; fails
  // only when the coverage's covered share is not a share.
  static kova::Result<Info> from_fold(const covariance_fold::Coverage& coverage,
                                      const covariance_sample::SigmaReport& report);
  // True when the report names data that could not be perturbed as stated.
  bool has_gaps() const;

 private:
  template <typename M>
  static constexpr InfoField<M> field(std::string_view key, M Info::*member, bool gap = false) {
    return {key, member, gap};
  }
  template <typename Source, typename M>
  static constexpr CopiedInfoField<M, Source> copied(std::string_view key, M Info::*member, M Source::*from,
                                                     bool gap = false) {
    return {{key, member, gap}, from};
  }
};

}  // namespace kova_transmute::uncertainty_info

// The coverage report under the name the uncertainty run's users know it by.
namespace kova_transmute::uncertainty {
using uncertainty_info::Info;
}  // namespace kova_transmute::uncertainty

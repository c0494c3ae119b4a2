// The coverage report of one material's uncertainty run.
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

#include <limits>

namespace kova_transmute::uncertainty_info {

const std::vector<std::string> FIXED_NOT_PERTURBED = {
    "fission yield",
    "isomeric branching (MF=9/MF=10)",
    "covariance with another evaluation (MAT1 naming another material)",
    "covariance with a quantity that is not a cross section (MF=33 XMF1 not 0 or 3)",
    "NC-derived covariance that cannot be derived (MF=33 NC LTY 1-4, or LTY=0 in skipped_nc)",
    "lumped-reaction covariance of several components no derivation names (MF=33 MT=851-870, in "
    "lumped_covariance_not_assignable)",
    "resonance-parameter covariance (MF=32)",
    "decay photon line energy and intensity (MF=8 MT=457)",
    "decay photon continuum normalisation and shape (MF=8 MT=457 continuum and its covariance)",
    "photon attenuation coefficient (XCOM)",
    "air energy-absorption coefficient (NIST SRD 126)",
    "fluence-to-dose coefficient (ICRP-116)",
    "contact-dose build-up factor",
    "material composition",
    "material density",
    "natural isotopic abundance",
    "atomic mass (AME2020)",
};

kova::Result<Info> Info::from_fold(const covariance_fold::Coverage& c,
                                   const covariance_sample::SigmaReport& r) {
  KOVA_TRY(auto share, c.rate_fraction_total());
  Info info;
  info.perturbed = c.perturbed;
  info.no_covariance_data = c.no_covariance_data;
  info.channels_without_covariance = c.channels_without_covariance;
  info.skipped_cross_material = c.skipped_cross_material;
  info.skipped_other_file = c.skipped_other_file;
  info.mirrored_disagree = c.mirrored_disagree;
  info.skipped_nc = c.skipped_nc;
  info.unsupported_layouts = c.unsupported_layouts;
  info.malformed_blocks = c.malformed_blocks;
  info.rate_fraction_covered = c.rate_fraction_covered;
  info.partials_above_rate = c.partials_above_rate;
  info.partials_below_rate = c.partials_below_rate;
  info.derived_opposing_uncorrelated = c.derived_opposing_uncorrelated;
  info.lumped_covariance_not_assignable = c.lumped_covariance_not_assignable;
  // A total share is only meaningful when every partial sum matched its rate.
  if (c.partials_above_rate.empty() && c.partials_below_rate.empty())
    info.rate_fraction_covered_total = share;
  info.covariance_repaired = r.covariance_repaired;
  info.covariance_repairs = r.covariance_repairs;
  info.covariance_repaired_outside_bound = r.covariance_repaired_outside_bound;
  info.worst_sigma_inflation = r.worst_sigma_inflation;
  info.sigma_at_least_one = r.sigma_at_least_one;
  info.sigma_at_least_ten = r.sigma_at_least_ten;
  info.sigma_at_least_one_outside_bound = r.sigma_at_least_one_outside_bound;
  if (r.inflation_unbounded)
    info.rate_weighted_sigma_inflation = std::numeric_limits<double>::infinity();
  else if (r.inflation_weight > 0.0)
    info.rate_weighted_sigma_inflation = r.inflation_weighted_sum / r.inflation_weight;
  info.not_perturbed = FIXED_NOT_PERTURBED;
  return info;
}

bool Info::has_gaps() const {
  return !no_covariance_data.empty() || !channels_without_covariance.empty() || !skipped_cross_material.empty() ||
         !skipped_other_file.empty() || !mirrored_disagree.empty() || !skipped_nc.empty() ||
         !unsupported_layouts.empty() || malformed_blocks != 0 || !partials_above_rate.empty() ||
         !partials_below_rate.empty() || !derived_opposing_uncorrelated.empty() ||
         !lumped_covariance_not_assignable.empty() || !covariance_repaired.empty() ||
         !covariance_repaired_outside_bound.empty() || spectra_without_flux_sigma != 0 ||
         !no_half_life_uncertainty.empty() || !half_life_uncertainty_not_carried.empty() ||
         !no_decay_branching_uncertainty.empty() || !decay_branchings_three_or_more_modes.empty() ||
         !decay_branchings_unequal_sigmas.empty() || !decay_branchings_too_wide.empty() ||
         !no_decay_energy_uncertainty.empty() || !decay_energy_uncertainty_not_carried.empty();
}

}  // namespace kova_transmute::uncertainty_info

// The coverage report of one material's uncertainty run.
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

#include <limits>
#include <tuple>
#include <type_traits>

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

namespace {

// A value of the report that says something: a non-empty collection, a
// non-zero count, a value that is present.
template <typename T>
bool is_set(const T& value) {
  if constexpr (requires { value.empty(); }) return !value.empty();
  else if constexpr (std::is_arithmetic_v<T>) return value != T{};
  else return value.has_value();
}

// Making a report: a field copied from the coverage tally or the sigma
// report takes the source's value; the others are computed.
template <typename M>
void copy_field(Info&, const InfoField<M>&, const covariance_fold::Coverage&, const covariance_sample::SigmaReport&) {}
template <typename M>
void copy_field(Info& info, const CopiedInfoField<M, covariance_fold::Coverage>& f,
                const covariance_fold::Coverage& c, const covariance_sample::SigmaReport&) {
  info.*f.member = c.*f.from;
}
template <typename M>
void copy_field(Info& info, const CopiedInfoField<M, covariance_sample::SigmaReport>& f,
                const covariance_fold::Coverage&, const covariance_sample::SigmaReport& r) {
  info.*f.member = r.*f.from;
}

}  // namespace

kova::Result<Info> Info::from_fold(const covariance_fold::Coverage& c,
                                   const covariance_sample::SigmaReport& r) {
  KOVA_TRY(auto share, c.rate_fraction_total());
  Info info;
  std::apply([&](const auto&... f) { (copy_field(info, f, c, r), ...); }, fields());
  // A total share is only meaningful when every partial sum matched its rate.
  if (c.partials_above_rate.empty() && c.partials_below_rate.empty())
    info.rate_fraction_covered_total = share;
  if (r.inflation_unbounded)
    info.rate_weighted_sigma_inflation = std::numeric_limits<double>::infinity();
  else if (r.inflation_weight > 0.0)
    info.rate_weighted_sigma_inflation = r.inflation_weighted_sum / r.inflation_weight;
  info.not_perturbed = FIXED_NOT_PERTURBED;
  return info;
}

bool Info::has_gaps() const {
  return std::apply([&](const auto&... f) { return (... || (f.gap && is_set(this->*f.member))); }, fields());
}

}  // namespace kova_transmute::uncertainty_info

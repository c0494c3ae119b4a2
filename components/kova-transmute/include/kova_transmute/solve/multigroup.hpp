#pragma once
// Collapse of pointwise cross sections with a multigroup flux spectrum.
//
// For one spectrum (group boundaries in eV and the share of the flux in each
// group) the one-group rate of a reaction per unit flux magnitude is
//   R = sum_g m_g * sigma_g * 1e-24   (cm^2),
// sigma_g the group average of sigma(E) over the group's flux, flat in energy
// inside the group: the trapezoid integral over the reaction's own grid
// points divided by the group width; self-shielded, the integral of sigma(E)
// times the shielded flux shape (relative to that flat flux), divided by the
// same width.  The cross section is not extended above the last grid energy,
// but the whole group width stays in the denominator.
//
// The same pieces give the per-group breakdowns, so they agree with the
// collapsed rates to rounding.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova/chain.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/group_points.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_transmute::multigroup {

using group_points::group_points_after_merged;
using RateMap = kova::matrix::RateMap;
using WeightMap = kova::matrix::WeightMap;
using material_access::Material;
using pelm_nuclide::reaction::Reaction;
using pelm_nuclide::reaction::ReactionMap;

// A copy of `rates` with every rate multiplied by `factor`.
RateMap scale_rates(const RateMap& rates, double factor);

// The reaction map of a loaded nuclide at the material's temperature label;
// with an empty label, the first loaded temperature that has reactions (else
// the first).  Null when the nuclide has no such temperature.
const ReactionMap* reactions_at(const pelm_nuclide::nuclide::Nuclide& nuclide, const std::string& label);

// The shielded flux of one collapse, solved once, when a nuclide first
// asks for it, and shared by every nuclide (it is the material's).
struct ShapeSlot {
  std::once_flag once;
  std::shared_ptr<const self_shielding::FluxShape> shape;
};

// The prepared inputs of one collapse.
struct CollapseSetup {
  std::vector<std::size_t> groups;  // walked groups, ascending
  std::optional<self_shielding::MixtureTotal> mixture;
  material_access::Densities densities;
  double total = 0.0;  // sum of the masses
  std::shared_ptr<ShapeSlot> shape;  // with a mixture: the shielded flux, once solved

  // None for an empty spectrum or one whose masses do not sum above 0.
  static std::optional<CollapseSetup> create(const Material& material, std::span<const double> masses,
                                             const std::optional<self_shielding::Shielding>& shielding);
};

// A view of one collapse over its setup.
struct Collapse {
  const Material* material = nullptr;
  std::span<const double> masses;
  std::span<const double> boundaries;
  const CollapseSetup* setup = nullptr;
  double scale = 1.0;
  std::optional<self_shielding::Shielding> shielding;
  // Whether a collapse without self-shielding also measures the dilute-run
  // indicators of the nuclides with a positive density.
  bool indicators = true;

  // The nuclide's reactions at the collapse temperature, or null.
  const ReactionMap* reactions_for(const std::string& nuclide) const;

  struct ShapeChoice {
    std::shared_ptr<const self_shielding::FluxShape> shape;
    std::optional<std::string> reason;  // for ShieldingInfo.not_shielded
    bool shielded = false;
  };
  ShapeChoice shape_for(const std::string& nuclide, const ReactionMap& reactions) const;

  double density_of(const std::string& nuclide) const;
};

// Integrals of one reaction over one group.
struct GroupSums {
  double sigma_integral = 0.0;
  double shaped_sigma_integral = 0.0;
  double shape_integral = 0.0;
  double weighted_sigma_integral = 0.0;
  double weight_integral = 0.0;
  double plain_sigma_integral = 0.0;
  double width = 0.0;
};

GroupSums walk_group(const Reaction& reaction, const self_shielding::FluxShape* shape, bool want_weighted,
                     double lo, double hi, double x);

// The group average from the sums over the group width: flat, or of sigma
// times the shape with a shape.
double group_average(const GroupSums& sums, bool shaped, double lo, double hi);

// Distinct reaction type names of a chain nuclide, ascending.
std::vector<std::string> kinds_of(const std::vector<kova::chain::ChainReaction>& reactions);

struct CollapseResult {
  self_shielding::ShieldingInfo shielding_info;
  RateMap rates;  // nuclide -> kind -> rate per unit flux (cm^2)
  WeightMap fission_weights;
  branching_rule::RatesByParent list_rates;
  std::map<std::string, double> mt5_rates;
};

// `indicators` false leaves ShieldingInfo.would_shield empty; the rates then
// depend on the material's loaded data and temperature only, not on its
// composition, unless it is self-shielded.
CollapseResult collapse_with_lists(const Material& material, const kova::chain::ChainMap& chain,
                                   const branching_rule::RulesByParent& rules, std::span<const double> masses,
                                   std::span<const double> boundaries,
                                   const std::optional<self_shielding::Shielding>& shielding, bool indicators = true);

// The dilute-run indicators of a material under one spectrum, without the
// collapse: for every chain nuclide with reactions, loaded data and a
// positive atom density, the smallest indicator below 0.99 of its reactions.
// The same numbers collapse_with_lists puts in ShieldingInfo.would_shield
// without self-shielding.
// `peaks` (optional) holds dilute_peak of reactions already measured.
using PeakTable = std::unordered_map<const Reaction*, std::optional<double>>;
std::map<std::string, double> dilute_indicators(const Material& material, const kova::chain::ChainMap& chain,
                                                std::span<const double> masses, std::span<const double> boundaries,
                                                const PeakTable* peaks = nullptr);

// dilute_indicators of several materials under one spectrum, each the same
// numbers as alone.  Each cross section is walked for up to 32 of their
// densities at once, reaction by reaction, the walks in parallel.
std::vector<std::map<std::string, double>> dilute_indicators_together(std::span<const Material* const> materials,
                                                                      const kova::chain::ChainMap& chain,
                                                                      std::span<const double> masses,
                                                                      std::span<const double> boundaries,
                                                                      const PeakTable* peaks = nullptr);

// The largest cross section of a reaction whose grid ascends and whose
// values are finite and non-negative; none otherwise.  A reaction whose
// peak times the atom density is at most 0.005 has an indicator of at least
// 0.995 under any spectrum: every segment's weight 1/(1 + N sigma) lies in
// [1/(1 + N peak), 1], so A >= B / (1 + N peak).
std::optional<double> dilute_peak(const Reaction& reaction);

// nuclide -> kind -> one rate per group (per unit flux, cm^2).
using GroupRates = std::map<std::string, std::map<std::string, std::vector<double>>>;

GroupRates per_group_reaction_rates(const Material& material, const kova::chain::ChainMap& chain,
                                    std::span<const double> masses, std::span<const double> boundaries,
                                    const std::optional<self_shielding::Shielding>& shielding);

// One channel's rate (1/s) over one step resolved onto the groups; none for
// a zero source rate, an unknown kind, a spectrum that cannot be collapsed or
// a nuclide without that reaction.
std::optional<std::vector<double>> reaction_rate_spectrum(const Material& material, std::span<const double> masses,
                                                          std::span<const double> boundaries,
                                                          const std::optional<self_shielding::Shielding>& shielding,
                                                          const std::string& nuclide, double source_rate,
                                                          const std::string& kind);

// How finely the self-shielding of `material` in the lump `shielding`
// under the group flux `masses` on `boundaries` cuts the lump into zones by
// depth (self_shielding::depth_cut over the material's loaded nuclides);
// Thin where there is nothing to solve.
self_shielding::Cut depth_cut(const Material& material, std::span<const double> masses,
                              std::span<const double> boundaries, const self_shielding::Shielding& shielding);

struct EvaluationTop {
  std::string nuclide;
  double top_energy = 0.0;  // eV
  double share = 0.0;       // of the spectrum above the top
};

// Per loaded nuclide (ascending names), the share of the spectrum above the
// last energy of its reactions in `mts`, when positive.
std::vector<EvaluationTop> spectrum_above_evaluation(const Material& material, std::span<const double> masses,
                                                     std::span<const double> boundaries,
                                                     const std::set<std::int32_t>& mts);

}  // namespace kova_transmute::multigroup

#pragma once
// Energy-dependent isomeric branching of neutron reactions.
//
// The branching subsection gives, per parent and reaction, curves of the
// final states the evaluation lists: MF=10 partial cross sections (barns) or
// MF=9 multiplicities.  A complete list (its ground state named) and every
// MF=9 list are read as shares of the transport total; an MF=10 list of
// isomers only, and every MF=10 "(n,n')" list, are absolute productions and
// the ground state takes the rest.  A `ListRule` holds one such list, `Bound`
// evaluates it at one energy against the transport cross section, and
// `fold_list` integrates it over a group spectrum.  `fold_branching_into_chain`
// then replaces the chain's fixed split of each listed reaction by the
// spectrum's own and reports what it did.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_transmute::branching_rule {

using kova::chain::BranchCurve;
using CurveList = std::vector<BranchCurve>;

struct ListRule {
  std::optional<std::pair<double, double>> own_total_excess;  // (eV, ratio)
  std::string parent;
  std::string reaction;
  // The used curves, pointing into the branching table kept alive by `keeper`.
  std::shared_ptr<const CurveList> keeper;
  std::vector<const BranchCurve*> curves;
  std::vector<bool> included;
  std::vector<const BranchCurve*> passed_over;
  std::vector<double> grid;
  std::optional<std::int32_t> mt;
  bool mf9 = false;
  bool complete = false;
  bool ground_takes_rest = false;

  // Values are productions (not shares): MF=10 with the ground taking the rest.
  bool absolute() const { return ground_takes_rest && !mf9; }

  // The rule of one parent and reaction from the table's curves; none when no
  // curve has a usable grid.
  static kova::Result<std::optional<ListRule>> create(const std::string& parent, const std::string& reaction,
                                                      std::shared_ptr<const CurveList> curves);
};

// Parent -> rules in ascending reaction-name order.
using RulesByParent = std::map<std::string, std::vector<ListRule>>;

// Curve value at x: 0 below the first node, held at the last value above.
double curve_interp(std::span<const double> energies, std::span<const double> values, double x);

struct BoundPoint {
  double scale = 1.0;
  double excess = 0.0;
  bool extrapolated = false;
  bool held = false;
};

// A rule prepared against one parent's transport data.
struct Bound {
  const ListRule* rule = nullptr;
  std::vector<std::optional<double>> tail_ratios;  // one per curve
  const pelm_nuclide::reaction::Reaction* transport = nullptr;

  // Writes one value per curve into `values`; the production of curve i is
  // scale x values[i].  `sigma` is the transport total at `energy`.
  BoundPoint point(double energy, double sigma, std::span<double> values) const;
};

// Bound of `rule` against the parent's reaction map (null: no data).
Bound bind_rule(const ListRule& rule, const pelm_nuclide::reaction::ReactionMap* reactions);

// One rule folded over one spectrum.
struct ListRates {
  std::vector<double> partials;
  double rate_factor = 0.0;
  double total = 0.0;
  double clipped = 0.0;
  double extrapolated = 0.0;
  bool has_transport = false;
};

// Parent -> rates index-aligned with its rules.
using RatesByParent = std::map<std::string, std::vector<std::optional<ListRates>>>;

ListRates fold_list(const Bound& bound, std::span<const double> fluxes, std::span<const double> boundaries,
                    std::span<const std::size_t> groups, double factor, const self_shielding::FluxShape* shape);

// ------------------------------------------------------------- the report

struct BranchingState {
  std::string target;
  std::vector<std::int32_t> lfs;
  std::vector<std::string> level_route;
  std::vector<std::optional<double>> level_energy_difference;
  double share = 0.0;
};

struct BranchingChannel {
  std::string parent;
  std::string reaction;
  std::optional<std::int32_t> mt;
  std::int32_t file = 10;
  std::string representation;
  bool complete = false;
  std::string completeness_source = "converter (list_complete)";
  std::string denominator;
  std::vector<BranchingState> states;
  double removal_share = 0.0;
  double clipped_share = 0.0;
  double extrapolated_share = 0.0;
  std::optional<std::pair<double, double>> own_total_excess;
  std::optional<std::string> normalisation;
};

struct DroppedChannel {
  std::string parent;
  std::string reaction;
  std::optional<std::string> target;
  std::string reason;
  std::optional<double> removal_share;
};

struct UnmodelledRate {
  std::string nuclide;
  double share = 0.0;
};

struct BranchingReport {
  std::vector<BranchingChannel> channels;
  std::vector<DroppedChannel> dropped;
  std::vector<UnmodelledRate> unmodelled_mt5;
};

using ChainPtr = std::shared_ptr<const kova::chain::ChainMap>;

struct FoldedChain {
  ChainPtr chain;
  BranchingReport report;
};

// Splits the listed reactions of `chain` by the folded list rates; `rates`
// (the collapsed one-group rates) may gain or change "(n,n')" entries.  The
// input chain is never modified: an edited copy is returned when anything
// was split, the very input otherwise.
kova::Result<FoldedChain> fold_branching_into_chain(const ChainPtr& chain, const RulesByParent& rules,
                                                    const RatesByParent& list_rates, kova::matrix::RateMap& rates);

// Share of each nuclide's removal that goes to MT=5, largest first.
std::vector<UnmodelledRate> measure_unmodelled_mt5(const kova::matrix::RateMap& rates,
                                                   const std::map<std::string, double>& mt5_rates);

// The removal rate of a parent: the sum of its finite rates.
double removal_rate(const kova::matrix::RateMap& rates, const std::string& parent);

}  // namespace kova_transmute::branching_rule

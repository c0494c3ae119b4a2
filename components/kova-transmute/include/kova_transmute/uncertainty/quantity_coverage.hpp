#pragma once
// How much of a case's reported quantities the sampled cross-section
// uncertainty covers.  A channel without covariance data is never perturbed,
// so whatever the inventory holds because it was made through such a channel
// (at any link of its route) carries none of that channel's uncertainty.
//
// The inventory splits exactly into two parts that evolve under the same
// burn-up matrices: the covered part, which starts as the whole starting
// composition and evolves with the gains of the uncovered channels taken out
// (their losses kept), and the rest, made through at least one uncovered
// channel.  Solving the covered part beside the whole gives each nuclide's
// covered share after every step.  What one channel makes (the whole
// inventory less the one solved with that channel's gains taken out) is
// solved directly, fed by the whole inventory's parent, over the nuclides its
// products reach; so are its shares in the material's activity, decay heat
// and contact dose.  The cost is two solves of the schedule and one of a
// system of what feeds the parents of the uncovered channels (at most 64)
// and what their products reach that the quantities value.
#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/solve/request.hpp"

namespace kova_transmute::quantity_coverage {

using collapse::CollapseRecord;
using request::ChainFlags;
using request::Material;
using request::TransmuteStep;

// (nuclide, reaction kind).
using Channel = std::pair<std::string, std::string>;

// The quantities a share is measured in, as the reports name them.
inline constexpr const char* ACTIVITY = "activity";
inline constexpr const char* DECAY_HEAT = "decay heat";
inline constexpr const char* CONTACT_DOSE = "contact dose";

// The largest share a channel has in making one of the quantities, over the
// compositions after each step, the quantity it has it in and the step after
// which it holds (the first such step).
struct ChannelShare {
  std::string quantity;
  double share = 0.0;
  std::size_t step = 0;
  friend bool operator==(const ChannelShare&, const ChannelShare&) = default;
};

struct QuantityCoverage {
  // One map per schedule step (the composition after it): each nuclide's
  // share of its density that was made without an uncovered channel, listed
  // only where it is below 1 (a nuclide not listed is wholly covered, as is
  // every nuclide of the starting composition before any step).
  std::vector<std::map<std::string, double>> covered;
  // Each uncovered channel with a positive rate in some step, with its
  // largest share in making a quantity.  Beyond 64 such channels, those
  // with the largest first-order estimate are solved each on its own and the
  // others keep that estimate (their production decayed at their products'
  // own rates, rather high than low).
  std::map<Channel, ChannelShare> channels;
  // Per quantity (in the order ACTIVITY, DECAY_HEAT, CONTACT_DOSE; those
  // never valued are left out), the least share of it the spread covers over
  // the compositions after each step, and the step after which it holds: the
  // part of the quantity the covered densities make.  Empty when every
  // reaction counts as uncovered.
  std::vector<ChannelShare> least_covered;
};

// The atoms left at the end of each step of a product made evenly over the
// steps (`made[k]` atoms over step k, of length `dt[k]` seconds) and decaying
// at `lambda` (1/s) from when they were made: what earlier steps made is
// carried from one step to the next by that step's decay factor, so the cost
// grows with the steps, not with their square.  `made` and `dt` are of one
// length.
std::vector<double> left_after_steps(double lambda, std::span<const double> made, std::span<const double> dt);

// The coverage of one case (the schedule as the nominal run steps it, over
// the collapse records of its spectra).  `uncovered` are the channels whose
// rate the draws leave unperturbed; with `every_reaction` every reaction
// counts as uncovered (cross sections not drawn), and no channel is ranked.
// Fails with the message of a failed solve.
kova::Result<QuantityCoverage> measure(const Material& material, const std::vector<TransmuteStep>& steps,
                                       const std::vector<CollapseRecord>& collapsed,
                                       const kova::chain::ChainMap& unfolded, ChainFlags flags,
                                       const std::set<Channel>& uncovered, bool every_reaction);

}  // namespace kova_transmute::quantity_coverage

#pragma once
// Uncertainty of the time-correction factors of decay-photon tallies: the
// factors of every parent radionuclide recomputed for replicas of the chain
// whose half-lives are drawn from their evaluated uncertainties.
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <kova/chain.hpp>
#include <kova/common/error.hpp>

#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_transmute::d1s_uncertainty {

// parent -> one factor per schedule entry, as `time_correction_factors` gives them
using FactorMap = std::unordered_map<std::string, std::vector<double>>;

struct TcfEnsemble {
  // Per replica, per campaign (caller's order), the factors of every parent.
  std::vector<std::vector<FactorMap>> replicas;
  std::vector<std::string> sources;        // ["half_life"] or empty
  std::vector<std::string> not_perturbed;  // labels of what stays nominal
  std::set<std::string> half_lives_perturbed;
  std::set<std::string> no_half_life_uncertainty;
  std::set<std::string> half_life_uncertainty_not_carried;
  bool converged = false;
};

// Replicas of the time-correction factors of `parents` over the schedule
// `timesteps` (s) for each campaign's per-step source rates.  Only the
// half-life source acts; the draws equal those a transmutation replica with
// the same seed and index makes.
kova::Result<TcfEnsemble> time_correction_factor_ensemble(
    const std::vector<std::string>& parents, const std::vector<double>& timesteps,
    const std::vector<std::vector<double>>& campaigns,
    const std::shared_ptr<const kova::chain::ChainMap>& chain,
    const uncertainty::UncertaintyRequest& request);

}  // namespace kova_transmute::d1s_uncertainty

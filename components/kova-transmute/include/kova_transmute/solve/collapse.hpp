#pragma once
// What one distinct collapse of cross sections gives the schedule steps that
// use it, the schedule loop over given collapse records, and the isomeric
// branching a replica couples to its own productions.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/request.hpp"

namespace kova_transmute::collapse {

using request::BranchTablePtr;
using request::ChainFlags;
using request::ChainPtr;
using request::Material;
using request::TransmuteStep;

// What one distinct collapse gives the steps that use it.
struct CollapseRecord {
  kova::matrix::RateMap rates;  // per unit flux, cm^2
  kova::matrix::WeightMap fission_weights;
  ChainPtr chain;  // with isomeric branching folded in
};

// The schedule loop over given collapse records (record k for spectrum k);
// one material per step.
kova::Result<std::vector<Material>> replica_steps(const Material& material, const std::vector<TransmuteStep>& steps,
                                                  const std::vector<CollapseRecord>& records,
                                                  const kova::chain::ChainMap& unfolded, ChainFlags flags);

// Coupled branching of a replica.

// parent -> reaction -> (target, production rate per atom, 1/s)
using TargetProductions =
    std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, double>>>>;

// Measurements a replica may add to its own productions.
struct CoupledExtra {
  // (parent, reaction) -> (clipped rate, extrapolated rate)
  std::map<std::pair<std::string, std::string>, std::pair<double, double>> clipped_extrapolated;
  // parent -> transport total of "(n,n')" (1/s per atom)
  std::map<std::string, double> inelastic_totals;
  // nuclide -> MT=5 rate (1/s per atom)
  std::map<std::string, double> mt5_rates;
};

// Splits a replica's listed reactions by its own per-target productions,
// coupled to its own reaction totals in `rates` (edited in place).
kova::Result<branching_rule::FoldedChain> apply_coupled_branching(const ChainPtr& chain,
                                                                  const BranchTablePtr& branching,
                                                                  const TargetProductions& productions,
                                                                  kova::matrix::RateMap& rates,
                                                                  const std::optional<CoupledExtra>& extra);

}  // namespace kova_transmute::collapse

// The replica steps are part of what the transmutation driver offers.
namespace kova_transmute::material_transmute {
using collapse::replica_steps;
}  // namespace kova_transmute::material_transmute

#pragma once
// Sampled replicas of one material's case: every perturbation is prepared
// once (folded rate covariances and their factors, flux plans, half-life and
// decay-branching candidates, the decay-energy screening), replicas of the
// schedule run in parallel batches of 64 and are folded into an ensemble
// until its standard deviations settle, and, when asked, the variance is
// attributed to sources and first-order contributors.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "kova/common/float_block.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/solve/request.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_sample.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace kova_transmute::replicas {

using collapse::CollapseRecord;
using request::ChainFlags;
using request::ChainPtr;
using request::Material;
using request::MultigroupSpectrum;
using request::TransmuteStep;

// For each material, a copy of its composition (atoms per barn-cm for the
// stepper's sum-mode materials).
std::vector<uncertainty::Inventory> densities_of(const std::vector<material_access::Material>& materials);

// n maps: the ensemble's positive standard deviations at each step, squared.
std::vector<std::map<std::string, double>> variances_of(const uncertainty::Ensemble& ensemble, std::size_t n);

// A new chain holding a copy of every entry of `chain` whose name is reachable.
ChainPtr replica_chains(const std::unordered_set<std::string>& reachable, const kova::chain::ChainMap& chain);

// The chains decay-data edits are applied to: the unfolded chain and each
// spectrum's folded chain, restricted to the reachable nuclides.
struct ReplicaChains {
  ChainPtr unfolded;
  std::vector<ChainPtr> spectra;
};

// How the replicas of a case are solved.  Compiled: the case's schedule is
// compiled once from its nominal collapses and chains, and each replica
// solves the same pattern with the values its draws give the matrices (a
// replica whose draws would change the pattern, and a case the compiled form
// does not cover, are stepped instead).  Stepped: every replica goes through
// ForwardEulerStepper one step at a time, on its own edited chains; the
// results are the same to the last bit, so this is the reference the
// compiled form is checked against.
enum class ReplicaSolver { Compiled, Stepped };

struct ReplicaSolve {
  ReplicaSolver solver = ReplicaSolver::Compiled;
  // When given, counts the replicas solved each way.
  struct Counts {
    std::size_t compiled = 0;
    std::size_t stepped = 0;
  };
  Counts* counts = nullptr;
  // Whether the coverage report measures what the spread covers of the
  // case's quantities (a few deterministic solves of the schedule).
  bool measure_coverage = true;
  // Where the replicas' inventories are kept (memory by default).
  kova::float_block::Storage storage;
};

// Propagates the requested uncertainties of one case through its schedule.
kova::Result<std::pair<uncertainty::Ensemble, uncertainty_info::Info>> run_replicas(
    const Material& material, const std::vector<MultigroupSpectrum>& spectra, const std::vector<TransmuteStep>& steps,
    const std::vector<CollapseRecord>& collapsed, const ChainPtr& unfolded, ChainFlags flags,
    const uncertainty::UncertaintyRequest& request, const std::optional<self_shielding::Shielding>& shielding,
    const ReplicaSolve& solve = {});

// First-order contributors: one datum at a time stepped by 0.1 %, the
// schedule re-solved (through the schedule compiled once, as the replicas
// are, unless `solver` says Stepped), the change scaled by the datum's sigma
// (or a nuclide's covariance factor); sorted by reach at the last step.
kova::Result<std::vector<uncertainty::Contributor>> first_order_contributors(
    const Material& material, const std::vector<TransmuteStep>& steps, const std::vector<CollapseRecord>& records,
    const ChainPtr& chain, ChainFlags flags, const std::optional<ReplicaChains>& step_chains,
    const std::vector<covariance_sample::Sampler>* samplers,
    const decay_branching_uncertainty::HalfLifeSampling* half_lives,
    const decay_branching_uncertainty::Candidates* branching, ReplicaSolver solver = ReplicaSolver::Compiled);

}  // namespace kova_transmute::replicas

// The replica run is part of what the transmutation driver offers.
namespace kova_transmute::material_transmute {
using replicas::run_replicas;
}  // namespace kova_transmute::material_transmute

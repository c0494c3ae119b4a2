#pragma once
// Transmutation of one or more materials over one shared schedule of
// irradiation and cooling steps.
//
// Each material brings its own multigroup flux spectra and its own schedule;
// every schedule must have the same durations and irradiate on the same
// steps.  The driver loads the activation data the chain can reach, collapses
// cross sections once per distinct (spectrum, flux error, temperature, loaded
// data, self-shielding chord, and the composition only when self-shielded),
// folds isomeric branching into the chain for each collapse, steps every
// material through the schedule with CRAM48 and returns the results keyed by
// material id.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/branching_rule.hpp"
#include "kova_transmute/flux_uncertainty.hpp"
#include "kova_transmute/material_access.hpp"
#include "kova_transmute/results.hpp"
#include "kova_transmute/self_shielding.hpp"
#include "kova_transmute/uncertainty.hpp"

namespace kova_transmute::material_transmute {

using material_access::Material;
using ChainPtr = std::shared_ptr<const kova::chain::ChainMap>;
using BranchTablePtr = std::shared_ptr<const kova::chain::BranchTable>;

// The shape of one flux spectrum; its magnitude is each step's `rate`.
struct MultigroupSpectrum {
  std::vector<double> boundaries;  // eV, strictly ascending, one more than masses
  std::vector<double> masses;      // share of the flux per group
  std::optional<flux_uncertainty::FluxError> flux_error;

  MultigroupSpectrum clone() const { return *this; }
};

struct Irradiation {
  std::size_t spectrum = 0;  // index into the case's spectra
  double rate = 0.0;         // flux magnitude, n/cm^2/s
};

struct TransmuteStep {
  double dt = 0.0;                         // s
  std::optional<Irradiation> irradiation;  // absent: a cooldown
};

struct TransmuteCase {
  std::optional<self_shielding::Shielding> shielding;
  std::vector<MultigroupSpectrum> spectra;
  std::vector<TransmuteStep> steps;
  // The caller's material: the driver loads nuclear data into it and changes
  // nothing else.
  Material* material = nullptr;
};

struct ChainFlags {
  bool reactions_loaded = false;
  bool fission_yields_loaded = false;
};

// Transmutes every case over their shared timeline.
kova::Result<results::TransmutationResults> transmute_materials(
    std::vector<TransmuteCase>& cases, const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty);

// One material; `chord_cm` requests self-shielding with that mean chord.
kova::Result<results::TransmutationResults> transmute_material_shielded(
    Material& material, const std::vector<MultigroupSpectrum>& spectra, const std::vector<TransmuteStep>& steps,
    const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty, std::optional<double> chord_cm);

// The request checks made before any data is read (empty request, distinct
// ids, spectra, steps, shared timeline).
kova::Result<void> validate_request(const std::vector<TransmuteCase>& cases);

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

// ------------------------------------------ coupled branching of a replica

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

// ------------------------------------------------------ activation preload

// The MT numbers of the chain's reactions and of the branching table's
// reactions ("(n,n')" is MT 4), plus MT 5 when any was found.
std::set<std::int32_t> activation_mts(const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching);

// Fails, with a hint on the spelling of metastable states, when the material
// holds nuclides and the chain holds none of them.
kova::Result<void> check_in_chain(const Material& material, const kova::chain::ChainMap& chain);

// Loads into the material the cross sections of every nuclide the chain can
// reach from it, at its temperature, for the activation reactions (and MT 1,
// MT 2 for self-shielding, covariances for cross-section uncertainty).
// `irradiated`: the case has a step of non-zero flux, so a composition
// nuclide with reactions in the chain but no configured source is an error.
kova::Result<void> preload_activation_data(Material& material, const kova::chain::ChainMap& chain,
                                           const kova::chain::BranchTable* branching,
                                           const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                           const std::optional<self_shielding::Shielding>& shielding,
                                           bool irradiated = false);

// preload_activation_data in two halves.  The plan reads the material and
// the chain only (many materials can be planned at once) and holds the
// nuclides to load, with their sources; the load reads them into the
// material and makes sure its temperature (and covariances when asked) are
// loaded.  Planning fails as the preload would before loading anything.
struct ActivationDataPlan {
  std::vector<std::pair<std::string, std::string>> work;  // nuclide, source
};
kova::Result<ActivationDataPlan> plan_activation_data(const Material& material, const kova::chain::ChainMap& chain,
                                                      const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                                      const std::optional<self_shielding::Shielding>& shielding,
                                                      bool irradiated = false);
kova::Result<void> load_activation_data(Material& material, const ActivationDataPlan& plan,
                                        const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching,
                                        const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                        const std::optional<self_shielding::Shielding>& shielding);

// Reloads nuclides whose derived covariances name reactions not loaded.
kova::Result<void> ensure_derivations_loaded(Material& material, const kova::chain::ChainMap& chain);

}  // namespace kova_transmute::material_transmute

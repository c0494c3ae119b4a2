#pragma once
// A case for the replica-driver tests: one material with its chain, group
// spectra, schedule steps and collapse records, run through run_replicas.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fold_test_support.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"
#include "transmute_fixtures.hpp"

namespace transmute_test {

struct ReplicaCase {
  std::shared_ptr<kova::chain::ChainMap> chain;
  pelm_materials::material::Material material;
  std::vector<kova_transmute::request::MultigroupSpectrum> spectra;
  std::vector<kova_transmute::request::TransmuteStep> steps;
  std::vector<kova_transmute::collapse::CollapseRecord> records;
  kova_transmute::request::ChainFlags flags{true, false};

  kova::Result<std::pair<kova_transmute::uncertainty::Ensemble, kova_transmute::uncertainty_info::Info>> run(
      const kova_transmute::uncertainty::UncertaintyRequest& r,
      const kova_transmute::replicas::ReplicaSolve& solve = {}) const {
    return kova_transmute::replicas::run_replicas(material, spectra, steps, records, chain, flags, r, std::nullopt,
                                                  solve);
  }
};

// The cobalt chain as a copy a case may edit.
inline std::shared_ptr<kova::chain::ChainMap> editable_cobalt_chain() {
  return std::make_shared<kova::chain::ChainMap>(*cobalt_chain());
}

// Co59 holding `reactions`, with the covariance blocks of its evaluation.
inline pelm_nuclide::nuclide::NuclidePtr co59_with_covariance(
    std::vector<pelm_nuclide::reaction::ReactionPtr> reactions,
    std::vector<pelm_nuclide::covariance::CovarianceBlock> blocks) {
  auto co59 = std::make_shared<pelm_nuclide::nuclide::Nuclide>(*nuclide("Co59", std::move(reactions)));
  co59->covariance = std::make_shared<const std::vector<pelm_nuclide::covariance::CovarianceBlock>>(std::move(blocks));
  return co59;
}

// A collapse record on `chain` with the Co59 capture rate of 37 b per unit
// flux, times `scale`.
inline kova_transmute::collapse::CollapseRecord capture_record(std::shared_ptr<const kova::chain::ChainMap> chain,
                                                               double scale = 1.0) {
  kova_transmute::collapse::CollapseRecord rec;
  rec.rates["Co59"]["(n,gamma)"] = 37.0e-24 * scale;
  rec.chain = std::move(chain);
  return rec;
}

}  // namespace transmute_test

// The getters of a TransmutationResults that answer a stored record as it is:
// the source and reaction rates of a material's steps, its branching and
// self-shielding reports, its coverage report, the nuclides of one of its
// compositions and the tallied rates with their statistical spread.  Each
// finds nothing (none, or a null pointer) for a material, step or record the
// results do not hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova_transmute/run/results.hpp"
#include "kova_transmute/run/results_covariance.hpp"

namespace kova_transmute::results {

namespace {

template <typename Map>
auto find_in(const Map& m, std::uint32_t id) -> const typename Map::mapped_type* {
  const auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::vector<double>> TransmutationResults::get_source_rates(std::uint32_t material_id) const {
  const auto* rates = find_in(source_rates, material_id);
  if (!rates) return std::nullopt;
  return rates->to_vector();
}

const StepRateTable* TransmutationResults::get_reaction_rates(std::uint32_t material_id, std::size_t step) const {
  const auto* steps = find_in(step_rates, material_id);
  if (!steps || step >= steps->size()) return nullptr;
  return (*steps)[step].get();
}

const branching_rule::BranchingReport* TransmutationResults::get_branching_report(std::uint32_t material_id,
                                                                                 std::size_t step) const {
  static const branching_rule::BranchingReport NONE;
  const auto* reports = find_in(branching_reports, material_id);
  if (!reports || step >= reports->size()) return nullptr;
  const auto& report = (*reports)[step];
  return report ? report.get() : &NONE;
}

const self_shielding::ShieldingInfo* TransmutationResults::get_self_shielding_info(std::uint32_t material_id) const {
  return find_in(shielding_info, material_id);
}

const uncertainty_info::Info* TransmutationResults::get_data_uncertainty_info(std::uint32_t material_id) const {
  return find_in(uncertainty_info, material_id);
}

std::optional<std::vector<std::pair<std::string, double>>> TransmutationResults::get_material_nuclides(
    std::uint32_t material_id, std::size_t step) const {
  const auto* history = find_in(inventories, material_id);
  if (!history || step >= history->size()) return std::nullopt;
  return history->composition(step);
}

kova::Result<std::optional<std::vector<results_covariance::RateUncertaintyRow>>>
TransmutationResults::get_reaction_rate_uncertainty(std::uint32_t material_id, std::size_t step) const {
  const auto* cov = find_in(rate_covariances, material_id);
  const auto* rates = find_in(source_rates, material_id);
  if (!cov || !rates || step >= rates->size()) return std::nullopt;
  return results_covariance::rate_uncertainty_rows(cov->channels, cov->means, cov->covariance, (*rates)[step]);
}

}  // namespace kova_transmute::results

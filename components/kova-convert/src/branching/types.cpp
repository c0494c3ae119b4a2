#include "kova_convert/branching/types.hpp"

namespace kova_convert::branching {

std::string_view route_name(LevelRoute route) noexcept {
  switch (route) {
    case LevelRoute::Ground: return "ground";
    case LevelRoute::NoIsomers: return "no_isomers";
    case LevelRoute::Energy: return "energy";
    case LevelRoute::NearEnergy: return "near_energy";
    case LevelRoute::LevelIndex: return "level_index";
    case LevelRoute::SingleIsomer: return "single_isomer";
    case LevelRoute::Unresolved: return "unresolved";
  }
  return "unresolved";
}

LevelRoute from_endf(endf::radionuclide_production::LevelRoute route) noexcept {
  using R = endf::radionuclide_production::LevelRoute;
  switch (route) {
    case R::Ground: return LevelRoute::Ground;
    case R::NoIsomers: return LevelRoute::NoIsomers;
    case R::Energy: return LevelRoute::Energy;
    case R::NearEnergy: return LevelRoute::NearEnergy;
    case R::LevelIndex: return LevelRoute::LevelIndex;
    case R::SingleIsomer: return LevelRoute::SingleIsomer;
    case R::Unresolved: return LevelRoute::Unresolved;
  }
  return LevelRoute::Unresolved;
}

namespace {

template <typename K>
void add_counts(std::map<K, std::uint64_t>& into, const std::map<K, std::uint64_t>& from) {
  for (const auto& [k, v] : from) into[k] += v;
}

void append(std::vector<std::string>& into, const std::vector<std::string>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

void BranchingStats::add(const BranchingStats& o) {
  parents += o.parents;
  parents_with_data += o.parents_with_data;
  linearized_curves += o.linearized_curves;
  merged_duplicate_groups += o.merged_duplicate_groups;
  add_counts(level_routes, o.level_routes);
  append(flagged_levels, o.flagged_levels);
  append(partial_sum_mismatches, o.partial_sum_mismatches);
  append(skipped_states, o.skipped_states);
  append(list_facts, o.list_facts);
  add_counts(list_counts, o.list_counts);
  mf40_sections += o.mf40_sections;
  mf40_blocks += o.mf40_blocks;
  add_counts(mf40_blocks_by_lb, o.mf40_blocks_by_lb);
  mf40_nc_blocks += o.mf40_nc_blocks;
  append(mf40_unmatched_states, o.mf40_unmatched_states);
  mf40_states_without_chain_kind += o.mf40_states_without_chain_kind;
  mf40_on_yield_channels += o.mf40_on_yield_channels;
  mf40_mat1_naming_itself += o.mf40_mat1_naming_itself;
  mf40_cross_state_blocks += o.mf40_cross_state_blocks;
  append(mf40_without_blocks, o.mf40_without_blocks);
  mf40_blocks_outside_mf10 += o.mf40_blocks_outside_mf10;
  append(mf40_partner_unresolved, o.mf40_partner_unresolved);
  append(mf40_states_placed_by_excitation, o.mf40_states_placed_by_excitation);
}

}  // namespace kova_convert::branching

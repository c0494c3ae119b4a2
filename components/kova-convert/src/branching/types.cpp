// Helpers of the branching records: the route names (LevelRoute and the
// ENDF-side enumeration list the routes in the same order, so one converts to
// the other by value) and the merging of statistics from several files.
#include "kova_convert/branching/types.hpp"

namespace kova_convert::branching {

// The two enumerations list the routes in the same order, so one converts
// to the other by value.
using EndfRoute = endf::radionuclide_production::LevelRoute;
static_assert(int(EndfRoute::Ground) == int(LevelRoute::Ground) && int(EndfRoute::NoIsomers) == int(LevelRoute::NoIsomers) &&
              int(EndfRoute::Energy) == int(LevelRoute::Energy) && int(EndfRoute::NearEnergy) == int(LevelRoute::NearEnergy) &&
              int(EndfRoute::LevelIndex) == int(LevelRoute::LevelIndex) &&
              int(EndfRoute::SingleIsomer) == int(LevelRoute::SingleIsomer) &&
              int(EndfRoute::Unresolved) == int(LevelRoute::Unresolved));

std::string_view route_name(LevelRoute route) noexcept {
  return endf::radionuclide_production::route_text(static_cast<EndfRoute>(static_cast<int>(route)));
}

LevelRoute from_endf(EndfRoute route) noexcept {
  return static_cast<LevelRoute>(static_cast<int>(route));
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

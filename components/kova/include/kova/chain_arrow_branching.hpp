#pragma once
// The isomeric branching file "branching/branching.arrow": one row per curve
// (parent, reaction, final nuclide) giving either the yield of that final
// state or its partial cross section over incident energy, and, per curve,
// the facts of the evaluation's production list the curve came from (the
// nine state columns).  The reader turns the rows into the chain's
// `BranchTable` and grafts the reaction edges the curves reveal and the chain
// lacks; it is run by `parse_chain_parts_from_bytes`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"

namespace kova::chain_arrow {

// The state columns, always in this order.
inline constexpr std::array<std::string_view, 9> BRANCH_STATE_COLUMNS = {
    "mt",           "lfs",          "lmf", "list_complete", "level_route", "level_energy",
    "level_energy_difference", "mf3_cross_section", "normalisation"};

// The states of one row and the curve's normalisation note.
struct BranchRowStates {
  std::vector<chain::BranchState> states;
  std::optional<std::string> normalisation;
};

// The nine state columns of one batch of "branching.arrow".
class BranchStateColumns {
 public:
  // Nothing when the batch has none of the nine columns; an error when it has
  // some but not all, or when one has another array type.
  static Result<std::optional<BranchStateColumns>> from_batch(const arrow::RecordBatch& batch);

  // The states of `row` (counted from 0 within the batch) for a curve with
  // `nodes` energy nodes.
  Result<BranchRowStates> row(std::int64_t row, std::size_t nodes) const;

 private:
  // mt, lfs, lmf, list_complete, level_route, level_energy,
  // level_energy_difference, mf3_cross_section
  std::array<std::shared_ptr<arrow::ListArray>, 8> lists_;
  std::shared_ptr<arrow::StringArray> normalisation_;
};

// Whether a branching row of `reaction` from `parent` to `target` may add a
// reaction edge: the target is another chain nuclide, and either the reaction
// is inelastic scattering "(n,n')" (whose isomeric products the reactions
// subsection never lists) or the parent already has an edge of that reaction.
bool should_graft(std::string_view reaction, std::string_view target, std::string_view parent,
                  bool target_in_chain, bool parent_has_reaction);

}  // namespace kova::chain_arrow

// The branching subsection of a chain: the isomeric branching curves of
// "branching.arrow" become the chain's BranchTable (with the reaction edges
// they reveal grafted onto the parents), and "branching_covariance.arrow" is
// kept exactly as read (its batches own a copy of the file).
#include "kova/chain_arrow_branching.hpp"

#include <algorithm>

#include "chain_arrow_internal.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/level_route.hpp"

namespace kova::chain_arrow {

namespace {

// Positions of the eight list columns in BranchStateColumns::lists_.
enum ListIndex : std::size_t {
  // These positions index lists_, ITEM_TYPES and the first eight names of BRANCH_STATE_COLUMNS
  // together, because from_batch fills lists_[k] from BRANCH_STATE_COLUMNS[k]; the order here must
  // match that name list, and the ninth name, index 8, is the normalisation column.
  MT = 0,
  LFS,
  LMF,
  LIST_COMPLETE,
  LEVEL_ROUTE,
  LEVEL_ENERGY,
  LEVEL_ENERGY_DIFFERENCE,
  MF3,
};

// The item type each list column must hold.
constexpr std::array<arrow::Type::type, 8> ITEM_TYPES = {
    arrow::Type::INT32, arrow::Type::INT32,  arrow::Type::INT32,  arrow::Type::BOOL,
    arrow::Type::STRING, arrow::Type::DOUBLE, arrow::Type::DOUBLE, arrow::Type::LIST};

// Quotes each name and joins the quoted names with text::list, for error messages that show which
// columns or words were expected.
std::string name_list(const std::vector<std::string_view>& names) {
  return text::list(names, [](std::string_view n) { return fmt::format("\"{}\"", n); });
}

// One row's items of a list column: the child array and the item range.
struct Slice {
  // The child array is shared by all rows of the list column; begin and end are this row's offsets
  // into it, so null_at(i) tests the row's i-th item rather than the child's i-th.
  const arrow::Array* items = nullptr;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t size() const { return end - begin; }
  bool null_at(std::int64_t i) const { return items->IsNull(begin + i); }
};

// An exact byte comparison against the schema's level_route words; there is no case folding or
// trimming.
bool is_level_route(std::string_view route) {
  return std::find(nuclear_data_schema::level_route::WORDS.begin(), nuclear_data_schema::level_route::WORDS.end(), route) != nuclear_data_schema::level_route::WORDS.end();
}

}  // namespace

// A curve's edge is added only when its target is another nuclide that is in the chain; "(n,n')"
// is added even when the parent has no edge of that type, and any other reaction only when the
// parent already has some edge of it. For example, with (n,gamma) to X present, a curve to Xm adds
// (n,gamma) to Xm; a curve for (n,2n), which the parent lacks, adds nothing.
bool should_graft(std::string_view reaction, std::string_view target, std::string_view parent,
                  bool target_in_chain, bool parent_has_reaction) {
  if (target == parent || !target_in_chain) return false;
  return reaction == "(n,n')" || parent_has_reaction;
}

// The state columns come all or none: none gives an empty optional, so rows are read without
// states; a partial set is an error naming what is present.
Result<std::optional<BranchStateColumns>> BranchStateColumns::from_batch(const arrow::RecordBatch& batch) {
  std::vector<std::string_view> present;
  for (auto name : BRANCH_STATE_COLUMNS) {
    if (batch.schema()->GetFieldIndex(std::string(name)) >= 0) present.push_back(name);
  }
  if (present.empty()) return std::optional<BranchStateColumns>();
  if (present.size() != BRANCH_STATE_COLUMNS.size()) {
    const std::vector<std::string_view> all(BRANCH_STATE_COLUMNS.begin(), BRANCH_STATE_COLUMNS.end());
    return fail("branching.arrow has the state columns {} but not all of {}; it was not written by one converter",
                name_list(present), name_list(all));
  }
  BranchStateColumns columns;
  // lists_ has eight slots, so k runs over the first eight names; the string column at index 8 is
  // read separately.
  for (std::size_t k = 0; k < columns.lists_.size(); ++k) {
    KOVA_TRY(columns.lists_[k], col<arrow::ListArray>(batch, BRANCH_STATE_COLUMNS[k]));
  }
  KOVA_TRY(columns.normalisation_, col<arrow::StringArray>(batch, BRANCH_STATE_COLUMNS[8]));
  return std::optional<BranchStateColumns>(std::move(columns));
}

// nodes is the row's energy count; every state's mf3_cross_section must have exactly that many
// values.
Result<BranchRowStates> BranchStateColumns::row(std::int64_t row, std::size_t nodes) const {
  BranchRowStates out;
  // Read before the null test, so a row without states still keeps its normalisation.
  if (!normalisation_->IsNull(row)) out.normalisation = std::string(normalisation_->GetView(row));

  // The state columns describe one production list together: all null (no
  // states) or none.
  std::size_t nulls = 0;
  for (const auto& list : lists_) nulls += list->IsNull(row) ? 1 : 0;
  if (nulls == lists_.size()) return out;
  if (nulls > 0) {
    return fail("branching.arrow row {} has {} of its {} state columns null; they are null together or not at all",
                row, nulls, lists_.size());
  }

  std::array<Slice, 8> slices;
  for (std::size_t k = 0; k < lists_.size(); ++k) {
    const auto& list = *lists_[k];
    const auto& items = list.values();
    // The item type is checked on every call, before any cast below relies on it.
    if (!items || items->type_id() != ITEM_TYPES[k]) {
      return fail("branching.arrow {} has an unexpected item type", BRANCH_STATE_COLUMNS[k]);
    }
    slices[k] = Slice{items.get(), list.value_offset(row), list.value_offset(row + 1)};
  }

  // mt sets the state count; every other column must hold the same number of items for this row.
  const std::int64_t count = slices[MT].size();
  std::vector<std::int64_t> others;
  for (std::size_t k = 1; k < slices.size(); ++k) others.push_back(slices[k].size());
  if (std::any_of(others.begin(), others.end(), [count](std::int64_t n) { return n != count; })) {
    return fail("branching.arrow row {} has {} states in mt but {} in the other state columns", row, count,
                text::list(others));
  }

  // These five fields must be present for each state; LMF, LEVEL_ENERGY_DIFFERENCE and MF3 may be
  // null and become absent optionals.
  for (std::size_t k : {MT, LFS, LIST_COMPLETE, LEVEL_ROUTE, LEVEL_ENERGY}) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (slices[k].null_at(i)) {
        return fail("branching.arrow row {} has a null item in {}, which every state states", row,
                    BRANCH_STATE_COLUMNS[k]);
      }
    }
  }

  // The casts rely on the ITEM_TYPES check above.
  const auto& mt = static_cast<const arrow::Int32Array&>(*slices[MT].items);
  const auto& lfs = static_cast<const arrow::Int32Array&>(*slices[LFS].items);
  const auto& lmf = static_cast<const arrow::Int32Array&>(*slices[LMF].items);
  const auto& complete = static_cast<const arrow::BooleanArray&>(*slices[LIST_COMPLETE].items);
  const auto& route = static_cast<const arrow::StringArray&>(*slices[LEVEL_ROUTE].items);
  const auto& level = static_cast<const arrow::DoubleArray&>(*slices[LEVEL_ENERGY].items);
  const auto& difference = static_cast<const arrow::DoubleArray&>(*slices[LEVEL_ENERGY_DIFFERENCE].items);
  const auto& mf3 = static_cast<const arrow::ListArray&>(*slices[MF3].items);

  // Every route is checked in its own pass before any state is built, so a bad word fails the row
  // before a single state is made.
  for (std::int64_t i = 0; i < count; ++i) {
    const auto text = route.GetView(slices[LEVEL_ROUTE].begin + i);
    if (!is_level_route(text)) {
      const std::vector<std::string_view> words(nuclear_data_schema::level_route::WORDS.begin(), nuclear_data_schema::level_route::WORDS.end());
      return fail("branching.arrow row {} has level_route {}, not one of {}", row, text::quoted(text),
                  name_list(words));
    }
  }

  out.states.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    chain::BranchState state;
    const auto at = [&](ListIndex k) { return slices[k].begin + i; };

    // MF3 is a list of lists: its inner items must be doubles, and null inner values are kept as
    // nullopt at their node.
    const auto m = at(MF3);
    if (!mf3.IsNull(m)) {
      const auto& values = mf3.values();
      if (!values || values->type_id() != arrow::Type::DOUBLE) {
        return fail("branching.arrow mf3_cross_section has an unexpected item type");
      }
      const auto& xs = static_cast<const arrow::DoubleArray&>(*values);
      const auto begin = mf3.value_offset(m);
      const auto end = mf3.value_offset(m + 1);
      // With 3 energy nodes and 2 values the row fails; lengths must agree for the values to line
      // up with the curve's nodes.
      if (static_cast<std::size_t>(end - begin) != nodes) {
        return fail("branching.arrow row {} state {}: mf3_cross_section has {} values on {} energy nodes", row, i,
                    end - begin, nodes);
      }
      std::vector<std::optional<double>> cross_section;
      cross_section.reserve(nodes);
      for (auto j = begin; j < end; ++j) {
        cross_section.push_back(xs.IsNull(j) ? std::nullopt : std::optional<double>(xs.Value(j)));
      }
      state.mf3_cross_section = std::move(cross_section);
    }

    state.mt = mt.Value(at(MT));
    state.lfs = lfs.Value(at(LFS));
    if (!lmf.IsNull(at(LMF))) state.lmf = lmf.Value(at(LMF));
    state.list_complete = complete.Value(at(LIST_COMPLETE));
    state.level_route = std::string(route.GetView(at(LEVEL_ROUTE)));
    state.level_energy = level.Value(at(LEVEL_ENERGY));
    if (!difference.IsNull(at(LEVEL_ENERGY_DIFFERENCE))) {
      state.level_energy_difference = difference.Value(at(LEVEL_ENERGY_DIFFERENCE));
    }
    out.states.push_back(std::move(state));
  }
  return out;
}

namespace {

// Rows are skipped silently when their parent is not in the chain, their quantity is neither
// "cross_section" nor "yield", or their energy and value lists are empty or differ in length; a
// malformed state column fails the whole read.
Result<void> read_curves(std::string_view bytes, chain::ChainMap& chain, chain::BranchTable& table) {
  KOVA_TRY(auto batches, read_arrow_bytes(bytes));
  for (const auto& batch : batches) {
    KOVA_TRY(auto nuclide, col<arrow::StringArray>(*batch, "nuclide"));
    KOVA_TRY(auto reaction, col<arrow::StringArray>(*batch, "reaction"));
    KOVA_TRY(auto target, col<arrow::StringArray>(*batch, "target"));
    KOVA_TRY(auto quantity, col<arrow::StringArray>(*batch, "quantity"));
    KOVA_TRY(auto energy, col<arrow::ListArray>(*batch, "energy"));
    KOVA_TRY(auto values, col<arrow::ListArray>(*batch, "values"));
    // Decided once per batch, so batches of one file may differ in whether they carry states.
    KOVA_TRY(auto state_columns, BranchStateColumns::from_batch(*batch));

    for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
      const std::string parent_name(nuclide->GetView(row));
      auto parent_it = chain.find(parent_name);
      if (parent_it == chain.end()) continue;

      const std::string reaction_name(reaction->GetView(row));
      const std::string target_name(target->GetView(row));
      const auto kind = quantity->GetView(row);
      chain::BranchQuantity q;
      if (kind == "cross_section") {
        q = chain::BranchQuantity::CrossSection;
      } else if (kind == "yield") {
        q = chain::BranchQuantity::Yield;
      } else {
        continue;
      }

      KOVA_TRY(auto energies, list_f64(*energy, row));
      KOVA_TRY(auto curve_values, list_f64(*values, row));
      if (energies.empty() || energies.size() != curve_values.size()) continue;

      BranchRowStates states;
      if (state_columns) {
        // Only rows with a usable curve reach this point, so nodes is never 0 here.
        KOVA_TRY(states, state_columns->row(row, energies.size()));
      }

      // An edge the branching data reveals and the reactions subsection
      // lacks: it carries no ratio of its own, its share comes from the
      // curves.
      auto& reactions = parent_it->second.reactions;
      // has_reaction asks whether the parent has any edge of this type, which should_graft uses;
      // has_edge asks for this exact type and target, which stops a duplicate edge from being
      // added.
      const bool has_reaction = std::any_of(reactions.begin(), reactions.end(),
                                            [&](const chain::ChainReaction& r) { return r.type == reaction_name; });
      const bool has_edge = std::any_of(reactions.begin(), reactions.end(), [&](const chain::ChainReaction& r) {
        return r.type == reaction_name && r.target == target_name;
      });
      if (!has_edge && should_graft(reaction_name, target_name, parent_name, chain.contains(target_name),
                                    has_reaction)) {
        chain::ChainReaction edge;
        edge.type = reaction_name;
        edge.target = target_name;
        // A grafted edge gets ratio 0, since its share comes from the curves.
        edge.branching_ratio = 0.0;
        reactions.push_back(std::move(edge));
      }

      chain::BranchCurve curve;
      curve.target = target_name;
      curve.energies = std::move(energies);
      curve.values = std::move(curve_values);
      curve.normalisation = std::move(states.normalisation);
      // Shared as const, so copies of the curve can share the list of states without copying it.
      curve.states = std::make_shared<const std::vector<chain::BranchState>>(std::move(states.states));
      curve.quantity = q;
      // Curves are appended in file order under parent and reaction, so one reaction can hold
      // several curves, one per target row.
      table.curves[parent_name][reaction_name].push_back(std::move(curve));
    }
  }
  return {};
}

}  // namespace

// Each file is optional; without branching.arrow the chain and table are left unchanged by it, and
// the covariance is stored only when its file is present.
Result<void> read_branching(const FileMap& branching, chain::ChainMap& chain, chain::BranchTable& table) {
  if (auto it = branching.find("branching.arrow"); it != branching.end()) {
    KOVA_TRY_VOID(read_curves(it->second, chain, table));
  }
  if (auto it = branching.find("branching_covariance.arrow"); it != branching.end()) {
    constexpr std::string_view section = "branching/branching_covariance.arrow";
    // The covariance batches are kept as read, with no check against the curves.
    KOVA_TRY(auto batches, read_section_bytes(it->second, section, section));
    table.set_covariance(std::move(batches));
  }
  return {};
}

}  // namespace kova::chain_arrow

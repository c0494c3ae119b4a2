// Writing branching/branching.arrow and branching_covariance.arrow: list
// columns built with the declared item types, covariance rows through the
// shared covariance row builder, each file checked and moved into place.
#include "kova_convert/branching/writers.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include <arrow/api.h>
#include <fmt/format.h>

#include "kova/common/arrow.hpp"
#include "kova_convert/branching/curves.hpp"
#include "kova_convert/sections.hpp"
#include "nuclear_data_schema/columns.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/covariance.hpp"

namespace kova_convert::branching {

using namespace nuclear_data_schema::columns;

namespace {

// The section is named this way for the schema lookup and in error messages, but the file goes to
// dir / "branching.arrow", so dir is the branching subdirectory, not the library root.
constexpr std::string_view BRANCHING = "branching/branching.arrow";
constexpr std::string_view COVARIANCE = "branching/branching_covariance.arrow";

// A list builder of the declared type of column `name` of the section.
kova::Result<std::unique_ptr<arrow::ListBuilder>> list_builder(const arrow::Schema& schema,
                                                                std::string_view name) {
  // Arrow returns a null field when the schema has no column of that name or more than one, and
  // either case fails here.
  const auto field = schema.GetFieldByName(std::string(name));
  if (!field) return kova::fail("section {} declares no column {}", BRANCHING, name);
  std::unique_ptr<arrow::ArrayBuilder> b;
  // MakeBuilder builds the whole nested builder tree from the declared type, so a list-of-lists
  // column such as mf3_cross_section gets a list builder whose child is itself a list builder.
  KOVA_TRY_VOID(arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &b));
  // Each column requested here must be declared as a list type, because the generic builder is
  // taken over as a ListBuilder.
  return std::unique_ptr<arrow::ListBuilder>(static_cast<arrow::ListBuilder*>(b.release()));
}

template <typename B>
B& items(arrow::ListBuilder& list) {
  // B must be the builder class of the list's declared item type, for example Int32Builder for mt
  // or StringBuilder for level_route.
  return *static_cast<B*>(list.value_builder());
}

kova::Result<std::int32_t> to_i32(std::int64_t v, std::string_view what, const BranchingRow& row) {
  // A value outside the int32 range, such as an LFS of 3000000000, fails the whole write with a
  // message naming the row instead of being truncated.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return kova::fail("{} {} of the {} {} row {} -> {} does not fit a 32-bit integer", what, v, row.reaction,
                      row.quantity, row.nuclide, row.target);
  return static_cast<std::int32_t>(v);
}

}  // namespace

kova::Result<void> write_branching(const std::vector<BranchingRow>& rows, const std::filesystem::path& dir) {
  KOVA_TRY_VOID(make_directories(dir));
  const auto schema = nuclear_data_schema::section(BRANCHING);
  if (!schema) return kova::fail("no declared schema for section {}", BRANCHING);

  // The plain row columns are gathered in a first pass; the second pass walks the rows in the same
  // order, so row i lines up across every column.
  std::vector<std::string> nuclide, reaction, target, quantity;
  std::vector<std::vector<double>> energy, values;
  std::vector<std::optional<std::string>> normalisation;
  for (const auto& r : rows) {
    nuclide.push_back(r.nuclide);
    reaction.push_back(r.reaction);
    target.push_back(r.target);
    quantity.push_back(r.quantity);
    energy.push_back(r.energy);
    values.push_back(r.values);
    normalisation.push_back(r.normalisation);
  }

  KOVA_TRY(auto mt, list_builder(*schema, "mt"));
  KOVA_TRY(auto lfs, list_builder(*schema, "lfs"));
  KOVA_TRY(auto lmf, list_builder(*schema, "lmf"));
  KOVA_TRY(auto complete, list_builder(*schema, "list_complete"));
  KOVA_TRY(auto route, list_builder(*schema, "level_route"));
  KOVA_TRY(auto level, list_builder(*schema, "level_energy"));
  KOVA_TRY(auto diff, list_builder(*schema, "level_energy_difference"));
  KOVA_TRY(auto mf3, list_builder(*schema, "mf3_cross_section"));
  auto& mf3_curve = items<arrow::ListBuilder>(*mf3);
  auto& mf3_values = items<arrow::DoubleBuilder>(mf3_curve);

  for (const auto& r : rows) {
    // Each row opens one slot on all eight list builders before its states are added, so a row
    // with no states gets an empty list, not a null.
    for (auto* b : {mt.get(), lfs.get(), lmf.get(), complete.get(), route.get(), level.get(), diff.get(), mf3.get()})
      KOVA_TRY_VOID(b->Append());
    // Each state adds exactly one item to each of the eight lists, with nulls for a missing LMF,
    // energy difference or curve, so item j of every list belongs to state j.
    for (const auto& s : r.states) {
      KOVA_TRY_VOID(items<arrow::Int32Builder>(*mt).Append(s.mt));
      KOVA_TRY(const std::int32_t l, to_i32(s.lfs, "LFS", r));
      KOVA_TRY_VOID(items<arrow::Int32Builder>(*lfs).Append(l));
      if (s.lmf) {
        KOVA_TRY(const std::int32_t v, to_i32(*s.lmf, "LMF", r));
        KOVA_TRY_VOID(items<arrow::Int32Builder>(*lmf).Append(v));
      } else {
        KOVA_TRY_VOID(items<arrow::Int32Builder>(*lmf).AppendNull());
      }
      KOVA_TRY_VOID(items<arrow::BooleanBuilder>(*complete).Append(s.list_complete));
      KOVA_TRY_VOID(items<arrow::StringBuilder>(*route).Append(std::string(route_name(s.level_route))));
      KOVA_TRY_VOID(items<arrow::DoubleBuilder>(*level).Append(s.level_energy));
      if (s.level_energy_difference)
        KOVA_TRY_VOID(items<arrow::DoubleBuilder>(*diff).Append(*s.level_energy_difference));
      else
        KOVA_TRY_VOID(items<arrow::DoubleBuilder>(*diff).AppendNull());
      // A state without a curve gets a null inner list; continue skips only the curve values,
      // since mf3 is the last column filled for a state.
      if (!s.mf3_cross_section) {
        KOVA_TRY_VOID(mf3_curve.AppendNull());
        continue;
      }
      KOVA_TRY_VOID(mf3_curve.Append());
      // The curve is sampled on the row's own energy grid, with one item per value from
      // values_on_grid; a missing value becomes a null item rather than being dropped, which keeps
      // the positions.
      for (const auto& v : values_on_grid(*s.mf3_cross_section, r.energy)) {
        if (v) KOVA_TRY_VOID(mf3_values.Append(*v));
        else KOVA_TRY_VOID(mf3_values.AppendNull());
      }
    }
  }

  // Columns reach write_section in this order: the four strings, energy and values, the eight list
  // builders in the loop's order, then normalisation.
  std::vector<ArrayPtr> columns{strings(nuclide), strings(reaction), strings(target), strings(quantity),
                                float_lists(energy),   float_lists(values)};
  for (auto* b : {mt.get(), lfs.get(), lmf.get(), complete.get(), route.get(), level.get(), diff.get(), mf3.get()}) {
    KOVA_TRY(auto a, b->Finish());
    columns.push_back(std::move(a));
  }
  columns.push_back(opt_strings(normalisation));
  return write_section(dir / "branching.arrow", BRANCHING, columns);
}

// Returns false when there is nothing to write and true once the file is written.
kova::Result<bool> write_branching_covariance(const std::vector<BranchingCovarianceRow>& rows,
                                              const std::filesystem::path& dir) {
  const auto path = dir / "branching_covariance.arrow";
  // With no rows, any covariance file already in dir is removed, so none is left beside the new
  // branching file; an absent file is not an error, but any other removal failure is.
  if (rows.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return kova::fail("{}: {}", path.string(), ec.message());
    return false;
  }
  KOVA_TRY_VOID(make_directories(dir));

  using pelm_convert::covariance::saturate;
  pelm_convert::covariance::CovarianceRows blocks;
  std::vector<std::string> nuclide;
  std::vector<std::optional<std::string>> reaction, target, target1, quantity;
  std::vector<std::optional<std::vector<double>>> energy, values;
  std::vector<std::int32_t> mat, za, lis, state_idx, izap, lfs;
  std::vector<double> awr, qm, qi;
  for (const auto& r : rows) {
    // push_subsection expands one block into k output rows and returns k; the identifying fields
    // are pushed k times, so they stay row-aligned with the block's own columns.
    const std::size_t k = blocks.push_subsection(r.mt, saturate(r.subsection), std::nullopt, r.block);
    for (std::size_t i = 0; i < k; ++i) {
      nuclide.push_back(r.nuclide);
      reaction.push_back(r.reaction);
      target.push_back(r.target);
      target1.push_back(r.target1);
      energy.push_back(r.energy);
      values.push_back(r.values);
      quantity.push_back(r.quantity);
      mat.push_back(r.mat);
      za.push_back(saturate(r.za));
      awr.push_back(r.awr);
      lis.push_back(saturate(r.lis));
      state_idx.push_back(saturate(r.state_idx));
      qm.push_back(r.qm);
      qi.push_back(r.qi);
      izap.push_back(saturate(r.izap));
      lfs.push_back(saturate(r.lfs));
    }
  }
  std::vector<ArrayPtr> columns{strings(nuclide),       opt_strings(reaction), opt_strings(target),
                                opt_strings(target1),   opt_float_lists(energy),   opt_float_lists(values),
                                opt_strings(quantity),  ints(mat),             ints(za),
                                floats(awr),            ints(lis),             ints(state_idx),
                                floats(qm),             floats(qi),            ints(izap),
                                ints(lfs)};
  // The block columns follow the sixteen identifying ones, in the order blocks.columns() gives
  // them.
  for (auto& c : blocks.columns()) columns.push_back(std::move(c));
  KOVA_TRY_VOID(write_section(path, COVARIANCE, columns));
  return true;
}

}  // namespace kova_convert::branching

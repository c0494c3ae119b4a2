// The byte-range index of energy.arrow: one batch a temperature, each with a
// string "temperature" column of one row, no label twice, at least one label;
// the schema span measured as for reactions.arrow.
#include "pelm_convert/energy_ranges.hpp"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "kova/common/files.hpp"
#include "pelm_convert/reaction_ranges.hpp"

namespace pelm_convert::energy_ranges {

kova::Result<nuclear_data_schema::energy_ranges::EnergyRanges> index_energy(
    const std::filesystem::path& path) {
  KOVA_TRY(const reaction_ranges::Opened o, reaction_ranges::open(path, "energy.arrow"));
  const auto& bytes = o.bytes;
  const auto& blocks = o.blocks;
  const int n = static_cast<int>(o.batches.size());
  nuclear_data_schema::energy_ranges::EnergyRanges out;
  for (int i = 0; i < n; ++i) {
    const auto* batch = &o.batches[static_cast<std::size_t>(i)];
    const auto col = (*batch)->GetColumnByName("temperature");
    if (!col) return kova::fail("an energy batch has no `temperature` column");
    if (col->type_id() != arrow::Type::STRING) return kova::fail("`temperature` is not a StringArray");
    if ((*batch)->num_rows() != 1)
      return kova::fail("an energy batch carries {} rows; the index needs one row per batch",
                        (*batch)->num_rows());
    const std::string label = static_cast<const arrow::StringArray&>(*col).GetString(0);
    if (!out.temperatures.emplace(label, blocks[static_cast<std::size_t>(i)]).second)
      return kova::fail("{} appears in more than one energy batch", label);
  }
  if (out.temperatures.empty()) return kova::fail("energy.arrow carries no temperature");
  // The schema span is measured the same way as for reactions.arrow.
  auto span = reaction_ranges::schema_span(bytes, "energy.arrow");
  if (!span) return std::unexpected(span.error());
  out.schema = *span;
  return out;
}

}  // namespace pelm_convert::energy_ranges

#include "pelm_convert/energy_ranges.hpp"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "kova/common/files.hpp"
#include "pelm_convert/reaction_ranges.hpp"

namespace pelm_convert::energy_ranges {

kova::Result<nuclear_data_schema::energy_ranges::EnergyRanges> index_energy(
    const std::filesystem::path& path) {
  KOVA_TRY(const std::string bytes, kova::files::read_all(path));
  KOVA_TRY(const auto blocks, reaction_ranges::footer_blocks(bytes, "energy.arrow"));
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                static_cast<std::int64_t>(bytes.size()));
  auto reader = arrow::ipc::RecordBatchFileReader::Open(std::make_shared<arrow::io::BufferReader>(buffer));
  if (!reader.ok()) return kova::fail("{}", reader.status().ToString());
  const int n = (*reader)->num_record_batches();
  if (static_cast<std::size_t>(n) != blocks.size())
    return kova::fail("the Arrow footer lists {} record batches but the reader found {}",
                      blocks.size(), n);
  nuclear_data_schema::energy_ranges::EnergyRanges out;
  for (int i = 0; i < n; ++i) {
    auto batch = (*reader)->ReadRecordBatch(i);
    if (!batch.ok()) return kova::fail("{}", batch.status().ToString());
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

// Decoding Arrow IPC files held in memory and the column accessors shared by
// the chain readers.
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>

#include <nuclear_data_schema/schema.hpp>

#include "chain_arrow_internal.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/panic.hpp"

namespace kova::chain_arrow {

namespace detail {

Error column_not_found(std::string_view name) {
  return Error(fmt::format("column '{}' not found", name));
}

Error column_type(std::string_view name, const arrow::DataType& type) {
  return Error(fmt::format("column '{}' has unexpected array type {}", name, type.ToString()));
}

}  // namespace detail

namespace {

Error arrow_error(const arrow::Status& st) { return Error(st.ToString()); }

std::shared_ptr<arrow::Buffer> view_buffer(std::string_view bytes) {
  return std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         static_cast<std::int64_t>(bytes.size()));
}

// Opens the buffer as an IPC file.
Result<std::shared_ptr<arrow::ipc::RecordBatchFileReader>> open_file(
    std::shared_ptr<arrow::Buffer> buffer) {
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;
  auto reader = arrow::ipc::RecordBatchFileReader::Open(input, options);
  if (!reader.ok()) return std::unexpected(arrow_error(reader.status()));
  return *reader;
}

// Decodes every batch in file order.  Each batch is validated in full
// (offsets, lengths, UTF-8), so the row accessors below never read outside a
// buffer whatever the file holds.
Result<std::vector<BatchPtr>> decode_all(arrow::ipc::RecordBatchFileReader& reader) {
  std::vector<BatchPtr> batches;
  const int n = reader.num_record_batches();
  batches.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    auto batch = reader.ReadRecordBatch(i);
    if (!batch.ok()) return std::unexpected(arrow_error(batch.status()));
    auto st = (*batch)->ValidateFull();
    if (!st.ok()) return std::unexpected(arrow_error(st));
    batches.push_back(std::move(*batch));
  }
  return batches;
}

// The child values of a list column when they are of array type A.
template <typename A>
const A* list_values(const arrow::ListArray& column, arrow::Type::type id) {
  const auto& values = column.values();
  if (!values || values->type_id() != id) return nullptr;
  return static_cast<const A*>(values.get());
}

Result<std::vector<BatchPtr>> read_checked(std::shared_ptr<arrow::Buffer> buffer,
                                           std::string_view section_path, std::string_view label) {
  KOVA_TRY(auto reader, open_file(std::move(buffer)));
  auto checked = nuclear_data_schema::check_batch(section_path, *reader->schema());
  if (!checked) return fail("{}: {}", label, checked.error().message());
  return decode_all(*reader);
}

}  // namespace

Result<std::vector<BatchPtr>> read_arrow_bytes(std::string_view bytes) {
  KOVA_TRY(auto reader, open_file(arrow::Buffer::FromString(std::string(bytes))));
  return decode_all(*reader);
}

Result<std::vector<BatchPtr>> read_section_bytes(std::string_view bytes, std::string_view section_path,
                                                 std::string_view label) {
  return read_checked(arrow::Buffer::FromString(std::string(bytes)), section_path, label);
}

Result<std::vector<BatchPtr>> detail::read_section_view(std::string_view bytes,
                                                        std::string_view section_path,
                                                        std::string_view label) {
  return read_checked(view_buffer(bytes), section_path, label);
}

SchemaPtr section_schema(std::string_view section_path) {
  auto schema = nuclear_data_schema::section(section_path);
  if (!schema) kova::panic("no declared schema for section {}", section_path);
  return schema;
}

std::shared_ptr<arrow::DoubleArray> lenient_f64(const arrow::RecordBatch& batch, std::string_view name) {
  auto array = batch.GetColumnByName(std::string(name));
  if (!array || array->type_id() != arrow::Type::DOUBLE) return nullptr;
  return std::static_pointer_cast<arrow::DoubleArray>(array);
}

Result<std::vector<double>> list_f64(const arrow::ListArray& column, std::int64_t row) {
  const auto* values = list_values<arrow::DoubleArray>(column, arrow::Type::DOUBLE);
  if (values == nullptr) return fail("list<f64> inner type mismatch");
  const auto begin = column.value_offset(row);
  const auto end = column.value_offset(row + 1);
  return std::vector<double>(values->raw_values() + begin, values->raw_values() + end);
}

Result<std::vector<std::string>> list_str(const arrow::ListArray& column, std::int64_t row) {
  const auto* values = list_values<arrow::StringArray>(column, arrow::Type::STRING);
  if (values == nullptr) return fail("list<str> inner type mismatch");
  const auto begin = column.value_offset(row);
  const auto end = column.value_offset(row + 1);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(end - begin));
  for (auto i = begin; i < end; ++i) out.emplace_back(values->GetView(i));
  return out;
}

Result<std::vector<std::optional<double>>> list_opt_f64(const arrow::ListArray& column,
                                                        std::int64_t row) {
  const auto* values = list_values<arrow::DoubleArray>(column, arrow::Type::DOUBLE);
  if (values == nullptr) return fail("list<f64> inner type mismatch");
  const auto begin = column.value_offset(row);
  const auto end = column.value_offset(row + 1);
  std::vector<std::optional<double>> out;
  out.reserve(static_cast<std::size_t>(end - begin));
  for (auto i = begin; i < end; ++i) {
    if (values->IsNull(i)) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(values->Value(i));
    }
  }
  return out;
}

Result<std::optional<std::vector<double>>> optional_list(const arrow::ListArray* column,
                                                         std::int64_t row) {
  if (column == nullptr || column->IsNull(row)) return std::optional<std::vector<double>>();
  KOVA_TRY(auto values, list_f64(*column, row));
  return std::optional<std::vector<double>>(std::move(values));
}

}  // namespace kova::chain_arrow

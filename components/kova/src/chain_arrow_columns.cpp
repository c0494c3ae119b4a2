// Decoding Arrow IPC files held in memory and the column accessors shared by
// the chain readers.
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>

#include <nuclear_data_schema/columns.hpp>
#include <nuclear_data_schema/schema.hpp>

#include "chain_arrow_internal.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/arrow.hpp"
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

// Wraps the bytes without copying them. The Arrow buffer does not own that memory, so the caller's
// bytes must outlive every batch decoded from it.
std::shared_ptr<arrow::Buffer> view_buffer(std::string_view bytes) {
  return std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         static_cast<std::int64_t>(bytes.size()));
}

// Opens the buffer as an IPC file.
arrow::Result<std::shared_ptr<arrow::ipc::RecordBatchFileReader>> open_file(
    std::shared_ptr<arrow::Buffer> buffer) {
  // The reader pulls the file's bytes straight from the in-memory buffer, so no file-system access
  // is involved.
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  // Decoding runs on the calling thread instead of Arrow's thread pool.
  options.use_threads = false;
  return arrow::ipc::RecordBatchFileReader::Open(input, options);
}

// Decodes every batch in file order, each validated in full, so the row
// accessors below never read outside a buffer whatever the file holds.
Result<std::vector<BatchPtr>> decode_all(arrow::ipc::RecordBatchFileReader& reader) {
  // A failure from read_batches is passed back to the caller unchanged.
  KOVA_TRY(auto batches, nuclear_data_schema::columns::read_batches(reader));
  return batches;
}

// The texts of the list getters; a cell's offsets are checked by the full
// validation of every batch read, so `corrupt` is never reached here.
constexpr nuclear_data_schema::columns::ListTexts F64_TEXTS{
    .mismatch = "list<f64> inner type mismatch", .corrupt = "list<f64> offsets out of range at row {row}"};
constexpr nuclear_data_schema::columns::ListTexts STR_TEXTS{
    .mismatch = "list<str> inner type mismatch", .corrupt = "list<str> offsets out of range at row {row}"};

// Shared by the copying and the non-copying section readers. The two differ only in who owns the
// buffer.
Result<std::vector<BatchPtr>> read_checked(std::shared_ptr<arrow::Buffer> buffer,
                                           std::string_view section_path, std::string_view label) {
  KOVA_TRY(auto reader, open_file(std::move(buffer)));
  // The file's schema is checked against the schema declared for section_path before any batch is
  // decoded. A mismatch is reported with the label in front, for example "decay/nuclides.arrow:
  // <message>".
  auto checked = nuclear_data_schema::check_batch(section_path, *reader->schema());
  if (!checked) return fail("{}: {}", label, checked.error().message());
  return decode_all(*reader);
}

}  // namespace

Result<std::vector<BatchPtr>> read_arrow_bytes(std::string_view bytes) {
  // FromString copies the bytes into a buffer the batches own, so they stay valid after the
  // caller's bytes are gone. No section schema is checked here, unlike read_section_bytes.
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
  // An unknown path aborts through kova::panic instead of returning an error, so callers always
  // receive a non-null schema.
  if (!schema) kova::panic("no declared schema for section {}", section_path);
  return schema;
}

// A column that is absent, or one whose type is not double, gives nullptr instead of an error.
// value_or_absent then treats every row of that column as absent.
std::shared_ptr<arrow::DoubleArray> lenient_f64(const arrow::RecordBatch& batch, std::string_view name) {
  auto array = batch.GetColumnByName(std::string(name));
  if (!array || array->type_id() != arrow::Type::DOUBLE) return nullptr;
  return std::static_pointer_cast<arrow::DoubleArray>(array);
}

// The inner type is checked by the shared getter. A mismatch fails with the F64_TEXTS mismatch
// text.
Result<std::vector<double>> list_f64(const arrow::ListArray& column, std::int64_t row) {
  return nuclear_data_schema::columns::f64_list(column, row, F64_TEXTS);
}

Result<std::vector<std::string>> list_str(const arrow::ListArray& column, std::int64_t row) {
  return nuclear_data_schema::columns::str_list(column, row, STR_TEXTS);
}

// Null items inside the list become empty optionals, while the cell itself is expected to be
// present.
Result<std::vector<std::optional<double>>> list_opt_f64(const arrow::ListArray& column,
                                                        std::int64_t row) {
  return nuclear_data_schema::columns::opt_f64_list(column, row, F64_TEXTS);
}

Result<std::optional<std::vector<double>>> optional_list(const arrow::ListArray* column,
                                                         std::int64_t row) {
  // A null column pointer and a null cell both give an empty optional. A present cell whose inner
  // type is wrong still fails through list_f64.
  if (column == nullptr || column->IsNull(row)) return std::optional<std::vector<double>>();
  KOVA_TRY(auto values, list_f64(*column, row));
  return std::optional<std::vector<double>>(std::move(values));
}

}  // namespace kova::chain_arrow

// Reading an IPC section file into one record batch and its cells by column
// and row.  Decompression runs through a process-wide pool that refuses any
// single allocation beyond a multiple of the file's size, so a corrupt length
// cannot exhaust memory; cell getters check the column's type and the row, and
// their errors name the file, column and row.
#include "pelm_nuclide/arrow/arrow_helpers.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <arrow/array/concatenate.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>

#include "kova/common/arrow.hpp"
#include "nuclear_data_schema/columns.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/storage/backend.hpp"

namespace pelm_nuclide::arrow::arrow_helpers {

namespace {

namespace ar = ::arrow;
using nuclear_data_schema::type_debug;

// ---- reading ---------------------------------------------------------------

// A memory pool that refuses single allocations beyond a cap set for the file
// being read on this thread.  A corrupt header can declare an uncompressed
// length of many terabytes; no real buffer decompresses to more than a few
// thousand times its compressed size, so the cap is a multiple of the file
// size.  The pool lives for the whole process because buffers it handed out
// (borrowed by F64Buffer views) free through it long after the read.
class CappedPool final : public ar::MemoryPool {
 public:
  static CappedPool& instance() {
    static CappedPool* pool = new CappedPool(ar::default_memory_pool());
    return *pool;
  }
  static thread_local std::int64_t cap;  // 0: no cap

  ar::Status Allocate(std::int64_t size, std::int64_t alignment, std::uint8_t** out) override {
    ARROW_RETURN_NOT_OK(check(size));
    return base_->Allocate(size, alignment, out);
  }
  ar::Status Reallocate(std::int64_t old_size, std::int64_t new_size, std::int64_t alignment,
                        std::uint8_t** ptr) override {
    ARROW_RETURN_NOT_OK(check(new_size));
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(std::uint8_t* buffer, std::int64_t size, std::int64_t alignment) override {
    base_->Free(buffer, size, alignment);
  }
  std::int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  std::int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  std::int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return base_->backend_name(); }

 private:
  explicit CappedPool(ar::MemoryPool* base) : base_(base) {}
  static ar::Status check(std::int64_t size) {
    if (cap > 0 && size > cap)
      return ar::Status::Invalid("a buffer of ", size, " bytes is declared, more than the file can hold");
    return ar::Status::OK();
  }
  ar::MemoryPool* base_;
};
thread_local std::int64_t CappedPool::cap = 0;

struct CapGuard {
  explicit CapGuard(std::int64_t file_size) {
    constexpr std::int64_t FLOOR = std::int64_t{64} << 20;
    constexpr std::int64_t RATIO = 4096;
    CappedPool::cap = file_size > (std::numeric_limits<std::int64_t>::max() - FLOOR) / RATIO
                          ? std::numeric_limits<std::int64_t>::max()
                          : FLOOR + file_size * RATIO;
  }
  ~CapGuard() { CappedPool::cap = 0; }
};

ar::ipc::IpcReadOptions read_options() {
  auto o = ar::ipc::IpcReadOptions::Defaults();
  o.memory_pool = &CappedPool::instance();
  // Decompress on this thread, so the allocation cap applies.
  o.use_threads = false;
  // Copy any buffer that a writer left misaligned, so values can be read in
  // place (and borrowed) without unaligned loads.
  o.ensure_alignment = ar::ipc::Alignment::kDataTypeSpecificAlignment;
  return o;
}

ar::Result<std::shared_ptr<ar::RecordBatchReader>> open_stream(const std::shared_ptr<ar::io::InputStream>& in) {
  return ar::ipc::RecordBatchStreamReader::Open(in, read_options());
}

ar::Result<std::vector<std::shared_ptr<ar::RecordBatch>>> read_stream(ar::RecordBatchReader& reader) {
  std::vector<std::shared_ptr<ar::RecordBatch>> batches;
  for (;;) {
    std::shared_ptr<ar::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(reader.ReadNext(&batch));
    if (!batch) break;
    ARROW_RETURN_NOT_OK(batch->ValidateFull());
    batches.push_back(std::move(batch));
  }
  return batches;
}

ar::Result<std::shared_ptr<ar::RecordBatch>> concatenate(const std::shared_ptr<ar::Schema>& schema,
                                                         const std::vector<std::shared_ptr<ar::RecordBatch>>& batches) {
  std::int64_t rows = 0;
  for (const auto& b : batches) rows += b->num_rows();
  std::vector<std::shared_ptr<ar::Array>> columns;
  columns.reserve(schema->num_fields());
  for (int c = 0; c < schema->num_fields(); ++c) {
    ar::ArrayVector pieces;
    pieces.reserve(batches.size());
    for (const auto& b : batches) pieces.push_back(b->column(c));
    ARROW_ASSIGN_OR_RAISE(auto joined, ar::Concatenate(pieces, &CappedPool::instance()));
    columns.push_back(std::move(joined));
  }
  auto batch = ar::RecordBatch::Make(schema, rows, std::move(columns));
  ARROW_RETURN_NOT_OK(batch->Validate());
  return batch;
}

}  // namespace

kova::Result<std::shared_ptr<::arrow::RecordBatch>> read_arrow_file(
    const std::filesystem::path& path, const nuclear_data_schema::library_record::Listed* listed) {
  const std::string shown = path.string();
  auto source = storage::backend::open_read(path);
  if (!source) return kova::fail("{}: {}", shown, source.error().message());

  // The whole file is read into memory first: every offset and length in its
  // metadata is then checked against bytes that exist (a slice out of range is
  // an error, never an allocation of what a corrupt header claims).  Its size
  // is the one of the descriptor it is read through, held to what the
  // library's record gives the file (or the ceiling of a library file) before
  // a byte is read, and exactly that many bytes are read.
  auto size = (*source)->GetSize();
  if (!size.ok()) return kova::fail("{}: {}", shown, size.status().message());
  if (auto fault = nuclear_data_schema::library_record::size_fault(static_cast<std::uint64_t>(*size), listed);
      !fault.empty()) {
    const bool recorded = listed != nullptr && listed->size;
    return kova::fail("{}: {}{}", shown, fault,
                      recorded ? " (the file is damaged or comes from another conversion)" : "");
  }
  auto bytes = (*source)->ReadAt(0, *size);
  if (!bytes.ok()) return kova::fail("{}: {}", shown, bytes.status().message());
  if ((*bytes)->size() != *size)
    return kova::fail("{}: ended after {} of its {} bytes while it was read (it was changed meanwhile)", shown,
                      (*bytes)->size(), *size);
  std::shared_ptr<ar::Buffer> contents = std::move(*bytes);
  source->reset();
  CapGuard guard(contents->size());

  static constexpr char MAGIC[6] = {'A', 'R', 'R', 'O', 'W', '1'};
  const bool file_format = contents->size() < 6 || std::memcmp(contents->data(), MAGIC, 6) == 0;

  auto input = std::make_shared<ar::io::BufferReader>(contents);
  std::shared_ptr<ar::Schema> schema;
  std::vector<std::shared_ptr<ar::RecordBatch>> batches;
  if (file_format) {
    ar::Result<std::shared_ptr<ar::ipc::RecordBatchFileReader>> reader =
        ar::ipc::RecordBatchFileReader::Open(input, read_options());
    if (!reader.ok()) return kova::arrow_util::fail_on(shown, reader.status());
    schema = (*reader)->schema();
    // Every batch is validated in full (offsets, lengths, UTF-8, dictionary
    // indices) before anyone reads a cell from it.
    auto read = nuclear_data_schema::columns::read_batches(**reader);
    if (!read.ok()) return kova::arrow_util::fail_on(shown, read.status());
    batches = std::move(*read);
    if (batches.empty()) return kova::fail("No record batches in {}", shown);
  } else {
    auto reader = open_stream(input);
    if (!reader.ok()) return kova::arrow_util::fail_on(shown, reader.status());
    schema = (*reader)->schema();
    auto read = read_stream(**reader);
    if (!read.ok()) return kova::arrow_util::fail_on(shown, read.status());
    batches = std::move(*read);
    if (batches.empty()) {
      auto empty = ar::RecordBatch::MakeEmpty(schema, &CappedPool::instance());
      if (!empty.ok()) return kova::arrow_util::fail_on(shown, empty.status());
      return std::move(*empty);
    }
  }

  std::shared_ptr<ar::RecordBatch> batch;
  if (batches.size() == 1) {
    batch = std::move(batches.front());
  } else {
    auto joined = concatenate(schema, batches);
    if (!joined.ok()) return kova::arrow_util::fail_on(shown, joined.status());
    batch = std::move(*joined);
  }
  KOVA_TRY_VOID(check_declared(path, batch->schema()));
  return batch;
}

kova::Result<void> check_declared(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema) {
  auto section = nuclear_data_schema::flat_section_for_path(path);
  if (!section || !schema) return {};
  auto checked = nuclear_data_schema::check_batch(*section, *schema);
  if (!checked) return kova::fail("{}: {}", path.string(), checked.error().message());
  return {};
}

// ---- cells -----------------------------------------------------------------

namespace {

// The first column of that name, or null.
std::shared_ptr<ar::Array> find_column(const ar::RecordBatch& batch, std::string_view name) {
  const auto& fields = batch.schema()->fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->name() == name) return batch.column(static_cast<int>(i));
  return nullptr;
}

// Finds a column of the given scalar type with `row` inside it.
kova::Result<std::shared_ptr<ar::Array>> scalar_column(const ar::RecordBatch& batch, std::string_view name,
                                                       std::size_t row, ar::Type::type id,
                                                       std::string_view type_text) {
  auto column = find_column(batch, name);
  if (!column) return kova::fail("Missing column: {}", name);
  if (column->type_id() != id)
    return kova::fail("Column {} is not {} (got {})", name, type_text, type_debug(*column->type()));
  if (row >= static_cast<std::size_t>(column->length()))
    return kova::fail("Row {} out of bounds for column {} (len {})", row, name, column->length());
  return column;
}

// Finds a List column whose items have the given type, with `row` inside it.
kova::Result<std::shared_ptr<ar::ListArray>> list_column(const ar::RecordBatch& batch, std::string_view name,
                                                         std::size_t row, ar::Type::type item_id,
                                                         std::string_view item_text) {
  auto column = find_column(batch, name);
  if (!column) return kova::fail("Missing column: {}", name);
  if (column->type_id() != ar::Type::LIST || column->type()->field(0)->type()->id() != item_id)
    return kova::fail("Column {} is not List({}) (got {})", name, item_text, type_debug(*column->type()));
  if (row >= static_cast<std::size_t>(column->length()))
    return kova::fail("Row {} out of bounds for column {} (len {})", row, name, column->length());
  return std::static_pointer_cast<ar::ListArray>(column);
}

// The texts of the list cells; the item type is checked with the column, so
// only `corrupt` can be reached.
constexpr nuclear_data_schema::columns::ListTexts LIST_TEXTS{
    .mismatch = "Column {column} is not a list of the asked type",
    .corrupt = "Column {column} has a corrupt list at row {row}"};

// [begin, end) of list `row`, checked against the child array.
kova::Result<std::pair<std::int64_t, std::int64_t>> list_bounds(const ar::ListArray& list, std::int64_t row,
                                                                std::string_view name) {
  const std::int64_t begin = list.value_offset(row), end = list.value_offset(row + 1);
  if (begin < 0 || end < begin || end > list.values()->length())
    return kova::fail(kova::Error(fmt::format(fmt::runtime(LIST_TEXTS.corrupt), fmt::arg("column", name),
                                              fmt::arg("row", row))));
  return std::pair{begin, end};
}

// A view of `count` doubles from logical index `begin` of `values`, sharing
// its value buffer (copied only if the buffer is misaligned).
buffer::F64Buffer view_doubles(const ar::DoubleArray& values, std::int64_t begin, std::int64_t count) {
  if (count == 0) return buffer::F64Buffer();
  const double* start = values.raw_values() + begin;
  if (reinterpret_cast<std::uintptr_t>(start) % alignof(double) != 0) {
    std::vector<double> copy(static_cast<std::size_t>(count));
    std::memcpy(copy.data(), start, copy.size() * sizeof(double));
    return buffer::F64Buffer::from_slice(copy);
  }
  std::shared_ptr<const void> owner = values.data()->buffers[1];
  return buffer::F64Buffer::borrow(std::move(owner), start, static_cast<std::size_t>(count));
}

}  // namespace

kova::Result<double> get_f64(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row) {
  KOVA_TRY(auto col, scalar_column(batch, column, row, ar::Type::DOUBLE, "Float64"));
  return static_cast<const ar::DoubleArray&>(*col).Value(static_cast<std::int64_t>(row));
}

kova::Result<std::int32_t> get_i32(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row) {
  KOVA_TRY(auto col, scalar_column(batch, column, row, ar::Type::INT32, "Int32"));
  return static_cast<const ar::Int32Array&>(*col).Value(static_cast<std::int64_t>(row));
}

kova::Result<std::string> get_str(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row) {
  KOVA_TRY(auto col, scalar_column(batch, column, row, ar::Type::STRING, "Utf8/String"));
  return std::string(static_cast<const ar::StringArray&>(*col).GetView(static_cast<std::int64_t>(row)));
}

kova::Result<bool> get_bool(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row) {
  KOVA_TRY(auto col, scalar_column(batch, column, row, ar::Type::BOOL, "Boolean"));
  return static_cast<const ar::BooleanArray&>(*col).Value(static_cast<std::int64_t>(row));
}

namespace {
// The column when it exists with the expected type and the cell is a
// non-null cell inside it.
std::shared_ptr<ar::Array> optional_cell(const ar::RecordBatch& batch, std::string_view name, std::size_t row,
                                         ar::Type::type id) {
  auto col = find_column(batch, name);
  if (!col || col->type_id() != id || row >= static_cast<std::size_t>(col->length()) ||
      col->IsNull(static_cast<std::int64_t>(row)))
    return nullptr;
  return col;
}
}  // namespace

std::optional<double> try_get_f64(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row) {
  auto col = optional_cell(batch, column, row, ar::Type::DOUBLE);
  if (!col) return std::nullopt;
  return static_cast<const ar::DoubleArray&>(*col).Value(static_cast<std::int64_t>(row));
}

std::optional<std::int32_t> try_get_i32(const ::arrow::RecordBatch& batch, std::string_view column,
                                        std::size_t row) {
  auto col = optional_cell(batch, column, row, ar::Type::INT32);
  if (!col) return std::nullopt;
  return static_cast<const ar::Int32Array&>(*col).Value(static_cast<std::int64_t>(row));
}

std::optional<std::string> try_get_str(const ::arrow::RecordBatch& batch, std::string_view column,
                                       std::size_t row) {
  auto col = optional_cell(batch, column, row, ar::Type::STRING);
  if (!col) return std::nullopt;
  return std::string(static_cast<const ar::StringArray&>(*col).GetView(static_cast<std::int64_t>(row)));
}

kova::Result<std::vector<double>> get_f64_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                               std::size_t row) {
  KOVA_TRY(auto list, list_column(batch, column, row, ar::Type::DOUBLE, "Float64"));
  const auto r = static_cast<std::int64_t>(row);
  if (list->IsNull(r)) return std::vector<double>{};
  return nuclear_data_schema::columns::f64_list(*list, r, LIST_TEXTS, column);
}

kova::Result<std::vector<std::int32_t>> get_i32_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                                     std::size_t row) {
  KOVA_TRY(auto list, list_column(batch, column, row, ar::Type::INT32, "Int32"));
  const auto r = static_cast<std::int64_t>(row);
  if (list->IsNull(r)) return std::vector<std::int32_t>{};
  return nuclear_data_schema::columns::i32_list(*list, r, LIST_TEXTS, column);
}

kova::Result<std::vector<std::string>> get_str_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                                    std::size_t row) {
  KOVA_TRY(auto list, list_column(batch, column, row, ar::Type::STRING, "Utf8"));
  const auto r = static_cast<std::int64_t>(row);
  if (list->IsNull(r)) return std::vector<std::string>{};
  return nuclear_data_schema::columns::str_list(*list, r, LIST_TEXTS, column);
}

kova::Result<F64Buffer> borrow_f64_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                        std::size_t row) {
  KOVA_TRY(auto list, list_column(batch, column, row, ar::Type::DOUBLE, "Float64"));
  const auto r = static_cast<std::int64_t>(row);
  if (list->IsNull(r)) return F64Buffer();
  KOVA_TRY(auto bounds, list_bounds(*list, r, column));
  const auto& values = static_cast<const ar::DoubleArray&>(*list->values());
  return view_doubles(values, bounds.first, bounds.second - bounds.first);
}

kova::Result<std::vector<F64Buffer>> borrow_nested_f64_list(const ::arrow::RecordBatch& batch,
                                                            std::string_view column, std::size_t row) {
  auto found = find_column(batch, column);
  if (!found) return kova::fail("Missing column: {}", column);
  const auto& type = *found->type();
  if (type.id() != ar::Type::LIST || type.field(0)->type()->id() != ar::Type::LIST ||
      type.field(0)->type()->field(0)->type()->id() != ar::Type::DOUBLE)
    return kova::fail("Column {} is not List(List(Float64)) (got {})", column, type_debug(type));
  if (row >= static_cast<std::size_t>(found->length()))
    return kova::fail("Row {} out of bounds for column {} (len {})", row, column, found->length());
  const auto& outer = static_cast<const ar::ListArray&>(*found);
  const auto r = static_cast<std::int64_t>(row);
  if (outer.IsNull(r)) return std::vector<F64Buffer>{};
  KOVA_TRY(auto ob, list_bounds(outer, r, column));
  const auto& inner = static_cast<const ar::ListArray&>(*outer.values());
  const auto& values = static_cast<const ar::DoubleArray&>(*inner.values());
  std::vector<F64Buffer> out;
  out.reserve(static_cast<std::size_t>(ob.second - ob.first));
  for (std::int64_t k = ob.first; k < ob.second; ++k) {
    if (inner.IsNull(k)) {
      out.emplace_back();
      continue;
    }
    KOVA_TRY(auto ib, list_bounds(inner, k, column));
    out.push_back(view_doubles(values, ib.first, ib.second - ib.first));
  }
  return out;
}

}  // namespace pelm_nuclide::arrow::arrow_helpers

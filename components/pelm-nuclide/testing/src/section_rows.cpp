// Record batches of a declared section built cell by cell, a scratch directory
// removed with its contents, and section files written through the project's
// writer.  A cell that does not fit its column throws std::runtime_error.
#include "pelm_nuclide/testing/section_rows.hpp"

#include <atomic>
#include <stdexcept>

#include <unistd.h>

#include "kova/common/arrow.hpp"

namespace section_rows {

namespace {

// Turns a failed Arrow status into std::runtime_error so cell-by-cell building stops at the first
// failure.
void check(const ::arrow::Status& st) {
  if (!st.ok()) throw std::runtime_error(st.ToString());
}

// The message names the column and its declared type, which is what a test author needs to fix the
// row.
[[noreturn]] void mismatch(const ::arrow::Field& f) {
  throw std::runtime_error("cell does not fit column " + f.name() + " of type " + f.type()->ToString());
}

// An empty cell becomes null in any column. Otherwise the cell must hold the alternative matching
// the column's type id, with no conversion: an int32 cell in a DOUBLE column falls through to
// mismatch.
void append(::arrow::ArrayBuilder& b, const ::arrow::Field& field, const Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) {
    check(b.AppendNull());
    return;
  }
  switch (field.type()->id()) {
    case ::arrow::Type::INT32:
      if (auto* v = std::get_if<std::int32_t>(&cell)) return check(static_cast<::arrow::Int32Builder&>(b).Append(*v));
      break;
    case ::arrow::Type::DOUBLE:
      if (auto* v = std::get_if<double>(&cell)) return check(static_cast<::arrow::DoubleBuilder&>(b).Append(*v));
      break;
    case ::arrow::Type::STRING:
      if (auto* v = std::get_if<std::string>(&cell)) return check(static_cast<::arrow::StringBuilder&>(b).Append(*v));
      break;
    case ::arrow::Type::BOOL:
      if (auto* v = std::get_if<bool>(&cell)) return check(static_cast<::arrow::BooleanBuilder&>(b).Append(*v));
      break;
    // The item builder is chosen from the cell's alternative. An empty vector gives an empty list,
    // not a null.
    case ::arrow::Type::LIST: {
      auto& lb = static_cast<::arrow::ListBuilder&>(b);
      auto* items = lb.value_builder();
      if (auto* v = std::get_if<std::vector<double>>(&cell)) {
        check(lb.Append());
        for (double x : *v) check(static_cast<::arrow::DoubleBuilder*>(items)->Append(x));
        return;
      }
      if (auto* v = std::get_if<std::vector<std::int32_t>>(&cell)) {
        check(lb.Append());
        for (std::int32_t x : *v) check(static_cast<::arrow::Int32Builder*>(items)->Append(x));
        return;
      }
      if (auto* v = std::get_if<std::vector<std::string>>(&cell)) {
        check(lb.Append());
        for (const auto& x : *v) check(static_cast<::arrow::StringBuilder*>(items)->Append(x));
        return;
      }
      break;
    }
    default:
      break;
  }
  // Reached by every unmatched pair, including column types append has no case for, such as
  // list<list<double>>.
  mismatch(field);
}

}  // namespace

// Builds column by column: for each schema field, every row is looked up by that field's name. Row
// keys the schema does not name are ignored, and an empty rows vector gives a zero-row batch with
// all columns.
std::shared_ptr<::arrow::RecordBatch> make_batch(const std::shared_ptr<::arrow::Schema>& schema,
                                                 const std::vector<Row>& rows) {
  std::vector<std::shared_ptr<::arrow::Array>> columns;
  for (const auto& field : schema->fields()) {
    auto builder = ::arrow::MakeBuilder(field->type()).ValueOrDie();
    for (const auto& row : rows) {
      const auto it = row.find(field->name());
      append(*builder, *field, it == row.end() ? Cell{} : it->second);
    }
    columns.push_back(builder->Finish().ValueOrDie());
  }
  return ::arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows.size()), columns);
}

// Keeps the remaining fields in their order along with the schema metadata; names the schema lacks
// are ignored.
std::shared_ptr<::arrow::Schema> without(const std::shared_ptr<::arrow::Schema>& schema,
                                         const std::vector<std::string>& names) {
  ::arrow::FieldVector kept;
  for (const auto& f : schema->fields())
    if (std::find(names.begin(), names.end(), f->name()) == names.end()) kept.push_back(f);
  return ::arrow::schema(kept, schema->metadata());
}

ScratchDir::ScratchDir() {
  // Together with the process id, this counter keeps scratch names apart within a process and
  // across processes running at once.
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() /
         ("kova-sections-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Clears anything left at this path by an earlier process that had the same id, so the folder
  // starts empty.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Takes the schema from the batch itself and writes that one batch with write_options(false);
// failure throws with the writer's message.
void write_section(const std::filesystem::path& dir, const std::string& file,
                   const std::shared_ptr<::arrow::RecordBatch>& batch) {
  auto written = kova::arrow_util::write_ipc_file(dir / file, batch->schema(), {batch},
                                                  kova::arrow_util::write_options(false));
  if (!written) throw std::runtime_error(written.error().message());
}

}  // namespace section_rows

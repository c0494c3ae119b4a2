// The column kit: builders that give a null array when Arrow refuses (a 32-bit
// offset overflow), the batch check of a declared section in the caller's
// words, the section writer, and the typed cell getters.  Every writer and
// reader of the library goes through here, so a column is built one way and
// checked one way.
#include "nuclear_data_schema/columns.hpp"

#include <fmt/format.h>

#include "kova/common/arrow.hpp"
#include "kova/common/panic.hpp"
#include "kova/common/stop.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace nuclear_data_schema::columns {

namespace {

// ---- builders ----------------------------------------------------------------

// The result of a builder: null when Arrow refused (offset overflow).
template <typename Builder>
ArrayPtr finish(Builder& b, const arrow::Status& appended) {
  // A failed append leaves the builder part-filled, so it is not finished at all; a failed Finish
  // also gives null, and make_batch turns a null column into the caller's `capacity` text.
  if (!appended.ok()) return nullptr;
  auto out = b.Finish();
  return out.ok() ? *out : nullptr;
}

// One cell per value, with no nulls; an empty vector gives an empty array of the builder's type,
// which is still a valid column.
template <typename Builder, typename T>
ArrayPtr plain(const std::vector<T>& values) {
  Builder b;
  // The reservation's status is checked at the top of the loop, so a refused reservation stops
  // before any append and is the status finish sees.
  arrow::Status st = b.Reserve(static_cast<std::int64_t>(values.size()));
  for (const auto& v : values) {
    if (!st.ok()) break;
    st = b.Append(v);
  }
  return finish(b, st);
}

// An engaged value is appended as is and an empty one as a null cell, so {1, nullopt, 3} gives [1,
// null, 3].
template <typename Builder, typename T>
ArrayPtr optional(const std::vector<std::optional<T>>& values) {
  Builder b;
  arrow::Status st = arrow::Status::OK();
  for (const auto& v : values) {
    st = v ? b.Append(*v) : b.AppendNull();
    if (!st.ok()) break;
  }
  return finish(b, st);
}

// The two overloads let `lists` take inner vectors of plain or optional items: an optional item
// becomes a null item inside a non-null list.
template <typename ValueBuilder, typename T>
arrow::Status append_item(ValueBuilder& items, const T& v) {
  return items.Append(v);
}
template <typename ValueBuilder, typename T>
arrow::Status append_item(ValueBuilder& items, const std::optional<T>& v) {
  return v ? items.Append(*v) : items.AppendNull();
}

// Appends one list cell holding `inner`.
template <typename ValueBuilder, typename T>
arrow::Status append_list(arrow::ListBuilder& b, ValueBuilder& items, const std::vector<T>& inner) {
  // Opening the list slot first means every item appended after it, until the next Append, belongs
  // to this cell; an empty `inner` gives an empty list, not a null one.
  ARROW_RETURN_NOT_OK(b.Append());
  for (const auto& v : inner) ARROW_RETURN_NOT_OK(append_item(items, v));
  return arrow::Status::OK();
}

// Lists of values: one list per inner vector (`null_empty`: empty as null).
template <typename ValueBuilder, typename T>
ArrayPtr lists(const std::vector<std::vector<T>>& values, bool null_empty) {
  // The list builder keeps the shared item builder, and the items are appended straight into it
  // through `*items`.
  auto items = std::make_shared<ValueBuilder>();
  arrow::ListBuilder b(arrow::default_memory_pool(), items);
  arrow::Status st = arrow::Status::OK();
  for (std::size_t row = 0; row < values.size(); ++row) {
    // A long column of a conversion asked to stop stops while it is built.
    kova::stop::check_every(row, 64);
    const auto& inner = values[row];
    // With `null_empty`, {{1,2},{}} gives [[1,2], null]; without it, it gives [[1,2], []].
    st = null_empty && inner.empty() ? b.AppendNull() : append_list(b, *items, inner);
    if (!st.ok()) break;
  }
  return finish(b, st);
}

// ---- batches -----------------------------------------------------------------

// `text` filled with the named fields of a batch check.
template <typename... Args>
kova::Error batch_error(std::string_view text, const std::filesystem::path& path,
                        std::string_view section, Args&&... args) {
  // The text comes from the caller at run time, so each call site must name only `path`, `section`
  // and the fields it passes here; fmt raises a format error for any other name.
  return kova::Error(fmt::format(fmt::runtime(text), fmt::arg("path", path.string()),
                                 fmt::arg("section", section), std::forward<Args>(args)...));
}

kova::Result<std::shared_ptr<arrow::Schema>> declared(std::string_view section,
                                                      const BatchTexts& texts,
                                                      const std::filesystem::path& path) {
  // The lookup is by exact path, with no normalisation.
  auto schema = nuclear_data_schema::section(section);
  if (schema) return schema;
  // Section names are fixed in the callers: a miss is a programming error
  // unless the caller words it as an error.
  if (texts.undeclared.empty()) kova::panic("no declared schema for section {}", section);
  // A caller that supplies an `undeclared` text gets an ordinary error instead of a panic.
  return kova::fail(batch_error(texts.undeclared, path, section));
}

// ---- getters -----------------------------------------------------------------

// The items of a list column when they are of array type A.
template <typename A>
kova::Result<const A*> items_of(const arrow::ListArray& column, arrow::Type::type id,
                                const ListTexts& texts, std::string_view name) {
  // The item array is checked for its type id before the static cast, so a list of another item
  // type is reported with `mismatch` and never read as the wrong array type.
  const auto& values = column.values();
  if (!values || values->type_id() != id)
    return kova::fail(kova::Error(fmt::format(fmt::runtime(texts.mismatch), fmt::arg("column", name))));
  return static_cast<const A*>(values.get());
}

// [begin, end) of cell `row`, checked against the items.
kova::Result<std::pair<std::int64_t, std::int64_t>> bounds(const arrow::ListArray& column,
                                                           std::int64_t row, const ListTexts& texts,
                                                           std::string_view name) {
  // The offsets are checked before the raw pointers are offset by them. For example, begin 5 and
  // end 3, or an end past the item count, is reported with `corrupt`. `row` itself must lie in [0,
  // column.length()).
  const std::int64_t begin = column.value_offset(row), end = column.value_offset(row + 1);
  if (begin < 0 || end < begin || end > column.values()->length())
    return kova::fail(kova::Error(
        fmt::format(fmt::runtime(texts.corrupt), fmt::arg("column", name), fmt::arg("row", row))));
  return std::pair{begin, end};
}

}  // namespace

ArrayPtr floats(const std::vector<double>& values) { return plain<arrow::DoubleBuilder>(values); }
ArrayPtr ints(const std::vector<std::int32_t>& values) { return plain<arrow::Int32Builder>(values); }
// Built without a reservation, one value at a time, stopping at the first refused append.
ArrayPtr bools(const std::vector<bool>& values) {
  arrow::BooleanBuilder b;
  arrow::Status st = arrow::Status::OK();
  for (const bool v : values) {
    st = b.Append(v);
    if (!st.ok()) break;
  }
  return finish(b, st);
}
ArrayPtr strings(const std::vector<std::string>& values) {
  return plain<arrow::StringBuilder>(values);
}
ArrayPtr opt_floats(const std::vector<std::optional<double>>& values) {
  return optional<arrow::DoubleBuilder>(values);
}
ArrayPtr opt_ints(const std::vector<std::optional<std::int32_t>>& values) {
  return optional<arrow::Int32Builder>(values);
}
ArrayPtr opt_strings(const std::vector<std::optional<std::string>>& values) {
  return optional<arrow::StringBuilder>(values);
}

// One row whose cell is the whole vector: {1.0, 2.0} gives [[1.0, 2.0]], and an empty vector gives
// [[]], not null.
ArrayPtr float_list(const std::vector<double>& values) {
  return lists<arrow::DoubleBuilder>(std::vector<std::vector<double>>{values}, false);
}
ArrayPtr int_list(const std::vector<std::int32_t>& values) {
  return lists<arrow::Int32Builder>(std::vector<std::vector<std::int32_t>>{values}, false);
}
ArrayPtr string_list(const std::vector<std::string>& values) {
  return lists<arrow::StringBuilder>(std::vector<std::vector<std::string>>{values}, false);
}
// One row whose single cell is a list of lists. The outer list is opened once, then each inner
// vector becomes one inner list, so {{1},{2,3}} gives [[[1],[2,3]]].
ArrayPtr float_list_list(const std::vector<std::vector<double>>& values) {
  auto items = std::make_shared<arrow::DoubleBuilder>();
  auto inner = std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(), items);
  arrow::ListBuilder outer(arrow::default_memory_pool(), inner);
  arrow::Status st = outer.Append();
  for (const auto& list : values) {
    if (!st.ok()) break;
    st = append_list(*inner, *items, list);
  }
  return finish(outer, st);
}

// Unlike the `_or_null` variants, an empty inner vector stays an empty list.
ArrayPtr float_lists(const std::vector<std::vector<double>>& values) {
  return lists<arrow::DoubleBuilder>(values, false);
}
ArrayPtr int_lists(const std::vector<std::vector<std::int32_t>>& values) {
  return lists<arrow::Int32Builder>(values, false);
}
ArrayPtr string_lists(const std::vector<std::vector<std::string>>& values) {
  return lists<arrow::StringBuilder>(values, false);
}
// An empty inner vector becomes a null cell, so no empty list can be written through this builder.
ArrayPtr float_lists_or_null(const std::vector<std::vector<double>>& values) {
  return lists<arrow::DoubleBuilder>(values, true);
}
ArrayPtr int_lists_or_null(const std::vector<std::vector<std::int32_t>>& values) {
  return lists<arrow::Int32Builder>(values, true);
}
// Items of nullopt become null items inside their list; a list itself is never null here.
ArrayPtr float_lists_opt_items(const std::vector<std::vector<std::optional<double>>>& values) {
  return lists<arrow::DoubleBuilder>(values, false);
}
// Here nullness belongs to the row: nullopt gives a null cell, while an engaged empty vector gives
// an empty list. The two cases stay apart, unlike in float_lists_or_null.
ArrayPtr opt_float_lists(const std::vector<std::optional<std::vector<double>>>& values) {
  auto items = std::make_shared<arrow::DoubleBuilder>();
  arrow::ListBuilder b(arrow::default_memory_pool(), items);
  arrow::Status st = arrow::Status::OK();
  for (std::size_t i = 0; i < values.size(); ++i) {
    kova::stop::check_every(i, 64);
    const auto& row = values[i];
    st = row ? append_list(b, *items, *row) : b.AppendNull();
    if (!st.ok()) break;
  }
  return finish(b, st);
}

// Checks in a fixed order and reports only the first failure: column count, then for each column
// in declared order a null column, a type other than the declared one, a row count other than the
// first column's, and nulls in a non-nullable field.
kova::Result<BatchPtr> make_batch(std::string_view section, const Columns& columns,
                                  const BatchTexts& texts, const std::filesystem::path& path) {
  KOVA_TRY(auto schema, declared(section, texts, path));
  // For example, a section declaring 3 fields given 2 columns fails with `count`, given=2 and
  // declared=3.
  if (static_cast<int>(columns.size()) != schema->num_fields())
    return kova::fail(batch_error(texts.count, path, section, fmt::arg("given", columns.size()),
                                  fmt::arg("declared", schema->num_fields())));
  std::int64_t rows = -1;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& field = schema->field(static_cast<int>(k));
    const auto& column = columns[k];
    const auto name = fmt::arg("column", field->name());
    if (!column) return kova::fail(batch_error(texts.capacity, path, section, name));
    if (!column->type()->Equals(*field->type()))
      return kova::fail(batch_error(texts.type, path, section, name,
                                    fmt::arg("type", column->type()->ToString()),
                                    fmt::arg("declared_type", field->type()->ToString())));
    // The first column sets the row count that every later one must match: if the first has 10
    // rows and the third 9, `rows` reports rows=9 and first=10.
    if (rows < 0) rows = column->length();
    if (column->length() != rows)
      return kova::fail(batch_error(texts.rows, path, section, name,
                                    fmt::arg("rows", column->length()), fmt::arg("first", rows)));
    // Nullability is enforced here, on writing, since check_batch does not test it on reading.
    if (!field->nullable() && column->null_count() > 0)
      return kova::fail(
          batch_error(texts.nulls, path, section, name, fmt::arg("nulls", column->null_count())));
  }
  // `rows` stays -1 only when there are no columns, which passes the count check only for a schema
  // without fields; such a batch gets 0 rows.
  auto batch = arrow::RecordBatch::Make(schema, rows < 0 ? 0 : rows, columns);
  // Full validation also checks the contents (offsets, UTF-8 of strings) that the per-column
  // checks above do not look at.
  if (auto st = batch->ValidateFull(); !st.ok())
    return kova::fail(batch_error(texts.invalid, path, section, fmt::arg("status", st.ToString())));
  return batch;
}

kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns, const BatchTexts& texts) {
  // The file holds exactly one record batch, under the declared schema that make_batch attached to
  // it.
  KOVA_TRY(auto batch, make_batch(section, columns, texts, path));
  return kova::arrow_util::write_ipc_file(path, batch->schema(), {batch},
                                          kova::arrow_util::write_options(true));
}

kova::Result<void> write_section_per_row(const std::filesystem::path& path, std::string_view section,
                                         const std::vector<Columns>& rows, const BatchTexts& texts) {
  // The schema is looked up before the rows, so an empty `rows` still writes a file with the
  // declared schema and no batches.
  KOVA_TRY(auto schema, declared(section, texts, path));
  std::vector<BatchPtr> batches;
  batches.reserve(rows.size());
  for (const auto& row : rows) {
    // Each entry of `rows` is a full set of columns that becomes its own batch, checked like any
    // other; the first bad one aborts the write.
    KOVA_TRY(auto batch, make_batch(section, row, texts, path));
    batches.push_back(std::move(batch));
  }
  return kova::arrow_util::write_ipc_file(path, schema, batches,
                                          kova::arrow_util::write_options(true));
}

// Batches are read in file order and each is fully validated; the first read or validation failure
// is returned, and the batches read so far are dropped.
arrow::Result<std::vector<BatchPtr>> read_batches(arrow::ipc::RecordBatchFileReader& reader) {
  std::vector<BatchPtr> batches;
  const int n = reader.num_record_batches();
  // A negative count is treated as zero both for the reservation and for the loop.
  batches.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    ARROW_ASSIGN_OR_RAISE(auto batch, reader.ReadRecordBatch(i));
    ARROW_RETURN_NOT_OK(batch->ValidateFull());
    batches.push_back(std::move(batch));
  }
  return batches;
}

// The cell's items are copied from the raw buffer without looking at item nulls; opt_f64_list
// keeps them apart.
kova::Result<std::vector<double>> f64_list(const arrow::ListArray& column, std::int64_t row,
                                           const ListTexts& texts, std::string_view name) {
  KOVA_TRY(const auto* values, items_of<arrow::DoubleArray>(column, arrow::Type::DOUBLE, texts, name));
  KOVA_TRY(const auto cell, bounds(column, row, texts, name));
  // With offsets [0, 3, 5], row 1 gives begin 3 and end 5, so items 3 and 4 are copied.
  return std::vector<double>(values->raw_values() + cell.first, values->raw_values() + cell.second);
}

kova::Result<std::vector<std::int32_t>> i32_list(const arrow::ListArray& column, std::int64_t row,
                                                 const ListTexts& texts, std::string_view name) {
  KOVA_TRY(const auto* values, items_of<arrow::Int32Array>(column, arrow::Type::INT32, texts, name));
  KOVA_TRY(const auto cell, bounds(column, row, texts, name));
  return std::vector<std::int32_t>(values->raw_values() + cell.first,
                                   values->raw_values() + cell.second);
}

kova::Result<std::vector<std::string>> str_list(const arrow::ListArray& column, std::int64_t row,
                                                const ListTexts& texts, std::string_view name) {
  KOVA_TRY(const auto* values, items_of<arrow::StringArray>(column, arrow::Type::STRING, texts, name));
  KOVA_TRY(const auto cell, bounds(column, row, texts, name));
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(cell.second - cell.first));
  // Each view into the string array's data is copied into an owned string.
  for (auto i = cell.first; i < cell.second; ++i) out.emplace_back(values->GetView(i));
  return out;
}

kova::Result<std::vector<std::optional<double>>> opt_f64_list(const arrow::ListArray& column,
                                                              std::int64_t row, const ListTexts& texts,
                                                              std::string_view name) {
  KOVA_TRY(const auto* values, items_of<arrow::DoubleArray>(column, arrow::Type::DOUBLE, texts, name));
  KOVA_TRY(const auto cell, bounds(column, row, texts, name));
  std::vector<std::optional<double>> out;
  out.reserve(static_cast<std::size_t>(cell.second - cell.first));
  for (auto i = cell.first; i < cell.second; ++i) {
    // A null item becomes nullopt, whatever the buffer holds at that slot.
    if (values->IsNull(i)) out.emplace_back(std::nullopt);
    else out.emplace_back(values->Value(i));
  }
  return out;
}

}  // namespace nuclear_data_schema::columns

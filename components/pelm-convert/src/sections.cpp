#include "pelm_convert/sections.hpp"

#include <fmt/format.h>

#include "kova/common/arrow.hpp"
#include "kova/common/panic.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace pelm_convert::sections {
namespace {

// The result of a builder: null when Arrow refused (offset overflow).
template <typename Builder>
ArrayPtr finish(Builder& b, const arrow::Status& appended) {
  if (!appended.ok()) return nullptr;
  auto out = b.Finish();
  return out.ok() ? *out : nullptr;
}

template <typename Builder, typename T>
ArrayPtr plain(const std::vector<T>& values) {
  Builder b;
  arrow::Status st = b.Reserve(static_cast<std::int64_t>(values.size()));
  for (const auto& v : values) {
    if (!st.ok()) break;
    st = b.Append(v);
  }
  return finish(b, st);
}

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

// Lists of values: one list per inner vector (`null_empty`: empty as null).
template <typename ValueBuilder, typename T>
ArrayPtr lists(const std::vector<std::vector<T>>& values, bool null_empty) {
  auto items = std::make_shared<ValueBuilder>();
  arrow::ListBuilder b(arrow::default_memory_pool(), items);
  arrow::Status st = arrow::Status::OK();
  for (const auto& inner : values) {
    if (null_empty && inner.empty()) {
      st = b.AppendNull();
    } else {
      st = b.Append();
      for (const auto& v : inner) {
        if (!st.ok()) break;
        st = items->Append(v);
      }
    }
    if (!st.ok()) break;
  }
  return finish(b, st);
}

kova::Result<std::shared_ptr<arrow::Schema>> declared(std::string_view section) {
  auto schema = nuclear_data_schema::section(section);
  // Section names are fixed in the callers: a miss is a programming error.
  if (!schema) kova::panic("no declared schema for section {}", section);
  return schema;
}

}  // namespace

kova::Result<std::shared_ptr<arrow::RecordBatch>> make_batch(std::string_view section,
                                                             const Columns& columns) {
  KOVA_TRY(auto schema, declared(section));
  if (static_cast<int>(columns.size()) != schema->num_fields())
    return kova::fail("Invalid: section {} declares {} columns but {} were given", section,
                      schema->num_fields(), columns.size());
  std::int64_t rows = -1;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& field = schema->field(static_cast<int>(k));
    const auto& column = columns[k];
    if (!column)
      return kova::fail(
          "Capacity error: column {} of section {} exceeds the 2147483647 items or bytes of a "
          "32-bit offset list",
          field->name(), section);
    if (rows < 0) rows = column->length();
    if (column->length() != rows)
      return kova::fail("Invalid: column {} of section {} has {} rows where the first has {}",
                        field->name(), section, column->length(), rows);
    if (!column->type()->Equals(*field->type()))
      return kova::fail("Invalid: column {} of section {} is {} but is declared {}", field->name(),
                        section, column->type()->ToString(), field->type()->ToString());
    if (!field->nullable() && column->null_count() > 0)
      return kova::fail("Invalid: column {} of section {} is not nullable but holds {} nulls",
                        field->name(), section, column->null_count());
  }
  auto batch = arrow::RecordBatch::Make(schema, rows < 0 ? 0 : rows, columns);
  auto st = batch->ValidateFull();
  if (!st.ok()) return kova::fail("{}", st.ToString());
  return batch;
}

kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns) {
  KOVA_TRY(auto batch, make_batch(section, columns));
  return kova::arrow_util::write_ipc_file(path, batch->schema(), {batch},
                                          kova::arrow_util::write_options(true));
}

kova::Result<void> write_section_per_row(const std::filesystem::path& path,
                                         std::string_view section,
                                         const std::vector<Columns>& rows) {
  KOVA_TRY(auto schema, declared(section));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve(rows.size());
  for (const auto& row : rows) {
    KOVA_TRY(auto batch, make_batch(section, row));
    batches.push_back(std::move(batch));
  }
  return kova::arrow_util::write_ipc_file(path, schema, batches,
                                          kova::arrow_util::write_options(true));
}

ArrayPtr floats(const std::vector<double>& values) { return plain<arrow::DoubleBuilder>(values); }
ArrayPtr ints(const std::vector<std::int32_t>& values) { return plain<arrow::Int32Builder>(values); }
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

ArrayPtr float_list(const std::vector<double>& values) {
  return lists<arrow::DoubleBuilder>(std::vector<std::vector<double>>{values}, false);
}
ArrayPtr int_list(const std::vector<std::int32_t>& values) {
  return lists<arrow::Int32Builder>(std::vector<std::vector<std::int32_t>>{values}, false);
}
ArrayPtr string_list(const std::vector<std::string>& values) {
  return lists<arrow::StringBuilder>(std::vector<std::vector<std::string>>{values}, false);
}
ArrayPtr float_list_list(const std::vector<std::vector<double>>& values) {
  auto items = std::make_shared<arrow::DoubleBuilder>();
  auto inner = std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(), items);
  arrow::ListBuilder outer(arrow::default_memory_pool(), inner);
  arrow::Status st = outer.Append();
  for (const auto& list : values) {
    if (!st.ok()) break;
    st = inner->Append();
    for (const double v : list) {
      if (!st.ok()) break;
      st = items->Append(v);
    }
  }
  return finish(outer, st);
}

ArrayPtr float_lists(const std::vector<std::vector<double>>& values) {
  return lists<arrow::DoubleBuilder>(values, false);
}
ArrayPtr int_lists(const std::vector<std::vector<std::int32_t>>& values) {
  return lists<arrow::Int32Builder>(values, false);
}
ArrayPtr float_lists_or_null(const std::vector<std::vector<double>>& values) {
  return lists<arrow::DoubleBuilder>(values, true);
}
ArrayPtr int_lists_or_null(const std::vector<std::vector<std::int32_t>>& values) {
  return lists<arrow::Int32Builder>(values, true);
}

}  // namespace pelm_convert::sections

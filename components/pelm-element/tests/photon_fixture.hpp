/*
 * Builds Arrow IPC section files for the reader tests. write takes the declared schema of a named
 * section, drops the requested columns, and fills each remaining column row by row through append,
 * which writes the row's cell or, when the row has no such key, a default (empty text, 0, 0.0 or
 * an empty list). A Null cell writes an Arrow null, which is how a test marks a value as absent
 * but keeps the column. fresh_dir gives each test an empty directory tied to the process id.
 */
#pragma once
// Writes small element-directory section files for the reader tests: rows of
// named cells against the declared section schema, with chosen columns left
// out and unnamed cells at their defaults (empty text, 0, empty list).
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kova/common/arrow.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace photon_fixture {

// Marks a cell to be written as an Arrow null.
struct Null {};
using Cell = std::variant<Null, std::string, std::int32_t, double, std::vector<double>, std::vector<std::int32_t>>;
using Row = std::map<std::string, Cell>;

// cell is null when the row does not name this column; the builder must match type, and a cell of
// the wrong alternative makes std::get throw.
inline arrow::Status append(arrow::ArrayBuilder& builder, const arrow::DataType& type, const Cell* cell) {
  if (cell && std::holds_alternative<Null>(*cell)) return builder.AppendNull();
  switch (type.id()) {
    case arrow::Type::STRING:
      return static_cast<arrow::StringBuilder&>(builder).Append(cell ? std::get<std::string>(*cell) : "");
    case arrow::Type::INT32:
      return static_cast<arrow::Int32Builder&>(builder).Append(cell ? std::get<std::int32_t>(*cell) : 0);
    case arrow::Type::DOUBLE:
      return static_cast<arrow::DoubleBuilder&>(builder).Append(cell ? std::get<double>(*cell) : 0.0);
    case arrow::Type::LIST: {
      auto& list = static_cast<arrow::ListBuilder&>(builder);
      // Starts a new list entry first; with no cell it is left empty, giving the default empty
      // list.
      ARROW_RETURN_NOT_OK(list.Append());
      const auto& item = *static_cast<const arrow::ListType&>(type).value_type();
      if (!cell) return arrow::Status::OK();
      // Only double and int32 item types are handled; any other list item type is treated as
      // int32.
      if (item.id() == arrow::Type::DOUBLE)
        return static_cast<arrow::DoubleBuilder*>(list.value_builder())
            ->AppendValues(std::get<std::vector<double>>(*cell));
      return static_cast<arrow::Int32Builder*>(list.value_builder())
          ->AppendValues(std::get<std::vector<std::int32_t>>(*cell));
    }
    default:
      // Any schema column of another type makes the write fail, so such sections need new cases
      // here.
      return arrow::Status::NotImplemented("fixture type ", type.ToString());
  }
}

// Writes `rows` as the section `section` ("element.arrow", ...) into
// directory/section, leaving out the columns named in `drop`.
inline void write(const std::filesystem::path& directory, const std::string& section, const std::vector<Row>& rows,
                  const std::set<std::string>& drop = {}) {
  // The section name picks its declared schema; an unknown name fails the test here.
  auto declared = nuclear_data_schema::section(section);
  ASSERT_TRUE(declared) << section;
  arrow::FieldVector fields;
  for (const auto& f : declared->fields())
    if (!drop.count(f->name())) fields.push_back(f);
  // Declared metadata is kept so the reader sees the same schema description.
  auto schema = arrow::schema(fields, declared->metadata());
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (const auto& f : fields) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    ASSERT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), f->type(), &builder).ok());
    for (const auto& row : rows) {
      auto it = row.find(f->name());
      // Every row gets a value in every kept column, so all columns end with rows.size() entries.
      ASSERT_TRUE(append(*builder, *f->type(), it == row.end() ? nullptr : &it->second).ok()) << f->name();
    }
    std::shared_ptr<arrow::Array> array;
    ASSERT_TRUE(builder->Finish(&array).ok());
    columns.push_back(array);
  }
  // One batch with one row per test row.
  auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows.size()), columns);
  std::filesystem::create_directories(directory);
  auto written = kova::arrow_util::write_ipc_file(directory / section, schema, {batch},
                                                  kova::arrow_util::write_options(true));
  ASSERT_TRUE(written) << written.error().message();
}

// A fresh, empty directory under the test temporary folder.
inline std::filesystem::path fresh_dir(const std::string& name) {
  // The process id keeps names apart between concurrent test processes; remove_all clears files
  // left by an earlier run.
  auto dir = std::filesystem::path(::testing::TempDir()) / ("kova-photon-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace photon_fixture

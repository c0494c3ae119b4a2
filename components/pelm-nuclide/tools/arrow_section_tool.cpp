// pelm-nuclide-arrow-tool: the library schema seen from outside, for the
// Python interoperability test.
//
//   pelm-nuclide-arrow-tool read PATH
//       reads PATH with read_arrow_file (declared check included) and prints
//       its schema and every cell, read through the column getters, as JSON;
//       an error goes to standard error with exit status 1.
//   pelm-nuclide-arrow-tool write DIR [lz4]
//       writes every catalogue section as DIR/<section path>, two rows built
//       from the declared schema (the second row null wherever nullable).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <arrow/api.h>
#include <nlohmann/json.hpp>

#include "kova/common/arrow.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"

namespace ah = pelm_nuclide::arrow::arrow_helpers;
using nlohmann::json;

namespace {

// Appends one non-null sample value derived from seed, so the two rows differ: seed 1 gives false,
// 11, 1.5 or "v1". A list gets two items with seeds seed and seed + 1, recursing into nested
// lists. Any other type returns NotImplemented, which stops the write.
arrow::Status append_value(arrow::ArrayBuilder& builder, const arrow::DataType& type, int seed) {
  switch (type.id()) {
    case arrow::Type::BOOL: return static_cast<arrow::BooleanBuilder&>(builder).Append(seed % 2 == 0);
    case arrow::Type::INT32: return static_cast<arrow::Int32Builder&>(builder).Append(10 + seed);
    case arrow::Type::DOUBLE: return static_cast<arrow::DoubleBuilder&>(builder).Append(0.5 + seed);
    case arrow::Type::STRING:
      return static_cast<arrow::StringBuilder&>(builder).Append("v" + std::to_string(seed));
    case arrow::Type::LIST: {
      // The static_cast relies on MakeBuilder having built a builder matching this field type.
      auto& list = static_cast<arrow::ListBuilder&>(builder);
      // Append opens a new list slot, and the values added to value_builder afterwards belong to
      // it.
      ARROW_RETURN_NOT_OK(list.Append());
      const auto& item = *type.field(0)->type();
      for (int k = 0; k < 2; ++k) ARROW_RETURN_NOT_OK(append_value(*list.value_builder(), item, seed + k));
      return arrow::Status::OK();
    }
    default: return arrow::Status::NotImplemented("type ", type.ToString());
  }
}

// Row 0 uses seed 0 in every column; row 1 is null where the field is nullable and uses seed 1
// otherwise.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> sample_batch(const std::shared_ptr<arrow::Schema>& schema) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (const auto& f : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    ARROW_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), f->type(), &builder));
    ARROW_RETURN_NOT_OK(append_value(*builder, *f->type(), 0));
    if (f->nullable())
      ARROW_RETURN_NOT_OK(builder->AppendNull());
    else
      ARROW_RETURN_NOT_OK(append_value(*builder, *f->type(), 1));
    ARROW_ASSIGN_OR_RAISE(auto array, builder->Finish());
    columns.push_back(std::move(array));
  }
  // The row count of 2 matches the two values appended to every column.
  return arrow::RecordBatch::Make(schema, 2, std::move(columns));
}

// The first failing section prints its error and returns 1, leaving the files already written in
// place.
int write_all(const std::filesystem::path& dir, bool lz4) {
  for (const auto& [path, schema] : nuclear_data_schema::all_sections()) {
    auto batch = sample_batch(schema);
    if (!batch.ok()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), batch.status().ToString().c_str());
      return 1;
    }
    auto target = dir / path;
    std::filesystem::create_directories(target.parent_path());
    // write_options(lz4) sets compression from the command-line flag.
    auto r = kova::arrow_util::write_ipc_file(target, schema, {*batch}, kova::arrow_util::write_options(lz4));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
  }
  return 0;
}

template <typename T>
json or_null(const kova::Result<T>& r) {
  // A failed getter becomes JSON null instead of ending the dump.
  return r ? json(*r) : json(nullptr);
}

// Reads a cell through the library's column getters; null cells return at once, and types the
// getters do not cover print a placeholder string.
json cell(const arrow::RecordBatch& b, const arrow::Field& f, std::size_t row) {
  const auto& column = *b.GetColumnByName(f.name());
  if (column.IsNull(static_cast<std::int64_t>(row))) return nullptr;
  const auto& type = *f.type();
  const std::string& name = f.name();
  switch (type.id()) {
    case arrow::Type::BOOL: return or_null(ah::get_bool(b, name, row));
    case arrow::Type::INT32: return or_null(ah::get_i32(b, name, row));
    case arrow::Type::DOUBLE: return or_null(ah::get_f64(b, name, row));
    case arrow::Type::STRING: return or_null(ah::get_str(b, name, row));
    case arrow::Type::LIST: {
      switch (type.field(0)->type()->id()) {
        case arrow::Type::DOUBLE: {
          // The double list is copied element by element into a std::vector for JSON output.
          auto v = ah::borrow_f64_list(b, name, row);
          return v ? json(std::vector<double>(v->begin(), v->end())) : json(nullptr);
        }
        case arrow::Type::INT32: return or_null(ah::get_i32_list(b, name, row));
        case arrow::Type::STRING: return or_null(ah::get_str_list(b, name, row));
        case arrow::Type::LIST: {
          // A nested double list becomes an array of arrays.
          auto v = ah::borrow_nested_f64_list(b, name, row);
          if (!v) return nullptr;
          json out = json::array();
          for (const auto& inner : *v) out.push_back(std::vector<double>(inner.begin(), inner.end()));
          return out;
        }
        default: return "(not read by the getters)";
      }
    }
    default: return "(not read by the getters)";
  }
}

// Any read_arrow_file failure, including the declared schema check, prints its message and returns
// 1.
int read_one(const std::filesystem::path& path) {
  auto batch = ah::read_arrow_file(path);
  if (!batch) {
    std::fprintf(stderr, "%s\n", batch.error().message().c_str());
    return 1;
  }
  const auto& b = **batch;
  json out;
  // The output holds the row count, each column's name and type text, the values grouped by column
  // name, and the schema metadata as key/value pairs.
  out["rows"] = b.num_rows();
  out["columns"] = json::array();
  out["values"] = json::object();
  out["metadata"] = json::object();
  if (const auto& md = b.schema()->metadata())
    for (std::int64_t i = 0; i < md->size(); ++i) out["metadata"][md->key(i)] = md->value(i);
  for (const auto& f : b.schema()->fields()) {
    out["columns"].push_back({{"name", f->name()}, {"type", nuclear_data_schema::type_debug(*f->type())}});
    json values = json::array();
    for (std::int64_t r = 0; r < b.num_rows(); ++r) values.push_back(cell(b, *f, static_cast<std::size_t>(r)));
    out["values"][f->name()] = std::move(values);
  }
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing command compares as empty and falls through to the usage message.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "read" && argc == 3) return read_one(argv[2]);
  // Compression is on only when the optional fourth argument is exactly "lz4"; any other word is
  // accepted and ignored.
  if (command == "write" && (argc == 3 || argc == 4)) return write_all(argv[2], argc == 4 && std::string(argv[3]) == "lz4");
  std::fprintf(stderr, "usage: %s read PATH | write DIR [lz4]\n", argv[0]);
  // Status 2 marks bad usage, apart from status 1 for read or write failures.
  return 2;
}

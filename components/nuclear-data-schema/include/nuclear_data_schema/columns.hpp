#pragma once
// Building and reading the columns of the library's section files: typed
// column builders, the record batch of a declared section checked column by
// column, the section file writer, the decoding of a file's batches, and
// typed cell getters.
//
// Every writer and reader of the library goes through these, so a column is
// built one way and a batch is checked one way.  The messages stay the
// caller's: each check takes the caller's text, a {fmt} template with named
// fields (listed beside each text), so a converter keeps its own wording.
//
// List columns use 32-bit offsets with a nullable item field named "item".
// A builder whose input would exceed 2^31 - 1 list items or string bytes in
// total returns a null array; the batch check refuses a null column with the
// caller's `capacity` text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <arrow/ipc/api.h>

#include "kova/common/error.hpp"

namespace nuclear_data_schema::columns {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using Columns = std::vector<ArrayPtr>;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// ---- builders ----------------------------------------------------------------

// Row-per-value builders; an absent value is null.
ArrayPtr floats(const std::vector<double>& values);
ArrayPtr opt_floats(const std::vector<std::optional<double>>& values);
ArrayPtr ints(const std::vector<std::int32_t>& values);
ArrayPtr opt_ints(const std::vector<std::optional<std::int32_t>>& values);
ArrayPtr bools(const std::vector<bool>& values);
ArrayPtr strings(const std::vector<std::string>& values);
ArrayPtr opt_strings(const std::vector<std::optional<std::string>>& values);

// One-row builders: a single list cell holding all the values.
ArrayPtr float_list(const std::vector<double>& values);
ArrayPtr int_list(const std::vector<std::int32_t>& values);
ArrayPtr string_list(const std::vector<std::string>& values);
ArrayPtr float_list_list(const std::vector<std::vector<double>>& values);

// Row-per-list builders.  The `_or_null` forms write an empty list as null;
// `opt_float_lists` writes an absent list as null and a present empty list as
// an empty, valid row.
ArrayPtr float_lists(const std::vector<std::vector<double>>& values);
ArrayPtr int_lists(const std::vector<std::vector<std::int32_t>>& values);
ArrayPtr string_lists(const std::vector<std::vector<std::string>>& values);
ArrayPtr float_lists_or_null(const std::vector<std::vector<double>>& values);
ArrayPtr int_lists_or_null(const std::vector<std::vector<std::int32_t>>& values);
ArrayPtr opt_float_lists(const std::vector<std::optional<std::vector<double>>>& values);
// Row-per-list with absent items written as null items.
ArrayPtr float_lists_opt_items(const std::vector<std::vector<std::optional<double>>>& values);

// ---- batches and section files -------------------------------------------------

// The caller's texts for the batch check.  Every text may use the named
// fields {path} (the file being written, empty for a batch only) and
// {section}; besides those:
struct BatchTexts {
  // The section has no declared schema.  Empty: a programming error (panics
  // with "no declared schema for section {section}").
  std::string_view undeclared;
  // {given} columns for {declared} declared fields.
  std::string_view count;
  // Column {column} is null (its builder overflowed a 32-bit offset list).
  std::string_view capacity;
  // Column {column} is of type {type} where the section declares {declared_type}.
  std::string_view type;
  // Column {column} has {rows} rows where the first column has {first}.
  std::string_view rows;
  // Column {column} is declared non-nullable but holds {nulls} nulls.
  std::string_view nulls;
  // Arrow's full validation of the assembled batch failed with {status}.
  std::string_view invalid;
};

// The record batch of `columns` (in declared order) under the declared schema
// of `section`, after the checks in the order of `BatchTexts`: column count,
// then for each column null array, type, length, nulls; then Arrow's own full
// validation.
kova::Result<BatchPtr> make_batch(std::string_view section, const Columns& columns,
                                  const BatchTexts& texts, const std::filesystem::path& path = {});

// Writes the section file `path` (Arrow IPC file, V5 metadata, LZ4-frame
// compressed buffers, the declared schema with its metadata) holding all rows
// in one record batch.  Everything is checked before the file is touched; the
// file is built under a temporary name and renamed into place.
kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns, const BatchTexts& texts);

// The same with one record batch per element of `rows`, in order; no rows
// gives a file with the schema and no batch.
kova::Result<void> write_section_per_row(const std::filesystem::path& path, std::string_view section,
                                         const std::vector<Columns>& rows, const BatchTexts& texts);

// ---- reading -------------------------------------------------------------------

// Every record batch of an open IPC file, in file order, each validated in
// full (offsets, lengths, UTF-8), so no cell read afterwards can fall outside
// a buffer whatever the file holds.  Arrow's status on failure.
arrow::Result<std::vector<BatchPtr>> read_batches(arrow::ipc::RecordBatchFileReader& reader);

// ---- getters -------------------------------------------------------------------

// The caller's texts for reading a list cell; named fields {column} (the name
// given to the getter) and {row}.
struct ListTexts {
  // The list's items are not of the type asked for.
  std::string_view mismatch;
  // The cell's offsets point outside the items.
  std::string_view corrupt;
};

// The items of cell `row` (within the column) of a list column of Float64
// (Int32, Utf8; nullable Float64 items as absent values), copied.  A null
// cell reads as its offsets say (empty for a null written by the builders).
kova::Result<std::vector<double>> f64_list(const arrow::ListArray& column, std::int64_t row,
                                           const ListTexts& texts, std::string_view name = {});
kova::Result<std::vector<std::int32_t>> i32_list(const arrow::ListArray& column, std::int64_t row,
                                                 const ListTexts& texts, std::string_view name = {});
kova::Result<std::vector<std::string>> str_list(const arrow::ListArray& column, std::int64_t row,
                                                const ListTexts& texts, std::string_view name = {});
kova::Result<std::vector<std::optional<double>>> opt_f64_list(const arrow::ListArray& column,
                                                              std::int64_t row, const ListTexts& texts,
                                                              std::string_view name = {});

}  // namespace nuclear_data_schema::columns

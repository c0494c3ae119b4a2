#pragma once
// Reading one Arrow IPC section file into a single record batch, and reading
// its cells one at a time by column name and row.
//
// NOTE: inside namespace pelm_nuclide the name `arrow` means
// pelm_nuclide::arrow; spell the Arrow library as `::arrow`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/buffer.hpp"

namespace pelm_nuclide::arrow::arrow_helpers {

using buffer::F64Buffer;

// Reads every record batch of the section file at `path` (IPC file format,
// or IPC stream format when the file does not start with "ARROW1") into one
// batch and checks it against the flat section its name declares.  Every
// failure is "{path}: {reason}" or "No record batches in {path}"; malformed,
// truncated or corrupt files give an error, never a crash.  A stream with a
// schema and no batch gives an empty batch (unchecked).  The file is read
// through one descriptor, whose size must be the one `listed` (the entry of
// the library's record for the file; null: none) gives it or, where it gives
// none, no more than the ceiling of a library file: one that is not is
// refused before a byte of it is read ("{path}: {n} bytes, where the library
// records {m} bytes for it (...)", "{path}: {n} bytes, more than the {max}
// bytes a library file may hold").
kova::Result<std::shared_ptr<::arrow::RecordBatch>> read_arrow_file(
    const std::filesystem::path& path, const nuclear_data_schema::library_record::Listed* listed = nullptr);

// When `path` names a flat section of a nuclide or element directory, the
// batch check of that section with "{path}: " in front of its message.
kova::Result<void> check_declared(const std::filesystem::path& path,
                                  const std::shared_ptr<::arrow::Schema>& schema);

// ---- required cells --------------------------------------------------------
// Errors: "Missing column: {}", "Column {} is not Float64 (got {})" (Int32,
// Utf8/String, Boolean likewise), "Row {} out of bounds for column {} (len {})".
// The validity bitmap is not consulted: a null cell gives its slot's value.
kova::Result<double> get_f64(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<std::int32_t> get_i32(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<std::string> get_str(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<bool> get_bool(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);

// ---- optional cells --------------------------------------------------------
// None when the column is missing or the cell is null (also when the column
// has another type or the row is out of range).
std::optional<double> try_get_f64(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
std::optional<std::int32_t> try_get_i32(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
std::optional<std::string> try_get_str(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);

// ---- list cells (copies) ---------------------------------------------------
// A null cell gives an empty list.  Errors: "Missing column: {}", "Column {}
// is not List(Float64) (got {})" (List(Int32), List(Utf8) likewise), and the
// row message above.
kova::Result<std::vector<double>> get_f64_list(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<std::vector<std::int32_t>> get_i32_list(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<std::vector<std::string>> get_str_list(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);

// ---- borrowed list cells ---------------------------------------------------
// Views that share the column's value buffer (no copy); they stay valid after
// the batch and the file reader are gone.  A null cell gives an empty buffer
// (an empty list for the nested form; a null inner list an empty view).
kova::Result<F64Buffer> borrow_f64_list(const ::arrow::RecordBatch& batch, std::string_view column, std::size_t row);
kova::Result<std::vector<F64Buffer>> borrow_nested_f64_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                                            std::size_t row);

}  // namespace pelm_nuclide::arrow::arrow_helpers

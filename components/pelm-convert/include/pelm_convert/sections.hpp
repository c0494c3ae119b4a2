#pragma once
// Writing the section files of a nuclide or element directory, and the small
// column builders the section writers assemble their record batches from.
//
// Every section file is an Arrow IPC file (V5 metadata, 64-byte alignment,
// LZ4-frame compressed buffers, no dictionaries) under the schema the library
// schema declares for its relative path ("nuclide.arrow", "urr.arrow", ...).
// Files are written under a temporary name beside the target and renamed
// into place, so a reader never sees a half-written section.
//
// List columns use 32-bit offsets with a nullable item field named "item".
// A builder whose input would exceed 2^31 - 1 list items or string bytes in
// total returns a null array; the writers refuse a null column with an error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"

namespace pelm_convert::sections {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using Columns = std::vector<ArrayPtr>;

// All rows in one record batch.
kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns);

// One record batch per element of `rows`, in order (each element a full list
// of columns); no rows gives a file with the schema and no batch.
kova::Result<void> write_section_per_row(const std::filesystem::path& path,
                                         std::string_view section,
                                         const std::vector<Columns>& rows);

// The record batch of `columns` under the declared schema of `section`, after
// the checks the writers make (column count, lengths, types, nulls in
// non-nullable columns).
kova::Result<std::shared_ptr<arrow::RecordBatch>> make_batch(std::string_view section,
                                                             const Columns& columns);

// Row-per-value builders.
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

// Row-per-list builders; the `_or_null` forms write an empty list as null.
ArrayPtr float_lists(const std::vector<std::vector<double>>& values);
ArrayPtr int_lists(const std::vector<std::vector<std::int32_t>>& values);
ArrayPtr float_lists_or_null(const std::vector<std::vector<double>>& values);
ArrayPtr int_lists_or_null(const std::vector<std::vector<std::int32_t>>& values);

}  // namespace pelm_convert::sections

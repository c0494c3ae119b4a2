#pragma once
// Writing the section files of a nuclide or element directory.
//
// Every section file is an Arrow IPC file (V5 metadata, 64-byte alignment,
// LZ4-frame compressed buffers, no dictionaries) under the schema the library
// schema declares for its relative path ("nuclide.arrow", "urr.arrow", ...).
// Files are written under a temporary name beside the target and renamed
// into place, so a reader never sees a half-written section.  The columns
// come from the library's column builders (nuclear_data_schema/columns.hpp);
// a builder's null column (a 32-bit offset list overflowed) is refused with
// an error.
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/columns.hpp"

namespace pelm_convert::sections {

using nuclear_data_schema::columns::ArrayPtr;
using nuclear_data_schema::columns::Columns;

// All rows in one record batch.
kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns);

// One record batch per element of `rows`, in order (each element a full list
// of columns); no rows gives a file with the schema and no batch.
kova::Result<void> write_section_per_row(const std::filesystem::path& path,
                                         std::string_view section,
                                         const std::vector<Columns>& rows);

// The record batch of `columns` under the declared schema of `section`, after
// the checks the writers make (column count, null columns, types, lengths,
// nulls in non-nullable columns).
kova::Result<std::shared_ptr<arrow::RecordBatch>> make_batch(std::string_view section,
                                                             const Columns& columns);

}  // namespace pelm_convert::sections

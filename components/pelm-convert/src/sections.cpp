// The section writers of nuclide and element directories: a batch checked
// against its declared schema (an undeclared section panics, as the names are
// fixed in the writers), written as one IPC file or one batch a row.
#include "pelm_convert/sections.hpp"

namespace pelm_convert::sections {
namespace {

namespace cols = nuclear_data_schema::columns;

// Section names are fixed in the writers, so an undeclared one panics.
constexpr cols::BatchTexts TEXTS{
    .undeclared = {},
    .count = "Invalid: section {section} declares {declared} columns but {given} were given",
    .capacity = "Capacity error: column {column} of section {section} exceeds the 2147483647 items "
                "or bytes of a 32-bit offset list",
    .type = "Invalid: column {column} of section {section} is {type} but is declared {declared_type}",
    .rows = "Invalid: column {column} of section {section} has {rows} rows where the first has {first}",
    .nulls = "Invalid: column {column} of section {section} is not nullable but holds {nulls} nulls",
    .invalid = "{status}",
};

}  // namespace

kova::Result<std::shared_ptr<arrow::RecordBatch>> make_batch(std::string_view section,
                                                             const Columns& columns) {
  return cols::make_batch(section, columns, TEXTS);
}

kova::Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                                 const Columns& columns) {
  return cols::write_section(path, section, columns, TEXTS);
}

kova::Result<void> write_section_per_row(const std::filesystem::path& path,
                                         std::string_view section,
                                         const std::vector<Columns>& rows) {
  return cols::write_section_per_row(path, section, rows, TEXTS);
}

}  // namespace pelm_convert::sections

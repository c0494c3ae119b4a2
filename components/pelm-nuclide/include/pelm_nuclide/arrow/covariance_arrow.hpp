#pragma once
// Reading a nuclide's "covariance.arrow" (MF=33 sub-subsections, one per row)
// into covariance blocks.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/covariance/block.hpp"

namespace pelm_nuclide::arrow::covariance_arrow {

// The blocks of dir/"covariance.arrow" in row order; none when the file does
// not exist, an empty list when it has no rows.  `name` (the nuclide's name)
// only prefixes messages ("{name} covariance.arrow row {r}: ...").  A row of
// an unknown kind or without `mt` refuses the whole file.  The file is read
// within what `recorded` (what the directory's version.json lists) says of
// it (arrow_helpers::read_arrow_file).
kova::Result<std::optional<std::vector<covariance::CovarianceBlock>>> read_covariance(
    const std::filesystem::path& dir, std::string_view name,
    const std::optional<nuclear_data_schema::library_record::Files>& recorded = std::nullopt);

}  // namespace pelm_nuclide::arrow::covariance_arrow

#pragma once
// Reading a nuclide's "covariance.arrow" (MF=33 sub-subsections, one per row)
// into covariance blocks.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/covariance/block.hpp"

namespace pelm_nuclide::arrow::covariance_arrow {

// The blocks of dir/"covariance.arrow" in row order; none when the file does
// not exist, an empty list when it has no rows.  `name` (the nuclide's name)
// only prefixes messages ("{name} covariance.arrow row {r}: ...").  A row of
// an unknown kind or without `mt` refuses the whole file.
kova::Result<std::optional<std::vector<covariance::CovarianceBlock>>> read_covariance(
    const std::filesystem::path& dir, std::string_view name);

}  // namespace pelm_nuclide::arrow::covariance_arrow

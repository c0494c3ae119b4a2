#pragma once
// The byte-range index of "energy.arrow": the schema span and the span of
// each temperature's record batch.
#include <filesystem>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/ranges.hpp"

namespace pelm_convert::energy_ranges {

kova::Result<nuclear_data_schema::energy_ranges::EnergyRanges> index_energy(
    const std::filesystem::path& path);

}  // namespace pelm_convert::energy_ranges

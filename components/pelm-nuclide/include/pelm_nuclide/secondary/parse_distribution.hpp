#pragma once
// Reading one row of a nuclide's "distributions.arrow" into a secondary
// distribution and its optional applicability table.
#include <cstddef>
#include <optional>
#include <utility>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "pelm_nuclide/reaction_product/angle_energy.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::secondary {

// (applicability table when the row has one, the distribution)
using ParsedDistribution = std::pair<std::optional<reaction_product::tabulated::Tabulated1D>,
                                     reaction_product::angle_energy::AngleEnergyDistribution>;

// Builds the distribution of row `row` (below the batch's row count).  Only
// the `type` column is required; every other column may be missing or null
// (empty list, 0, or no energy law).  Every table the row describes is checked
// against its data before it is read: offsets must be non-negative,
// non-decreasing and inside their data, per-table discrete counts must fit
// their tables, parameter functions need one ordinate per abscissa and table
// positions stored as doubles must be numbers.  A row that fails is refused
// with an error naming "distributions.arrow", the row and the column.
// Probability tables are normalised here, once.  Pure: callable from any
// thread.
kova::Result<ParsedDistribution> parse_distribution(const ::arrow::RecordBatch& batch, std::size_t row);

}  // namespace pelm_nuclide::secondary

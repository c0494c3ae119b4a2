#pragma once
// Pieces of the chain reader shared between its source files.
#include <string>
#include <string_view>
#include <vector>

#include "kova/chain_arrow.hpp"

namespace kova::chain_arrow::detail {

// Reads "fission_yields.arrow" (and, when given, attaches
// "evaluated_yields.arrow") and stores one sorted, shared yield set per
// nuclide in the chain.
Result<void> read_fission_yields(std::string_view yields, const std::string_view* evaluated,
                                 chain::ChainMap& chain);

// Applies "aliases.arrow": each alias takes its parent's shared yield set.
Result<void> read_aliases(std::string_view aliases, chain::ChainMap& chain);

// As `read_section_bytes`, without copying: the batches view `bytes`, so
// they must not outlive them.  The readers that copy every value out of the
// batches before the file map is dropped use this.
Result<std::vector<BatchPtr>> read_section_view(std::string_view bytes, std::string_view section_path,
                                                std::string_view label);

}  // namespace kova::chain_arrow::detail

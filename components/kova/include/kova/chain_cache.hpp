#pragma once
// The process-wide cache of loaded chains.  Reading a chain from its Arrow
// subsections costs far more than the calculations that use it, and every
// transmutation, decay quantity and source helper asks for the configured
// chain again, so each distinct set of subsection locations is read once per
// process and then shared by reference count.
#include <optional>
#include <string>
#include <string_view>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"

namespace kova::chain {

// The chain stored in the given subsection locations (decay required;
// reactions, fission yields and branching optional), read on the first
// request for these locations and shared afterwards.  Locations are used as
// given: two spellings of one directory are two entries.  An omitted and an
// empty optional location are the same request.  A failed read is returned
// and not remembered, so the next request reads again.  Entries live until
// the process ends, even when the files are replaced on disk.
//
// `has_reactions` / `has_fission_yields` of the result say whether reaction
// and fission-yield rows were actually read, not merely whether a location
// was given.
Result<LoadedChain> load_chain_parts(std::string_view decay, const std::optional<std::string>& reactions,
                                     const std::optional<std::string>& fission_yields,
                                     const std::optional<std::string>& branching);

}  // namespace kova::chain

// The branching subsection of a chain.  The covariance file is kept exactly
// as read (its batches own a copy of the file).  The isomeric branching curves of "branching.arrow" are not read by
// this build yet: a chain that carries them is refused rather than silently
// read without its branching.
#include "chain_arrow_internal.hpp"
#include "kova/chain_arrow.hpp"

namespace kova::chain_arrow {

Result<void> read_branching(const FileMap& branching, chain::ChainMap& /*chain*/,
                            chain::BranchTable& table) {
  if (branching.contains("branching.arrow")) {
    return fail(
        "branching/branching.arrow: isomeric branching curves cannot be read by this build; "
        "load the chain without its branching subsection");
  }
  if (auto it = branching.find("branching_covariance.arrow"); it != branching.end()) {
    constexpr std::string_view section = "branching/branching_covariance.arrow";
    KOVA_TRY(auto batches, read_section_bytes(it->second, section, section));
    table.set_covariance(std::move(batches));
  }
  return {};
}

}  // namespace kova::chain_arrow

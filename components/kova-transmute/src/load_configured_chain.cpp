// Kept apart from the core so that programs which never load the configured
// chain do not need the download cache linked in.
#include "kova_transmute/load_configured_chain.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace kova_transmute {

kova::Result<kova::chain::LoadedChain> load_configured_chain() {
  return load_configured_chain_with([](std::string_view source, std::string_view subsection) {
    return pelm_nuclide::storage::url_cache::resolve_subsection(source, subsection);
  });
}

}  // namespace kova_transmute

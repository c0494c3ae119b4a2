/*
 * Loads the transmutation chain that the process-wide configuration names. The four subsection
 * sources are copied out under the configuration lock. Each present source is then resolved to a
 * path and read as text, and the texts go to the chain loader. The resolver is injectable. Decay
 * data falls back to the default library; the other three may be absent.
 */
#include <optional>
#include <string>

#include "kova/chain_cache.hpp"
#include "kova_transmute/load_configured_chain.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace kova_transmute {

namespace {

struct Sources {
  std::string decay;
  std::optional<std::string> reactions;
  std::optional<std::string> fission_yields;
  std::optional<std::string> branching;
};

}  // namespace

kova::Result<kova::chain::LoadedChain> load_configured_chain() {
  return load_configured_chain_with([](std::string_view source, std::string_view subsection) {
    return pelm_nuclide::storage::url_cache::resolve_subsection(source, subsection);
  });
}

kova::Result<kova::chain::LoadedChain> load_configured_chain_with(const SubsectionResolver& resolve) {
  // Copy the four sources under the lock; nothing is resolved while it is held.
  const Sources sources = pelm_nuclide::config::with_config([](const pelm_nuclide::config::Config& c) {
    return Sources{
        .decay = c.decay_data.value_or(std::string(pelm_nuclide::config::DEFAULT_TRANSMUTATION_LIBRARY)),
        .reactions = c.reactions.effective(),
        .fission_yields = c.fission_yields.effective(),
        .branching = c.branch_ratios,
    };
  });

  auto resolve_text = [&](const std::string& source, std::string_view name) -> kova::Result<std::string> {
    KOVA_TRY(auto path, resolve(source, name));
    return pelm_nuclide::storage::url_cache::path_text(path);
  };
  auto resolve_optional = [&](const std::optional<std::string>& source,
                              std::string_view name) -> kova::Result<std::optional<std::string>> {
    // An unset source gives an empty optional without calling the resolver, so the loader sees
    // that subsection as absent, not as a failure.
    if (!source) return std::optional<std::string>();
    KOVA_TRY(auto text, resolve_text(*source, name));
    return std::optional<std::string>(std::move(text));
  };

  // Each step returns on its first error, so a failing decay source leaves the later subsections
  // unresolved.
  KOVA_TRY(const auto decay, resolve_text(sources.decay, "decay"));
  KOVA_TRY(const auto reactions, resolve_optional(sources.reactions, "reactions"));
  KOVA_TRY(const auto fission_yields, resolve_optional(sources.fission_yields, "fission_yields"));
  KOVA_TRY(const auto branching, resolve_optional(sources.branching, "branching"));
  return kova::chain::load_chain_parts(decay, reactions, fission_yields, branching);
}

}  // namespace kova_transmute

// The transmutation chain the process-wide data-source settings name: each
// subsection's source resolved to a directory, checked and loaded.
//
// The configuration lock is held only while the sources are copied; a
// directory the user gave must hold its subsection, and a downloaded one that
// fails to load and fails its file checks is evicted from the cache.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/chain_cache.hpp"
#include "kova_transmute/run/configured_chain.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace kova_transmute::configured_chain {

namespace {

struct Sources {
  std::string decay;
  std::optional<std::string> reactions;
  std::optional<std::string> fission_yields;
  std::optional<std::string> branching;
  // Which of decay, reactions and fission yields fall back to the default
  // library because the user set nothing.
  bool default_decay = false;
  bool default_reactions = false;
  bool default_fission_yields = false;
};

// The setter of a subsection, for messages.
std::string_view setter(std::string_view name) {
  if (name == "decay") return "kova.set_transmutation_decay_data";
  if (name == "fission_yields") return "kova.set_transmutation_fission_yields";
  if (name == "branching") return "kova.set_transmutation_branch_ratios";
  return "kova.set_transmutation_reactions";
}

// What a subsection that can be turned off gives up when it is, for messages;
// empty for the decay data, which every calculation needs.
std::string turn_off(std::string_view name) {
  if (name == "fission_yields")
    return fmt::format(" To run without fission products, turn the subsection off with {}(False).", setter(name));
  if (name == "reactions")
    return fmt::format(" For a decay-only calculation, turn the subsection off with {}(False).", setter(name));
  return "";
}

std::string_view what(std::string_view name) {
  if (name == "decay") return "decay-data";
  if (name == "fission_yields") return "fission-yield";
  if (name == "branching") return "branch-ratio";
  return "reactions";
}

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
        .default_decay = !c.decay_data.has_value(),
        .default_reactions = c.reactions.is_default(),
        .default_fission_yields = c.fission_yields.is_default(),
    };
  });

  namespace url_cache = pelm_nuclide::storage::url_cache;
  namespace library_check = pelm_nuclide::storage::library_check;
  struct Resolved {
    std::string source;
    std::string_view name;
    std::filesystem::path path;
  };
  std::vector<Resolved> checks;
  auto resolve_text = [&](const std::string& source, std::string_view name,
                          bool by_default) -> kova::Result<std::string> {
    // The default library is a keyword: without a data server to fetch it
    // from, the subsection simply has no source.
    if (by_default && url_cache::is_keyword(source) && !url_cache::data_server_root()) {
      return kova::fail(
          "No {} source is set. Left unset, it defaults to the library '{}', which needs a data server, and none "
          "is configured. Give a local library directory with {}('/path/to/library') (a directory written by "
          "convert_transmutation), or configure a data server with kova.set_data_server(root) or the environment "
          "variable {}.{}",
          what(name), source, setter(name), url_cache::DATA_SERVER_VARIABLE, turn_off(name));
    }
    KOVA_TRY(auto path, resolve(source, name));
    checks.push_back({source, name, path});
    return url_cache::path_text(path);
  };
  auto resolve_optional = [&](const std::optional<std::string>& source, std::string_view name,
                              bool by_default) -> kova::Result<std::optional<std::string>> {
    if (!source) return std::optional<std::string>();
    KOVA_TRY(auto text, resolve_text(*source, name, by_default));
    return std::optional<std::string>(std::move(text));
  };

  KOVA_TRY(const auto decay, resolve_text(sources.decay, "decay", sources.default_decay));
  KOVA_TRY(const auto reactions, resolve_optional(sources.reactions, "reactions", sources.default_reactions));
  KOVA_TRY(const auto fission_yields,
           resolve_optional(sources.fission_yields, "fission_yields", sources.default_fission_yields));
  KOVA_TRY(const auto branching, resolve_optional(sources.branching, "branching", false));
  // A downloaded subsection that fails to load and fails its file checks is
  // removed from the cache, so that the next call fetches it again.
  auto evicting = [&](kova::Error error) -> kova::Error {
    std::string notes;
    for (const auto& c : checks) {
      if (!url_cache::is_keyword(c.source)) continue;
      if (auto note = url_cache::evict_if_damaged(c.path); note && !note->empty()) notes += *note;
    }
    return notes.empty() ? error : kova::Error(error.message() + notes);
  };
  for (const auto& c : checks) {
    // A directory the user configured must hold the subsection; it is never
    // read as "no data".
    if (!url_cache::is_keyword(c.source)) KOVA_TRY_VOID(library_check::check_configured_subsection(c.path, c.name));
    // The files' digests are compared with the bytes the chain reader reads,
    // so each is read once and what is checked is what is used.
    if (auto ok = library_check::check_subsection_files(c.path, c.name, kova::library_dir::Contents::sized); !ok)
      return std::unexpected(evicting(ok.error()));
  }
  auto chain = kova::chain::load_chain_parts(decay, reactions, fission_yields, branching);
  if (!chain) return std::unexpected(evicting(chain.error()));
  return chain;
}

}  // namespace kova_transmute::configured_chain

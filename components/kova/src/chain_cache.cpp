// LOADED_CHAIN_CACHE: a reader-writer-locked map from the four subsection
// locations to the loaded chain.  Lookups share the read lock; a miss takes
// the write lock, looks again (another caller may have loaded the chain in
// between), reads the chain from disk and inserts it, so concurrent first
// requests for one chain read it once.
#include "kova/chain_cache.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "kova/chain_arrow.hpp"

namespace kova::chain {

namespace {

// Decay, reactions, fission yields, branching; an omitted location is the
// empty text.  The four texts are kept apart rather than joined with a
// separator character, so no location can make two requests collide.
using CacheKey = std::array<std::string, 4>;

struct LoadedChainCache {
  std::shared_mutex lock;
  std::map<CacheKey, LoadedChain> entries;
};

LoadedChainCache& LOADED_CHAIN_CACHE() {
  static LoadedChainCache cache;
  return cache;
}

// An empty location is an omitted one: it must not turn into a path relative
// to the working directory.
std::optional<std::filesystem::path> location(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

Result<LoadedChain> load_chain_parts(std::string_view decay, const std::optional<std::string>& reactions,
                                     const std::optional<std::string>& fission_yields,
                                     const std::optional<std::string>& branching) {
  const CacheKey key{std::string(decay), reactions.value_or(""), fission_yields.value_or(""),
                     branching.value_or("")};
  auto& cache = LOADED_CHAIN_CACHE();
  {
    std::shared_lock read(cache.lock);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }

  std::unique_lock write(cache.lock);
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;

  if (key[0].empty()) {
    return fail("chain subsection '' has no nuclides.arrow (expected a v2 split chain: decay/, reactions/, "
                "fission_yields/)");
  }
  KOVA_TRY(auto parts, chain_arrow::parse_chain_parts(key[0], location(key[1]), location(key[2]),
                                                      location(key[3])));
  LoadedChain loaded;
  loaded.nuclides = std::make_shared<const ChainMap>(std::move(parts.nuclides));
  loaded.branching = std::make_shared<const BranchTable>(std::move(parts.branching));
  loaded.listed_isomers = std::make_shared<const ListedIsomers>(std::move(parts.listed_isomers));
  loaded.has_reactions = parts.has_reactions;
  loaded.has_fission_yields = parts.has_fission_yields;
  loaded.has_branching = !key[3].empty();
  return cache.entries.emplace(key, std::move(loaded)).first->second;
}

}  // namespace kova::chain

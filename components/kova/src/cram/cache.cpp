// The caches of the CRAM48 solver: split patterns, process-wide, and the
// factorisations a caller keeps in a FactorCache.  A split is shared only by
// matrices of the same dimension with the same triplet positions, a
// factorisation is reused only for the same bits of triplets, step length
// and poles, and neither cache grows past its bound.
#include "cache.hpp"

namespace kova::cram {

PatternCache& pattern_cache() {
  // Never destroyed: steps may run while the process exits.
  static PatternCache* cache = new PatternCache();
  return *cache;
}

PatternCacheStats pattern_cache_stats() { return pattern_cache().stats(); }


FactorCache::FactorCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
FactorCache::~FactorCache() = default;
std::size_t FactorCache::entries() const { return entries_.size(); }
std::size_t FactorCache::bytes() const {
  std::size_t total = 0;
  for (const auto& e : entries_) total += e->bytes;
  return total;
}

}  // namespace kova::cram

#pragma once
// The two caches of the CRAM48 solver: the process-wide cache of split
// patterns (by where a matrix has entries) and the entries of a caller's
// FactorCache (by the step's exact inputs).  Internal to the solver.  The
// pattern cache is shared by every thread (its entries are read-only once
// kept) and holds at most pattern_cache_limit bytes.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include <kova/cram.hpp>

#include "split.hpp"

namespace kova::cram {

// The patterns of recent steps, process-wide, the most recently used last.
class PatternCache {
 public:
  std::shared_ptr<const SplitPattern> find(std::span<const Triplet> triplets, std::size_t n,
                                           std::uint64_t hash) {
    std::vector<std::shared_ptr<const SplitPattern>> candidates;
    {
      std::lock_guard lock(mutex_);
      for (const auto& e : entries_) {
        if (e->hash == hash && e->n == n) candidates.push_back(e);
      }
    }
    // Compared outside the lock: other threads look up their own patterns
    // meanwhile.
    for (const auto& c : candidates) {
      if (!c->matches(triplets, n, hash)) continue;
      std::lock_guard lock(mutex_);
      ++hits_;
      touch(c);
      return c;
    }
    return nullptr;
  }

  // Keeps `made` unless an equal pattern arrived meanwhile; returns the one
  // kept.
  std::shared_ptr<const SplitPattern> keep(std::shared_ptr<const SplitPattern> made) {
    std::lock_guard lock(mutex_);
    ++misses_;
    if (made->bytes > pattern_cache_limit) return made;
    try {
      for (const auto& e : entries_) {
        if (e->hash == made->hash && e->n == made->n && e->key == made->key) return e;
      }
      while (!entries_.empty() && bytes_ + made->bytes > pattern_cache_limit) {
        bytes_ -= entries_.front()->bytes;
        entries_.erase(entries_.begin());
      }
      entries_.push_back(made);
      bytes_ += made->bytes;
    } catch (const std::bad_alloc&) {
      // Not kept; the step goes on with its own.
    }
    return made;
  }

  PatternCacheStats stats() {
    std::lock_guard lock(mutex_);
    return {entries_.size(), bytes_, hits_, misses_};
  }

 private:
  void touch(const std::shared_ptr<const SplitPattern>& e) {
    const auto it = std::find(entries_.begin(), entries_.end(), e);
    if (it != entries_.end()) std::rotate(it, it + 1, entries_.end());
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<const SplitPattern>> entries_;
  std::size_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

PatternCache& pattern_cache();

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// A cached step: its inputs, compared bit for bit, and its split.
struct FactorCache::Entry {
  std::size_t n = 0;
  double dt = 0.0;
  std::vector<Triplet> triplets;
  std::vector<Complex> poles;
  std::unique_ptr<Split> split;
  std::size_t bytes = 0;

  bool matches(std::span<const Triplet> t, std::size_t n_, std::span<const Complex> p,
               double dt_) const {
    if (n != n_ || !same_bits(dt, dt_) || triplets.size() != t.size() || poles.size() != p.size())
      return false;
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (!same_bits(poles[k].real(), p[k].real()) || !same_bits(poles[k].imag(), p[k].imag()))
        return false;
    }
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (triplets[k].row != t[k].row || triplets[k].column != t[k].column ||
          !same_bits(triplets[k].value, t[k].value))
        return false;
    }
    return true;
  }
};

}  // namespace kova::cram

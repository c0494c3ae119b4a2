#pragma once
// Order-48 Chebyshev rational approximation (CRAM48) of N(dt) = exp(A dt) N0
// for a sparse burn-up matrix A.
//
// The approximation is used in its incomplete partial-fraction form
//
//   y_0 = N0,
//   y_i = y_{i-1} + 2 Re( alpha_i (A dt - theta_i I)^{-1} y_{i-1} ),  i = 1..24,
//   N(dt) ~= alpha_0 y_24,
//
// with the 24 poles theta_i of the upper half plane (their conjugates are
// folded in by taking twice the real part), residues alpha_i and the constant
// alpha_0 (M. Pusa, "Higher-Order Chebyshev Rational Approximation Method and
// Application to Burnup Equations", Nucl. Sci. Eng. 182 (2016)).  The error is
// about 1e-47 relative to the largest density on the whole negative real
// axis, so stiff matrices with decay constants spanning many decades are
// handled in one step.
//
// Each shifted system is cheap because the matrix is split once per call into
// strongly connected blocks in topological order: a nuclide that is not part
// of a cycle is a block of its own and costs one complex division per pole;
// only nuclides that feed each other (capture one way, (n,2n) back, ...) are
// solved together, by a sparse complex LU whose elimination is compiled once
// and run for all 24 poles, up to four side by side.  Everything that depends
// only on where the matrix has entries (the split, each block's elimination
// order and compiled elimination) is kept for the next matrix with the same
// pattern: other fluxes, materials and steps reuse it.  The factorisations of
// a large block are independent of each other and run in parallel when
// threads are free; the result is the same to the last bit whatever the
// number of threads.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include <kova/common/error.hpp>
#include <kova/triplet.hpp>

namespace kova::cram {

using Complex = std::complex<double>;

// The constant of the incomplete partial-fraction form.
inline constexpr double ALPHA_0 = 2.258038182743983e-47;

// The 24 residues alpha_i and poles theta_i, in the order they are applied.
std::span<const Complex, 24> residues();
std::span<const Complex, 24> poles();

class FactorCache;

// N(dt) = exp(A dt) N0 with CRAM48.  A is given by triplets (summed where they
// share a position) of dimension n; N0 must hold n densities and every index
// must be below n.  dt == 0 returns N0 unchanged.  The result is not clamped:
// densities may come out slightly negative or tiny where the exact value is 0.
// With a cache, a step that repeats the triplets and dt of a cached step
// reuses its factorisations; the result is the same to the last bit.
// Errors: a failure of the sparse LU, or inputs that do not fit together.
Result<std::vector<double>> cram48_sparse(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const double> n0, double dt,
                                          FactorCache* cache = nullptr);

// The kernel behind `cram48_sparse`, with the residues and poles given.
Result<std::vector<double>> cram_solve_sparse(std::span<const Triplet> triplets, std::size_t n,
                                              std::span<const double> n0,
                                              std::span<const Complex> residues,
                                              std::span<const Complex> poles, double dt,
                                              FactorCache* cache = nullptr);

// Factorisations of earlier steps, reused when a step repeats the same
// burn-up matrix, step length and poles (regular pulse trains, cooldowns).
// Entries are dropped, least recently used first, to keep the factors within
// `max_bytes`; a single step larger than that is not kept.  A cache serves
// one caller at a time.
class FactorCache {
 public:
  explicit FactorCache(std::size_t max_bytes = std::size_t{256} << 20);
  ~FactorCache();
  FactorCache(const FactorCache&) = delete;
  FactorCache& operator=(const FactorCache&) = delete;

  std::size_t entries() const;
  std::size_t bytes() const;
  std::size_t hits() const { return hits_; }

  struct Entry;

 private:
  friend Result<std::vector<double>> cram_solve_sparse(std::span<const Triplet>, std::size_t,
                                                       std::span<const double>,
                                                       std::span<const Complex>,
                                                       std::span<const Complex>, double,
                                                       FactorCache*);
  std::size_t max_bytes_;
  std::size_t hits_ = 0;
  std::vector<std::unique_ptr<Entry>> entries_;  // most recently used last
};

// The structures kept per pattern (the split into blocks, each coupled
// block's order and compiled elimination), process-wide: at most
// `pattern_cache_limit` bytes, the least recently used dropped first.  Two
// matrices share a pattern when they have the same dimension and the same
// (row, column) sequence of triplets with zero values in the same places.
struct PatternCacheStats {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t hits = 0;    // steps that found their pattern
  std::size_t misses = 0;  // steps that made it
};
PatternCacheStats pattern_cache_stats();
inline constexpr std::size_t pattern_cache_limit = std::size_t{64} << 20;

// The strongly connected components of the coupling graph of A (an edge c -> r
// for every off-diagonal triplet (r, c, v) with v != 0), in topological
// order: each component comes before every component it feeds.  Members are
// in ascending order.  Indices must be below n.
std::vector<std::vector<std::size_t>> strongly_connected_blocks(std::span<const Triplet> triplets,
                                                                std::size_t n);

// For tests: after `successes` more buffers of factor values, the next ones
// cannot be had, as when memory runs out; `fail_never` ends that.
namespace testing {
void fail_factor_buffers_after(std::size_t successes);
void fail_factor_buffers_never();
}  // namespace testing

}  // namespace kova::cram

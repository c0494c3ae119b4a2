#pragma once
// The block-triangular split of a burn-up matrix for the CRAM48 solver: the
// structure of a step that depends only on where its matrix has entries
// (made once per pattern, kept in the pattern cache), and the split of one
// step's A dt into single nuclides, coupled blocks and the couplings between
// them.  Internal to the solver.  The blocks come in topological order, so
// a step solves each after those that feed it.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "coupled_block.hpp"

namespace kova::cram {

// The structure of a step that depends only on where its matrix has
// entries: the block-triangular split, the coupled blocks' patterns with
// their compiled eliminations, the couplings between blocks, and where each
// triplet's value goes.  Made once per pattern and shared, read-only, by
// every step with that pattern.
struct SplitPattern {
  std::size_t n = 0;
  // The pattern itself: per triplet its row, and its column times two plus
  // one where its value is zero.
  std::vector<std::uint64_t> key;
  std::uint64_t hash = 0;

  // The blocks in topological order: a single nuclide, or a coupled block
  // whose values start at `values_at` in the step's values.
  struct BlockShape {
    std::size_t single = 0;
    std::shared_ptr<const CoupledBlock::Pattern> coupled;
    std::size_t values_at = 0;
  };
  std::vector<BlockShape> blocks;
  std::size_t value_count = 0;
  // Per row, the columns of its couplings to earlier blocks (in triplet
  // order).
  std::vector<std::size_t> coupling_start;  // n + 1
  std::vector<std::size_t> coupling_column;
  // Per triplet, where its value goes: (index << 2) | kind.
  static constexpr std::uint64_t DIAGONAL = 0;  // index: the row
  static constexpr std::uint64_t IN_BLOCK = 1;   // index: in the values
  static constexpr std::uint64_t COUPLING = 2;  // index: the coupling
  std::vector<std::uint64_t> destination;

  std::size_t bytes = 0;
  // Steps made with it so far (the first few pay for making it and for
  // the buffers of their factors).
  mutable std::atomic<unsigned> steps{0};

  bool matches(std::span<const Triplet> triplets, std::size_t n_, std::uint64_t hash_) const;
};

// The block-triangular split of A dt with the factors of every coupled block
// for every pole: everything of a step that does not depend on N0.
struct Split {
  std::shared_ptr<const SplitPattern> pattern;
  std::vector<Block> blocks;
  std::vector<double> coupling_value;  // A dt of each coupling
  int helpers = 0;     // helper tasks for the blocks factorised ahead (Helpers::choose)
  bool alone = false;  // large blocks swept without helpers on a machine with threads
  double work = 0.0;   // multiply-adds of one pole's factorisations of the large blocks
  bool warm = false;   // not one of the first steps of its pattern, which pay for making it

  std::size_t bytes() const {
    std::size_t total = sizeof(Split) + blocks.size() * sizeof(Block) +
                        coupling_value.size() * sizeof(double) + pattern->bytes;
    for (const Block& b : blocks) {
      if (const auto* c = std::get_if<std::unique_ptr<CoupledBlock>>(&b)) total += (*c)->bytes();
    }
    return total;
  }
};

// The split of A dt for `poles`, its pattern looked up in (or added to) the
// process-wide pattern cache.  `keep`: the factors are kept after the sweep,
// so the split can be swept again (for the cache).  Large blocks are
// factorised ahead, by helper tasks beside the sweep, where the helpers the
// sweep is to start (Helpers::choose) are not none; the other blocks group
// after group during the sweep.
Result<std::unique_ptr<Split>> make_split(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const Complex> poles, double dt, bool keep);

}  // namespace kova::cram

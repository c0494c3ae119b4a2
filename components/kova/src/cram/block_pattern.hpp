#pragma once
// The pattern of a coupled block: everything of it that does not depend on
// its values (members, positions, elimination order and compiled
// elimination, KLU's analysis for pivot searches).  Shared read-only by the
// blocks of every matrix with the same pattern.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <klu.h>

#include "coupled_block.hpp"
#include "elimination.hpp"

namespace kova::cram {

namespace plan = kova::cram::elimination;

// Everything of a block that does not depend on its values.
struct CoupledBlock::Pattern {
  std::vector<std::size_t> members;
  std::vector<int> column_start;      // m + 1
  std::vector<int> row_index;         // one per pattern position
  std::vector<std::size_t> diagonal;  // pattern position of (j, j)
  plan::Plan elimination;

  // KLU's analysis of the pattern, for the poles whose diagonal pivots are
  // refused: made the first time one is, from any thread.
  mutable std::once_flag analysed;
  mutable klu_symbolic* symbolic = nullptr;
  mutable klu_common common{};  // its settings; each use works on a copy
  mutable Result<void> analysis;

  Pattern() = default;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern() {
    if (symbolic != nullptr) klu_free_symbolic(&symbolic, &common);
  }

  plan::Pattern view() const {
    return {static_cast<int>(members.size()), column_start, row_index};
  }

  // The position of (row, column), which must be in the pattern.
  std::size_t position(std::size_t row, std::size_t column) const {
    const auto first = row_index.begin() + column_start[column];
    const auto last = row_index.begin() + column_start[column + 1];
    return static_cast<std::size_t>(std::lower_bound(first, last, static_cast<int>(row)) -
                                    row_index.begin());
  }

  std::size_t bytes() const {
    return sizeof(Pattern) + members.size() * sizeof(std::size_t) * 2 +
           (column_start.size() + row_index.size()) * sizeof(int) + elimination.bytes();
  }

  // KLU's symbolic analysis, made once.
  const Result<void>& analyse() const;
};

// The pattern of a block: every in-block position plus the whole diagonal,
// sorted by column then row, without repeats; its elimination order and
// compiled elimination.  `positions`: the (local row, local column) of the
// in-block triplets.
Result<std::shared_ptr<CoupledBlock::Pattern>> make_pattern(
    std::vector<std::size_t> members, std::span<const std::pair<std::size_t, std::size_t>> positions);

}  // namespace kova::cram

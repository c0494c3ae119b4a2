// The orders of elimination of a coupled block: the search for least fill
// (kept as sorted lists, and for blocks below BIT_MATRIX_NUCLIDES beside a
// bit matrix of the pattern, which finds the same order sooner and the
// pattern of its factors with it) and the approximate minimum degree order
// of the symmetrised pattern.  Both are deterministic (ties go to the lower
// index), so a pattern always gets the same order and its factors the same
// bits; the search for least fill gives up, with no order, once its work
// passes the budget it is given.
#include "elimination.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <amd.h>

#include <kova/vector_units.hpp>

namespace kova::cram::elimination {

namespace {

// A min-heap of nuclides by key, four children to a node, where a
// nuclide's key can be changed in place.  Keys are distinct (they end in
// the index, in their low INDEX_BITS bits), so the least one, and with it
// the order, does not depend on the heap's layout; the heap holds the keys
// themselves, and finds a nuclide from its key's low bits.
template <class Key, int INDEX_BITS>
class KeyedHeap {
 public:
  explicit KeyedHeap(int n) : at_(static_cast<std::size_t>(n), -1) { heap_.reserve(static_cast<std::size_t>(n)); }
  bool empty() const { return heap_.empty(); }
  int top() const { return nuclide(heap_.front()); }
  void set(int v, Key key) {
    const int at = at_[static_cast<std::size_t>(v)];
    if (at < 0) {
      heap_.push_back(key);
      up(static_cast<int>(heap_.size()) - 1, key);
    } else if (key < heap_[static_cast<std::size_t>(at)]) {
      up(at, key);
    } else {
      down(at, key);
    }
  }
  void pop() {
    at_[static_cast<std::size_t>(nuclide(heap_.front()))] = -1;
    const Key last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) down(0, last);
  }

 private:
  static int nuclide(Key key) { return static_cast<int>(key & ((Key{1} << INDEX_BITS) - 1)); }
  void place(int i, Key key) {
    heap_[static_cast<std::size_t>(i)] = key;
    at_[static_cast<std::size_t>(nuclide(key))] = i;
  }
  void up(int i, Key key) {
    while (i > 0) {
      const int parent = (i - 1) / 4;
      const Key above = heap_[static_cast<std::size_t>(parent)];
      if (!(key < above)) break;
      place(i, above);
      i = parent;
    }
    place(i, key);
  }
  void down(int i, Key key) {
    const int n = static_cast<int>(heap_.size());
    for (;;) {
      const int first = 4 * i + 1;
      if (first >= n) break;
      const int last = std::min(first + 4, n);
      int least = first;
      for (int c = first + 1; c < last; ++c) {
        if (heap_[static_cast<std::size_t>(c)] < heap_[static_cast<std::size_t>(least)]) least = c;
      }
      const Key below = heap_[static_cast<std::size_t>(least)];
      if (!(below < key)) break;
      place(i, below);
      i = least;
    }
    place(i, key);
  }

  std::vector<int> at_;  // position in heap_, -1 when out
  std::vector<Key> heap_;
};

// Keys (fill, product, index) packed into one number: the index in the
// low 24 bits of 128-bit keys, in the low 12 of 64-bit ones.
template <class Key>
constexpr int INDEX_BITS = sizeof(Key) > sizeof(std::uint64_t) ? 24 : 12;

template <class Key>
Key fill_key(std::size_t fill, std::size_t product, int v) {
  if constexpr (sizeof(Key) > sizeof(std::uint64_t)) {
    constexpr std::size_t MOST_PRODUCT = (std::size_t{1} << 40) - 1;
    return (static_cast<Key>(fill) << 64) | (static_cast<Key>(std::min(product, MOST_PRODUCT)) << 24) |
           static_cast<Key>(v);
  } else {
    return (static_cast<Key>(fill) << 36) | (static_cast<Key>(product) << 12) | static_cast<Key>(v);
  }
}

}  // namespace

// The pattern is kept as it changes under elimination: per active nuclide v,
// the sorted sets row[v] (columns j != v with an entry (v, j)) and column[v]
// (rows i != v with an entry (i, v)).  Eliminating k puts an entry at every
// (i, j) with i in column[k] and j in row[k], i != j; the entries of that
// product not there yet are the fill of k:
//   fill(k) = sum over i in column[k] of |row[k] \ (row[i] + {i})|.
// The search keeps every candidate in a queue by (fill, |row| |column|,
// index).  Only the nuclides whose own sets the elimination changed (those
// of row[k] and column[k]) are marked for a new count; a marked one waits in
// the queue by a least fill worked out from set sizes alone, and is counted
// when it comes first.  The nuclides further out, whose fill can only have
// fallen, keep their counts until they are next marked, so the order is
// greedy up to these stale counts.
namespace {

// The search with the sets as sorted lists, its queue keyed by `Key`: 128
// bits in general (the product capped to 40 bits, the index in 24 above the
// fill), 64 where the block has fewer than 4096 nuclides (fill and product
// then stay below 2^24, the index below 2^12), which orders the same.
template <class Key>
std::optional<std::vector<int>> fill_order_by_lists(const Pattern& pattern, std::size_t budget) {
  const int m = pattern.m;
  std::vector<std::vector<int>> row(static_cast<std::size_t>(m)), column(static_cast<std::size_t>(m));
  for (int c = 0; c < m; ++c) {
    for (int p = pattern.column_start[c]; p < pattern.column_start[c + 1]; ++p) {
      const int r = pattern.row_index[p];
      if (r == c) continue;
      column[c].push_back(r);  // rows ascending
      row[r].push_back(c);     // columns ascending, as c ascends
    }
  }
  // The sizes of the sets, kept beside them: the counts and bounds below
  // read many sizes and few sets.
  std::vector<std::size_t> row_size(static_cast<std::size_t>(m)), column_size(static_cast<std::size_t>(m));
  for (int v = 0; v < m; ++v) {
    row_size[v] = row[v].size();
    column_size[v] = column[v].size();
  }
  std::size_t work = 0;
  std::vector<unsigned char> in_across(static_cast<std::size_t>(m), 0);
  // Counted through the rows of column[v] or, where that reads less, the
  // columns of row[v]: the entries (i, j) missing among i in column[v],
  // j in row[v], i != j.
  auto missing = [&](const std::vector<int>& across, const std::vector<int>& along,
                     const std::vector<std::vector<int>>& sets) {
    for (int j : across) in_across[j] = 1;
    std::size_t f = 0;
    for (int i : along) {
      std::size_t common = in_across[i];
      for (int j : sets[i]) common += in_across[j];
      work += sets[i].size();
      f += across.size() - common;
    }
    for (int j : across) in_across[j] = 0;
    work += across.size() + 1;
    return f;
  };
  auto fill = [&](int v) -> std::size_t {
    std::size_t through_rows = 0, through_columns = 0;
    for (int i : column[v]) through_rows += row_size[i];
    for (int j : row[v]) through_columns += column_size[j];
    return through_rows <= through_columns ? missing(row[v], column[v], row)
                                           : missing(column[v], row[v], column);
  };
  auto product = [&](int v) { return row_size[v] * column_size[v]; };
  // A least fill, from the set sizes alone: row i lacks at least
  // |row[v]| - |row[i]| - 1 of the columns of row[v], column j at least
  // |column[v]| - |column[j]| - 1 of the rows of column[v].
  // (Only the shorter of the two counts is made for a nuclide whose row is
  // far longer than its column, or the other way round.)
  auto least_fill = [&](int v) {
    const std::size_t r = row_size[v], c = column_size[v];
    std::size_t by_rows = 0, by_columns = 0;
    if (c <= 4 * r) {
      for (int i : column[v]) by_rows += r > row_size[i] + 1 ? r - row_size[i] - 1 : 0;
      work += c;
    }
    if (r <= 4 * c) {
      for (int j : row[v]) by_columns += c > column_size[j] + 1 ? c - column_size[j] - 1 : 0;
      work += r;
    }
    return std::max(by_rows, by_columns);
  };

  auto key_of = [](std::size_t f, std::size_t product, int v) { return fill_key<Key>(f, product, v); };
  KeyedHeap<Key, INDEX_BITS<Key>> queue(m);
  std::vector<char> counted(m, 0);
  for (int v = 0; v < m; ++v) queue.set(v, key_of(0, product(v), v));
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(m));
  std::vector<int> merged;
  auto mark_changed = [&](int v) {
    counted[v] = 0;
    queue.set(v, key_of(least_fill(v), product(v), v));
  };
  // into = into + from - {self}; a long set takes the few it lacks in
  // place.
  auto merge = [&](std::vector<int>& into, const std::vector<int>& from, int self) {
    if (into.size() > 8 * from.size()) {
      for (const int j : from) {
        if (j == self) continue;
        const auto at = std::lower_bound(into.begin(), into.end(), j);
        if (at == into.end() || *at != j) into.insert(at, j);
      }
      work += from.size() * 8;
      return;
    }
    merged.clear();
    std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
    merged.erase(std::remove(merged.begin(), merged.end(), self), merged.end());
    work += merged.size();
    into.swap(merged);
  };
  while (!queue.empty()) {
    const int k = queue.top();
    if (!counted[k]) {
      counted[k] = 1;
      queue.set(k, key_of(fill(k), product(k), k));
      if (work > budget) return std::nullopt;
      continue;
    }
    queue.pop();
    order.push_back(k);
    for (int i : column[k]) {
      auto& s = row[i];
      s.erase(std::lower_bound(s.begin(), s.end(), k));
    }
    for (int j : row[k]) {
      auto& s = column[j];
      s.erase(std::lower_bound(s.begin(), s.end(), k));
    }
    for (int i : column[k]) {
      merge(row[i], row[k], i);
      row_size[i] = row[i].size();
    }
    for (int j : row[k]) {
      merge(column[j], column[k], j);
      column_size[j] = column[j].size();
    }
    for (int i : column[k]) mark_changed(i);
    for (int j : row[k]) mark_changed(j);
    std::vector<int>().swap(row[k]);
    std::vector<int>().swap(column[k]);
    row_size[k] = column_size[k] = 0;
    if (work > budget) return std::nullopt;
  }
  return order;
}

}  // namespace

namespace {

// The entries a row of the bit matrix shares with a set of columns given as
// words of the matrix and, per word, the mask of its columns.  The twin for
// processors with the population count instruction counts a word in one
// instruction; both give the same count.
std::size_t shared_entries(const std::uint64_t* row, const std::uint32_t* word, const std::uint64_t* mask,
                           std::size_t count) {
  std::size_t shared = 0;
  for (std::size_t t = 0; t < count; ++t) shared += static_cast<std::size_t>(std::popcount(row[word[t]] & mask[t]));
  return shared;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("popcnt")]] std::size_t shared_entries_popcnt(const std::uint64_t* row, const std::uint32_t* word,
                                                            const std::uint64_t* mask, std::size_t count) {
  std::size_t shared = 0;
  for (std::size_t t = 0; t < count; ++t) {
    shared += static_cast<std::size_t>(__builtin_popcountll(row[word[t]] & mask[t]));
  }
  return shared;
}
#endif

using SharedEntries = std::size_t (*)(const std::uint64_t*, const std::uint32_t*, const std::uint64_t*,
                                      std::size_t);

SharedEntries shared_entries_twin() {
  static const SharedEntries chosen = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kova::vector_units::avx2() && __builtin_cpu_supports("popcnt")) return &shared_entries_popcnt;
#endif
    return &shared_entries;
  }();
  return chosen;
}

// The pattern of a block as a bit matrix: entry (i, j) at bit j of row i,
// each row words() 64-bit words long (m^2/8 bytes in all).  Entries are
// only ever added.
class BitPattern {
 public:
  explicit BitPattern(int m)
      : words_(static_cast<std::size_t>((m + 63) / 64)), bits_(static_cast<std::size_t>(m) * words_, 0) {}
  std::size_t words() const { return words_; }
  const std::uint64_t* row(int i) const { return bits_.data() + static_cast<std::size_t>(i) * words_; }
  std::uint64_t* row(int i) { return bits_.data() + static_cast<std::size_t>(i) * words_; }
  // 1 where (i, j) is an entry, else 0.
  std::size_t has(int i, int j) const { return (row(i)[word(j)] >> (j & 63)) & 1; }
  void add(int i, int j) { row(i)[word(j)] |= bit(j); }

  // The word of a row that holds column j, and j's bit in it.
  static std::size_t word(int j) { return static_cast<std::size_t>(j >> 6); }
  static std::uint64_t bit(int j) { return std::uint64_t{1} << (j & 63); }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
};

// A set of columns as the words of a bit row it has entries in and the mask
// of its entries in each, for tests against rows of a BitPattern a word at a
// time.  Gathered from a list of columns (the words in the order the list
// first reaches them, through a scratch row that is all zeros between
// gatherings) or from a row of the matrix (the words ascending).
class WordMasks {
 public:
  explicit WordMasks(std::size_t words) : scratch_(words, 0) {
    word_.reserve(words);
    mask_.reserve(words);
  }
  void gather(const std::vector<int>& columns) {
    word_.clear();
    mask_.clear();
    for (const int j : columns) {
      auto& g = scratch_[BitPattern::word(j)];
      if (g == 0) word_.push_back(static_cast<std::uint32_t>(j >> 6));
      g |= BitPattern::bit(j);
    }
    for (const std::uint32_t w : word_) {
      mask_.push_back(scratch_[w]);
      scratch_[w] = 0;
    }
  }
  // Row `bits` of the matrix restricted to the columns set in `within`.
  void gather(const std::uint64_t* bits, const std::vector<std::uint64_t>& within) {
    word_.clear();
    mask_.clear();
    for (std::size_t w = 0; w < within.size(); ++w) {
      if (const std::uint64_t mask = bits[w] & within[w]; mask != 0) {
        word_.push_back(static_cast<std::uint32_t>(w));
        mask_.push_back(mask);
      }
    }
  }
  std::size_t size() const { return word_.size(); }
  const std::uint32_t* words() const { return word_.data(); }
  const std::uint64_t* masks() const { return mask_.data(); }

 private:
  std::vector<std::uint64_t> scratch_;
  std::vector<std::uint32_t> word_;
  std::vector<std::uint64_t> mask_;
};

// The rows and columns of the pattern as unsorted lists, which take a new
// entry at their end and lose one by a swap with their last.  Each entry
// stands beside its place in the other way's list that holds it: j at
// row[i][p] is i at column[j][row_at[i][p]], and i at column[j][q] is j at
// row[i][column_at[j][q]], so an eliminated nuclide leaves a list in one
// step however long the list.
struct LinkedSets {
  explicit LinkedSets(int m)
      : row(static_cast<std::size_t>(m)),
        column(static_cast<std::size_t>(m)),
        row_at(static_cast<std::size_t>(m)),
        column_at(static_cast<std::size_t>(m)) {}

  // Enters (i, j).
  void link(int i, int j) {
    row_at[i].push_back(static_cast<int>(column[j].size()));
    column_at[j].push_back(static_cast<int>(row[i].size()));
    row[i].push_back(j);
    column[j].push_back(i);
  }
  // Takes the entry at p out of row i, or at q out of column j; the other
  // way's cross-link follows the entry that moves into its place.
  void unlink_from_row(int i, int p) { unlink(row, row_at, column_at, i, p); }
  void unlink_from_column(int j, int q) { unlink(column, column_at, row_at, j, q); }

  std::vector<std::vector<int>> row, column;
  std::vector<std::vector<int>> row_at, column_at;

 private:
  static void unlink(std::vector<std::vector<int>>& sets, std::vector<std::vector<int>>& ats,
                     std::vector<std::vector<int>>& other_at, int i, int p) {
    auto& set = sets[i];
    auto& at = ats[i];
    const int last = static_cast<int>(set.size()) - 1;
    if (p != last) {
      const int j = set[last];
      set[p] = j;
      at[p] = at[last];
      other_at[j][at[p]] = p;
    }
    set.pop_back();
    at.pop_back();
  }
};

// The same search with the pattern also held as a bit matrix (only below
// BIT_MATRIX_NUCLIDES): the sets are LinkedSets beside it, and a fill is
// counted on the matrix, row[v] against each row of column[v] a word of 64
// columns at a time, where the lists would read every row of column[v].  It
// finds the order the lists find, counting the same work against the
// budget.  With `factored`, it also keeps what each elimination makes of L
// and U (column[k] and row[k] when k is eliminated), from which the plan of
// the order is made.
class BitSearch {
 public:
  BitSearch(const Pattern& pattern, Factored* factored);

  bool done() const { return queue_.empty(); }
  // The nuclide first in the queue, and whether its fill is counted.
  int next() const { return queue_.top(); }
  bool counted(int v) const { return counted_[v] != 0; }
  // Counts the fill of v and queues v by it.
  void count(int v) {
    counted_[v] = 1;
    queue_.set(v, fill_key<Key>(fill(v), product(v), v));
  }
  // Eliminates k: k leaves the sets, the fill of k enters the matrix and the
  // sets, and the nuclides whose sets changed are queued anew.
  void eliminate(int k);
  // The work counted so far, in the units of the search by lists.
  std::size_t work() const { return work_; }
  std::vector<int> take_order() { return std::move(order_); }

 private:
  using Key = std::uint64_t;

  std::size_t fill(int v);
  std::size_t least_fill(int v);
  // The work least_fill(v) counts.
  std::size_t least_fill_work(int v) const {
    const std::size_t r = row_size_[v], c = column_size_[v];
    return (c <= 4 * r ? c : 0) + (r <= 4 * c ? r : 0);
  }
  std::size_t product(int v) const { return std::size_t{row_size_[v]} * column_size_[v]; }
  // Queues v by a least fill, to be counted when it comes first.
  void mark_changed(int v) {
    counted_[v] = 0;
    queue_.set(v, fill_key<Key>(least_fill(v), product(v), v));
  }
  // The steps of eliminate(k).
  void leave_sets(int k);
  void enter_fill();
  void mark_neighbours();
  void record_factors();

  BitPattern bits_;
  LinkedSets sets_;
  // The sizes of the sets, kept beside them: the counts and bounds read
  // many sizes and few sets.
  std::vector<std::uint32_t> row_size_, column_size_;
  // The nuclides not yet eliminated, by bit: row[v] is row v of the matrix
  // restricted to them (the matrix keeps the entries of eliminated ones).
  std::vector<std::uint64_t> active_;
  // row[v] for its tests against the rows of column[v], row[k] for the fill
  // of k.
  WordMasks across_;
  const SharedEntries shared_ = shared_entries_twin();
  Factored* factored_;
  std::size_t work_ = 0;
  KeyedHeap<Key, INDEX_BITS<Key>> queue_;
  std::vector<char> counted_;
  // Per nuclide, the elimination that last marked it.
  std::vector<int> marked_;
  std::vector<int> order_;
  // The eliminated nuclide's column and row, and the sizes of the columns
  // of its row before its fill entered them.
  std::vector<int> below_, right_;
  std::vector<std::size_t> column_before_;
};

BitSearch::BitSearch(const Pattern& pattern, Factored* factored)
    : bits_(pattern.m),
      sets_(pattern.m),
      row_size_(static_cast<std::size_t>(pattern.m)),
      column_size_(static_cast<std::size_t>(pattern.m)),
      active_(bits_.words(), ~std::uint64_t{0}),
      across_(bits_.words()),
      factored_(factored),
      queue_(pattern.m),
      counted_(static_cast<std::size_t>(pattern.m), 0),
      marked_(static_cast<std::size_t>(pattern.m), -1) {
  const int m = pattern.m;
  for (int c = 0; c < m; ++c) {
    for (int p = pattern.column_start[c]; p < pattern.column_start[c + 1]; ++p) {
      const int r = pattern.row_index[p];
      if (r == c) continue;
      bits_.add(r, c);
      sets_.link(r, c);
    }
  }
  for (int v = 0; v < m; ++v) {
    row_size_[v] = static_cast<std::uint32_t>(sets_.row[v].size());
    column_size_[v] = static_cast<std::uint32_t>(sets_.column[v].size());
  }
  if (factored_ != nullptr) {
    factored_->lower_start.assign(1, 0);
    factored_->upper_start.assign(1, 0);
    factored_->lower.clear();
    factored_->upper.clear();
    factored_->lower.reserve(2 * pattern.row_index.size());
    factored_->upper.reserve(2 * pattern.row_index.size());
  }
  if (m % 64 != 0) active_[bits_.words() - 1] = (std::uint64_t{1} << (m % 64)) - 1;
  for (int v = 0; v < m; ++v) queue_.set(v, fill_key<Key>(0, product(v), v));
  order_.reserve(static_cast<std::size_t>(m));
}

std::size_t BitSearch::fill(int v) {
  const auto& across = sets_.row[v];
  const auto& along = sets_.column[v];
  // The work the lists would count: through the rows of column[v] where
  // they hold no more entries than the columns of row[v], else through
  // those columns (counted only as far as the choice needs).
  std::size_t through_rows = 0, through_columns = 0;
  for (int i : along) through_rows += row_size_[i];
  for (const int j : across) {
    through_columns += column_size_[j];
    if (through_columns >= through_rows) break;
  }
  work_ += (through_rows <= through_columns ? through_rows + across.size() : through_columns + along.size()) + 1;
  // A short row is gathered from its list, a long one from its row of the
  // matrix.
  if (2 * across.size() < bits_.words()) {
    across_.gather(across);
  } else {
    across_.gather(bits_.row(v), active_);
  }
  const std::size_t n = across.size();
  std::size_t f = 0;
  for (int i : along) {
    // (i, i) is no fill; it is counted as missing when i is in row[v].
    f += n - shared_(bits_.row(i), across_.words(), across_.masks(), across_.size()) - bits_.has(v, i);
  }
  return f;
}

std::size_t BitSearch::least_fill(int v) {
  const std::size_t r = row_size_[v], c = column_size_[v];
  std::size_t by_rows = 0, by_columns = 0;
  if (c <= 4 * r) {
    for (int i : sets_.column[v]) by_rows += r > row_size_[i] + std::size_t{1} ? r - row_size_[i] - 1 : 0;
    work_ += c;
  }
  if (r <= 4 * c) {
    for (int j : sets_.row[v]) by_columns += c > column_size_[j] + std::size_t{1} ? c - column_size_[j] - 1 : 0;
    work_ += r;
  }
  return std::max(by_rows, by_columns);
}

void BitSearch::eliminate(int k) {
  queue_.pop();
  order_.push_back(k);
  active_[BitPattern::word(k)] &= ~BitPattern::bit(k);
  leave_sets(k);
  enter_fill();
  mark_neighbours();
  record_factors();
  below_.clear();
  right_.clear();
  std::vector<int>().swap(sets_.row_at[k]);
  std::vector<int>().swap(sets_.column_at[k]);
  row_size_[k] = column_size_[k] = 0;
}

// k leaves the sets of its neighbours, its own column and row becoming
// below_ and right_.  The places of k in their sets are read before any set
// changes: taking k out of one row moves entries of that row only, and of
// no other row or column.
void BitSearch::leave_sets(int k) {
  below_.swap(sets_.column[k]);
  right_.swap(sets_.row[k]);
  for (std::size_t t = 0; t < below_.size(); ++t) {
    sets_.unlink_from_row(below_[t], sets_.column_at[k][t]);
    --row_size_[below_[t]];
  }
  for (std::size_t t = 0; t < right_.size(); ++t) {
    sets_.unlink_from_column(right_[t], sets_.row_at[k][t]);
    --column_size_[right_[t]];
  }
  column_before_.resize(right_.size());
  for (std::size_t t = 0; t < right_.size(); ++t) column_before_[t] = column_size_[right_[t]];
}

// The fill of k enters the matrix and the sets: (i, j) for i in column[k],
// j in row[k], i != j, a word of row[k] at a time.  The work counted is
// that of merging row[k] into every row[i] and column[k] into every
// column[j], as the lists merge them.
void BitSearch::enter_fill() {
  const std::size_t rows = right_.size(), columns = below_.size();
  across_.gather(right_);
  for (const int i : below_) {
    std::uint64_t* bits_i = bits_.row(i);
    const std::size_t before = sets_.row[i].size();
    for (std::size_t t = 0; t < across_.size(); ++t) {
      const std::uint32_t w = across_.words()[t];
      std::uint64_t fresh = across_.masks()[t] & ~bits_i[w];
      if (w == BitPattern::word(i)) fresh &= ~BitPattern::bit(i);
      bits_i[w] |= fresh;
      for (; fresh != 0; fresh &= fresh - 1) {
        const int j = static_cast<int>(w * 64 + static_cast<std::uint32_t>(std::countr_zero(fresh)));
        sets_.link(i, j);
        ++column_size_[j];
      }
    }
    row_size_[i] = static_cast<std::uint32_t>(sets_.row[i].size());
    work_ += before > 8 * rows ? rows * 8 : sets_.row[i].size();
  }
  for (std::size_t t = 0; t < rows; ++t) {
    work_ += column_before_[t] > 8 * columns ? columns * 8 : column_size_[right_[t]];
  }
}

// The nuclides whose sets the elimination changed are queued by a least
// fill.  A nuclide of both lists is queued once: its bound, from set sizes
// that no longer change, would come out the same the second time (the work
// of the second count is still counted, as the lists count it).
void BitSearch::mark_neighbours() {
  const int step = static_cast<int>(order_.size());
  for (int i : below_) {
    mark_changed(i);
    marked_[i] = step;
  }
  for (int j : right_) {
    if (marked_[j] == step) {
      work_ += least_fill_work(j);
      continue;
    }
    mark_changed(j);
  }
}

// The column of L and the row of U the elimination makes.
void BitSearch::record_factors() {
  if (factored_ == nullptr) return;
  factored_->lower.insert(factored_->lower.end(), below_.begin(), below_.end());
  factored_->upper.insert(factored_->upper.end(), right_.begin(), right_.end());
  factored_->lower_start.push_back(static_cast<int>(factored_->lower.size()));
  factored_->upper_start.push_back(static_cast<int>(factored_->upper.size()));
}

// The search by a bit matrix: the first in the queue is counted if it is
// not, else eliminated, until every nuclide is eliminated or the work
// passes the budget.
std::optional<std::vector<int>> fill_search(const Pattern& pattern, std::size_t budget, Factored* factored) {
  BitSearch search(pattern, factored);
  while (!search.done()) {
    const int k = search.next();
    if (search.counted(k)) {
      search.eliminate(k);
    } else {
      search.count(k);
    }
    if (search.work() > budget) return std::nullopt;
  }
  return search.take_order();
}

}  // namespace

std::optional<std::vector<int>> minimum_fill_order_by_lists(const Pattern& pattern, std::size_t budget) {
  if (pattern.m >= (1 << 24)) return std::nullopt;
  if (pattern.m < BIT_MATRIX_NUCLIDES) return fill_order_by_lists<std::uint64_t>(pattern, budget);
  return fill_order_by_lists<unsigned __int128>(pattern, budget);
}

std::optional<std::vector<int>> minimum_fill_order(const Pattern& pattern, std::size_t budget) {
  if (pattern.m >= BIT_MATRIX_NUCLIDES) return minimum_fill_order_by_lists(pattern, budget);
  auto found = fill_search(pattern, budget, nullptr);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<Plan> minimum_fill_plan(const Pattern& pattern, std::size_t budget) {
  if (pattern.m >= BIT_MATRIX_NUCLIDES) {
    auto order = minimum_fill_order_by_lists(pattern, budget);
    if (!order) return std::nullopt;
    auto plan = compile(pattern, *order);
    if (!plan) return std::nullopt;
    return std::move(*plan);
  }
  Factored factored;
  auto order = fill_search(pattern, budget, &factored);
  if (!order) return std::nullopt;
  auto plan = compile(pattern, *order, factored);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

Result<std::vector<int>> minimum_degree_order(const Pattern& pattern) {
  std::vector<int> order(static_cast<std::size_t>(pattern.m));
  double control[AMD_CONTROL];
  double info[AMD_INFO];
  amd_defaults(control);
  // Without aggressive absorption: on burn-up matrices the factors come out
  // slightly smaller.
  control[AMD_AGGRESSIVE] = 0;
  const int status = amd_order(pattern.m, pattern.column_start.data(), pattern.row_index.data(),
                               order.data(), control, info);
  if (status == AMD_OUT_OF_MEMORY) return fail_out_of_memory("Failed to allocate sparse LU workspace");
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) {
    return fail("Sparse LU symbolic factorization error: invalid matrix structure");
  }
  return order;
}

}  // namespace kova::cram::elimination

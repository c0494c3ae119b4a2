// Uncertainty sources and request, and the replica ensemble.
#include "kova_transmute/uncertainty/uncertainty.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include <kova/common/parallel.hpp>
#include <kova/common/text.hpp>

namespace kova_transmute::uncertainty {

// Codes outside the known range give an empty view rather than reading past the name table.
std::string_view source_name(Source s) noexcept {
  auto code = static_cast<std::size_t>(s);
  return code < SOURCE_COUNT ? SOURCE_NAMES[code] : std::string_view{};
}

// The match is exact, so case and spacing must equal the table entry. The error lists every
// accepted name.
kova::Result<Source> parse_source(std::string_view name) {
  for (std::size_t i = 0; i < SOURCE_COUNT; ++i)
    if (SOURCE_NAMES[i] == name) return ALL_SOURCES[i];
  return kova::fail(
      "unknown uncertainty source {}; this build can perturb {}. Fission yields carry published "
      "uncertainties that are not read yet, and reaction branching has none in ENDF-6 to read.",
      kova::text::quoted(name), kova::text::quoted_list(SOURCE_NAMES));
}

std::vector<std::string> available_sources() {
  return {SOURCE_NAMES.begin(), SOURCE_NAMES.end()};
}

// An empty source list means every source is requested.
bool UncertaintyRequest::has(Source s) const noexcept {
  return sources.empty() || std::find(sources.begin(), sources.end(), s) != sources.end();
}

// Welford's running update: m2 accumulates squared deviations from the running mean without
// storing samples. For example, folding 1 then 3 gives mean 2 and m2 = 0 + 2 × (3 − 2) = 2.
void Moments::fold(double x) noexcept {
  count += 1;
  double delta = x - mean;
  mean += delta / static_cast<double>(count);
  m2 += delta * (x - mean);
}

// Sample variance with n − 1; fewer than two values give 0. For the values 1 and 3, the variance
// is 2/1 and the deviation about 1.414.
double Moments::std_dev() const noexcept {
  if (count < 2) return 0.0;
  double v = m2 / static_cast<double>(count - 1);
  // max() written out so that a NaN quotient becomes 0 as well.
  if (!(v > 0.0)) return 0.0;
  return std::sqrt(v);
}

// One nuclide-to-moments map per step.
Ensemble::Ensemble(std::size_t steps, std::optional<std::uint64_t> seed)
    : decay_energy_seed(seed), moments(steps) {}

// Folds each step's densities into that step's moments; steps beyond `moments` are not folded but
// are still stored. Nuclides missing from this replica are not folded here; `fold_absences` adds
// their zeros.
void Ensemble::push_with_half_lives(std::vector<Inventory> inv,
                                    std::map<std::string, double> hl) {
  half_lives.push(hl);
  std::size_t n = std::min(moments.size(), inv.size());
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& [name, density] : inv[i]) moments[i][name].fold(density);
  inventories.push(inv);
}

void Ensemble::push_rows(const NuclideIndexPtr& index, std::size_t steps, std::vector<double> densities,
                         std::span<const char> held, std::map<std::string, double> hl) {
  half_lives.push(hl);
  const std::size_t columns = index ? index->size() : 0;
  // The cell cache holds pointers into the moment maps and is keyed on the index pointer, not its
  // contents. A different pointer clears it, even for equal names. Map entries keep their
  // addresses on insertion, so cached pointers stay valid.
  if (fold_cells_.index != index) {
    fold_cells_.index = index;
    fold_cells_.cells.assign(moments.size() * columns, nullptr);
  }
  // Each nuclide's moments at each step, in the order map pushes fold them
  // (cells the rows do not reach are not held).
  const std::size_t n = std::min(moments.size(), steps);
  const std::size_t usable = std::min(held.size(), densities.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t cell = i * columns + c;
      if (cell >= usable || !held[cell]) continue;
      Moments*& m = fold_cells_.cells[cell];
      // The first held visit of a cell finds or creates the map entry. Later replicas with the
      // same index fold through the cached pointer without a name lookup.
      if (!m) m = &moments[i][(*index)[c]];
      m->fold(densities[cell]);
    }
  }
  inventories.push(index, steps, std::move(densities), held);
}

// Pads each nuclide's moments with zeros until its count equals the number of stored replicas. A
// nuclide absent from some replicas then counts as zero density there. Call it after the last
// push; calling it again changes nothing.
void Ensemble::fold_absences() {
  std::uint64_t n = inventories.size();
  for (auto& step : moments)
    for (auto& [name, m] : step)
      while (m.count < n) m.fold(0.0);
}

// Out-of-range steps give an empty map.
std::map<std::string, double> Ensemble::std_dev_at(std::size_t step) const {
  std::map<std::string, double> out;
  if (step >= moments.size()) return out;
  for (const auto& [name, m] : moments[step]) out.emplace(name, m.std_dev());
  return out;
}

// A nuclide never folded at a step reads as 0 there.
std::vector<double> Ensemble::std_dev_evolution(std::string_view nuclide) const {
  std::vector<double> out;
  out.reserve(moments.size());
  for (const auto& step : moments) {
    auto it = step.find(std::string(nuclide));
    out.push_back(it == step.end() ? 0.0 : it->second.std_dev());
  }
  return out;
}

// Replicas with too few steps are skipped, so the result can be shorter than the replica count.
std::vector<Inventory> Ensemble::inventories_at(std::size_t step) const {
  std::vector<Inventory> out;
  for (std::size_t r = 0; r < inventories.size(); ++r)
    if (step < inventories.steps(r)) out.push_back(inventories.at(r, step));
  return out;
}

// ------------------------------------------------------------ replica blocks

Inventory ReplicaInventories::at(std::size_t replica, std::size_t step) const {
  // Index names are ascending, so each entry is inserted with a hint at the end of the map.
  const Replica& r = replicas_.at(replica);
  Inventory out;
  if (step >= r.steps) return out;
  const std::size_t n = index_ ? index_->size() : 0;
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t cell = step * n + c;
    if (r.holds(cell)) out.emplace_hint(out.end(), (*index_)[c], r.at(cell));
  }
  return out;
}

std::vector<Inventory> ReplicaInventories::operator[](std::size_t replica) const {
  std::vector<Inventory> out;
  const std::size_t steps = replicas_.at(replica).steps;
  out.reserve(steps);
  for (std::size_t k = 0; k < steps; ++k) out.push_back(at(replica, k));
  return out;
}

namespace {
// Sorted merge of the current names and `more`. Both must be ascending, and `more` must hold no
// duplicates; a null index counts as empty.
NuclideIndexPtr union_of(const NuclideIndexPtr& a, const std::vector<std::string>& more) {
  NuclideIndex out;
  const NuclideIndex none;
  const NuclideIndex& have = a ? *a : none;
  out.reserve(have.size() + more.size());
  std::set_union(have.begin(), have.end(), more.begin(), more.end(), std::back_inserter(out));
  return std::make_shared<const NuclideIndex>(std::move(out));
}

// One bit per cell of `cells`; cells `held` does not reach are not held.
std::vector<std::uint64_t> bits_of(std::span<const char> held, std::size_t cells) {
  // Rounds up to whole words; for example, 65 cells need 2 words. Cell k is bit k % 64 of word k /
  // 64.
  std::vector<std::uint64_t> out((cells + 63) / 64, 0);
  for (std::size_t k = 0; k < std::min(cells, held.size()); ++k)
    if (held[k]) out[k / 64] |= std::uint64_t{1} << (k % 64);
  return out;
}
}  // namespace

// `wider` must contain every current name in ascending order, because the scan below only moves
// forward. Each replica is rebuilt with `m` columns, copying and marking only its held cells.
void ReplicaInventories::widen(NuclideIndexPtr wider) {
  const std::size_t n = index_ ? index_->size() : 0, m = wider->size();
  // Old column c sits at column to[c] of the wider index (both ascending).
  std::vector<std::size_t> to(n);
  // For example, index {A, C} widened to {A, B, C} gives `to` = {0, 2}.
  for (std::size_t c = 0, w = 0; c < n; ++c) {
    while ((*wider)[w] != (*index_)[c]) ++w;
    to[c] = w;
  }
  for (Replica& r : replicas_) {
    Replica moved = make(r.steps, m);
    for (std::size_t k = 0; k < r.steps; ++k)
      for (std::size_t c = 0; c < n; ++c) {
        if (!r.holds(k * n + c)) continue;
        const std::size_t cell = k * m + to[c];
        moved.at(cell) = r.at(k * n + c);
        moved.hold(cell);
      }
    filled(moved);
    r = std::move(moved);
  }
  // The index is swapped only after every replica uses the new layout.
  index_ = std::move(wider);
}

// Two passes: the first collects names the index lacks and widens once, and the second fills a
// block whose columns all exist.
void ReplicaInventories::push(std::span<const Inventory> inventories) {
  // Each entry's column, found by walking its map beside the index (both
  // ascending); names the index lacks widen it first.
  std::vector<std::string> fresh;
  for (const auto& step : inventories) {
    std::size_t c = 0;
    const std::size_t n = index_ ? index_->size() : 0;
    for (const auto& [name, density] : step) {
      while (c < n && (*index_)[c] < name) ++c;
      if (c == n || (*index_)[c] != name) fresh.push_back(name);
    }
  }
  // A null index is widened too, so the index is always set after this push.
  if (!fresh.empty() || !index_) {
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    widen(union_of(index_, fresh));
  }
  const std::size_t n = index_->size();
  Replica r = make(inventories.size(), n);
  for (std::size_t k = 0; k < r.steps; ++k) {
    std::size_t c = 0;
    for (const auto& [name, density] : inventories[k]) {
      while ((*index_)[c] != name) ++c;
      const std::size_t cell = k * n + c;
      r.at(cell) = density;
      r.hold(cell);
    }
  }
  filled(r);
  replicas_.push_back(std::move(r));
}

void ReplicaInventories::push(const NuclideIndexPtr& index, std::size_t steps, std::vector<double> densities,
                              std::span<const char> held) {
  static const NuclideIndexPtr NO_NAMES = std::make_shared<const NuclideIndex>();
  const NuclideIndexPtr& given = index ? index : NO_NAMES;
  const std::size_t n = given->size();
  // The first push adopts the caller's index without copying.
  if (!index_ && replicas_.empty()) index_ = given;
  // An identical pointer, or an equal index under another pointer, falls through to the direct
  // copy below.
  if (index_ != given && *index_ == *given) {
    // The same nuclides: the block is the rows as they are.
  } else if (index_ != given) {
    // Rows over other nuclides: the index widens to every nuclide they hold.
    held = held.first(std::min(held.size(), std::min(densities.size(), steps * n)));
    auto is_held = [&](std::size_t cell) { return cell < held.size() && held[cell]; };
    std::vector<std::string> fresh;
    for (std::size_t c = 0; c < n; ++c) {
      // Names already indexed need no widening. Names held at no step are left out, so unused
      // columns never enlarge the index.
      if (remap(given).inside[c]) continue;
      bool used = false;
      for (std::size_t k = 0; k < steps && !used; ++k) used = is_held(k * n + c);
      if (used) fresh.push_back((*given)[c]);
    }
    if (!fresh.empty()) widen(union_of(index_, fresh));
    // Fetched after any widening, since the cached mapping is valid only for the current index
    // pointer.
    const std::vector<std::size_t>& to = remap(given).to;
    const std::size_t m = index_->size();
    Replica r = make(steps, m);
    for (std::size_t k = 0; k < steps; ++k)
      for (std::size_t c = 0; c < n; ++c) {
        if (!is_held(k * n + c)) continue;
        const std::size_t cell = k * m + to[c];
        r.at(cell) = densities[k * n + c];
        r.hold(cell);
      }
    filled(r);
    replicas_.push_back(std::move(r));
    return;
  }
  // Held flags past the supplied densities are dropped, and densities past `steps * n` are
  // ignored.
  Replica r = make(steps, n);
  const auto bits = bits_of(held.first(std::min(held.size(), densities.size())), steps * n);
  for (std::size_t w = 0; w < bits.size(); ++w) r.set_word(w, bits[w]);
  std::copy_n(densities.begin(), std::min(densities.size(), steps * n), r.block.data());
  filled(r);
  replicas_.push_back(std::move(r));
}

// Cached for the last (source, target) pair, compared by pointer. `to[c]` is the lower-bound
// position and names a real column only where `inside[c]` is set.
const ReplicaInventories::Remap& ReplicaInventories::remap(const NuclideIndexPtr& from) {
  if (remap_.from == from && remap_.onto == index_) return remap_;
  const std::size_t n = from->size();
  remap_ = Remap{from, index_, std::vector<std::size_t>(n), std::vector<char>(n, 0)};
  for (std::size_t c = 0; c < n; ++c) {
    const auto at = std::lower_bound(index_->begin(), index_->end(), (*from)[c]);
    remap_.to[c] = static_cast<std::size_t>(at - index_->begin());
    remap_.inside[c] = at != index_->end() && *at == (*from)[c];
  }
  return remap_;
}

// Checks for overflow before multiplying. The block holds one double per cell followed by one
// 64-bit word of held flags per 64 cells, so 100 cells take 102 doubles.
ReplicaInventories::Replica ReplicaInventories::make(std::size_t steps, std::size_t columns) const {
  Replica r;
  r.steps = steps;
  if (columns != 0 && steps > std::numeric_limits<std::size_t>::max() / columns) {
    kova::float_block::too_many(steps, columns);
  }
  r.cells = steps * columns;
  r.block = kova::float_block::Block<double>(r.cells + (r.cells + 63) / 64, storage_);
  return r;
}

// Takes already packed flags and only the held values, in cell order, using the current index
// width. It returns false without storing anything if the word count, stray bits past the last
// cell, or the value count disagree.
bool ReplicaInventories::push_cells(std::size_t steps, std::span<const std::uint64_t> held,
                                    std::span<const double> values) {
  const std::size_t n = index_ ? index_->size() : 0;
  if (n != 0 && steps > std::numeric_limits<std::size_t>::max() / n) return false;
  const std::size_t cells = steps * n;
  if (held.size() != (cells + 63) / 64) return false;
  std::size_t count = 0;
  for (std::size_t w = 0; w < held.size(); ++w) {
    std::uint64_t word = held[w];
    // Bits past the last cell are never set.
    if (w + 1 == held.size() && cells % 64 != 0) {
      // For example, with 70 cells the last word may use bits 0 to 5 only; anything left after
      // shifting by 6 is rejected.
      if (word >> (cells % 64)) return false;
    }
    count += static_cast<std::size_t>(std::popcount(word));
  }
  if (count != values.size()) return false;
  Replica r = make(steps, n);
  for (std::size_t w = 0; w < held.size(); ++w) r.set_word(w, held[w]);
  std::size_t next = 0;
  for (std::size_t cell = 0; cell < cells; ++cell)
    if (r.holds(cell)) r.at(cell) = values[next++];
  if (!index_) index_ = std::make_shared<const NuclideIndex>();
  filled(r);
  replicas_.push_back(std::move(r));
  return true;
}

// Ignored once any replica is stored, since their layout depends on the index.
void ReplicaInventories::use_index(NuclideIndexPtr index) {
  if (replicas_.empty()) index_ = std::move(index);
}

bool ReplicaInventories::holds(std::size_t replica, std::size_t step, std::size_t column) const {
  const Replica& r = replicas_.at(replica);
  const std::size_t n = index_ ? index_->size() : 0;
  return step < r.steps && column < n && r.holds(step * n + column);
}

// Unheld or out-of-range cells read as 0.
double ReplicaInventories::value(std::size_t replica, std::size_t step, std::size_t column) const {
  const Replica& r = replicas_.at(replica);
  const std::size_t n = index_ ? index_->size() : 0;
  return step < r.steps && column < n && r.holds(step * n + column) ? r.at(step * n + column) : 0.0;
}

// Copies the row's values, then the flag words covering cells `first` to `first + n − 1`, which
// are stored as doubles and bit-cast back. For example, with n = 50 at step 1, cells 50 to 99 span
// words 0 and 1. Unheld values are zeroed.
void ReplicaInventories::row(std::size_t replica, std::size_t step, std::vector<double>& values,
                             std::vector<char>& held) const {
  const Replica& r = replicas_.at(replica);
  const std::size_t n = index_ ? index_->size() : 0;
  values.assign(n, 0.0);
  held.assign(n, 0);
  if (step >= r.steps || n == 0) return;
  const std::size_t first = step * n;
  r.block.copy_to(first, n, values.data());
  const std::size_t w0 = first / 64, w1 = (first + n - 1) / 64;
  std::vector<double> words(w1 - w0 + 1);
  r.block.copy_to(r.cells + w0, words.size(), words.data());
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t cell = first + c;
    held[c] = (std::bit_cast<std::uint64_t>(words[cell / 64 - w0]) >> (cell % 64)) & 1u;
    if (!held[c]) values[c] = 0.0;
  }
}

// Drops columns that are held in no replica at any step. Each replica is repacked in its own task,
// and the index is replaced after all tasks finish.
void ReplicaInventories::compact() {
  if (!index_) return;
  const std::size_t n = index_->size();
  std::vector<char> used(n, 0);
  for (const Replica& r : replicas_)
    for (std::size_t k = 0; k < r.steps; ++k)
      for (std::size_t c = 0; c < n; ++c) used[c] = used[c] || r.holds(k * n + c);
  const auto kept = static_cast<std::size_t>(std::count(used.begin(), used.end(), 1));
  if (kept == n) return;
  NuclideIndex names;
  std::vector<std::size_t> from;
  names.reserve(kept);
  for (std::size_t c = 0; c < n; ++c)
    if (used[c]) {
      names.push_back((*index_)[c]);
      from.push_back(c);
    }
  kova::parallel::for_each_index(replicas_.size(), [&](std::size_t i) {
    Replica& r = replicas_[i];
    Replica packed = make(r.steps, kept);
    for (std::size_t k = 0; k < r.steps; ++k)
      for (std::size_t c = 0; c < kept; ++c) {
        const std::size_t cell = k * kept + c, old = k * n + from[c];
        // The value is copied whether or not the cell is held; only the flag decides what is read
        // later.
        packed.at(cell) = r.at(old);
        if (r.holds(old)) packed.hold(cell);
      }
    filled(packed);
    r = std::move(packed);
  });
  index_ = std::make_shared<const NuclideIndex>(std::move(names));
}

// Adopts an equal index under the caller's pointer, so later pointer comparisons treat the two as
// the same index.
void ReplicaInventories::share_index(NuclideIndexPtr index) {
  if (index && index_ && *index == *index_) index_ = std::move(index);
}

// Counts the replica array's capacity and each block; the index is not counted.
std::size_t ReplicaInventories::bytes() const noexcept {
  std::size_t out = replicas_.capacity() * sizeof(Replica);
  for (const Replica& r : replicas_) out += r.block.size() * sizeof(double);
  return out;
}

// Compares step contents as name maps, so different column layouts holding the same cells and
// values compare equal.
bool operator==(const ReplicaInventories& a, const ReplicaInventories& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a.steps(r) != b.steps(r)) return false;
    for (std::size_t k = 0; k < a.steps(r); ++k)
      if (a.at(r, k) != b.at(r, k)) return false;
  }
  return true;
}

// Names missing from `last` are skipped; the output follows the order of `names`.
std::vector<std::pair<std::string, double>> convergence_probe(
    const std::vector<std::string>& names, const std::map<std::string, Moments>& last) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& name : names) {
    auto it = last.find(name);
    if (it != last.end()) out.emplace_back(name, it->second.std_dev());
  }
  return out;
}

}  // namespace kova_transmute::uncertainty

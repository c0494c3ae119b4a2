// The block-triangular split of the burn-up matrix: the coupling graph, its
// strongly connected components in topological order, the pattern of a step
// (made once and shared) and the split of one step's values.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include "split.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <kova/common/machine.hpp>
#include <kova/common/parallel.hpp>

#include "block_pattern.hpp"
#include "cache.hpp"

namespace kova::cram {

namespace {

// The steps of a pattern that pay for making it and the first buffers of
// their factors: their sweeps are not timed for Helpers::choose.
constexpr unsigned WARM_STEPS = 2;

// Column-compressed adjacency of the coupling graph: for column c, the rows r
// of the off-diagonal, non-zero triplets (r, c, v), in triplet order.  An
// edge c -> r means that nuclide c produces nuclide r.
struct Graph {
  std::vector<std::size_t> start;  // n + 1
  std::vector<std::size_t> target;
};

Graph coupling_graph(std::span<const Triplet> triplets, std::size_t n) {
  Graph g;
  g.start.assign(n + 1, 0);
  for (const Triplet& t : triplets) {
    if (t.row != t.column && t.value != 0.0) ++g.start[t.column + 1];
  }
  for (std::size_t c = 0; c < n; ++c) g.start[c + 1] += g.start[c];
  g.target.resize(g.start[n]);
  std::vector<std::size_t> cursor(g.start.begin(), g.start.end() - 1);
  for (const Triplet& t : triplets) {
    if (t.row != t.column && t.value != 0.0) g.target[cursor[t.column]++] = t.row;
  }
  return g;
}

// Tarjan's strongly connected components, iterative (chains can be thousands
// of nuclides deep).  Components come out with sinks first; reversing the
// list puts every component before the components it feeds.
std::vector<std::vector<std::size_t>> components_of(const Graph& g, std::size_t n) {
  constexpr std::size_t UNVISITED = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> index(n, UNVISITED), low(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // (node, next edge)
  std::vector<std::vector<std::size_t>> out;
  std::size_t counter = 0;

  auto discover = [&](std::size_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.emplace_back(v, g.start[v]);
  };

  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != UNVISITED) continue;
    discover(root);
    while (!calls.empty()) {
      auto& [v, edge] = calls.back();
      if (edge < g.start[v + 1]) {
        const std::size_t w = g.target[edge++];
        if (index[w] == UNVISITED) {
          discover(w);  // invalidates v and edge
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const std::size_t node = v;
      calls.pop_back();
      if (low[node] == index[node]) {
        std::vector<std::size_t> component;
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          component.push_back(w);
        } while (w != node);
        std::sort(component.begin(), component.end());
        out.push_back(std::move(component));
      }
      if (!calls.empty()) {
        const std::size_t parent = calls.back().first;
        low[parent] = std::min(low[parent], low[node]);
      }
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::vector<std::size_t>> strongly_connected_blocks(std::span<const Triplet> triplets,
                                                                std::size_t n) {
  return components_of(coupling_graph(triplets, n), n);
}

namespace {

// The key words of a triplet.
std::uint64_t key_row(const Triplet& t) { return static_cast<std::uint64_t>(t.row); }
std::uint64_t key_column(const Triplet& t) {
  return (static_cast<std::uint64_t>(t.column) << 1) | (t.value == 0.0 ? 1 : 0);
}

std::uint64_t pattern_hash(std::span<const Triplet> triplets, std::size_t n) {
  // FNV-1a over the key words.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(n);
  mix(triplets.size());
  for (const Triplet& t : triplets) {
    mix(key_row(t));
    mix(key_column(t));
  }
  return h;
}

}  // namespace

bool SplitPattern::matches(std::span<const Triplet> triplets, std::size_t n_, std::uint64_t hash_) const {
  if (hash != hash_ || n != n_ || key.size() != 2 * triplets.size()) return false;
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    if (key[2 * k] != key_row(triplets[k]) || key[2 * k + 1] != key_column(triplets[k])) return false;
  }
  return true;
}

namespace {

Result<std::shared_ptr<const SplitPattern>> make_split_pattern(std::span<const Triplet> triplets,
                                                               std::size_t n, std::uint64_t hash) {
  auto split = std::make_shared<SplitPattern>();
  split->n = n;
  split->hash = hash;
  split->key.resize(2 * triplets.size());
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    split->key[2 * k] = key_row(triplets[k]);
    split->key[2 * k + 1] = key_column(triplets[k]);
  }
  // Topological split into strongly connected blocks.
  const auto components = components_of(coupling_graph(triplets, n), n);
  std::vector<std::size_t> block_of(n), local_of(n);
  for (std::size_t b = 0; b < components.size(); ++b) {
    for (std::size_t j = 0; j < components[b].size(); ++j) {
      block_of[components[b][j]] = b;
      local_of[components[b][j]] = j;
    }
  }

  // Per row the couplings to earlier blocks (row-compressed, in triplet
  // order); per block the positions of its in-block triplets.
  auto& coupling_start = split->coupling_start;
  coupling_start.assign(n + 1, 0);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> in_block(components.size());
  for (const Triplet& t : triplets) {
    if (t.row == t.column) continue;
    if (block_of[t.row] == block_of[t.column]) {
      in_block[block_of[t.row]].emplace_back(local_of[t.row], local_of[t.column]);
    } else {
      ++coupling_start[t.row + 1];
    }
  }
  for (std::size_t r = 0; r < n; ++r) coupling_start[r + 1] += coupling_start[r];
  split->coupling_column.resize(coupling_start[n]);

  // The coupled blocks' patterns, with their orders and eliminations: in
  // parallel when there are several large ones and a processor to spare.
  // Each is made the same way whichever thread makes it.
  std::vector<std::size_t> coupled;
  std::size_t total = 0;
  for (std::size_t b = 0; b < components.size(); ++b) {
    if (components[b].size() > 1) {
      coupled.push_back(b);
      total += in_block[b].size() + components[b].size();
    }
  }
  std::vector<Result<std::shared_ptr<CoupledBlock::Pattern>>> patterns(coupled.size());
  auto make = [&](std::size_t k) {
    const std::size_t b = coupled[k];
    patterns[k] = make_pattern(components[b], in_block[b]);
  };
  if (kova::parallel::concurrency() > 1 && total >= PARALLEL_NONZEROS && coupled.size() > 1 && kova::machine::spare()) {
    kova::parallel::for_each_index(coupled.size(), make);
  } else {
    for (std::size_t k = 0; k < coupled.size(); ++k) make(k);
  }
  for (auto& p : patterns) {
    if (!p) return std::unexpected(p.error());
  }

  split->blocks.resize(components.size());
  std::vector<std::size_t> values_at(components.size(), 0);
  for (std::size_t b = 0, k = 0; b < components.size(); ++b) {
    auto& shape = split->blocks[b];
    if (components[b].size() == 1) {
      shape.single = components[b][0];
      continue;
    }
    shape.coupled = std::move(*patterns[k++]);
    shape.values_at = split->value_count;
    values_at[b] = split->value_count;
    split->value_count += shape.coupled->row_index.size();
    split->bytes += shape.coupled->bytes();
  }

  // Where each triplet's value goes.
  split->destination.resize(triplets.size());
  {
    std::vector<std::size_t> cursor(coupling_start.begin(), coupling_start.end() - 1);
    for (std::size_t k = 0; k < triplets.size(); ++k) {
      const Triplet& t = triplets[k];
      std::uint64_t to;
      if (t.row == t.column) {
        to = (static_cast<std::uint64_t>(t.row) << 2) | SplitPattern::DIAGONAL;
      } else if (const std::size_t b = block_of[t.row]; b == block_of[t.column]) {
        const std::size_t at = values_at[b] + split->blocks[b].coupled->position(local_of[t.row],
                                                                                 local_of[t.column]);
        to = (static_cast<std::uint64_t>(at) << 2) | SplitPattern::IN_BLOCK;
      } else {
        const std::size_t c = cursor[t.row]++;
        split->coupling_column[c] = t.column;
        to = (static_cast<std::uint64_t>(c) << 2) | SplitPattern::COUPLING;
      }
      split->destination[k] = to;
    }
  }
  split->bytes += sizeof(SplitPattern) + split->key.size() * sizeof(std::uint64_t) +
                  split->blocks.size() * sizeof(SplitPattern::BlockShape) +
                  (coupling_start.size() + split->coupling_column.size()) * sizeof(std::size_t) +
                  split->destination.size() * sizeof(std::uint64_t);
  return std::shared_ptr<const SplitPattern>(std::move(split));
}

}  // namespace

// `keep`: every pole's factors are made ahead and kept, so the split can be
// swept again (for the cache).  Otherwise large blocks are factorised ahead
// only when there are threads to share the poles, and the others pole after
// pole during the sweep.
Result<std::unique_ptr<Split>> make_split(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const Complex> poles, double dt, bool keep) {
  const std::uint64_t hash = pattern_hash(triplets, n);
  auto pattern = pattern_cache().find(triplets, n, hash);
  if (!pattern) {
    KOVA_TRY(auto made, make_split_pattern(triplets, n, hash));
    pattern = pattern_cache().keep(std::move(made));
  }
  const SplitPattern& shape = *pattern;

  auto split = std::make_unique<Split>();
  split->pattern = pattern;
  split->warm = pattern->steps.fetch_add(1, std::memory_order_relaxed) >= WARM_STEPS;
  // Scatter A dt in triplet order: the diagonal, the in-block values of the
  // coupled blocks, and the couplings to earlier blocks.
  std::vector<double> diagonal(n, 0.0);
  std::vector<double> values(shape.value_count, 0.0);
  split->coupling_value.resize(shape.coupling_column.size());
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const double v = dt * triplets[k].value;
    const std::uint64_t to = shape.destination[k];
    const auto at = static_cast<std::size_t>(to >> 2);
    switch (to & 3) {
      case SplitPattern::DIAGONAL: diagonal[at] += v; break;
      case SplitPattern::IN_BLOCK: values[at] += v; break;
      default: split->coupling_value[at] = v; break;
    }
  }

  auto& blocks = split->blocks;
  blocks.reserve(shape.blocks.size());
  std::vector<CoupledBlock*> coupled;
  for (const auto& b : shape.blocks) {
    if (!b.coupled) {
      blocks.emplace_back(SingleNuclide{b.single, diagonal[b.single]});
      continue;
    }
    const auto& members = b.coupled->members;
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(b.values_at);
    std::vector<double> own(first, first + static_cast<std::ptrdiff_t>(b.coupled->row_index.size()));
    for (std::size_t j = 0; j < members.size(); ++j) own[b.coupled->diagonal[j]] += diagonal[members[j]];
    KOVA_TRY(auto block, CoupledBlock::create(b.coupled, std::move(own)));
    coupled.push_back(block.get());
    blocks.emplace_back(std::move(block));
  }

  // The poles are factorised during the sweep or by helpers beside it.
  // Each factorisation is computed the same way whichever thread computes it
  // and in whatever order, so the result does not depend on the number of
  // threads.
  std::size_t large = 0;
  for (const auto& b : shape.blocks) {
    if (b.coupled && b.coupled->row_index.size() >= PARALLEL_NONZEROS) {
      ++large;
      split->work += static_cast<double>(b.coupled->elimination.multiply_adds);
    }
  }
  if (large > 0 && kova::parallel::concurrency() > 1) {
    // Groups of two for the first eight poles, then of four.
    const std::size_t groups = poles.size() <= 8 ? (poles.size() + 1) / 2 : 4 + (poles.size() - 5) / 4;
    split->helpers = Helpers::choose(large * groups);
    split->alone = split->helpers == 0;
  }
  for (CoupledBlock* c : coupled) {
    KOVA_TRY_VOID(c->factorise(poles, split->helpers > 0 && c->nonzeros() >= PARALLEL_NONZEROS, keep));
  }
  return split;
}

}  // namespace kova::cram

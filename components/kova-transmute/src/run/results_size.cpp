// The size of a call's results, estimated before any work, and where they
// go: memory, temporary files, or a refusal saying what to reduce.
//
// The byte figures below describe the layout of MaterialHistory and of the
// replica ensemble and must change when it does; a tenth of every bound is
// kept free for what the estimate does not see.
#include "kova_transmute/run/results_size.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/chain_traversal.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/text.hpp"
#include "kova/matrix.hpp"

namespace kova_transmute::results_size {

namespace {

// What the results of a call keep, per entry.  An entry is one nuclide of
// one material at one step unless said otherwise; adjust a figure here when
// the layout it describes changes.
//
// The stepped compositions (MaterialHistory): a float64 density and its held
// bit.  These blocks may live on disk.
constexpr double CELL_BYTES = 8.0 + 1.0 / 8.0;
// Per material and step, always in memory: the number of its value in each
// of its four per-step lists (source rate, rate table, branching report,
// spectrum), four bytes each; materials on one schedule share them, so this
// is the most they take.
constexpr double STEP_BYTES = 4 * 4;
// Per replica: each replica's stepped inventories are one float64 block with
// a held bit per cell, on the nuclide index every replica of the material
// shares; nothing is kept per step beyond the block's cells.  These blocks
// may live on disk, as the compositions' do.
constexpr double REPLICA_CELL_BYTES = 8.0 + 1.0 / 8.0;
constexpr double REPLICA_STEP_BYTES = 0;
// Per replica and material: the half-lives drawn for it, a block of one row
// over the nuclides it draws (at most those it reaches) and the block's own
// bookkeeping.
constexpr double HALF_LIFE_CELL_BYTES = 8.0 + 1.0 / 8.0;
constexpr double HALF_LIFE_BLOCK_BYTES = 112;
// Per material with replicas: the running moments of each nuclide at each
// step (a map node of 96 and a map per step of 48).
constexpr double MOMENTS_CELL_BYTES = 96;
constexpr double MOMENTS_STEP_BYTES = 48;
// Per uncertainty source with attribution: its variance of each nuclide at
// each step (a map node of 80 and a map per step of 48).
constexpr double SOURCE_CELL_BYTES = 80;
constexpr double SOURCE_STEP_BYTES = 48;

// What a call holds only while it runs.
// Per material and step: the setting each solved step used (4), and the
// material's own copy of the step when it is still to be made.
constexpr double STEP_WORKING_BYTES = 4;
constexpr double STEP_COPY_BYTES = sizeof(TransmuteStep);
// Per material being stepped: a float64 and a held byte for every nuclide
// it reaches at every step (the solver's rows, packed into the block after).
constexpr double ROW_BYTES = 8 + 1;
// Per replica being stepped: the solver's dense rows, a float64 and a held
// byte for every nuclide its pattern reaches at every step, before they are
// packed into the replica's block.
constexpr double STEPPED_CELL_BYTES = 8 + 1;

// The address space a pool thread takes when it starts: its stack and the
// heap the C library reserves for it.  A process whose pool has not started
// yet also has the arena the data library's memory pool reserves on its
// first use ahead of it.
constexpr std::uint64_t THREAD_ADDRESS_SPACE = std::uint64_t{72} << 20;
// The private memory a pool thread commits when it starts (RLIMIT_DATA counts
// it): its stack, its thread-local data and the heap it readies for its work.
// A thread that cannot have it ends the process, so it is counted first.
constexpr std::uint64_t THREAD_DATA = std::uint64_t{16} << 20;
constexpr std::uint64_t POOL_START_ADDRESS_SPACE = std::uint64_t{1} << 30;
// A thread's heap takes address space in whole heaps of this size, and takes
// a new one whenever the last is full: each thread may map that much more
// than it fills.
constexpr std::uint64_t HEAP_ADDRESS_SPACE = std::uint64_t{64} << 20;
// The replicas a run without a fixed count keeps at the least (it tests
// whether the spread has settled only from then on).
constexpr std::uint64_t LEAST_REPLICAS = 128;

// A share of a bound kept free for what the estimate does not see.
constexpr double HARD_SHARE = 0.9;
// The default resident budget: this share of the physical memory available
// (or of the memory cgroup's room, when tighter).  Results whose estimate
// exceeds the budget keep their compositions in temporary files, whose pages
// the kernel keeps cached while memory is free and drops when it is not.
constexpr double BUDGET_SHARE = 0.125;
// And at most this much: larger results live in files (cached by the kernel
// while memory is free) unless the user sets a larger budget.
constexpr std::uint64_t BUDGET_CAP = std::uint64_t{1} << 30;

std::uint64_t whole(double bytes) {
  if (!(bytes > 0.0)) return 0;
  if (bytes >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::ceil(bytes));
}

std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The nuclides the chain leads to from `start` by decays alone.
std::size_t decay_reach(const kova::chain::ChainMap& chain, const std::vector<std::string>& start) {
  kova::chain::NameSet reached(start.begin(), start.end());
  std::vector<std::string> queue(start.begin(), start.end());
  while (!queue.empty()) {
    const std::string name = std::move(queue.back());
    queue.pop_back();
    const auto it = chain.find(name);
    if (it == chain.end()) continue;
    // The decay modes' targets and the light nuclides they release, as the
    // chain's own walk reaches them.
    for (const auto& mode : it->second.decay_modes) {
      if (mode.target) kova::chain::discover(*mode.target, reached, queue);
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) {
        if (chain.contains(std::string(light.name))) kova::chain::discover(light.name, reached, queue);
      }
    }
  }
  return reached.size();
}

std::optional<std::uint64_t> share(std::optional<std::uint64_t> v, double s) {
  if (!v) return std::nullopt;
  return whole(static_cast<double>(*v) * s);
}

std::uint64_t least(std::initializer_list<std::optional<std::uint64_t>> vs) {
  std::uint64_t out = std::numeric_limits<std::uint64_t>::max();
  for (const auto& v : vs) {
    if (v) out = std::min(out, *v);
  }
  return out;
}

// What replicas add per nuclide-step and per material-step: their
// compositions, the moments and the per-source variances.
double replica_cell_bytes(const Factors& f) {
  if (f.replicas == 0) return 0.0;
  return static_cast<double>(f.replicas) * REPLICA_CELL_BYTES + MOMENTS_CELL_BYTES +
         static_cast<double>(f.sources) * SOURCE_CELL_BYTES;
}
double replica_step_bytes(const Factors& f) {
  if (f.replicas == 0) return 0.0;
  return static_cast<double>(f.replicas) * REPLICA_STEP_BYTES + MOMENTS_STEP_BYTES +
         static_cast<double>(f.sources) * SOURCE_STEP_BYTES;
}

// The pool's threads the call would start.
std::uint64_t threads_to_start(const Factors& f, const kova::machine::Room& room) {
  return f.threads > room.threads ? f.threads - room.threads : 0;
}

// The address space the pool's threads take besides the results: a further
// heap for each, and for those yet to start their stacks and heaps, and the
// arena the data library's memory pool reserves on its first use when the
// address space left has room for it (with less, the pool makes do with
// smaller pieces).
std::uint64_t threads_address_space(const Factors& f, const kova::machine::Room& room) {
  if (!room.address_space) return 0;
  const std::uint64_t growth = f.threads * HEAP_ADDRESS_SPACE;
  const std::uint64_t starting = threads_to_start(f, room);
  if (starting == 0) return growth;
  const std::uint64_t threads = starting * THREAD_ADDRESS_SPACE;
  const bool arena = *room.address_space >= sum(sum(threads, growth), POOL_START_ADDRESS_SPACE);
  return threads + growth + (arena ? POOL_START_ADDRESS_SPACE : 0);
}

// The budget the user set, when it reads as a size, else the default.
std::uint64_t budget_or_default(const kova::machine::Room& room) {
  if (room.budget) {
    if (const auto set = kova::machine::parse_size(*room.budget)) return *set;
  }
  const std::uint64_t memory = least({room.physical, room.cgroup});
  if (memory == std::numeric_limits<std::uint64_t>::max()) return memory;
  return std::min(BUDGET_CAP, whole(static_cast<double>(memory) * BUDGET_SHARE));
}

// The storage the call fits in, or none.
std::optional<kova::float_block::Storage> where(const Factors& f, const kova::machine::Room& room) {
  const Bytes b = bytes(f);
  std::optional<std::uint64_t> data = share(room.data, HARD_SHARE);
  if (data) data = *data - std::min(*data, threads_to_start(f, room) * THREAD_DATA);
  const std::uint64_t ram_hard = least({share(room.physical, HARD_SHARE), share(room.cgroup, HARD_SHARE), data});
  const std::uint64_t ram_comfortable = std::min(ram_hard, budget_or_default(room));
  const std::uint64_t mapped = least({share(room.address_space, HARD_SHARE)});
  const std::uint64_t threads = threads_address_space(f, room);
  auto maps = [&](std::uint64_t need) { return sum(need, threads) <= mapped; };
  const std::uint64_t total = b.total();
  if (total <= ram_comfortable && maps(total)) return kova::float_block::Storage();
  // Each block takes whole pages: two blocks per material and per replica.
  const std::uint64_t on_disk =
      sum(b.blocks, (f.materials + f.materials * f.replicas) * 2 * kova::float_block::page_size());
  const bool disk = b.blocks > 0 && room.disk && on_disk <= whole(static_cast<double>(*room.disk) * HARD_SHARE);
  if (disk && sum(sum(b.kept, b.working), b.writing) <= ram_hard && maps(total)) {
    return kova::float_block::Storage::in_files(room.temporary_directory);
  }
  if (total <= ram_hard && maps(total)) return kova::float_block::Storage();
  return std::nullopt;
}

// The largest value in [1, top) for which `fits` holds, none when not even 1.
template <typename F>
std::optional<std::uint64_t> largest(std::uint64_t top, F&& fits) {
  if (top <= 1 || !fits(1)) return std::nullopt;
  std::uint64_t lo = 1, hi = top;  // fits(lo), not known at hi
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

std::string gib(std::uint64_t bytes) { return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / (1u << 30)); }

kova::Error refusal(const Factors& f, const kova::machine::Room& room) {
  const Bytes b = bytes(f);
  using kova::text::plain;
  const double per_entry = CELL_BYTES + replica_cell_bytes(f);
  const double per_step = STEP_BYTES + replica_step_bytes(f);
  std::string detail;
  if (f.replicas > 0) {
    detail = fmt::format(" ({} for the composition, {} for each of {}{} replicas{}, {} for their moments{})",
                         plain(CELL_BYTES), plain(REPLICA_CELL_BYTES), f.replicas_at_least ? "at least " : "",
                         f.replicas, f.replicas_at_least ? " (samples=None keeps adding them until the spread settles)" : "",
                         plain(MOMENTS_CELL_BYTES),
                         f.sources > 0 ? fmt::format(" and {} for each of {} sources' variances", plain(SOURCE_CELL_BYTES), f.sources)
                                       : std::string());
  }
  const double mean = f.materials > 0 ? static_cast<double>(f.nuclides) / static_cast<double>(f.materials) : 0.0;
  const std::string nuclides = f.materials > 1 ? fmt::format("{} nuclides reachable on average", plain(std::round(mean * 10.0) / 10.0))
                                               : fmt::format("{} nuclides reachable", f.nuclides);

  // The bound the process meets first.
  struct Bound {
    const char* name;
    std::optional<std::uint64_t> room;
  };
  const Bound bounds[] = {{"the physical memory available", room.physical},
                          {"the memory cgroup's limit", room.cgroup},
                          {"RLIMIT_DATA, set by ulimit -d", room.data},
                          {"RLIMIT_AS, set by ulimit -v", room.address_space}};
  const Bound* tightest = nullptr;
  for (const auto& bound : bounds) {
    if (bound.room && (!tightest || *bound.room < *tightest->room)) tightest = &bound;
  }
  std::string may_use =
      tightest ? fmt::format("The process may use {} bytes ({})", *tightest->room, tightest->name)
               : std::string("The process's memory cannot be measured");
  if (const std::uint64_t threads = threads_address_space(f, room); tightest == &bounds[3] && threads > 0) {
    // The threads cannot take more than there is: past the room their heaps
    // are not reserved at all.
    may_use += threads < *tightest->room
                   ? fmt::format(", of which the worker threads' stacks and heaps may take {} bytes", threads)
                   : std::string(", all of which the worker threads' stacks and heaps may take");
  }
  const std::string disk =
      room.disk ? fmt::format("the temporary directory {} has {} bytes free for the {} bytes of stepped compositions",
                              room.temporary_directory.string(), *room.disk, b.blocks)
                : fmt::format("the free space of the temporary directory {} cannot be measured",
                              room.temporary_directory.string());
  const std::string mapped = room.address_space ? " (on disk they still take address space, which RLIMIT_AS bounds)" : "";

  // What makes the call fit, each on its own.
  std::vector<std::string> ways;
  auto fits = [&](Factors g) { return where(g, room).has_value(); };
  if (const auto s = largest(f.steps, [&](std::uint64_t s) {
        Factors g = f;
        g.steps = s;
        return fits(g);
      })) {
    ways.push_back(fmt::format("store at most {} step{} (a coarser schedule: fewer, longer pulses and cooling steps)", *s,
                               *s == 1 ? "" : "s"));
  }
  if (f.replicas > 0) {
    // One replica has no spread: fewer than two is no way out.
    if (const auto r = largest(f.replicas, [&](std::uint64_t r) {
          Factors g = f;
          g.replicas = r;
          return fits(g);
        }); r && *r >= 2) {
      ways.push_back(fmt::format("use at most {} replicas (DataUncertainty(samples={}))", *r, *r));
    }
  }
  if (const auto m = largest(f.materials, [&](std::uint64_t m) {
        Factors g = f;
        g.materials = m;
        g.nuclides = whole(static_cast<double>(f.nuclides) * static_cast<double>(m) / static_cast<double>(f.materials));
        return fits(g);
      })) {
    ways.push_back(fmt::format("transmute the materials in batches of at most {}", *m));
  }
  std::string advice;
  if (ways.empty()) {
    advice = "free memory or disk space, or raise the limit: not even the smallest of these reductions fits";
  } else {
    advice = "to fit, ";
    for (std::size_t i = 0; i < ways.size(); ++i) {
      if (i > 0) advice += i + 1 == ways.size() ? ", or " : ", ";
      advice += ways[i];
    }
  }
  // Three short lines: the estimate, the room, what to change.
  return kova::Error::out_of_memory(fmt::format(
      "the results of this call would take about {} bytes ({}): {} material{} x {} step{} x {} x {} bytes per "
      "nuclide and step{}, {} bytes per material and step, and {} bytes of working memory while it runs.\n"
      "{}; {}{}.\n"
      "Reduce the call: {}.",
      b.total(), gib(b.total()), f.materials, f.materials == 1 ? "" : "s", f.steps, f.steps == 1 ? "" : "s",
      nuclides, plain(per_entry), detail, plain(per_step), b.working, may_use, disk, mapped, advice));
}

}  // namespace

Bytes bytes(const Factors& f) {
  const double materials = static_cast<double>(f.materials);
  const double steps = static_cast<double>(f.steps);
  const double entries = steps * static_cast<double>(f.nuclides);  // nuclide-steps over every material
  const double material_steps = materials * steps;
  const double replicas = static_cast<double>(f.replicas);
  const double in_flight = static_cast<double>(std::min(f.materials, f.threads));
  const double widest = static_cast<double>(f.widest);

  Bytes b;
  double blocks = entries * CELL_BYTES;
  double writing = in_flight * steps * widest * CELL_BYTES;
  double kept = material_steps * STEP_BYTES;
  double working = in_flight * steps * widest * ROW_BYTES +
                   material_steps * (STEP_WORKING_BYTES + (f.steps_to_copy ? STEP_COPY_BYTES : 0.0));
  if (f.replicas > 0) {
    blocks += entries * replicas * REPLICA_CELL_BYTES;
    kept += entries * (replica_cell_bytes(f) - replicas * REPLICA_CELL_BYTES) + material_steps * replica_step_bytes(f);
    const double replicas_in_flight = std::min(static_cast<double>(f.threads), materials * replicas);
    kept += materials * replicas * HALF_LIFE_BLOCK_BYTES +
            static_cast<double>(f.nuclides) * replicas * HALF_LIFE_CELL_BYTES;
    working += replicas_in_flight * steps * widest * STEPPED_CELL_BYTES;
    // A replica's block is resident while it is filled, on disk too.
    writing += replicas_in_flight * steps * widest * REPLICA_CELL_BYTES;
  }
  b.blocks = whole(blocks);
  b.kept = whole(kept);
  b.working = whole(working);
  b.writing = whole(writing);
  return b;
}

Factors factors(std::span<const Material* const> materials, std::span<const TransmuteStep> steps,
                const kova::chain::ChainMap& chain, const std::optional<uncertainty::UncertaintyRequest>& request,
                bool steps_to_copy) {
  Factors f;
  f.materials = materials.size();
  f.steps = steps.size();
  f.steps_to_copy = steps_to_copy;
  f.threads = static_cast<std::uint64_t>(std::max(1, kova::parallel::concurrency()));
  const bool irradiated =
      std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.irradiation && s.irradiation->rate > 0.0; });
  // Materials with the same nuclides reach the same ones: each set is walked once.
  std::map<std::vector<std::string>, std::uint64_t> reach;
  for (const Material* m : materials) {
    if (!m) continue;
    std::set<std::string> names;
    for (const auto& [name, _] : m->composition) names.insert(name);
    for (const auto& [name, _] : m->nuclides) names.insert(name);
    std::vector<std::string> start(names.begin(), names.end());
    auto [it, fresh] = reach.try_emplace(std::move(start), 0);
    if (fresh) {
      it->second = irradiated ? kova::chain::walk(chain, it->first, kova::chain::NO_GENERATION_LIMIT).size()
                              : decay_reach(chain, it->first);
    }
    f.nuclides += it->second;
    f.widest = std::max(f.widest, it->second);
  }
  if (request) {
    f.replicas = request->samples ? *request->samples : LEAST_REPLICAS;
    f.replicas_at_least = !request->samples;
    if (request->attribution) {
      f.sources = request->sources.empty() ? uncertainty::ALL_SOURCES.size() : request->sources.size();
    }
  }
  return f;
}

kova::Result<kova::float_block::Storage> place(const Factors& f, const kova::machine::Room& room) {
  KOVA_TRY_VOID(budget(room));
  if (auto storage = where(f, room)) return std::move(*storage);
  return std::unexpected(refusal(f, room));
}

kova::Result<std::uint64_t> budget(const kova::machine::Room& room) {
  if (room.budget && !kova::machine::parse_size(*room.budget)) {
    return kova::fail("{} must be a size such as 2GB, 1500MiB or 800000000 (bytes), got {}",
                      kova::machine::BUDGET_VARIABLE, kova::text::quoted(*room.budget));
  }
  return budget_or_default(room);
}

kova::float_block::Storage storage_for(std::uint64_t bytes) {
  const auto room = kova::machine::room();
  const std::uint64_t limit = budget_or_default(room);
  const bool disk = room.disk && bytes <= whole(static_cast<double>(*room.disk) * HARD_SHARE);
  if (bytes > limit && disk) return kova::float_block::Storage::in_files(room.temporary_directory);
  return {};
}

kova::Result<kova::float_block::Storage> plan(std::span<const Material* const> materials,
                                        std::span<const TransmuteStep> steps, const kova::chain::ChainMap& chain,
                                        const std::optional<uncertainty::UncertaintyRequest>& request,
                                        bool steps_to_copy) {
  return place(factors(materials, steps, chain, request, steps_to_copy), kova::machine::room());
}

}  // namespace kova_transmute::results_size

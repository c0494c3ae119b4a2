// The dilute-run indicators of many materials under one spectrum: the
// reactions each material needs walked (those that are not surely dilute),
// gathered by reaction so that each cross section is walked once for up to
// 32 densities at once, the walks in rounds and in parallel, the weighted
// sums of four densities side by side in vector lanes.
//
// Every lane performs the scalar operations of the collapse's walk_group in
// the same order, products and sums never fused, so a batched indicator
// equals the collapse's own to the last bit on any vector unit (the plain and
// AVX2 twins of the sums included).
#include "kova_transmute/solve/multigroup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kova/common/parallel.hpp"
#include "kova/reactions.hpp"
#include "kova/vector_units.hpp"
#include "multigroup_walk.hpp"

namespace kova_transmute::multigroup {

using detail::SHIELD_INDICATOR_LIMIT;
using detail::walk_end;
using detail::walk_grid;

namespace {

// The largest density times peak cross section with which a reaction is
// surely dilute (see dilute_peak).
constexpr double SURELY_DILUTE_LIMIT = 0.005;

// The weighted sums of walk_group for the dilute-run indicator alone (no
// flux shape), term by term as walk_group adds them, in local accumulators.
struct WeightSums {
  double weighted = 0.0;  // weighted_sigma_integral
  double weight = 0.0;    // weight_integral
  double plain = 0.0;     // plain_sigma_integral
  double width = 0.0;
};

// The most densities one walk carries.
constexpr std::size_t MOST_DENSITIES = 32;

// Four densities side by side.  Every lane performs the scalar operations of
// walk_group in the same order (products and sums are never fused), so the
// sums are the same to the last bit on any vector unit.
using Lanes = double __attribute__((vector_size(32)));
constexpr std::size_t LANES = 4;
constexpr std::size_t MOST_BLOCKS = MOST_DENSITIES / LANES;

// The segments from (prev_e, prev_sigma) through the points (e[i], s[i]):
// per block of densities x, the weighted sums; the plain ones once.
[[gnu::always_inline]] inline void add_segments(const double* e, const double* s, std::size_t n, double prev_e,
                                                double prev_sigma, const Lanes* x, std::size_t blocks,
                                                Lanes* weighted, Lanes* weight, double& plain, double& width) {
  for (std::size_t i = 0; i < n; ++i) {
    const double d = e[i] - prev_e;
    const double mean_sigma = (prev_sigma + s[i]) / 2.0;
    if (d > 0.0) {
      const double dm = d * mean_sigma;
      for (std::size_t b = 0; b < blocks; ++b) {
        const Lanes w = 1.0 / (x[b] * mean_sigma + 1.0);
        weighted[b] += dm * w;
        weight[b] += d * w;
      }
      plain += d * mean_sigma;
      width += d;
    }
    prev_e = e[i];
    prev_sigma = s[i];
  }
}

using AddSegments = void (*)(const double*, const double*, std::size_t, double, double, const Lanes*, std::size_t,
                             Lanes*, Lanes*, double&, double&);

void add_segments_plain(const double* e, const double* s, std::size_t n, double prev_e, double prev_sigma,
                        const Lanes* x, std::size_t blocks, Lanes* weighted, Lanes* weight, double& plain,
                        double& width) {
  add_segments(e, s, n, prev_e, prev_sigma, x, blocks, weighted, weight, plain, width);
}
KOVA_AVX2_TWIN void add_segments_avx2(const double* e, const double* s, std::size_t n, double prev_e,
                                      double prev_sigma, const Lanes* x, std::size_t blocks, Lanes* weighted,
                                      Lanes* weight, double& plain, double& width) {
  add_segments(e, s, n, prev_e, prev_sigma, x, blocks, weighted, weight, plain, width);
}

// The kernel for the vector unit at hand (the plain twin where
// KOVA_PLAIN_KERNELS asks for it).
AddSegments segment_kernel() {
  return kova::vector_units::choose<AddSegments>(add_segments_plain, add_segments_avx2);
}

// One group's walk over a cross section for the dilute-run indicator: the
// points walk_group visits, found once and shared by every batch of
// densities that needs them.  Where they are the grid's own tabulated points
// the walk only refers to them, with the point where it ends kept apart;
// otherwise (a step in the grid, a table of another length) the points are
// copied out.
struct GroupWalk {
  double lo = 0.0;
  double hi = 0.0;
  double upper = 0.0;           // where the grid (or the group) ends
  double sigma_lo = 0.0;        // the cross section at lo
  bool empty = true;            // not lo < hi: no sums at all
  bool beyond = false;          // the grid ends at or below lo: weights only
  std::span<const double> energies;
  std::span<const double> sigmas;
  std::optional<std::pair<double, double>> last;  // (upper, sigma) after `energies`, when kept apart
  std::vector<double> own_energies;
  std::vector<double> own_sigmas;

  // A move keeps the spans into the own points valid (the buffers move);
  // a copy would not.
  GroupWalk() = default;
  GroupWalk(GroupWalk&&) noexcept = default;
  GroupWalk& operator=(GroupWalk&&) noexcept = default;
  GroupWalk(const GroupWalk&) = delete;
  GroupWalk& operator=(const GroupWalk&) = delete;
};

GroupWalk walk_for_indicators(const Reaction& reaction, double lo, double hi) {
  GroupWalk out;
  out.lo = lo;
  out.hi = hi;
  if (!(lo < hi)) return out;
  out.empty = false;
  const auto grid = reaction.energy.values();
  const auto table = reaction.cross_section.values();
  auto sigma_at = [&](double e) { return reaction.cross_section_at(e).value_or(0.0); };
  const double upper = walk_end(grid, lo, hi);
  out.upper = upper;
  if (lo >= upper) {
    out.beyond = true;
    return out;
  }
  out.sigma_lo = sigma_at(lo);
  // The grid points walk_grid visits, and whether it takes each one's
  // tabulated value (no energy repeated next to it).
  const std::size_t first = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), lo) - grid.begin());
  const std::size_t last = static_cast<std::size_t>(std::lower_bound(grid.begin() + static_cast<std::ptrdiff_t>(first),
                                                                     grid.end(), upper) -
                                                    grid.begin());
  bool plain = table.size() == grid.size();
  for (std::size_t j = first; plain && j < last; ++j) {
    plain = !((j > 0 && grid[j - 1] == grid[j]) || (j + 1 < grid.size() && grid[j + 1] == grid[j]));
  }
  if (plain) {
    out.energies = std::span<const double>(grid.data() + first, last - first);
    out.sigmas = std::span<const double>(table.data() + first, last - first);
    out.last.emplace(upper, sigma_at(upper));
    return out;
  }
  auto collect = [&](double e, double sigma) {
    out.own_energies.push_back(e);
    out.own_sigmas.push_back(sigma);
  };
  walk_grid(grid, table, lo, upper, sigma_at, collect);
  out.energies = out.own_energies;
  out.sigmas = out.own_sigmas;
  return out;
}

// The weighted sums of walk_group (no flux shape) over one group's walk at
// several densities `xs` (at most MOST_DENSITIES) at once, into `out`: the
// terms the densities share are formed once, each density's own in its own
// accumulators, in the order walk_group adds them.
void weight_sums_together(const GroupWalk& walk, std::span<const double> xs, std::span<WeightSums> out) {
  const std::size_t count = xs.size();
  for (auto& o : out) o = WeightSums{};
  if (walk.empty) return;
  if (walk.beyond) {
    for (auto& o : out) o.weight = o.width = walk.hi - walk.lo;
    return;
  }
  std::array<Lanes, MOST_BLOCKS> x{}, weighted{}, weight{};
  for (std::size_t k = 0; k < count; ++k) x[k / LANES][k % LANES] = xs[k];
  const std::size_t blocks = (count + LANES - 1) / LANES;
  double plain = 0.0, width = 0.0;
  static const AddSegments kernel = segment_kernel();
  kernel(walk.energies.data(), walk.sigmas.data(), walk.energies.size(), walk.lo, walk.sigma_lo, x.data(), blocks,
         weighted.data(), weight.data(), plain, width);
  if (walk.last) {
    // The walk goes on from its last grid point to where it ends.
    const double prev_e = walk.energies.empty() ? walk.lo : walk.energies.back();
    const double prev_sigma = walk.sigmas.empty() ? walk.sigma_lo : walk.sigmas.back();
    kernel(&walk.last->first, &walk.last->second, 1, prev_e, prev_sigma, x.data(), blocks, weighted.data(),
           weight.data(), plain, width);
  }
  for (std::size_t k = 0; k < count; ++k) {
    out[k].weighted = weighted[k / LANES][k % LANES];
    out[k].weight = weight[k / LANES][k % LANES];
    out[k].plain = plain;
    out[k].width = width;
    if (walk.upper < walk.hi) {
      out[k].weight += walk.hi - walk.upper;
      out[k].width += walk.hi - walk.upper;
    }
  }
}

// One walk a material needs: a reaction whose indicator at density `n` is not
// surely dilute.
struct DiluteNeed {
  const Reaction* reaction;
  const std::string* name;
  double n;
};

// A material's collapse setup (none when it has nothing to collapse) and
// the walks it needs.
struct DiluteFound {
  std::optional<CollapseSetup> setup;
  std::vector<DiluteNeed> needs;
};

// Where a density sits: material `material`'s need number `need`.
struct DiluteSlot {
  std::size_t material;
  std::size_t need;
};

// A reaction and every density it is walked for.
using DiluteWalk = std::pair<const Reaction*, std::vector<DiluteSlot>>;

// One task: densities [from, from + count) of walk `walk`.
struct DiluteTask {
  std::size_t walk;
  std::size_t from;
  std::size_t count;
};

constexpr std::size_t DILUTE_BATCH = MOST_DENSITIES;

// The walks each material needs: per reaction, every (nuclide, density)
// whose indicator is not surely dilute.  Found material by material, in
// parallel; a reaction whose peak is not in `peaks` is measured by the
// material that meets it (the same number whoever measures it).  Assumes
// `peaks`, when given, holds the dilute_peak of each reaction it names; the
// names in the needs point into each setup's densities, so the result must
// not be copied piecewise.
std::vector<DiluteFound> find_dilute_needs(std::span<const Material* const> materials,
                                           const kova::chain::ChainMap& chain, std::span<const double> masses,
                                           std::span<const double> boundaries, const PeakTable* peaks) {
  return kova::parallel::map_index(materials.size(), [&](std::size_t k) {
    DiluteFound out;
    const Material& material = *materials[k];
    out.setup = CollapseSetup::create(material, masses, std::nullopt);
    if (!out.setup) return out;
    const Collapse c{&material, masses, boundaries, &*out.setup, 1.0, std::nullopt};
    std::unordered_map<const Reaction*, std::optional<double>> measured;
    for (const auto& [name, n] : out.setup->densities) {
      if (!(n > 0.0)) continue;
      const auto entry = chain.find(name);
      if (entry == chain.end() || entry->second.reactions.empty()) continue;
      const ReactionMap* reactions = c.reactions_for(name);
      if (!reactions) continue;
      for (const auto& kind : kinds_of(entry->second.reactions)) {
        const auto mt = kova::reactions::reaction_type_to_mt(kind);
        if (!mt) continue;
        const auto it = reactions->find(*mt);
        if (it == reactions->end() || !it->second) continue;
        const Reaction* reaction = it->second.get();
        std::optional<double> peak;
        if (const auto known = peaks ? peaks->find(reaction) : PeakTable::const_iterator{};
            peaks && known != peaks->end()) {
          peak = known->second;
        } else {
          auto [m, fresh] = measured.try_emplace(reaction);
          if (fresh) m->second = dilute_peak(*reaction);
          peak = m->second;
        }
        if (peak && n * *peak <= SURELY_DILUTE_LIMIT) continue;
        out.needs.push_back({reaction, &name, n});
      }
    }
    return out;
  });
}

// The densities of every material, gathered by reaction (in the order the
// reactions first appear, material by material), so that each cross section
// is walked for a batch of densities at once while it is in cache.
std::vector<DiluteWalk> gather_walks(const std::vector<DiluteFound>& found) {
  std::vector<DiluteWalk> walks;
  std::unordered_map<const Reaction*, std::size_t> walk_of;
  for (std::size_t k = 0; k < found.size(); ++k) {
    for (std::size_t j = 0; j < found[k].needs.size(); ++j) {
      const Reaction* reaction = found[k].needs[j].reaction;
      const auto [w, fresh] = walk_of.try_emplace(reaction, walks.size());
      if (fresh) walks.emplace_back(reaction, std::vector<DiluteSlot>{});
      walks[w->second].second.push_back({k, j});
    }
  }
  return walks;
}

// The walks cut into tasks of at most DILUTE_BATCH densities, in walk order
// (the rounds below rely on that order).
std::vector<DiluteTask> batch_walks(const std::vector<DiluteWalk>& walks) {
  std::vector<DiluteTask> tasks;
  for (std::size_t w = 0; w < walks.size(); ++w) {
    const std::size_t size = walks[w].second.size();
    for (std::size_t from = 0; from < size; from += DILUTE_BATCH) {
      tasks.push_back({w, from, std::min(DILUTE_BATCH, size - from)});
    }
  }
  return tasks;
}

// The groups walked: the spectrum's, the same for every material, so they
// are read from the setup of the first material that needs a walk (which
// has one).  walk_group measures no weights where a group's mass is zero.
std::vector<std::size_t> walked_groups(const std::vector<DiluteFound>& found, const std::vector<DiluteWalk>& walks,
                                       std::span<const double> masses) {
  std::vector<std::size_t> walked;
  if (walks.empty()) return walked;
  for (const std::size_t g : found[walks.front().second.front().material].setup->groups) {
    if (masses[g] > 0.0) walked.push_back(g);
  }
  return walked;
}

// Runs one task: walks one reaction for its batch of densities, the terms
// all densities share once, each density's own in its own accumulators, so
// every sum is the one collapse_nuclide forms, term by term.  `group_walks`
// holds the reaction's walk of each group in `walked`; each indicator below
// the limit is written to its own cell of `indicator`, which no other task
// writes.
void run_dilute_task(const DiluteTask& task, const std::vector<DiluteWalk>& walks,
                     const std::vector<DiluteFound>& found, const std::vector<GroupWalk>& group_walks,
                     const std::vector<std::size_t>& walked, std::span<const double> masses,
                     std::vector<std::vector<double>>& indicator) {
  const auto& slots = walks[task.walk].second;
  const std::size_t count = task.count;
  std::array<double, DILUTE_BATCH> xs{};
  std::array<WeightSums, DILUTE_BATCH> sums{};
  std::array<double, DILUTE_BATCH> a_sum{}, b_sum{};
  for (std::size_t j = 0; j < count; ++j) {
    const auto& slot = slots[task.from + j];
    xs[j] = found[slot.material].needs[slot.need].n;
  }
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const double m = masses[walked[i]];
    weight_sums_together(group_walks[i], std::span(xs).first(count), std::span(sums).first(count));
    for (std::size_t j = 0; j < count; ++j) {
      if (sums[j].weight > 0.0 && sums[j].width > 0.0) {
        a_sum[j] += m * sums[j].weighted / sums[j].weight;
        b_sum[j] += m * sums[j].plain / sums[j].width;
      }
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    if (!(b_sum[j] > 0.0)) continue;
    const double f = std::min(a_sum[j] / b_sum[j], 1.0);
    const auto& slot = slots[task.from + j];
    if (f < SHIELD_INDICATOR_LIMIT) indicator[slot.material][slot.need] = f;
  }
}

// The indicator of each need, NaN where it is not below the limit.  The
// walks run in rounds of reactions whose grids together stay within a
// bound, which bounds what the walks of a round hold (one per group, and the
// points copied where a grid steps inside a group): each reaction's group
// walks are found once, in parallel, and then shared by all its batches of
// densities.  Assumes `tasks` is in walk order, as batch_walks gives it.
std::vector<std::vector<double>> walk_indicators(const std::vector<DiluteFound>& found,
                                                 const std::vector<DiluteWalk>& walks,
                                                 const std::vector<DiluteTask>& tasks,
                                                 std::span<const double> masses,
                                                 std::span<const double> boundaries) {
  std::vector<std::vector<double>> indicator(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    indicator[k].assign(found[k].needs.size(), std::numeric_limits<double>::quiet_NaN());
  }
  const std::vector<std::size_t> walked = walked_groups(found, walks, masses);
  constexpr std::size_t ROUND_POINTS = std::size_t{1} << 21;
  auto size_of = [&](std::size_t w) { return walks[w].first->energy.values().size(); };
  std::size_t next_task = 0;
  for (std::size_t first = 0; first < walks.size();) {
    std::size_t last = first, points = 0;
    while (last < walks.size() && (last == first || points + size_of(last) <= ROUND_POINTS)) points += size_of(last++);
    const auto group_walks = kova::parallel::map_index(last - first, [&](std::size_t i) {
      std::vector<GroupWalk> out;
      out.reserve(walked.size());
      for (const std::size_t g : walked) {
        out.push_back(walk_for_indicators(*walks[first + i].first, boundaries[g], boundaries[g + 1]));
      }
      return out;
    });
    std::size_t end_task = next_task;
    while (end_task < tasks.size() && tasks[end_task].walk < last) ++end_task;
    kova::parallel::for_each_index(end_task - next_task, [&](std::size_t t) {
      const DiluteTask& task = tasks[next_task + t];
      run_dilute_task(task, walks, found, group_walks[task.walk - first], walked, masses, indicator);
    });
    next_task = end_task;
    first = last;
  }
  return indicator;
}

// Each material's smallest indicator per nuclide; NaN cells (not below the
// limit) are left out.
std::vector<std::map<std::string, double>> smallest_per_nuclide(const std::vector<DiluteFound>& found,
                                                                const std::vector<std::vector<double>>& indicator) {
  return kova::parallel::map_index(found.size(), [&](std::size_t k) {
    std::map<std::string, double> out;
    for (std::size_t j = 0; j < found[k].needs.size(); ++j) {
      const double f = indicator[k][j];
      if (std::isnan(f)) continue;
      const auto [it, inserted] = out.try_emplace(*found[k].needs[j].name, f);
      if (!inserted) it->second = std::min(it->second, f);
    }
    return out;
  });
}

}  // namespace

std::optional<double> dilute_peak(const Reaction& reaction) {
  const auto grid = reaction.energy.values();
  const auto table = reaction.cross_section.values();
  if (table.size() != grid.size()) return std::nullopt;
  // On an ascending grid every interpolated value, and so every segment
  // mean, lies between the tabulated values around it.
  double peak = 0.0;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const double v = table[k];
    if (!(v >= 0.0 && v <= std::numeric_limits<double>::max())) return std::nullopt;
    if (k > 0 && !(grid[k] >= grid[k - 1])) return std::nullopt;
    peak = std::max(peak, v);
  }
  return peak;
}

std::map<std::string, double> dilute_indicators(const Material& material, const kova::chain::ChainMap& chain,
                                                std::span<const double> masses, std::span<const double> boundaries,
                                                const PeakTable* peaks) {
  const Material* one[] = {&material};
  return std::move(dilute_indicators_together(one, chain, masses, boundaries, peaks).front());
}

std::vector<std::map<std::string, double>> dilute_indicators_together(std::span<const Material* const> materials,
                                                                      const kova::chain::ChainMap& chain,
                                                                      std::span<const double> masses,
                                                                      std::span<const double> boundaries,
                                                                      const PeakTable* peaks) {
  const auto found = find_dilute_needs(materials, chain, masses, boundaries, peaks);
  const auto walks = gather_walks(found);
  const auto tasks = batch_walks(walks);
  const auto indicator = walk_indicators(found, walks, tasks, masses, boundaries);
  return smallest_per_nuclide(found, indicator);
}

}  // namespace kova_transmute::multigroup

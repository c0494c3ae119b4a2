// The collapse of pointwise cross sections with a group spectrum: one-group
// rates, fission-yield weights and branching lists of a material, per-group
// breakdowns, and the dilute-run indicators of many materials in batches.
//
// Sums are formed term by term in one order, products and sums never fused,
// so a batched indicator equals the collapse's own to the last bit on any
// vector unit.
#include "kova_transmute/solve/multigroup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "endf/data.hpp"
#include "kova/common/constants.hpp"
#include "kova/common/parallel.hpp"
#include "kova/reactions.hpp"
#include "kova/vector_units.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace kova_transmute::multigroup {

namespace {

constexpr double BARN_TO_CM2 = kova::constants::CM2_PER_BARN;
constexpr std::int32_t FISSION_MT = 18;
constexpr std::int32_t ELASTIC_MT = 2;
constexpr std::int32_t ANYTHING_MT = 5;
constexpr double SHIELD_INDICATOR_LIMIT = 0.99;

using ChainEntry = std::pair<const std::string*, const kova::chain::ChainNuclide*>;

// Visits the cross section's own grid points strictly above `lo` and below
// `upper`, then `upper` itself, handing `step_to` each energy and the cross
// section there.  A tabulated value is used where the point is not one side
// of a step (a repeated energy); elsewhere the interpolated one.
template <class Grid, class Table, class SigmaAt, class StepTo>
void walk_grid(const Grid& grid, const Table& table, double lo, double upper, const SigmaAt& sigma_at,
               StepTo& step_to) {
  const bool tabulated = table.size() == grid.size();
  const auto first = std::upper_bound(grid.begin(), grid.end(), lo);
  const auto last = std::lower_bound(first, grid.end(), upper);
  for (auto it = first; it != last; ++it) {
    const auto j = static_cast<std::size_t>(it - grid.begin());
    const double e = *it;
    const bool repeated = (j > 0 && grid[j - 1] == e) || (j + 1 < grid.size() && grid[j + 1] == e);
    step_to(e, (tabulated && !repeated) ? table[j] : sigma_at(e));
  }
  step_to(upper, sigma_at(upper));
}

// Where the walk of the group [lo, hi] over a cross section's grid ends: at
// the grid's last energy when that lies inside the group, at hi when the grid
// runs past it or ends in NaN, and at lo for an empty grid.
template <class Grid>
double walk_end(const Grid& grid, double lo, double hi) {
  if (grid.empty()) return lo;
  return std::isnan(grid.back()) ? hi : std::min(hi, grid.back());
}

// Calls `visit` with each point of the shape strictly between a and b
// (a < b), ascending.
template <class Visit>
void for_shape_points(const self_shielding::FluxShape& shape, double a, double b, const Visit& visit) {
  const auto& e = shape.energies;
  if (!(a < b) || e.empty()) return;
  // The descending points: the first below b, then on down while above a.
  auto it = std::upper_bound(e.begin(), e.end(), b, std::greater<>());
  auto stop = std::lower_bound(it, e.end(), a, std::greater<>());
  double last = b;
  for (auto r = stop; r != it;) {
    --r;
    if (*r != last && *r > a && *r < b) visit(*r);
    last = *r;
  }
}

// The integral of the shape over [a, b] (within one group), by trapezoids
// over its points there.
double shape_integral(const self_shielding::FluxShape& shape, double a, double b) {
  if (!(a < b)) return 0.0;
  std::size_t hint = 0;
  double sum = 0.0, prev_e = a, prev_phi = shape.inside(a, a, b, hint);
  for_shape_points(shape, a, b, [&](double e) {
    const double phi = shape.inside(e, a, b, hint);
    sum += (e - prev_e) * (prev_phi + phi) / 2.0;
    prev_e = e;
    prev_phi = phi;
  });
  const double phi = shape.inside(b, a, b, hint);
  return sum + (b - prev_e) * (prev_phi + phi) / 2.0;
}

std::vector<ChainEntry> sorted_entries(const kova::chain::ChainMap& chain) {
  std::vector<ChainEntry> out;
  out.reserve(chain.size());
  for (const auto& [name, nuc] : chain) out.emplace_back(&name, &nuc);
  std::sort(out.begin(), out.end(), [](const ChainEntry& a, const ChainEntry& b) { return *a.first < *b.first; });
  return out;
}

// Result of the collapse body for one nuclide.
struct NuclideCollapse {
  std::map<std::string, double> rates;
  std::optional<std::vector<double>> fission_weights;
  std::vector<std::optional<branching_rule::ListRates>> list_rates;
  std::optional<double> mt5_rate;
  std::optional<double> strongest_factor;
  std::optional<double> would_shield;
  bool shielded = false;
  std::optional<std::string> not_shielded;
};

std::optional<double> min_opt(std::optional<double> a, double b) { return a ? std::min(*a, b) : b; }

// Spectrum weights of the nuclide's tabulated fission-yield sets (flat
// in-group flux): each set gets the fission rate of the energies it is
// interpolated at.
std::optional<std::vector<double>> fission_weights(const Reaction& fission, const kova::chain::FissionYieldSet& set,
                                                   const Collapse& c) {
  std::vector<double> acc(set.size(), 0.0);
  std::vector<double> yield_energies;
  yield_energies.reserve(set.size());
  for (const auto& e : set.entries()) yield_energies.push_back(e.energy);
  const auto grid = fission.energy.values();
  for (const std::size_t g : c.setup->groups) {
    const double lo = c.boundaries[g];
    const double hi = c.boundaries[g + 1];
    const double m = c.masses[g];
    if (!(lo < hi)) continue;
    auto add = [&](double e, double d) {
      const double sigma = fission.cross_section_at(e).value_or(0.0);
      if (sigma == 0.0) return;
      const auto w = set.interp_weights(e);
      if (!w) return;
      const double base = m * sigma / 2.0;
      if (w->w_lo != 0.0 && w->lo < acc.size()) acc[w->lo] += base * w->w_lo * d / (hi - lo);
      if (w->w_hi != 0.0 && w->hi < acc.size()) acc[w->hi] += base * w->w_hi * d / (hi - lo);
    };
    double prev = lo;
    for (const double e : group_points_after_merged(lo, hi, grid, yield_energies)) {
      const double d = e - prev;
      if (d > 0.0) {
        add(prev, d);
        add(e, d);
      }
      prev = e;
    }
  }
  double sum = 0.0;
  for (const double a : acc) sum += a;
  if (!(sum > 0.0)) return std::nullopt;
  for (double& a : acc) a /= sum;
  return acc;
}

std::optional<NuclideCollapse> collapse_nuclide(const std::string& name, const kova::chain::ChainNuclide& nuc,
                                                const Collapse& c, const branching_rule::RulesByParent& rules) {
  if (nuc.reactions.empty()) return std::nullopt;
  const ReactionMap* reactions = c.reactions_for(name);
  if (!reactions) return std::nullopt;
  NuclideCollapse out;
  auto choice = c.shape_for(name, *reactions);
  out.shielded = choice.shielded;
  out.not_shielded = choice.reason;
  const self_shielding::FluxShape* shape = choice.shape.get();
  const double n = c.density_of(name);
  const bool indicator = c.indicators && !c.shielding && n > 0.0;
  const auto& setup = *c.setup;

  for (const auto& kind : kinds_of(nuc.reactions)) {
    const auto mt = kova::reactions::reaction_type_to_mt(kind);
    if (!mt) continue;
    const auto it = reactions->find(*mt);
    if (it == reactions->end() || !it->second) continue;
    const Reaction& reaction = *it->second;
    double s = 0.0, a_sum = 0.0, b_sum = 0.0;
    std::optional<double> factor;
    for (const std::size_t g : setup.groups) {
      const double m = c.masses[g];
      const double lo = c.boundaries[g];
      const double hi = c.boundaries[g + 1];
      const auto sums = walk_group(reaction, shape, m > 0.0 && indicator, lo, hi, n);
      const double avg = group_average(sums, shape != nullptr, lo, hi);
      s += m * avg;
      if (shape && hi > lo && m > 0.0) {
        const double flat = sums.sigma_integral / (hi - lo);
        if (flat > 0.0) factor = min_opt(factor, avg / flat);
      }
      if (indicator && sums.weight_integral > 0.0 && sums.width > 0.0) {
        a_sum += m * sums.weighted_sigma_integral / sums.weight_integral;
        b_sum += m * sums.plain_sigma_integral / sums.width;
      }
    }
    if (*mt == FISSION_MT && nuc.fission_yields && !nuc.fission_yields->empty() && !out.fission_weights) {
      out.fission_weights = fission_weights(reaction, *nuc.fission_yields, c);
    }
    if (factor) out.strongest_factor = min_opt(out.strongest_factor, *factor);
    if (indicator && b_sum > 0.0) {
      const double f = std::min(a_sum / b_sum, 1.0);
      if (f < SHIELD_INDICATOR_LIMIT) out.would_shield = min_opt(out.would_shield, f);
    }
    if (s / setup.total > 0.0) out.rates[kind] = (c.scale * setup.total) * (s / setup.total) * BARN_TO_CM2;
  }

  if (const auto rit = rules.find(name); rit != rules.end()) {
    for (const auto& rule : rit->second) {
      const auto bound = branching_rule::bind_rule(rule, reactions);
      out.list_rates.emplace_back(branching_rule::fold_list(bound, c.masses, c.boundaries, setup.groups, c.scale,
                                                            shape));
    }
  }

  if (const auto it5 = reactions->find(ANYTHING_MT); it5 != reactions->end() && it5->second && !setup.groups.empty()) {
    double s5 = 0.0;
    for (const std::size_t g : setup.groups) {
      const double lo = c.boundaries[g];
      const double hi = c.boundaries[g + 1];
      const auto sums = walk_group(*it5->second, shape, false, lo, hi, 0.0);
      s5 += c.masses[g] * group_average(sums, shape != nullptr, lo, hi);
    }
    if (s5 > 0.0) out.mt5_rate = c.scale * s5 * BARN_TO_CM2;
  }
  return out;
}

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

}  // namespace

RateMap scale_rates(const RateMap& rates, double factor) {
  RateMap out;
  for (const auto& [nuclide, kinds] : rates) {
    auto& dst = out[nuclide];
    for (const auto& [kind, rate] : kinds) dst.emplace(kind, rate * factor);
  }
  return out;
}

const ReactionMap* reactions_at(const pelm_nuclide::nuclide::Nuclide& nuclide, const std::string& label) {
  const auto& labels = nuclide.loaded_temperatures;
  const std::size_t n = std::min(labels.size(), nuclide.reactions.size());
  if (n == 0) return nullptr;
  if (!label.empty()) {
    // The loaded label the material's temperature names ("600.0000000000001"
    // and "600K" are the data loaded as "600").
    const auto i = pelm_nuclide::temperature::find_label(label, std::span(labels).first(n));
    return i ? &nuclide.reactions[*i] : nullptr;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!nuclide.reactions[i].empty()) return &nuclide.reactions[i];
  }
  return &nuclide.reactions[0];
}

std::optional<CollapseSetup> CollapseSetup::create(const Material& material, std::span<const double> masses,
                                                   const std::optional<self_shielding::Shielding>& shielding) {
  if (masses.empty()) return std::nullopt;
  double total = -0.0;
  for (const double m : masses) total += m;
  if (!(total > 0.0)) return std::nullopt;
  CollapseSetup setup;
  setup.total = total;
  if (auto densities = material_access::atoms_per_barn_cm(material)) setup.densities = std::move(*densities);
  const auto& label = material_access::temperature_label(material);
  if (shielding) {
    setup.mixture = self_shielding::mixture_total(
        material, setup.densities,
        [&label](const pelm_nuclide::nuclide::Nuclide& n) { return reactions_at(n, label); });
    setup.shape = std::make_shared<ShapeSlot>();
    for (std::size_t g = 0; g < masses.size(); ++g) setup.groups.push_back(g);
  } else {
    for (std::size_t g = 0; g < masses.size(); ++g) {
      if (masses[g] != 0.0) setup.groups.push_back(g);
    }
  }
  return setup;
}

const ReactionMap* Collapse::reactions_for(const std::string& nuclide) const {
  const auto& loaded = material_access::loaded_nuclides(*material);
  const auto it = loaded.find(nuclide);
  if (it == loaded.end() || !it->second) return nullptr;
  return reactions_at(*it->second, material_access::temperature_label(*material));
}

double Collapse::density_of(const std::string& nuclide) const {
  const auto it = setup->densities.find(nuclide);
  return it == setup->densities.end() ? 0.0 : it->second;
}

Collapse::ShapeChoice Collapse::shape_for(const std::string& nuclide, const ReactionMap& reactions) const {
  ShapeChoice out;
  if (!shielding || !setup->mixture || !setup->shape) return out;
  const auto zam = endf::data::zam(nuclide);
  if (!zam) {
    out.reason = "mass number not parsable from the name";
    return out;
  }
  // Without its elastic scattering the nuclide's own share of the slowing
  // down is unknown: it stays flat and the report says why.
  const auto it = reactions.find(ELASTIC_MT);
  if (it == reactions.end() || !it->second) {
    out.reason = "no MT=2 elastic";
    return out;
  }
  // The shielded flux is the material's: solved for the first nuclide that
  // asks, under this collapse's spectrum, and shared by the others.
  ShapeSlot& slot = *setup->shape;
  std::call_once(slot.once, [&] {
    slot.shape = std::make_shared<const self_shielding::FluxShape>(
        self_shielding::flux_shape(*setup->mixture, *shielding, masses, boundaries));
  });
  out.shape = slot.shape;
  out.shielded = true;
  return out;
}

GroupSums walk_group(const Reaction& reaction, const self_shielding::FluxShape* shape, bool want_weighted,
                     double lo, double hi, double x) {
  GroupSums s;
  if (!(lo < hi)) return s;
  const auto grid = reaction.energy.values();
  const auto table = reaction.cross_section.values();
  auto sigma_at = [&](double e) { return reaction.cross_section_at(e).value_or(0.0); };
  // The shape as seen from inside the group: at a bound where it holds two
  // values, the one on this group's side.  The walk rises in energy, so the
  // shape is read along its points without searching.
  std::size_t hint = 0;
  auto phi_at = [&](double e) { return shape ? shape->inside(e, lo, hi, hint) : 0.0; };
  const double upper = walk_end(grid, lo, hi);

  if (lo >= upper) {
    if (shape) s.shape_integral = shape_integral(*shape, lo, hi);
    if (want_weighted) s.weight_integral = s.width = hi - lo;
    return s;
  }
  double prev_e = lo;
  double prev_sigma = sigma_at(lo);
  double prev_phi = phi_at(lo);
  auto advance = [&](double e, double sigma, double phi) {
    const double d = e - prev_e;
    const double mean_sigma = (prev_sigma + sigma) / 2.0;
    s.sigma_integral += d * mean_sigma;
    if (d > 0.0) {
      if (shape) {
        const double mean_phi = (prev_phi + phi) / 2.0;
        s.shaped_sigma_integral += d * mean_sigma * mean_phi;
        s.shape_integral += d * mean_phi;
      }
      if (want_weighted) {
        const double w = 1.0 / (x * mean_sigma + 1.0);
        s.weighted_sigma_integral += d * mean_sigma * w;
        s.weight_integral += d * w;
        s.plain_sigma_integral += d * mean_sigma;
        s.width += d;
      }
    }
    prev_e = e;
    prev_sigma = sigma;
    prev_phi = phi;
  };
  auto step_to = [&](double e, double sigma) { advance(e, sigma, phi_at(e)); };
  if (shape) {
    // The shielded flux changes between the cross section's own points
    // where another member of the material has a resonance: its points are
    // walked too, with their own values (inside a group a point holds one),
    // the cross section read on the straight line between its grid points.
    // `next` is the shape's next point above the walk (the points descend).
    const auto& points = shape->energies;
    const auto& values = shape->values;
    auto next = static_cast<std::size_t>(std::upper_bound(points.begin(), points.end(), lo, std::greater<>()) -
                                         points.begin());
    double left_e = lo, left_sigma = prev_sigma;  // where the cross section's current line starts
    auto shaped_step = [&](double e, double sigma) {
      while (next > 0 && points[next - 1] < e) {
        const std::size_t j = --next;
        const double between = points[j];
        if (!(between > prev_e)) continue;
        const double t = (between - left_e) / (e - left_e);
        advance(between, left_sigma + t * (sigma - left_sigma), values[j]);
        hint = j;
      }
      step_to(e, sigma);
      left_e = e;
      left_sigma = sigma;
    };
    walk_grid(grid, table, lo, upper, sigma_at, shaped_step);
  } else {
    walk_grid(grid, table, lo, upper, sigma_at, step_to);
  }
  if (upper < hi) {
    if (shape) s.shape_integral += shape_integral(*shape, upper, hi);
    if (want_weighted) {
      s.weight_integral += hi - upper;
      s.width += hi - upper;
    }
  }
  return s;
}

double group_average(const GroupSums& sums, bool shaped, double lo, double hi) {
  // The group's flux is the one the spectrum gives it, flat in energy across
  // the group; a shape is the shielded flux relative to it, so the shielded
  // rate is divided by the group width and not by the shape's own integral,
  // which would give the dip back. Fine groups tiling a wide one then add up
  // to its rate.
  return (shaped ? sums.shaped_sigma_integral : sums.sigma_integral) / (hi - lo);
}

std::vector<std::string> kinds_of(const std::vector<kova::chain::ChainReaction>& reactions) {
  std::vector<std::string> out;
  out.reserve(reactions.size());
  for (const auto& r : reactions) out.push_back(r.type);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CollapseResult collapse_with_lists(const Material& material, const kova::chain::ChainMap& chain,
                                   const branching_rule::RulesByParent& rules, std::span<const double> masses,
                                   std::span<const double> boundaries,
                                   const std::optional<self_shielding::Shielding>& shielding, bool indicators) {
  CollapseResult result;
  if (shielding) {
    result.shielding_info.method = "slowing-down";
    result.shielding_info.chord_cm = shielding->chord_cm;
  }
  const auto setup = CollapseSetup::create(material, masses, shielding);
  if (!setup) return result;
  const Collapse c{&material, masses, boundaries, &*setup, 1.0, shielding, indicators};
  const auto entries = sorted_entries(chain);
  auto bodies = kova::parallel::map_index(entries.size(), [&](std::size_t i) {
    return collapse_nuclide(*entries[i].first, *entries[i].second, c, rules);
  });
  auto& info = result.shielding_info;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!bodies[i]) continue;
    auto& body = *bodies[i];
    const std::string& name = *entries[i].first;
    if (!body.rates.empty()) result.rates[name].insert(body.rates.begin(), body.rates.end());
    if (body.fission_weights) result.fission_weights[name] = std::move(*body.fission_weights);
    if (body.not_shielded) info.not_shielded.try_emplace(name, std::move(*body.not_shielded));
    if (body.would_shield) info.would_shield[name] = *body.would_shield;
    if (body.shielded) info.shielded.push_back(name);
    if (!body.list_rates.empty()) result.list_rates[name] = std::move(body.list_rates);
    if (body.mt5_rate) result.mt5_rates[name] = *body.mt5_rate;
    if (body.strongest_factor) info.strongest_factor = min_opt(info.strongest_factor, *body.strongest_factor);
  }
  return result;
}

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

namespace {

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

GroupRates per_group_reaction_rates(const Material& material, const kova::chain::ChainMap& chain,
                                    std::span<const double> masses, std::span<const double> boundaries,
                                    const std::optional<self_shielding::Shielding>& shielding) {
  GroupRates out;
  const auto setup = CollapseSetup::create(material, masses, shielding);
  if (!setup) return out;
  const Collapse c{&material, masses, boundaries, &*setup, 1.0, shielding};
  const auto entries = sorted_entries(chain);
  using Body = std::optional<std::map<std::string, std::vector<double>>>;
  auto bodies = kova::parallel::map_index(entries.size(), [&](std::size_t i) -> Body {
    const auto& nuc = *entries[i].second;
    if (nuc.reactions.empty()) return std::nullopt;
    const ReactionMap* reactions = c.reactions_for(*entries[i].first);
    if (!reactions) return std::nullopt;
    const auto choice = c.shape_for(*entries[i].first, *reactions);
    const self_shielding::FluxShape* shape = choice.shape.get();
    std::map<std::string, std::vector<double>> kinds;
    for (const auto& kind : kinds_of(nuc.reactions)) {
      const auto mt = kova::reactions::reaction_type_to_mt(kind);
      if (!mt) continue;
      const auto it = reactions->find(*mt);
      if (it == reactions->end() || !it->second) continue;
      std::vector<double> per_group(masses.size(), 0.0);
      bool positive = false;
      for (const std::size_t g : setup->groups) {
        const double lo = boundaries[g], hi = boundaries[g + 1];
        const auto sums = walk_group(*it->second, shape, false, lo, hi, 0.0);
        per_group[g] = masses[g] * group_average(sums, shape != nullptr, lo, hi) * BARN_TO_CM2;
        positive = positive || per_group[g] > 0.0;
      }
      if (positive) kinds.emplace(kind, std::move(per_group));
    }
    return kinds;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (bodies[i]) out.emplace(*entries[i].first, std::move(*bodies[i]));
  }
  return out;
}

std::optional<std::vector<double>> reaction_rate_spectrum(const Material& material, std::span<const double> masses,
                                                          std::span<const double> boundaries,
                                                          const std::optional<self_shielding::Shielding>& shielding,
                                                          const std::string& nuclide, double source_rate,
                                                          const std::string& kind) {
  if (source_rate == 0.0) return std::nullopt;
  const auto mt = kova::reactions::reaction_type_to_mt(kind);
  if (!mt) return std::nullopt;
  const auto setup = CollapseSetup::create(material, masses, shielding);
  if (!setup) return std::nullopt;
  const Collapse c{&material, masses, boundaries, &*setup, source_rate, shielding};
  const ReactionMap* reactions = c.reactions_for(nuclide);
  if (!reactions) return std::nullopt;
  const auto it = reactions->find(*mt);
  if (it == reactions->end() || !it->second) return std::nullopt;
  const auto choice = c.shape_for(nuclide, *reactions);
  const self_shielding::FluxShape* shape = choice.shape.get();
  std::vector<double> out(masses.size(), 0.0);
  for (const std::size_t g : setup->groups) {
    const double lo = boundaries[g], hi = boundaries[g + 1];
    const auto sums = walk_group(*it->second, shape, false, lo, hi, 0.0);
    out[g] = source_rate * (masses[g] * group_average(sums, shape != nullptr, lo, hi) * BARN_TO_CM2);
  }
  return out;
}

std::vector<EvaluationTop> spectrum_above_evaluation(const Material& material, std::span<const double> masses,
                                                     std::span<const double> boundaries,
                                                     const std::set<std::int32_t>& mts) {
  std::vector<EvaluationTop> out;
  if (masses.empty()) return out;
  double total = 0.0;
  for (const double m : masses) total += m;
  const auto& label = material_access::temperature_label(material);
  for (const auto& [name, nuclide] : material_access::loaded_nuclides(material)) {  // ascending names
    if (!nuclide) continue;
    const ReactionMap* reactions = reactions_at(*nuclide, label);
    if (!reactions) continue;
    std::optional<double> top;
    for (const auto& [mt, reaction] : *reactions) {
      if (!mts.contains(mt) || !reaction || reaction->energy.size() == 0) continue;
      const double last = reaction->energy.values().back();
      if (std::isnan(last)) continue;
      top = top ? std::max(*top, last) : last;
    }
    if (!top || !(total > 0.0)) continue;
    double above = 0.0;
    for (std::size_t g = 0; g < masses.size() && g + 1 < boundaries.size(); ++g) {
      const double lo = boundaries[g], hi = boundaries[g + 1];
      if (masses[g] > 0.0 && hi > *top) above += masses[g] * (hi - std::max(lo, *top)) / (hi - lo);
    }
    const double share = above / total;
    if (share > 0.0) out.push_back({name, *top, share});
  }
  return out;
}

}  // namespace kova_transmute::multigroup

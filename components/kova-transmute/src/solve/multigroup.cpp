// The collapse of pointwise cross sections with a group spectrum: one-group
// rates, fission-yield weights and branching lists of a material, and the
// per-group breakdowns.  The dilute-run indicators of many materials at once
// are in multigroup_indicators.cpp.
//
// Sums are formed term by term in one order, products and sums never fused,
// so a batched indicator equals the collapse's own to the last bit on any
// vector unit.
#include "kova_transmute/solve/multigroup.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "endf/data.hpp"
#include "kova/common/constants.hpp"
#include "kova/common/parallel.hpp"
#include "kova/reactions.hpp"
#include "multigroup_walk.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace kova_transmute::multigroup {

using detail::SHIELD_INDICATOR_LIMIT;
using detail::walk_end;
using detail::walk_grid;
using kova::constants::CM2_PER_BARN;

namespace {

// Turns pointwise cross sections and a group spectrum into one-group reaction rates, fission-yield
// weights, branching-list rates and per-group breakdowns. Each public entry point first builds a
// CollapseSetup (mass total, densities, the groups to walk and, under shielding, the mixture and
// an empty shape slot) and wraps it with the spans in a Collapse that every nuclide reads.
// collapse_with_lists sorts the chain by name, runs collapse_nuclide for each nuclide in parallel
// and merges the bodies in that sorted order. Inside a nuclide, walk_group integrates each group
// by trapezoids, group_average divides by the group width, and the masses weight the results. The
// shielded flux shape is solved once per setup, by whichever nuclide asks first, and is then
// shared read-only by the others.
constexpr std::int32_t FISSION_MT = 18;
constexpr std::int32_t ANYTHING_MT = 5;

using ChainEntry = std::pair<const std::string*, const kova::chain::ChainNuclide*>;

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
  // Walks that range backwards to visit it ascending; equal neighbours (a point holding two
  // values) are visited once. Example: energies {10, 8, 8, 5, 2}, a = 3, b = 9 visits 5 and then 8
  // once.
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
  // `hint` is shared by every read because the reads rise in energy, so the shape is followed
  // along its points without a fresh search; inside() gives the value on the [a, b] side of a
  // bound.
  double sum = 0.0, prev_e = a, prev_phi = shape.inside(a, a, b, hint);
  for_shape_points(shape, a, b, [&](double e) {
    const double phi = shape.inside(e, a, b, hint);
    sum += (e - prev_e) * (prev_phi + phi) / 2.0;
    prev_e = e;
    prev_phi = phi;
  });
  const double phi = shape.inside(b, a, b, hint);
  // The last trapezoid closes the integral at b, so a range with no interior point is a single
  // trapezoid from a to b.
  return sum + (b - prev_e) * (prev_phi + phi) / 2.0;
}

// The chain map's own order is not relied on: sorting by name fixes the order in which results and
// the shielded list are merged, whatever order the parallel bodies finish in. The entries point
// into `chain`, which must outlive them.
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
  // Kept apart from `rates`, and computed whenever the data hold this reaction, whether or not the
  // chain lists it.
  std::optional<double> mt5_rate;
  // The smallest ratio, over groups and reactions, of the shielded group average to the flat one.
  std::optional<double> strongest_factor;
  // The smallest dilute-run indicator that fell below SHIELD_INDICATOR_LIMIT; it stays empty when
  // every indicator is at or above it.
  std::optional<double> would_shield;
  bool shielded = false;
  std::optional<std::string> not_shielded;
};

// An empty running minimum takes b as it is.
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
  // Each group's mass is spread flat over its width, so a sub-interval's share is d / (hi - lo).
  // The trapezoid's two ends each carry half of m * sigma, split between the two yield sets the
  // energy interpolates between.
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
    // The merged points are the fission grid and yield energies strictly inside (lo, hi), followed
    // by hi. Example: lo = 1, hi = 3, m = 2, sigma = 4 everywhere, all weight on set 0: the only
    // step is d = 2, each end adds 4 * 1 * 2 / 2 = 4, so acc[0] = 8, normalised to 1.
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
  // A zero, negative or NaN total gives no weights rather than dividing by it.
  if (!(sum > 0.0)) return std::nullopt;
  for (double& a : acc) a /= sum;
  return acc;
}

std::optional<NuclideCollapse> collapse_nuclide(const std::string& name, const kova::chain::ChainNuclide& nuc,
                                                const Collapse& c, const branching_rule::RulesByParent& rules) {
  // No body for a nuclide whose chain entry lists no reactions or whose data are not loaded at the
  // material's temperature.
  if (nuc.reactions.empty()) return std::nullopt;
  const ReactionMap* reactions = c.reactions_for(name);
  if (!reactions) return std::nullopt;
  NuclideCollapse out;
  auto choice = c.shape_for(name, *reactions);
  out.shielded = choice.shielded;
  out.not_shielded = choice.reason;
  const self_shielding::FluxShape* shape = choice.shape.get();
  const double n = c.density_of(name);
  // Indicators are only formed for a dilute run (no shielding) of a nuclide that is present in the
  // material.
  const bool indicator = c.indicators && !c.shielding && n > 0.0;
  const auto& setup = *c.setup;

  // Kinds come sorted and unique, so each reaction is collapsed once; a kind with no MT number or
  // no data in the map is skipped.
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
      // The flat average comes from the same walk, so the factor compares the shaped and unshaped
      // integrals of one grid; only groups with mass count.
      if (shape && hi > lo && m > 0.0) {
        const double flat = sums.sigma_integral / (hi - lo);
        if (flat > 0.0) factor = min_opt(factor, avg / flat);
      }
      // a_sum weights each group's cross section by 1 / (n * sigma + 1), b_sum averages it flat;
      // their ratio, capped at 1, is the indicator checked below.
      if (indicator && sums.weight_integral > 0.0 && sums.width > 0.0) {
        a_sum += m * sums.weighted_sigma_integral / sums.weight_integral;
        b_sum += m * sums.plain_sigma_integral / sums.width;
      }
    }
    // The weights are formed from the first fission reaction met and are only formed again while
    // none have been obtained.
    if (*mt == FISSION_MT && nuc.fission_yields && !nuc.fission_yields->empty() && !out.fission_weights) {
      out.fission_weights = fission_weights(reaction, *nuc.fission_yields, c);
    }
    if (factor) out.strongest_factor = min_opt(out.strongest_factor, *factor);
    if (indicator && b_sum > 0.0) {
      const double f = std::min(a_sum / b_sum, 1.0);
      if (f < SHIELD_INDICATOR_LIMIT) out.would_shield = min_opt(out.would_shield, f);
    }
    // A rate is kept only when it is positive; a zero or NaN sum leaves the kind out.
    if (s / setup.total > 0.0) out.rates[kind] = (c.scale * setup.total) * (s / setup.total) * CM2_PER_BARN;
  }

  if (const auto rit = rules.find(name); rit != rules.end()) {
    for (const auto& rule : rit->second) {
      // Each rule of this parent gives one entry, empty or not, so list_rates stays aligned with
      // the rules' order.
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
      // The MT 5 walk never forms indicators, so its density argument is unused and given as 0.
      const auto sums = walk_group(*it5->second, shape, false, lo, hi, 0.0);
      s5 += c.masses[g] * group_average(sums, shape != nullptr, lo, hi);
    }
    if (s5 > 0.0) out.mt5_rate = c.scale * s5 * CM2_PER_BARN;
  }
  return out;
}

}  // namespace

RateMap scale_rates(const RateMap& rates, double factor) {
  RateMap out;
  for (const auto& [nuclide, kinds] : rates) {
    // Every nuclide gets an entry, including one whose kinds map is empty.
    auto& dst = out[nuclide];
    for (const auto& [kind, rate] : kinds) dst.emplace(kind, rate * factor);
  }
  return out;
}

const ReactionMap* reactions_at(const pelm_nuclide::nuclide::Nuclide& nuclide, const std::string& label) {
  const auto& labels = nuclide.loaded_temperatures;
  // Labels and reaction maps are paired by index, up to the shorter list; if either is empty there
  // is nothing to return.
  const std::size_t n = std::min(labels.size(), nuclide.reactions.size());
  if (n == 0) return nullptr;
  if (!label.empty()) {
    // The loaded label the material's temperature names ("600.0000000000001"
    // and "600K" are the data loaded as "600").
    const auto i = pelm_nuclide::temperature::find_label(label, std::span(labels).first(n));
    return i ? &nuclide.reactions[*i] : nullptr;
  }
  // Without a label, the first non-empty map is taken, else the first (empty) one.
  for (std::size_t i = 0; i < n; ++i) {
    if (!nuclide.reactions[i].empty()) return &nuclide.reactions[i];
  }
  return &nuclide.reactions[0];
}

std::optional<CollapseSetup> CollapseSetup::create(const Material& material, std::span<const double> masses,
                                                   const std::optional<self_shielding::Shielding>& shielding) {
  if (masses.empty()) return std::nullopt;
  // A non-positive or NaN mass total means there is no spectrum to collapse with.
  double total = -0.0;
  for (const double m : masses) total += m;
  if (!(total > 0.0)) return std::nullopt;
  CollapseSetup setup;
  setup.total = total;
  // If the densities cannot be had the map stays empty, and density_of then gives 0 for every
  // nuclide, which turns the indicators off.
  if (auto densities = material_access::atoms_per_barn_cm(material)) setup.densities = std::move(*densities);
  const auto& label = material_access::temperature_label(material);
  if (shielding) {
    setup.mixture = self_shielding::mixture_total(
        material, setup.densities,
        [&label](const pelm_nuclide::nuclide::Nuclide& n) { return reactions_at(n, label); });
    setup.shape = std::make_shared<ShapeSlot>();
    // Under shielding every group is listed, even one with zero mass; without it only groups with
    // mass are walked, since the rest add nothing.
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
  // A nuclide not loaded, loaded as null, or with no data at the material's temperature has no
  // reaction map.
  if (it == loaded.end() || !it->second) return nullptr;
  return reactions_at(*it->second, material_access::temperature_label(*material));
}

double Collapse::density_of(const std::string& nuclide) const {
  const auto it = setup->densities.find(nuclide);
  return it == setup->densities.end() ? 0.0 : it->second;
}

Collapse::ShapeChoice Collapse::shape_for(const std::string& nuclide, const ReactionMap& reactions) const {
  ShapeChoice out;
  // A null shape means the flat in-group flux; a reason is only reported when shielding was asked
  // for and the nuclide cannot take part.
  if (!shielding || !setup->mixture || !setup->shape) return out;
  const auto zam = endf::data::zam(nuclide);
  if (!zam) {
    out.reason = "mass number not parsable from the name";
    return out;
  }
  // Without its elastic scattering the nuclide's own share of the slowing
  // down is unknown: it stays flat and the report says why.
  const auto it = reactions.find(self_shielding::ELASTIC_MT);
  if (it == reactions.end() || !it->second) {
    out.reason = "no MT=2 elastic";
    return out;
  }
  // The shielded flux is the material's: solved for the first nuclide that
  // asks, under this collapse's spectrum, and shared by the others.
  ShapeSlot& slot = *setup->shape;
  // call_once makes the nuclides that arrive together wait for the one solving the shape, so the
  // solve runs once per setup and the others share the finished shape.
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
  // An empty or reversed group gives all-zero sums.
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

  // When the data give nothing to walk in the group, the cross section counts as zero across it;
  // only the shape integral and the unit-weight width are recorded.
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
        // The weight falls as the nuclide's own macroscopic cross section rises. Example: x = 0.01
        // and mean_sigma = 100 give w = 1 / 2 = 0.5.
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
    // `next` counts the shape points above lo; each point taken moves it down by one, so every
    // shape point is visited once along the walk.
    auto next = static_cast<std::size_t>(std::upper_bound(points.begin(), points.end(), lo, std::greater<>()) -
                                         points.begin());
    double left_e = lo, left_sigma = prev_sigma;  // where the cross section's current line starts
    auto shaped_step = [&](double e, double sigma) {
      while (next > 0 && points[next - 1] < e) {
        const std::size_t j = --next;
        const double between = points[j];
        // A shape point at or below the walk's current energy (such as one at lo) is skipped, so
        // no step goes backwards.
        if (!(between > prev_e)) continue;
        // The cross section is read on the line from its last grid point to e. Example: left_e =
        // 1, left_sigma = 10, e = 3, sigma = 30, a shape point at 2 gives t = 0.5 and sigma 20.
        const double t = (between - left_e) / (e - left_e);
        advance(between, left_sigma + t * (sigma - left_sigma), values[j]);
        // phi_at's search then starts at the point just walked.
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
  // Above `upper` the cross section is taken as zero: only the shape integral grows, and the
  // weight there is 1, so weight and width grow by the same amount.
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
  // Sorted and made unique, so a kind listed twice in the chain is collapsed once, in a fixed
  // order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CollapseResult collapse_with_lists(const Material& material, const kova::chain::ChainMap& chain,
                                   const branching_rule::RulesByParent& rules, std::span<const double> masses,
                                   std::span<const double> boundaries,
                                   const std::optional<self_shielding::Shielding>& shielding, bool indicators) {
  CollapseResult result;
  // The method is recorded whenever shielding is asked for, even if no setup can be made below.
  if (shielding) {
    result.shielding_info.method = "slowing-down";
    result.shielding_info.chord_cm = shielding->chord_cm;
  }
  const auto setup = CollapseSetup::create(material, masses, shielding);
  if (!setup) return result;
  // A scale of 1.0 leaves rates per unit source; the indicators flag is passed only from here.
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
    // try_emplace keeps the first reason given for a name.
    if (body.not_shielded) info.not_shielded.try_emplace(name, std::move(*body.not_shielded));
    if (body.would_shield) info.would_shield[name] = *body.would_shield;
    if (body.shielded) info.shielded.push_back(name);
    if (!body.list_rates.empty()) result.list_rates[name] = std::move(body.list_rates);
    if (body.mt5_rate) result.mt5_rates[name] = *body.mt5_rate;
    // The material's strongest factor is the smallest over all its nuclides.
    if (body.strongest_factor) info.strongest_factor = min_opt(info.strongest_factor, *body.strongest_factor);
  }
  return result;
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
      // Groups that are not walked stay at zero; a kind is kept only if some group's rate is
      // positive.
      std::vector<double> per_group(masses.size(), 0.0);
      bool positive = false;
      for (const std::size_t g : setup->groups) {
        const double lo = boundaries[g], hi = boundaries[g + 1];
        const auto sums = walk_group(*it->second, shape, false, lo, hi, 0.0);
        // The group's rate is its mass times its average cross section, converted from barns to
        // cm², with no source scale.
        per_group[g] = masses[g] * group_average(sums, shape != nullptr, lo, hi) * CM2_PER_BARN;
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
  // A zero source rate yields no spectrum at all rather than one full of zeros.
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
    // Unlike per_group_reaction_rates, each group is scaled by the source rate.
    out[g] = source_rate * (masses[g] * group_average(sums, shape != nullptr, lo, hi) * CM2_PER_BARN);
  }
  return out;
}

self_shielding::Cut depth_cut(const Material& material, std::span<const double> masses,
                              std::span<const double> boundaries, const self_shielding::Shielding& shielding) {
  const auto setup = CollapseSetup::create(material, masses, shielding);
  // Without a setup or a mixture the material is treated as thin.
  if (!setup || !setup->mixture) return self_shielding::Cut::Thin;
  return self_shielding::depth_cut(*setup->mixture, shielding, masses, boundaries);
}

std::vector<EvaluationTop> spectrum_above_evaluation(const Material& material, std::span<const double> masses,
                                                     std::span<const double> boundaries,
                                                     const std::set<std::int32_t>& mts) {
  std::vector<EvaluationTop> out;
  if (masses.empty()) return out;
  double total = 0.0;
  for (const double m : masses) total += m;
  const auto& label = material_access::temperature_label(material);
  // Unlike the collapse, this walk needs no setup: it uses the raw mass total and only the
  // selected MT numbers.
  for (const auto& [name, nuclide] : material_access::loaded_nuclides(material)) {  // ascending names
    if (!nuclide) continue;
    const ReactionMap* reactions = reactions_at(*nuclide, label);
    if (!reactions) continue;
    std::optional<double> top;
    for (const auto& [mt, reaction] : *reactions) {
      if (!mts.contains(mt) || !reaction || reaction->energy.size() == 0) continue;
      // The top of the evaluation is the highest last grid energy among the selected reactions; a
      // NaN end is ignored.
      const double last = reaction->energy.values().back();
      if (std::isnan(last)) continue;
      top = top ? std::max(*top, last) : last;
    }
    if (!top || !(total > 0.0)) continue;
    double above = 0.0;
    for (std::size_t g = 0; g < masses.size() && g + 1 < boundaries.size(); ++g) {
      const double lo = boundaries[g], hi = boundaries[g + 1];
      // A group that straddles the top counts the part above it in proportion to its width.
      // Example: group [1, 3] with mass 4 and a top at 2 adds 4 * 1 / 2 = 2.
      if (masses[g] > 0.0 && hi > *top) above += masses[g] * (hi - std::max(lo, *top)) / (hi - lo);
    }
    const double share = above / total;
    // Only nuclides with some positive share of the spectrum above their data are reported, in
    // ascending name order.
    if (share > 0.0) out.push_back({name, *top, share});
  }
  return out;
}

}  // namespace kova_transmute::multigroup

// Coverage tally of the covariance fold, and the reaction channels and lumps
// a nuclide's covariance data can serve.
#include "kova_transmute/uncertainty/covariance_fold.hpp"

#include <algorithm>
#include <cmath>

#include <kova/common/text.hpp>
#include <kova/reactions.hpp>

namespace kova_transmute::covariance_fold {

using kova::text::plain;

namespace {

// Folds the entries of `from` into `into`: a key new to `into` is inserted as it comes, and a key
// both hold gets `keep(old, new)`, so the outcome does not depend on which side held the key first
// when `keep` is symmetric.
template <typename Map, typename Keep>
void merge_by(Map& into, Map from, Keep keep) {
  for (auto& [key, value] : from) {
    auto [it, inserted] = into.try_emplace(key, value);
    if (!inserted) it->second = keep(it->second, value);
  }
}

// Larger / smaller of two values; a NaN on one side yields the other side.
double larger(double a, double b) {
  // If both values are NaN the result is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
double smaller(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// True when the block's second reaction is in this same material (mat1 unset or equal to mat),
// with xmf1 0 or 3 and xlfs1 0. Only then is mt1 read as an MT of this nuclide that a
// single-member lump may rename.
bool same_material_cross_section(const CovarianceBlock& b) {
  return (b.mat1 == 0 || b.mat1 == b.mat) && (b.xmf1 == 0.0 || b.xmf1 == 3.0) && b.xlfs1 == 0.0;
}

}  // namespace

// Merges another tally into this one. Skip counts keep the larger of the two, so the same skip
// reported twice counts once, while unsupported layouts, malformed blocks and production totals
// add up.
void Coverage::absorb(Coverage other) {
  // std::set::merge moves only the names this set lacks; duplicates stay behind in `other`, which
  // is discarded.
  perturbed.merge(other.perturbed);
  no_covariance_data.merge(other.no_covariance_data);
  channels_without_covariance.merge(other.channels_without_covariance);
  auto max_count = [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); };
  merge_by(skipped_cross_material, std::move(other.skipped_cross_material), max_count);
  merge_by(skipped_other_file, std::move(other.skipped_other_file), max_count);
  merge_by(skipped_nc, std::move(other.skipped_nc), max_count);
  for (const auto& [lb, n] : other.unsupported_layouts) unsupported_layouts[lb] += n;
  malformed_blocks += other.malformed_blocks;
  // A disagreement is never below 0: a missing key starts there.
  for (const auto& [key, v] : other.mirrored_disagree) {
    // A NaN disagreement from `other` leaves the existing value, and on a new key leaves 0.
    auto [it, inserted] = mirrored_disagree.try_emplace(key, 0.0);
    it->second = larger(it->second, v);
  }
  // The covered share keeps the smaller value and the partial bounds keep their wider extremes, so
  // the merged tally reports the worst case seen.
  merge_by(rate_fraction_covered, std::move(other.rate_fraction_covered), smaller);
  merge_by(partials_below_rate, std::move(other.partials_below_rate), smaller);
  merge_by(partials_above_rate, std::move(other.partials_above_rate), larger);
  for (auto& [key, set] : other.derived_opposing_uncorrelated)
    derived_opposing_uncorrelated[key].merge(set);
  for (auto& [key, set] : other.lumped_covariance_not_assignable)
    lumped_covariance_not_assignable[key].merge(set);
  covered_production += other.covered_production;
  total_production += other.total_production;
}

kova::Result<std::optional<double>> Coverage::rate_fraction_total() const {
  // Every per-channel share must lie in [0, 1]; a NaN fails too, since the test is written as a
  // negated range.
  for (const auto& [key, share] : rate_fraction_covered)
    if (!(share >= 0.0 && share <= 1.0))
      return kova::fail(
          "{} {}: the share of its rate with a stated variance came out {}, outside [0, 1]: a cross "
          "section or flux it integrates is negative",
          key.first, key.second, plain(share));
  // Nothing produced: there is no share to give, which is not an error.
  if (total_production <= 0.0) return std::optional<double>{};
  // For example, a covered production of 3 against a total of 4 gives 0.75.
  double share = covered_production / total_production;
  if (!(share >= 0.0 && share <= 1.0))
    return kova::fail(
        "covered production {} against a total of {} is not a share: a production entering the "
        "covariance total is negative",
        plain(covered_production), plain(total_production));
  return std::optional<double>{share};
}

std::vector<std::pair<std::string, std::int32_t>> kinds_and_mts(
    const std::vector<kova::chain::ChainReaction>& reactions) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  // Reaction types with no MT are dropped.
  for (const auto& r : reactions)
    if (auto mt = kova::reactions::reaction_type_to_mt(r.type)) out.emplace_back(r.type, *mt);
  // Sorting by type and then MT, followed by unique, keeps one entry for each repeated (type, MT)
  // pair.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::map<std::int32_t, std::set<std::int32_t>> lumped_reactions(
    const std::vector<CovarianceBlock>& blocks) {
  std::map<std::int32_t, std::set<std::int32_t>> out;
  // Maps each lump MT (mtl) to the set of MTs that blocks holding Lumped data place in it.
  for (const auto& b : blocks)
    if (std::holds_alternative<pelm_nuclide::covariance::Lumped>(b.data)) out[b.mtl].insert(b.mt);
  return out;
}

// Replaces each lump that has exactly one member by that member. Lump marker blocks for it are
// dropped, and every mt, same-material mt1 and NC xmti that names the lump is renamed. For
// example, lump L with only member m: a block of mt L becomes a block of mt m.
std::vector<CovarianceBlock> single_component_lumps(const std::vector<CovarianceBlock>& blocks) {
  std::map<std::int32_t, std::int32_t> single;
  for (const auto& [lump, parts] : lumped_reactions(blocks))
    if (parts.size() == 1) single.emplace(lump, *parts.begin());
  // No single-member lump: the blocks are returned as they came.
  if (single.empty()) return blocks;
  auto component = [&](std::int32_t mt) {
    auto it = single.find(mt);
    return it == single.end() ? mt : it->second;
  };
  std::vector<CovarianceBlock> out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) {
    bool marker = std::holds_alternative<pelm_nuclide::covariance::Lumped>(b.data);
    // The marker block of a single-member lump is dropped; its member's own blocks remain.
    if (marker && single.contains(b.mtl)) continue;
    CovarianceBlock copy = b;
    copy.mt = component(b.mt);
    if (same_material_cross_section(b)) copy.mt1 = component(b.mt1);
    if (auto* nc = std::get_if<pelm_nuclide::covariance::Nc>(&copy.data); nc && nc->lty == 0) {
      for (double& x : nc->xmti) {
        // Only whole numbers within the int32 range are read as MTs. This guards the cast below; a
        // NaN fails the first test and is left as it is.
        if (!(std::fabs(x) < 2147483648.0) || std::trunc(x) != x) continue;
        auto mt = static_cast<std::int32_t>(x);
        if (single.contains(mt)) x = static_cast<double>(single.at(mt));
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace kova_transmute::covariance_fold

// ---------------------------------------------------------------------------
// Flux densities of a spectrum

#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/self_shielding.hpp"

namespace kova_transmute::covariance_fold {

namespace {

// A half-open range of group indices, [first, end).
struct GroupRange {
  std::size_t first = 0, end = 0;
};

// Groups from the one containing `lo` (group 0 below every boundary) up to,
// not including, the number of boundaries below `hi` (at most the groups).
GroupRange group_range(std::span<const double> b, std::size_t groups, double lo, double hi) {
  // With boundaries {1, 10, 100}, 2 groups, lo 5 and hi 50: upper_bound finds 10 at index 1, so
  // first is 0; lower_bound finds 100 at index 2, so end is 2. With hi 10, end is 1, because group
  // 1 starts at hi.
  GroupRange r;
  auto up = std::upper_bound(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(groups), lo);
  r.first = up == b.begin() ? 0 : static_cast<std::size_t>(up - b.begin()) - 1;
  r.end = std::min(groups, static_cast<std::size_t>(std::lower_bound(b.begin(), b.end(), hi) - b.begin()));
  return r;
}

std::size_t group_count(const FluxDensity& d) {
  // The usable groups are limited both by the masses and by the boundaries less one. Fewer than
  // two boundaries gives no groups.
  return d.boundaries.size() < 2 ? 0 : std::min(d.masses.size(), d.boundaries.size() - 1);
}

// The flat-flux sum over pieces: per group overlap, `value(g, a, b)`.
template <typename F>
std::vector<double> flat_pieces(const FluxDensity& d, std::span<const double> points, F value) {
  // One result per piece between consecutive points; an empty or reversed piece stays 0.
  std::vector<double> out(points.size() < 2 ? 0 : points.size() - 1, 0.0);
  const std::size_t groups = group_count(d);
  for (std::size_t k = 0; k < out.size(); ++k) {
    double p = points[k], q = points[k + 1];
    if (!(p < q)) continue;
    auto r = group_range(d.boundaries, groups, p, q);
    double sum = 0.0;
    for (std::size_t g = r.first; g < r.end; ++g) {
      double lo = d.boundaries[g], hi = d.boundaries[g + 1];
      if (!(hi - lo > 0.0)) continue;
      double a = std::max(lo, p), b = std::min(hi, q);
      if (!(b - a > 0.0)) continue;
      // `a` and `b` are the overlap of the piece with group [lo, hi], always of positive width
      // here.
      sum += value(g, lo, hi, a, b);
    }
    out[k] = sum;
  }
  return out;
}

// The shaped sum over pieces: each group's collapse term `term(g)` shared
// among its sub-pieces by `weight(a, b)`.
template <typename T, typename W>
kova::Result<std::vector<double>> shaped_pieces(const FluxDensity& d, std::span<const double> points, T term,
                                                W weight) {
  const std::size_t n = points.size();
  // Each group's term `t` goes wholly to the pieces it overlaps, shared in proportion to `weight`
  // over its sub-pieces.
  std::vector<double> out(n < 2 ? 0 : n - 1, 0.0);
  if (n < 2) return out;
  const std::size_t groups = group_count(d);
  auto r = group_range(d.boundaries, groups, points.front(), points.back());
  // Gives the piece k with points[k] <= a < points[k + 1], or nothing when `a` lies below the
  // first point or at or beyond the last.
  auto piece_of = [&](double a) -> std::optional<std::size_t> {
    auto it = std::upper_bound(points.begin(), points.end(), a);
    if (it == points.begin()) return std::nullopt;
    auto k = static_cast<std::size_t>(it - points.begin()) - 1;
    if (k + 1 >= n) return std::nullopt;
    return k;
  };
  for (std::size_t g = r.first; g < r.end; ++g) {
    double lo = d.boundaries[g], hi = d.boundaries[g + 1];
    if (!(hi - lo > 0.0)) continue;
    double t = term(g, lo, hi);
    if (t == 0.0) continue;
    // The group's bounds plus every point strictly inside it, in order and without repeats.
    std::vector<double> cuts{lo};
    for (auto it = std::upper_bound(points.begin(), points.end(), lo); it != points.end() && *it < hi; ++it)
      if (*it > cuts.back()) cuts.push_back(*it);
    cuts.push_back(hi);
    // No point falls inside the group: its whole term goes to the piece holding lo, but only when
    // that piece reaches hi. A group that sticks out of the points' span is dropped.
    if (cuts.size() == 2) {
      auto k = piece_of(lo);
      if (k && points[*k + 1] >= hi) out[*k] += t;
      continue;
    }
    std::vector<double> w(cuts.size() - 1);
    double total = 0.0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) total += (w[i] = weight(cuts[i], cuts[i + 1]));
    // A nonzero term with no weight to share it over cannot be placed.
    if (total == 0.0)
      return kova::fail("the shielded pieces of group [{}, {}] eV sum to zero against a collapse term of {}",
                        plain(lo), plain(hi), plain(t));
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      // Sub-pieces outside the points' span are left out, so a group straddling the span edge adds
      // only its inside share. For example, group [1, 3] with points {2, 5} gives piece 0 the
      // amount t * w([2,3]) / total.
      if (cuts[i] < points.front() || cuts[i + 1] > points.back()) continue;
      if (auto k = piece_of(cuts[i])) out[*k] += t * w[i] / total;
    }
  }
  return out;
}

}  // namespace

kova::Result<std::vector<double>> FluxDensity::xs_over(const Reaction& reaction,
                                                       std::span<const double> points) const {
  using multigroup::walk_group;
  if (!shape)
    return flat_pieces(*this, points, [&](std::size_t g, double lo, double hi, double a, double b) {
      // The flat density masses[g] / (hi - lo) times the cross-section integral over the overlap
      // [a, b].
      return masses[g] / (hi - lo) * walk_group(reaction, nullptr, false, a, b, 0.0).sigma_integral;
    });
  // A group's term is its part of the collapsed rate (the group average of
  // the collapse times the group's flux).
  return shaped_pieces(
      *this, points,
      [&](std::size_t g, double lo, double hi) {
        // Passes `shape` to walk_group, unlike the flat branch above.
        return masses[g] * multigroup::group_average(walk_group(reaction, shape, false, lo, hi, 0.0), true, lo, hi);
      },
      [&](double a, double b) { return walk_group(reaction, shape, false, a, b, 0.0).shaped_sigma_integral; });
}

kova::Result<std::vector<double>> FluxDensity::flux_over(const Reaction& reaction,
                                                         std::span<const double> points) const {
  using multigroup::walk_group;
  if (!shape)
    return flat_pieces(*this, points, [&](std::size_t g, double lo, double hi, double a, double b) {
      // The group flux is shared by overlap length; for example, mass 5 over [0, 10] gives piece
      // [2, 4] a value of 1.
      return masses[g] * (b - a) / (hi - lo);
    });
  // The shielded flux of a group: its flux times the mean of the shape over
  // the group (the shape is relative to the group's flat flux).
  return shaped_pieces(
      *this, points,
      [&](std::size_t g, double lo, double hi) {
        // `shape_integral` appears both in this term and in the weight below, so each sub-piece
        // receives its part of the shape integral.
        return masses[g] * (walk_group(reaction, shape, false, lo, hi, 0.0).shape_integral / (hi - lo));
      },
      [&](double a, double b) { return walk_group(reaction, shape, false, a, b, 0.0).shape_integral; });
}

kova::Result<double> FluxDensity::density_squared(const Reaction& reaction, double lo, double hi) const {
  // An empty or reversed interval contributes 0.
  if (!(lo < hi)) return 0.0;
  if (!shape) {
    const std::size_t groups = group_count(*this);
    auto r = group_range(boundaries, groups, lo, hi);
    double sum = 0.0;
    for (std::size_t g = r.first; g < r.end; ++g) {
      double a = boundaries[g], b = boundaries[g + 1];
      if (!(b - a > 0.0)) continue;
      // The overlap of group g with [lo, hi].
      double w = std::min(b, hi) - std::max(a, lo);
      if (!(w > 0.0)) continue;
      double density = masses[g] / (b - a);
      // The integral of a piecewise-constant density squared; for example, mass 4 over width 2 has
      // density 2, and an overlap of 1 adds 4.
      sum += w * density * density;
    }
    return sum;
  }
  // Pieces are split at every group boundary, so each piece has one density, flux / width, and its
  // squared integral is flux² / width.
  std::vector<double> points{lo};
  for (double b : boundaries)
    if (b > lo && b < hi && b > points.back()) points.push_back(b);
  points.push_back(hi);
  KOVA_TRY(auto flux, flux_over(reaction, points));
  double sum = 0.0;
  for (std::size_t k = 0; k < flux.size(); ++k) sum += flux[k] * flux[k] / (points[k + 1] - points[k]);
  return sum;
}

kova::Result<double> FluxDensity::density_product(const FluxDensity& other, const Reaction& reaction, double lo,
                                                  double hi) const {
  if (!(lo < hi)) return 0.0;
  std::vector<double> points{lo, hi};
  // Both grids' boundaries are joined, so that each piece lies within one group of each spectrum
  // and both densities are constant over it.
  for (auto b : {boundaries, other.boundaries})
    for (double x : b)
      if (x > lo && x < hi) points.push_back(x);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  KOVA_TRY(auto mine, flux_over(reaction, points));
  KOVA_TRY(auto theirs, other.flux_over(reaction, points));
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) sum += mine[k] * theirs[k] / (points[k + 1] - points[k]);
  return sum;
}

}  // namespace kova_transmute::covariance_fold

// ---------------------------------------------------------------------------
// Rate-covariance fold of one spectrum

#include <kova/common/parallel.hpp>

namespace kova_transmute::covariance_fold {

namespace {

// What the fold of one nuclide under one spectrum takes besides the blocks.
struct NuclideSide {
  // Points into the nuclide's loaded reaction data, which must outlive this side.
  const pelm_nuclide::reaction::ReactionMap* reactions = nullptr;
  std::vector<std::pair<std::string, std::int32_t>> channels;
  // The collapsed rates, copied into an ordered map by kind.
  std::map<std::string, double> rates;
  std::shared_ptr<const self_shielding::FluxShape> shape;  // the collapse's, shared
};

// None when the nuclide has no reactions at the material's temperature.
template <typename Rates>
std::optional<NuclideSide> side_of(const material_access::Material& material, const std::string& name,
                                   const pelm_nuclide::nuclide::Nuclide& nuclide,
                                   const kova::chain::ChainNuclide& chain, const Rates& rates,
                                   const multigroup::CollapseSetup* setup, std::span<const double> masses,
                                   std::span<const double> boundaries,
                                   const std::optional<self_shielding::Shielding>& shielding) {
  NuclideSide side;
  // The collapse's own temperature choice (labels compared in canonical form).
  side.reactions = multigroup::reactions_at(nuclide, material_access::temperature_label(material));
  if (!side.reactions) return std::nullopt;
  side.channels = kinds_and_mts(chain.reactions);
  side.rates.insert(rates.begin(), rates.end());
  // A shape exists only when a collapse setup was made, which happens only with shielding, and
  // only when that collapse has reactions for this nuclide.
  if (setup) {
    multigroup::Collapse view;
    view.material = &material;
    view.masses = masses;
    view.boundaries = boundaries;
    view.setup = setup;
    // The scale is set to 1.0, so the view keeps the masses as given.
    view.scale = 1.0;
    view.shielding = shielding;
    if (const auto* own = view.reactions_for(name)) side.shape = view.shape_for(name, *own).shape;
  }
  return side;
}

}  // namespace

kova::Result<SpectrumFold> fold_rate_covariance(const material_access::Material& material,
                                                const kova::chain::ChainMap& chain_nuclides,
                                                const kova::matrix::RateMap& collapsed_rates,
                                                std::span<const double> masses, std::span<const double> boundaries,
                                                const std::optional<self_shielding::Shielding>& shielding) {
  SpectrumFold out;
  // An empty spectrum, or boundaries that do not number one more than the groups, yields an empty
  // fold without error.
  if (masses.empty() || boundaries.size() != masses.size() + 1) return out;

  std::optional<multigroup::CollapseSetup> setup;
  if (shielding) setup = multigroup::CollapseSetup::create(material, masses, shielding);

  std::vector<std::string> names;
  for (const auto& [name, kinds] : collapsed_rates) names.push_back(name);
  // Nuclides are folded and merged in name order, so the result does not depend on the map's order
  // or on thread timing.
  std::sort(names.begin(), names.end());

  const auto& loaded = material_access::loaded_nuclides(material);
  using Pair = std::pair<std::optional<RateCovariance>, Coverage>;
  // Each nuclide is folded on its own index. An error from any nuclide fails the whole fold.
  auto folded = kova::parallel::try_map_index(names.size(), [&](std::size_t i) -> kova::Result<Pair> {
    const std::string& name = names[i];
    Pair p;
    auto chain_it = chain_nuclides.find(name);
    auto nuc_it = loaded.find(name);
    // Nuclides outside the chain or without loaded data are left out of every tally.
    if (chain_it == chain_nuclides.end() || nuc_it == loaded.end() || !nuc_it->second) return p;
    if (!nuc_it->second->covariance) {
      p.second.no_covariance_data.insert(name);
      return p;
    }
    auto side = side_of(material, name, *nuc_it->second, chain_it->second, collapsed_rates.at(name),
                        setup ? &*setup : nullptr, masses, boundaries, shielding);
    if (!side) return p;
    FluxDensity density{boundaries, masses, side->shape ? &*side->shape : nullptr};
    KOVA_TRY(p.first, fold_nuclide(density, *nuc_it->second->covariance, *side->reactions, side->channels,
                                   side->rates, name, p.second));
    // Covariance data that yields no fold for these channels is tallied as having no covariance
    // data.
    if (!p.first) p.second.no_covariance_data.insert(name);
    return p;
  });
  if (!folded) return std::unexpected(std::move(folded).error());

  // Tallies are absorbed in name order, so that max, min and set merges see the same sequence on
  // every run.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& [cov, coverage] = (*folded)[i];
    out.coverage.absorb(std::move(coverage));
    if (cov) out.covariances.emplace(names[i], std::move(*cov));
  }

  // Channels whose rate no stated variance covers, for every nuclide the
  // fold could see (in the chain, with loaded data).
  for (const auto& name : names) {
    auto nuc_it = loaded.find(name);
    if (!chain_nuclides.contains(name) || nuc_it == loaded.end() || !nuc_it->second) continue;
    for (const auto& [kind, rate] : collapsed_rates.at(name)) {
      // Only channels with a positive rate count; a covered share that is missing, or not
      // positive, marks the channel uncovered.
      if (!(rate > 0.0)) continue;
      auto share = out.coverage.rate_fraction_covered.find({name, kind});
      if (share == out.coverage.rate_fraction_covered.end() || !(share->second > 0.0))
        out.coverage.channels_without_covariance.emplace(name, kind);
    }
  }

  // Production tallies: how much of the collapsed production carries a stated variance.
  material_access::Densities densities;
  // If the densities cannot be computed, no production is tallied and both totals stay 0.
  if (auto d = material_access::atoms_per_barn_cm(material)) densities = std::move(*d);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto d = densities.find(names[i]);
    if (d == densities.end() || !(d->second > 0.0)) continue;
    // Copied into an ordered map so that the production is added in kind order.
    std::map<std::string, double> rates(collapsed_rates.at(names[i]).begin(), collapsed_rates.at(names[i]).end());
    for (const auto& [kind, rate] : rates) {
      double production = d->second * rate;
      out.coverage.total_production += production;
      auto share = out.coverage.rate_fraction_covered.find({names[i], kind});
      // Production with no folded share counts in the total but not as covered; this includes
      // nuclides that were skipped above.
      out.coverage.covered_production += production * (share == out.coverage.rate_fraction_covered.end() ? 0.0 : share->second);
    }
  }
  return out;
}

}  // namespace kova_transmute::covariance_fold

namespace kova_transmute::covariance_fold {

kova::Result<std::map<std::string, AcrossSpectra>> fold_across_spectra(
    const material_access::Material& material, std::span<const SpectrumInputs> spectra,
    const std::map<std::string, std::vector<std::size_t>>& nuclides,
    const std::optional<self_shielding::Shielding>& shielding) {
  // One collapse setup per spectrum, made only when there is shielding.
  std::vector<std::optional<multigroup::CollapseSetup>> setups(spectra.size());
  if (shielding)
    for (std::size_t k = 0; k < spectra.size(); ++k)
      setups[k] = multigroup::CollapseSetup::create(material, spectra[k].masses, shielding);

  // Pointers into the map keep the map's name order and give the parallel map an index to work
  // from.
  std::vector<const std::pair<const std::string, std::vector<std::size_t>>*> items;
  for (const auto& kv : nuclides) items.push_back(&kv);
  const auto& loaded = material_access::loaded_nuclides(material);
  auto folded = kova::parallel::try_map_index(
      items.size(), [&](std::size_t i) -> kova::Result<std::optional<AcrossSpectra>> {
        const auto& [name, indices] = *items[i];
        auto nuc_it = loaded.find(name);
        if (nuc_it == loaded.end() || !nuc_it->second || !nuc_it->second->covariance) return std::nullopt;
        std::vector<NuclideSide> sides;
        std::vector<std::size_t> kept;
        for (std::size_t k : indices) {
          const auto& in = spectra[k];
          // Any listed spectrum without a chain, rates or a consistent grid, or without this
          // nuclide, drops the nuclide entirely. So `kept` ends equal to `indices` whenever a fold
          // is made.
          if (!in.chain || !in.rates || in.masses.empty() || in.boundaries.size() != in.masses.size() + 1)
            return std::nullopt;
          auto chain_it = in.chain->find(name);
          auto rate_it = in.rates->find(name);
          if (chain_it == in.chain->end() || rate_it == in.rates->end()) return std::nullopt;
          auto side = side_of(material, name, *nuc_it->second, chain_it->second, rate_it->second,
                              setups[k] ? &*setups[k] : nullptr, in.masses, in.boundaries, shielding);
          if (!side) return std::nullopt;
          sides.push_back(std::move(*side));
          kept.push_back(k);
        }
        std::vector<FluxDensity> densities;
        densities.reserve(sides.size());
        // Each spectrum's density uses that spectrum's grid and masses together with the nuclide's
        // shape under it.
        for (std::size_t s = 0; s < sides.size(); ++s)
          densities.push_back({spectra[kept[s]].boundaries, spectra[kept[s]].masses,
                               sides[s].shape ? &*sides[s].shape : nullptr});
        std::vector<SpectrumChannels> channels;
        for (std::size_t s = 0; s < sides.size(); ++s)
          channels.push_back({&densities[s], sides[s].channels, &sides[s].rates});
        // The reaction map of the first kept spectrum is the one passed.
        KOVA_TRY(auto cov, fold_nuclide_across(channels, *nuc_it->second->covariance, *sides.front().reactions, name));
        if (!cov) return std::nullopt;
        return std::optional<AcrossSpectra>{AcrossSpectra{std::move(kept), std::move(*cov)}};
      });
  if (!folded) return std::unexpected(std::move(folded).error());
  std::map<std::string, AcrossSpectra> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if ((*folded)[i]) out.emplace(items[i]->first, std::move(*(*folded)[i]));
  return out;
}

}  // namespace kova_transmute::covariance_fold

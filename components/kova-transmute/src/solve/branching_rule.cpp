// Isomeric branching by energy: a list of final-state curves read into a
// rule, evaluated against the transport cross section, folded over a group
// spectrum, and the chain's split of each listed reaction set from it.
//
// The chain passed in is never edited (a copy is); a listed channel the chain
// cannot carry is reported as dropped with its reason, and one that clips or
// extrapolates over 0.1% of its parent's removal rate is an error.
#include "kova_transmute/solve/branching_rule.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "kova/common/constants.hpp"
#include "kova/common/text.hpp"
#include "kova/reactions.hpp"
#include "kova_transmute/solve/group_points.hpp"

namespace kova_transmute::branching_rule {

namespace {

// Reaction string that switches on the inelastic handling: its MT is taken as 4, and a listed
// curve whose target is the parent itself is left out.
constexpr std::string_view INELASTIC = "(n,n')";

// A curve counts only if it has at least one node and as many values as energies. create skips
// every other curve, so the later front() and back() calls on a listed curve always find a node.
bool usable(const BranchCurve& c) { return !c.energies.empty() && c.energies.size() == c.values.size(); }

// Maps a double to an integer whose order matches numeric order. For negative values every bit but
// the sign bit is flipped, so larger magnitudes sort lower. -0.0 becomes -1, just below +0.0 at 0,
// and NaNs sort past the infinities, so the sort below gets a strict weak order where operator< on
// NaN would not give one.
std::int64_t total_order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

double curve_at(const BranchCurve& c, double x) { return curve_interp(c.energies, c.values, x); }

}  // namespace

// Piecewise-linear lookup on nodes that must be sorted ascending. It gives 0 below the first node
// and holds the last value at or above the last node. When the two spans differ in length, the
// shorter one is used. Example: energies {1,3}, values {2,6}, x=2 gives i=1 and 2 +
// (2-1)/(3-1)*(6-2) = 4.
double curve_interp(std::span<const double> energies, std::span<const double> values, double x) {
  const std::size_t n = std::min(energies.size(), values.size());
  if (n == 0) return 0.0;
  // Below its first node a curve produces nothing, so a threshold reaction reads 0 there rather
  // than its first value.
  if (x < energies[0]) return 0.0;
  if (x == energies[0]) return values[0];
  if (x >= energies[n - 1]) return values[n - 1];
  // First node not below x.
  const auto it = std::lower_bound(energies.begin(), energies.begin() + static_cast<std::ptrdiff_t>(n), x);
  const auto i = static_cast<std::size_t>(it - energies.begin());
  if (energies[i] == x) return values[i];
  const double e0 = energies[i - 1];
  const double e1 = energies[i];
  // Guards the division against an interval of zero width.
  if (e1 == e0) return values[i - 1];
  return values[i - 1] + (x - e0) / (e1 - e0) * (values[i] - values[i - 1]);
}

// Sorts the usable curves into cross-section partials (MF10) and the rest (MF9). It uses the
// partials when there are any; the yields then go to passed_over and are reported as dropped at
// fold time. With no usable curve it returns an empty optional. It fails when a curve carries no
// state facts, or when the states disagree on list_complete.
kova::Result<std::optional<ListRule>> ListRule::create(const std::string& parent, const std::string& reaction,
                                                       std::shared_ptr<const CurveList> curves) {
  std::vector<const BranchCurve*> mf10;
  std::vector<const BranchCurve*> mf9;
  for (const auto& c : *curves) {
    if (!usable(c)) continue;
    (c.quantity == kova::chain::BranchQuantity::CrossSection ? mf10 : mf9).push_back(&c);
  }
  ListRule rule;
  rule.parent = parent;
  rule.reaction = reaction;
  // curves and passed_over hold raw pointers into the shared list; keeping the shared_ptr here
  // keeps those pointers valid for the rule's lifetime.
  rule.keeper = curves;
  if (!mf10.empty()) {
    rule.curves = std::move(mf10);
    rule.passed_over = std::move(mf9);
    rule.mf9 = false;
  } else if (!mf9.empty()) {
    rule.curves = std::move(mf9);
    rule.mf9 = true;
  } else {
    return std::optional<ListRule>();
  }

  // Every state on every chosen curve must agree on list_complete. The loop returns early for a
  // curve with no states, so first_state is non-null by the time it is read below.
  const kova::chain::BranchState* first_state = nullptr;
  for (const auto* c : rule.curves) {
    if (!c->states || c->states->empty()) {
      return kova::fail(
          "the isomeric branching for {} {} (target {}) carries no list facts: its branching.arrow was written "
          "before the converter stored whether each list names its ground state. What a partial means (a share "
          "of the reaction or an absolute production) is read from those facts and is not guessed, so this file "
          "cannot be used. Re-convert the branching subsection with this version (kova.convert_branching), or "
          "fetch a republished one.",
          parent, reaction, c->target);
    }
    for (const auto& s : *c->states) {
      if (!first_state) {
        first_state = &s;
      } else if (s.list_complete != first_state->list_complete) {
        return kova::fail(
            "the isomeric branching for {} {} mixes states whose list names its ground state with states whose "
            "list does not (at {}, MT={} LFS={}). The converter writes one list per MT and file, so this file was "
            "not written by it.",
            parent, reaction, c->target, s.mt, s.lfs);
      }
    }
  }
  rule.complete = first_state->list_complete;
  const bool inelastic = reaction == INELASTIC;
  // For other reactions, reaction_type_to_mt may give no MT. bind_rule then finds no transport,
  // and the fold reports the channel as dropped.
  rule.mt = inelastic ? std::optional<std::int32_t>(4) : kova::reactions::reaction_type_to_mt(reaction);
  // Decides whether the unlisted ground state takes the rest of the transport total. For a
  // non-inelastic reaction this is so whenever the list does not name its ground state. For
  // inelastic it is so except when the list is a complete MF9 one.
  rule.ground_takes_rest = inelastic ? !(rule.mf9 && rule.complete) : !rule.complete;
  // Only inelastic excludes anything: its curve back to the parent is kept in curves but is never
  // given a rate.
  for (const auto* c : rule.curves) rule.included.push_back(!(inelastic && c->target == parent));

  // The grid is the union of all curve nodes, so the fold lands on every kink of every curve.
  for (const auto* c : rule.curves) {
    rule.grid.insert(rule.grid.end(), c->energies.begin(), c->energies.end());
    // For rules where absolute() holds, the next double above each finite last node is added. This
    // puts a fold point just past the place where point() switches from tabulated values to tail
    // extrapolation.
    if (rule.absolute() && std::isfinite(c->energies.back())) {
      rule.grid.push_back(std::nextafter(c->energies.back(), std::numeric_limits<double>::infinity()));
    }
  }
  std::sort(rule.grid.begin(), rule.grid.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  // std::unique compares with ==, so a -0.0 next to a +0.0 is merged as well.
  rule.grid.erase(std::unique(rule.grid.begin(), rule.grid.end()), rule.grid.end());

  // Records the worst point where the listed values overshoot what the ground state could take the
  // rest of, as (energy, ratio). For MF10 it compares the included partials' sum with the first
  // state's MF3 total at that curve's own nodes. A zero total under a positive sum gives an
  // infinite ratio, and the first such point is kept. For MF9 it takes the largest summed yield
  // above 1 over the grid. Example: partials summing to 1.2 b where the MF3 total is 1.0 b record
  // ratio 1.2.
  if (rule.ground_takes_rest) {
    auto listed_sum = [&](double e) {
      double s = 0.0;
      for (std::size_t i = 0; i < rule.curves.size(); ++i) {
        if (rule.included[i]) s += curve_at(*rule.curves[i], e);
      }
      return s;
    };
    std::optional<std::pair<double, double>> best;
    if (!rule.mf9) {
      for (std::size_t i = 0; i < rule.curves.size(); ++i) {
        if (!rule.included[i]) continue;
        const auto& c = *rule.curves[i];
        const auto& mf3 = c.states->front().mf3_cross_section;
        if (!mf3) continue;
        const std::size_t nodes = std::min(mf3->size(), c.energies.size());
        for (std::size_t k = 0; k < nodes; ++k) {
          // Nodes without an MF3 value are skipped, and only the nodes both arrays share are read.
          if (!(*mf3)[k]) continue;
          const double t = *(*mf3)[k];
          const double e = c.energies[k];
          const double s = listed_sum(e);
          if (t > 0.0) {
            const double ratio = s / t;
            if (ratio > 1.0 && (!best || ratio > best->second)) best = {e, ratio};
          } else if (s > 0.0) {
            if (!best || std::isfinite(best->second)) best = {e, std::numeric_limits<double>::infinity()};
          }
        }
      }
    } else {
      for (const double e : rule.grid) {
        const double s = listed_sum(e);
        if (s > 1.0 && (!best || s > best->second)) best = {e, s};
      }
    }
    rule.own_total_excess = best;
  }
  return std::optional<ListRule>(std::move(rule));
}

// Binds a rule to the transport reaction with its MT. A null map, or a missing MT or entry, leaves
// transport null. The Bound keeps a pointer to the rule, so the rule must outlive it.
Bound bind_rule(const ListRule& rule, const pelm_nuclide::reaction::ReactionMap* reactions) {
  Bound bound;
  bound.rule = &rule;
  if (reactions && rule.mt) {
    const auto it = reactions->find(*rule.mt);
    if (it != reactions->end()) bound.transport = it->second.get();
  }
  bound.tail_ratios.assign(rule.curves.size(), std::nullopt);
  // For absolute rules, each curve's tail ratio is its last value over the transport cross section
  // at its last node. Example: 0.3 b where transport is 1.5 b gives 0.2, so at a higher energy
  // with sigma 2 b point() gives 0.4 b. A zero sigma stores 0 rather than dividing.
  if (rule.absolute() && bound.transport) {
    for (std::size_t i = 0; i < rule.curves.size(); ++i) {
      const auto& c = *rule.curves[i];
      if (c.energies.empty() || c.values.empty()) continue;
      const double sigma = bound.transport->cross_section_at(c.energies.back()).value_or(0.0);
      bound.tail_ratios[i] = sigma > 0.0 ? c.values.back() / sigma : 0.0;
    }
  }
  return bound;
}

// Writes one value per curve into values, which must hold at least n entries, and returns what was
// clipped (in barns) and whether the point is extrapolated or held. For absolute rules the values
// are the partials themselves. For share rules a value times p.scale gives the produced cross
// section.
BoundPoint Bound::point(double e, double sigma, std::span<double> values) const {
  const ListRule& r = *rule;
  const std::size_t n = r.curves.size();
  BoundPoint p;
  if (r.absolute()) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!r.included[i]) {
        values[i] = 0.0;
        continue;
      }
      const auto& c = *r.curves[i];
      double v;
      if (e <= c.energies.back()) {
        v = curve_at(c, e);
      } else {
        // Beyond the last node an absolute curve scales the transport cross section by its tail
        // ratio. Without a tail ratio it holds its last value.
        p.extrapolated = true;
        v = (i < tail_ratios.size() && tail_ratios[i]) ? sigma * *tail_ratios[i] : c.values.back();
      }
      if (v < 0.0) {
        p.excess += -v;
        v = 0.0;
      }
      values[i] = v;
      sum += v;
    }
    // Without a transport reaction there is no total to cap the listed partials at.
    if (!transport) return p;
    // Partials summing above sigma are scaled down to sigma and the overshoot counted as excess.
    // Example: 0.6 b and 0.6 b under sigma 1.0 b give an excess of 0.2 and become 0.5 each. A
    // sigma of 0 zeroes every value.
    if (sum > sigma) {
      p.excess += sum - sigma;
      const double f = (sum > 0.0 && sigma > 0.0) ? sigma / sum : 0.0;
      for (std::size_t i = 0; i < n; ++i) values[i] *= f;
    }
    return p;
  }

  // Share rule.
  double s_sum = 0.0;
  double clipped = 0.0;
  // When the ground takes the rest, only included curves enter the sum. Otherwise every curve is
  // counted, even an excluded one; its value is still zeroed at the end, so it only widens the
  // normalisation.
  auto counted = [&](std::size_t i) { return r.included[i] || !r.ground_takes_rest; };
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = *r.curves[i];
    double v;
    // Below its first node an MF9 yield holds its first value instead of reading 0. This is
    // flagged as extrapolation only where it would produce something.
    if (r.mf9 && e < c.energies.front()) {
      v = c.values.front();
      if (sigma > 0.0 && v != 0.0) p.extrapolated = true;
    } else {
      v = curve_at(c, e);
    }
    if (e > c.energies.back() && sigma > 0.0) p.extrapolated = true;
    if (v < 0.0) {
      if (counted(i)) clipped += -v;
      v = 0.0;
    }
    if (counted(i)) s_sum += v;
    values[i] = v;
  }
  // Clipped negative shares are turned into barns. With the ground taking the rest they are
  // fractions of sigma. Otherwise they are taken of the sum of magnitudes. Example: shares 0.5 and
  // -0.1 under sigma 1 give an excess of 0.1/0.6, about 0.167.
  if (clipped > 0.0) p.excess = r.ground_takes_rest ? sigma * clipped : sigma * clipped / (s_sum + clipped);
  if (r.ground_takes_rest) {
    // Listed shares summing above 1 leave the ground nothing and are renormalised to 1. Example: a
    // sum of 1.25 under sigma 2 b records 0.5 b of excess and divides each share by 1.25.
    if (s_sum > 1.0) {
      p.excess += sigma * (s_sum - 1.0);
      for (std::size_t i = 0; i < n; ++i) values[i] /= s_sum;
    }
    p.scale = sigma;
  } else if (s_sum > 0.0) {
    // MF9 yields become fractions scaled by sigma. MF10 partials stay in barns and are rescaled to
    // the transport total through scale. Example: partials 0.2 b and 0.6 b under sigma 1.6 b give
    // scale 2, so the products are 0.4 b and 1.2 b.
    if (r.mf9) {
      for (std::size_t i = 0; i < n; ++i) values[i] /= s_sum;
      p.scale = sigma;
    } else {
      p.scale = sigma / s_sum;
    }
  } else {
    // Nothing listed produces here: hold the split of the nearest tabulated point.
    if (sigma > 0.0) p.extrapolated = true;
    p.held = true;
    auto sum_at = [&](double g, std::vector<double>& vals) {
      double s = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double v = curve_at(*r.curves[i], g);
        if (!(v > 0.0)) v = 0.0;
        vals[i] = v;
        if (counted(i)) s += v;
      }
      return s;
    };
    std::vector<double> held(n, 0.0);
    std::optional<std::pair<double, double>> found;  // (energy, S_h)
    // The search starts at the last grid point not above e, walks down, and then walks up from the
    // first point above e. The first point with a positive counted sum supplies the held split.
    const auto above = static_cast<std::size_t>(std::upper_bound(r.grid.begin(), r.grid.end(), e) - r.grid.begin());
    for (std::size_t k = above; k-- > 0 && !found;) {
      const double s = sum_at(r.grid[k], held);
      if (s > 0.0) found = {r.grid[k], s};
    }
    for (std::size_t k = above; k < r.grid.size() && !found; ++k) {
      const double s = sum_at(r.grid[k], held);
      if (s > 0.0) found = {r.grid[k], s};
    }
    // No grid point produces anything, so every value is zero.
    if (!found) {
      std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
      p.scale = sigma;
    } else {
      const auto [held_e, s_h] = *found;
      // Held values are divided by the held sum. For MF10 under a positive sigma they are
      // multiplied back, and the division moves into scale instead, so value times scale is sigma
      // times the held fraction.
      for (std::size_t i = 0; i < n; ++i) values[i] = held[i] / s_h;
      if (r.mf9) {
        p.scale = sigma;
      } else if (sigma > 0.0) {
        for (std::size_t i = 0; i < n; ++i) values[i] *= s_h;
        p.scale = sigma / s_h;
      } else {
        // With sigma 0 nothing is produced here; scale is set from the transport cross section at
        // the held energy over the held sum.
        for (std::size_t i = 0; i < n; ++i) values[i] = 0.0;
        p.scale = transport ? transport->cross_section_at(held_e).value_or(0.0) / s_h : 0.0;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!r.included[i]) values[i] = 0.0;
  }
  return p;
}

// Folds a bound rule over the listed groups' fluxes. It steps through each group's points and
// integrates each curve's production, the transport total, the clipped excess and the extrapolated
// production between neighbouring points. Each integral is divided by the group width and weighted
// by the group flux, and the results are summed over groups. Groups out of range, or with
// non-positive width, add nothing.
ListRates fold_list(const Bound& bound, std::span<const double> fluxes, std::span<const double> boundaries,
                    std::span<const std::size_t> groups, double factor, const self_shielding::FluxShape* shape) {
  const ListRule& rule = *bound.rule;
  const std::size_t n = rule.curves.size();
  ListRates out;
  out.partials.assign(n, 0.0);
  // CM2_PER_BARN converts barns to cm². The partials and totals stay in flux times barns, and
  // callers multiply by rate_factor to get rates.
  out.rate_factor = factor * kova::constants::CM2_PER_BARN;
  out.has_transport = bound.transport != nullptr;
  std::span<const double> transport_grid;
  if (bound.transport) transport_grid = bound.transport->energy.values();

  struct Eval {
    double e = 0.0, sigma = 0.0, w = 0.0;
    BoundPoint p;
    std::vector<double> v;
  };
  // The shape is read as seen from inside the group [lo, hi].
  auto evaluate = [&](double e, double lo, double hi) {
    Eval ev;
    ev.e = e;
    ev.sigma = bound.transport ? bound.transport->cross_section_at(e).value_or(0.0) : 0.0;
    // With no shape the weight is 0 and is never used, since only the flat sums are read then.
    ev.w = shape ? shape->inside(e, lo, hi) : 0.0;
    ev.v.assign(n, 0.0);
    ev.p = bound.point(e, ev.sigma, ev.v);
    return ev;
  };

  for (const std::size_t g : groups) {
    if (g >= fluxes.size() || g + 1 >= boundaries.size()) continue;
    const double lo = boundaries[g];
    const double hi = boundaries[g + 1];
    const double phi = fluxes[g];
    if (!(lo < hi)) continue;
    double top = hi;
    // With transport, the integration stops at the end of the transport energy grid. An empty grid
    // sets top to lo, so the group adds nothing.
    if (bound.transport) top = transport_grid.empty() ? lo : std::min(hi, transport_grid.back());
    std::vector<double> flat(n, 0.0), shaped(n, 0.0);
    double flat_t = 0, flat_x = 0, flat_p = 0, shaped_t = 0, shaped_x = 0, shaped_p = 0;
    if (lo < top) {
      Eval a = evaluate(lo, lo, hi);
      // The points the fold steps to after lo, built from the rule's grid and the transport grid.
      // std::merge below needs both this and the shape's points in ascending order.
      auto walk = group_points::group_points_after_merged(lo, top, rule.grid, transport_grid);
      if (shape) {
        // The shielded flux's own points too, where it changes between the
        // cross sections' points.
        const auto between = shape->points_between(lo, top);
        std::vector<double> merged;
        merged.reserve(walk.size() + between.size());
        std::merge(walk.begin(), walk.end(), between.begin(), between.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        walk = std::move(merged);
      }
      for (const double b_e : walk) {
        Eval b = evaluate(b_e, lo, hi);
        const double dx = b.e - a.e;
        const double wmid = (a.w + b.w) / 2.0;
        double interval_sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          double integral;
          if (rule.absolute()) {
            // An absolute value is a cross section that varies linearly between points, so the
            // trapezoid rule integrates it exactly.
            integral = dx * (a.v[i] + b.v[i]) / 2.0;
          } else if (a.p.held || b.p.held) {
            // A held point's split has a jump in it, so the plain trapezoid of scale times value
            // is used.
            integral = dx * (a.p.scale * a.v[i] + b.p.scale * b.v[i]) / 2.0;
          } else {
            const double sa = a.p.scale, sb = b.p.scale;
            // Both scale and value vary linearly across the interval. This is the exact integral
            // of their product, from integrating (sa+(sb-sa)t)(va+(vb-va)t) over t from 0 to 1
            // times dx.
            integral = dx / 6.0 * (2.0 * sa * a.v[i] + sa * b.v[i] + sb * a.v[i] + 2.0 * sb * b.v[i]);
          }
          flat[i] += integral;
          // The shape weight of an interval is the mean of its two end weights.
          if (shape && dx > 0.0) shaped[i] += integral * wmid;
          interval_sum += integral;
        }
        const double t = dx * (a.sigma + b.sigma) / 2.0;
        const double x = dx * (a.p.excess + b.p.excess) / 2.0;
        // The whole interval's production counts as extrapolated if either end is flagged.
        const double pe = (a.p.extrapolated || b.p.extrapolated) ? interval_sum : 0.0;
        flat_t += t;
        flat_x += x;
        flat_p += pe;
        if (shape && dx > 0.0) {
          shaped_t += t * wmid;
          shaped_x += x * wmid;
          shaped_p += pe * wmid;
        }
        // The right end becomes the next interval's left end, so each point is evaluated once.
        a = std::move(b);
      }
    }
    // The shape is the shielded flux relative to the group's own, flat in
    // energy: both averages are over the group width, as in the collapse.
    auto average = [&](double flat_value, double shaped_value) {
      // Example: a group from 1 to 3 eV with an integral of 4 b·eV averages to 2 b, which is then
      // multiplied by the group flux.
      return (shape ? shaped_value : flat_value) / (hi - lo);
    };
    for (std::size_t i = 0; i < n; ++i) out.partials[i] += phi * average(flat[i], shaped[i]);
    out.total += phi * average(flat_t, shaped_t);
    out.clipped += phi * average(flat_x, shaped_x);
    out.extrapolated += phi * average(flat_p, shaped_p);
  }
  return out;
}

// ------------------------------------------------------------------ fold

double removal_rate(const kova::matrix::RateMap& rates, const std::string& parent) {
  const auto it = rates.find(parent);
  if (it == rates.end()) return 0.0;
  // Sum in name order so the value does not depend on hashing.
  std::vector<std::pair<std::string, double>> entries(it->second.begin(), it->second.end());
  std::sort(entries.begin(), entries.end());
  double sum = 0.0;
  for (const auto& [_, r] : entries) {
    // Non-finite entries are left out of the sum.
    if (std::isfinite(r)) sum += r;
  }
  return sum;
}

namespace {

// A reported channel, together with its rate and its clipped and extrapolated rates. These rates
// are in the units of the rate map and are divided by the parent's removal rate later.
struct Resolved {
  BranchingChannel channel;
  double rate = 0.0;
  double clipped = 0.0;
  double extrapolated = 0.0;
};

// The rate stays separate because the drop's removal share is computed only after the loop. By
// then the inelastic rates written into the map are in place.
struct PendingDrop {
  DroppedChannel entry;
  std::optional<double> rate;
};

// Target shares for one parent and reaction. When ground is set, the unlisted edges divide up
// whatever the listed shares leave.
struct Split {
  std::string parent;
  std::string reaction;
  std::map<std::string, double> shares;
  bool ground = false;
};

// True when the parent has an edge of this reaction type to this target.
bool has_edge(const kova::chain::ChainNuclide& nuc, const std::string& reaction, const std::string& target) {
  return std::any_of(nuc.reactions.begin(), nuc.reactions.end(), [&](const kova::chain::ChainReaction& r) {
    return r.type == reaction && r.target && *r.target == target;
  });
}

// The report's channel of a rule applied to a parent: its states with their
// shares of `d`, and the rates the removal shares are taken of.
Resolved resolved_channel(const std::string& parent, const ListRule& rule, const ListRates& lr,
                          const std::vector<std::pair<std::string, double>>& listed, double d, double r_rate) {
  const double f = lr.rate_factor;
  const bool inelastic = rule.reaction == INELASTIC;
  Resolved res;
  auto& ch = res.channel;
  ch.parent = parent;
  ch.reaction = rule.reaction;
  if (!rule.curves.empty() && rule.curves.front()->states && !rule.curves.front()->states->empty()) {
    ch.mt = rule.curves.front()->states->front().mt;
  }
  ch.file = rule.mf9 ? 9 : 10;
  ch.representation = rule.absolute() ? "absolute" : "share";
  ch.complete = rule.complete;
  ch.denominator = rule.ground_takes_rest ? "transport total"
                   : rule.mf9             ? "sum of the listed yields"
                                          : "sum of the listed partials";
  // For inelastic with a positive transport total, the reported shares are of the transport total
  // rather than of the listed sum. Unlike the split shares, these are not capped at 1.
  const double d_state = (inelastic && lr.has_transport && lr.total > 0.0) ? lr.total : d;
  for (const auto& [target, p] : listed) {
    BranchingState st;
    st.target = target;
    // Each state's facts are gathered from every curve with the same target, so one target can
    // carry several LFS entries.
    for (const auto* c : rule.curves) {
      if (c->target != target || !c->states) continue;
      for (const auto& s : *c->states) {
        st.lfs.push_back(s.lfs);
        st.level_route.push_back(s.level_route);
        st.level_energy_difference.push_back(s.level_energy_difference);
      }
    }
    st.share = p / d_state;
    ch.states.push_back(std::move(st));
  }
  ch.own_total_excess = rule.own_total_excess;
  for (const auto* c : rule.curves) {
    if (c->normalisation) {
      ch.normalisation = c->normalisation;
      break;
    }
  }
  res.rate = r_rate;
  res.clipped = f * lr.clipped;
  res.extrapolated = f * lr.extrapolated;
  return res;
}

// Each channel's shares of its parent's neutron removal rate; an error when
// any clips or extrapolates more than 0.1% of that rate.
kova::Result<void> set_removal_shares(std::vector<Resolved>& resolved, const kova::matrix::RateMap& rates) {
  std::vector<std::string> problems;
  for (auto& res : resolved) {
    auto& ch = res.channel;
    const double m = removal_rate(rates, ch.parent);
    if (m > 0.0) {
      // When m is not positive, the shares are left as the channel's defaults.
      ch.removal_share = res.rate / m;
      ch.clipped_share = res.clipped / m;
      ch.extrapolated_share = res.extrapolated / m;
    }
    // 0.001 is the 0.1% limit, and every channel over it is listed in one error.
    if (ch.clipped_share > 0.001) {
      std::string suffix;
      if (ch.own_total_excess) {
        const auto [energy, ratio] = *ch.own_total_excess;
        suffix = std::isfinite(ratio)
                     ? fmt::format(" (the listed values reach {:.4f} times the evaluation's own total, at {} eV)",
                                   ratio, kova::text::sci(energy, 4))
                     : fmt::format(" (the listed values are non-zero where the evaluation's own total is zero, at {} eV)",
                                   kova::text::sci(energy, 4));
      }
      problems.push_back(fmt::format(
          "{} {}: {:.3f}% of {}'s neutron removal rate is production the evaluation gives above the reaction's "
          "transport total, or as a negative value{}",
          ch.parent, ch.reaction, ch.clipped_share * 100.0, ch.parent, suffix));
    }
    if (ch.extrapolated_share > 0.001) {
      problems.push_back(fmt::format(
          "{} {}: {:.3f}% of {}'s neutron removal rate lies where the branching evaluation tabulates no split, and "
          "would rest on a fraction held from the edge of its range",
          ch.parent, ch.reaction, ch.extrapolated_share * 100.0, ch.parent));
    }
  }
  if (!problems.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < problems.size(); ++i) joined += (i ? "; " : "") + problems[i];
    return kova::fail(
        "the isomeric branching cannot be applied to this spectrum without moving more than {:.1f}% of a parent's "
        "removal rate onto values the evaluation does not give. {}. Nothing is clipped or extrapolated silently: use "
        "a branching evaluation that covers this spectrum consistently with the cross-section library, or leave the "
        "branching overlay out for these nuclides.",
        0.1, joined);
  }
  return {};
}

// The branching ratios of a parent's edges of one reaction set from a split.
void apply_split(std::vector<kova::chain::ChainReaction>& edges, const Split& split) {
  const bool inelastic = split.reaction == INELASTIC;
  auto share_of = [&](const kova::chain::ChainReaction& r) -> std::optional<double> {
    if (!r.target) return std::nullopt;
    const auto it = split.shares.find(*r.target);
    return it == split.shares.end() ? std::nullopt : std::optional<double>(it->second);
  };
  // Inelastic: each listed target's edge takes its share directly, and unlisted edges keep their
  // ratios.
  if (inelastic) {
    for (auto& r : edges) {
      if (r.type != split.reaction) continue;
      if (const auto s = share_of(r)) r.branching_ratio = *s;
    }
  } else if (split.ground) {
    // t is the reaction's total branching, a is the listed shares' sum, and g is the unlisted
    // edges' old total. Listed edges get t times their share, and unlisted edges split t times the
    // rest in proportion to their old ratios. Example: m 0.4 and g 0.6 with a share of 0.3 for m
    // give m 0.3 and g 0.7. Shares summing over 1 leave the unlisted edges 0.
    double t = 0.0, a = 0.0, g = 0.0;
    for (const auto& r : edges) {
      if (r.type != split.reaction) continue;
      t += r.branching_ratio;
      if (const auto s = share_of(r)) a += *s;
      else g += r.branching_ratio;
    }
    const double rest = std::max(1.0 - a, 0.0);
    for (auto& r : edges) {
      if (r.type != split.reaction) continue;
      if (const auto s = share_of(r)) r.branching_ratio = t * *s;
      else if (g > 0.0) r.branching_ratio = t * rest * (r.branching_ratio / g);
    }
  } else {
    // The listed edges' combined old ratio c is redistributed among them in proportion to their
    // shares, and unlisted edges keep theirs. Example: c 0.5 with shares 0.2 and 0.6 gives 0.125
    // and 0.375.
    double c = 0.0, q = 0.0;
    for (const auto& r : edges) {
      if (r.type != split.reaction) continue;
      if (const auto s = share_of(r)) {
        c += r.branching_ratio;
        q += *s;
      }
    }
    if (c > 0.0 && q > 0.0) {
      for (auto& r : edges) {
        if (r.type != split.reaction) continue;
        if (const auto s = share_of(r)) r.branching_ratio = c * *s / q;
      }
    }
  }
}

}  // namespace

// Pairs each parent's rules with its folded list rates by index, ignoring extra entries on either
// side. From them it builds a report channel and a split for each usable rule, plus a dropped
// entry for each part the chain cannot take. Inelastic rates are written into rates before the
// removal shares are computed. Too much clipping or extrapolation fails before the chain is
// copied; otherwise the splits are applied to a copy.
kova::Result<FoldedChain> fold_branching_into_chain(const ChainPtr& chain, const RulesByParent& rules,
                                                    const RatesByParent& list_rates, kova::matrix::RateMap& rates) {
  std::vector<Resolved> resolved;
  std::vector<PendingDrop> drops;
  std::vector<Split> splits;
  auto drop = [&](const std::string& parent, const std::string& reaction, std::optional<std::string> target,
                  std::string reason, std::optional<double> rate) {
    drops.push_back({DroppedChannel{parent, reaction, std::move(target), std::move(reason), std::nullopt}, rate});
  };

  for (const auto& [parent, parent_rules] : rules) {
    const auto lr_it = list_rates.find(parent);
    if (lr_it == list_rates.end()) continue;
    const auto chain_it = chain->find(parent);
    if (chain_it == chain->end()) continue;
    const auto& nuc = chain_it->second;
    const std::size_t pairs = std::min(parent_rules.size(), lr_it->second.size());
    for (std::size_t k = 0; k < pairs; ++k) {
      const ListRule& rule = parent_rules[k];
      if (!lr_it->second[k]) continue;
      const ListRates& lr = *lr_it->second[k];
      const double f = lr.rate_factor;
      const bool inelastic = rule.reaction == INELASTIC;

      for (const auto* c : rule.passed_over) {
        drop(parent, rule.reaction, c->target,
             "an MF=9 yield passed over: the evaluation gives MF=10 partials for the same reaction, which are used",
             std::nullopt);
      }
      // Included curves with the same target are merged into one listed entry by summing their
      // partials.
      std::vector<std::pair<std::string, double>> listed;
      for (std::size_t i = 0; i < rule.curves.size(); ++i) {
        if (!rule.included[i]) continue;
        const double p = i < lr.partials.size() ? lr.partials[i] : 0.0;
        const auto& target = rule.curves[i]->target;
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.first == target; });
        if (it == listed.end()) listed.emplace_back(target, p);
        else it->second += p;
      }
      double s_sum = 0.0;
      for (const auto& [_, p] : listed) s_sum += p;

      double r_rate = 0.0;
      double d = 0.0;
      // Inelastic takes its rate from the listed partials alone. It writes that rate into rates,
      // replacing any existing one, and a rule that lists nothing positive is skipped without a
      // report.
      if (inelastic) {
        if (s_sum <= 0.0) continue;
        r_rate = f * s_sum;
        rates[parent][rule.reaction] = r_rate;
        d = s_sum;
      } else {
        const auto pr = rates.find(parent);
        if (pr != rates.end()) {
          const auto rr = pr->second.find(rule.reaction);
          if (rr != pr->second.end()) r_rate = rr->second;
        }
        const bool chain_has = std::any_of(nuc.reactions.begin(), nuc.reactions.end(),
                                           [&](const auto& r) { return r.type == rule.reaction; });
        if (!chain_has) {
          drop(parent, rule.reaction, std::nullopt,
               fmt::format("the chain has no {} reaction for {}", rule.reaction, parent),
               (lr.has_transport && lr.total > 0.0) ? std::optional<double>(f * lr.total) : std::nullopt);
          continue;
        }
        if (!lr.has_transport) {
          drop(parent, rule.reaction, std::nullopt,
               rule.mt ? fmt::format("the cross-section library has no MT={} for {}", *rule.mt, parent)
                       : fmt::format("{} has no transport MT", rule.reaction),
               std::nullopt);
          continue;
        }
        // A reaction with no positive rate in the map is skipped without a report.
        if (r_rate <= 0.0) continue;
        // Shares are taken of the transport total when the ground takes the rest, and of the
        // listed sum otherwise.
        d = rule.ground_takes_rest ? lr.total : s_sum;
        if (d <= 0.0) {
          drop(parent, rule.reaction, std::nullopt,
               "the listed states produce nothing under this spectrum where the reaction does, so the chain's own "
               "split is kept",
               r_rate);
          continue;
        }
      }

      std::map<std::string, double> shares;
      // Each target's share is capped at 1.
      for (const auto& [target, p] : listed) shares[target] += std::min(p / d, 1.0);
      for (const auto& [target, p] : listed) {
        if (has_edge(nuc, rule.reaction, target)) continue;
        const char* tail = inelastic ? "it is not produced"
                           : rule.ground_takes_rest ? "its share stays with the ground state"
                                                    : "its share goes to the other listed states";
        drop(parent, rule.reaction, target, fmt::format("{} is not in the chain, so {}", target, tail),
             r_rate * std::min(p / d, 1.0));
      }
      bool ground = false;
      if (!inelastic) {
        // When no listed edge has a positive ratio, the split is still pushed. apply_split then
        // leaves the edges as they are, since their combined ratio c is zero.
        if (!rule.ground_takes_rest) {
          const bool carried = std::any_of(nuc.reactions.begin(), nuc.reactions.end(), [&](const auto& r) {
            return r.type == rule.reaction && r.branching_ratio > 0.0 && r.target && shares.contains(*r.target);
          });
          if (!carried) {
            drop(parent, rule.reaction, std::nullopt,
                 "the chain carries none of the listed states for this reaction, so its own split is kept", r_rate);
          }
        } else {
          const bool ground_edge = std::any_of(nuc.reactions.begin(), nuc.reactions.end(), [&](const auto& r) {
            return r.type == rule.reaction && r.target && !shares.contains(*r.target) && r.branching_ratio > 0.0;
          });
          // With no unlisted positive edge to take it, whatever the listed edges in the chain
          // leave (1 - l) is reported as lost.
          if (!ground_edge) {
            double l = 0.0;
            for (const auto& [target, share] : shares) {
              if (has_edge(nuc, rule.reaction, target)) l += share;
            }
            if (l < 1.0) {
              drop(parent, rule.reaction, std::nullopt,
                   "the rest of the reaction, the ground state's, has no target in the chain", r_rate * (1.0 - l));
            }
          }
          ground = true;
        }
      }
      splits.push_back({parent, rule.reaction, shares, ground});

      resolved.push_back(resolved_channel(parent, rule, lr, listed, d, r_rate));
    }
  }

  // A failure here returns before any chain edit. The inelastic rates written into rates above
  // stay in place.
  KOVA_TRY_VOID(set_removal_shares(resolved, rates));

  FoldedChain out;
  for (auto& res : resolved) out.report.channels.push_back(std::move(res.channel));
  // Drop shares are taken only now, so each one sees the removal rate with the inelastic rates
  // included.
  for (auto& d : drops) {
    if (d.rate) {
      const double m = removal_rate(rates, d.entry.parent);
      d.entry.removal_share = m > 0.0 ? *d.rate / m : 0.0;
    }
    out.report.dropped.push_back(std::move(d.entry));
  }

  // With no split, the same chain pointer is returned and nothing is copied.
  if (splits.empty()) {
    out.chain = chain;
    return out;
  }
  // The edits go to a copy, so the shared chain others hold is not changed. Each split's parent
  // was found in the chain above.
  auto edited = std::make_shared<kova::chain::ChainMap>(*chain);
  for (const auto& split : splits) apply_split((*edited)[split.parent].reactions, split);
  out.chain = std::move(edited);
  return out;
}

// For each nuclide with a positive MT5 rate, gives that rate's share of it plus the removal rate.
// Example: 2 against a removal rate of 6 gives 0.25. Results are sorted by descending share, with
// ties broken by name.
std::vector<UnmodelledRate> measure_unmodelled_mt5(const kova::matrix::RateMap& rates,
                                                   const std::map<std::string, double>& mt5_rates) {
  std::vector<UnmodelledRate> out;
  for (const auto& [name, m] : mt5_rates) {
    if (!(m > 0.0)) continue;
    out.push_back({name, m / (m + removal_rate(rates, name))});
  }
  std::stable_sort(out.begin(), out.end(), [](const UnmodelledRate& a, const UnmodelledRate& b) {
    const auto ka = total_order_key(a.share), kb = total_order_key(b.share);
    if (ka != kb) return ka > kb;
    return a.nuclide < b.nuclide;
  });
  return out;
}

}  // namespace kova_transmute::branching_rule

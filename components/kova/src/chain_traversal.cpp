// Reachability, light-particle products, chain reduction and the bounds that
// isomeric branching curves put on a reaction's split among its targets.
#include "kova/chain_traversal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kova/matrix.hpp"

namespace kova::chain {

namespace {

// Signed key whose order is the IEEE 754 total order of the doubles.
std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Length of the UTF-8 character whose first byte is `lead` (1 for a stray
// continuation byte, so a scan always moves on).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The light particles between "(n," and ")" of a reaction name, scanned left
// to right: whole words first ("gamma" and "fission" emit nothing, "3He" a
// helion, "alpha" an alpha particle), else one letter (a, d, p, t).
void scan_products(std::string_view inner, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < inner.size()) {
    const auto rest = inner.substr(i);
    if (rest.starts_with("gamma")) {
      i += 5;
    } else if (rest.starts_with("fission")) {
      i += 7;
    } else if (rest.starts_with("3He")) {
      out.emplace_back("He3");
      i += 3;
    } else if (rest.starts_with("alpha")) {
      out.emplace_back("He4");
      i += 5;
    } else {
      switch (rest.front()) {
        case 'a': out.emplace_back("He4"); break;
        case 'd': out.emplace_back("H2"); break;
        case 'p': out.emplace_back("H1"); break;
        case 't': out.emplace_back("H3"); break;
        default: break;
      }
      i += std::min(utf8_length(static_cast<unsigned char>(rest.front())), rest.size());
    }
  }
}

// A curve's value at x: 0 below its first energy, its last value above its
// last energy, linear in between.  Approached from below, x lies in
// (E[j-1], E[j]]; from above, in [E[j-1], E[j]): the two differ at the first
// energy and at a repeated energy (a step).
double curve_value(const BranchCurve& curve, double x, bool from_above) {
  const auto& e = curve.energies;
  const auto& v = curve.values;
  const std::size_t n = std::min(e.size(), v.size());
  if (n == 0) return 0.0;
  if (std::isnan(x)) return x;
  if (from_above) {
    if (x < e[0]) return 0.0;
    if (x >= e[n - 1]) return v[n - 1];
  } else {
    if (x <= e[0]) return 0.0;
    if (x > e[n - 1]) return v[n - 1];
  }
  // Only a NaN end energy leads here with a single point.
  if (n < 2) return std::nan("");
  // Bisection that keeps e[lo] before x and e[hi] at or after it; it stays
  // within the list whatever order the file gave the energies.
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (from_above ? e[mid] <= x : e[mid] < x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const std::size_t j = hi;
  return v[j - 1] + (x - e[j - 1]) * (v[j] - v[j - 1]) / (e[j] - e[j - 1]);
}

double summed_value(std::span<const BranchCurve* const> curves, double x, bool from_above) {
  double sum = -0.0;
  for (const auto* c : curves) sum += curve_value(*c, x, from_above);
  return sum;
}

bool usable(const BranchCurve& c) { return !c.energies.empty() && c.energies.size() == c.values.size(); }

std::vector<const BranchCurve*> with_target(const std::vector<const BranchCurve*>& curves,
                                            std::string_view target) {
  std::vector<const BranchCurve*> out;
  for (const auto* c : curves) {
    if (c->target == target) out.push_back(c);
  }
  return out;
}

}  // namespace

void discover(std::string_view name, NameSet& reached, std::vector<std::string>& next) {
  auto [it, inserted] = reached.emplace(name);
  if (inserted) next.push_back(*it);
}

NameSet walk(const ChainMap& chain, std::span<const std::string> start, std::size_t generations) {
  NameSet reached;
  std::vector<std::string> frontier;
  for (const auto& name : start) {
    reached.insert(name);
    frontier.push_back(name);
  }
  if (generations == 0 || chain.empty()) return reached;

  // Every generation that goes on has discovered a name not seen before, so
  // the loop ends after at most as many generations as there are distinct
  // names in the chain, whatever the limit.
  for (std::size_t generation = 0; generation < generations; ++generation) {
    std::vector<std::string> next;
    for (const auto& name : frontier) {
      const auto it = chain.find(name);
      if (it == chain.end()) continue;
      const auto& nuclide = it->second;
      for (const auto& reaction : nuclide.reactions) {
        if (reaction.target) discover(*reaction.target, reached, next);
        for (const auto& light : ejectile_nuclides(reaction.type)) {
          if (chain.contains(light)) discover(light, reached, next);
        }
      }
      for (const auto& mode : nuclide.decay_modes) {
        if (mode.target) discover(*mode.target, reached, next);
        // Alpha particles and protons the decay releases, as the stepper adds them.
        for (const auto& light : matrix::decay_particle_products(mode.type)) {
          if (chain.contains(std::string(light.name))) discover(light.name, reached, next);
        }
      }
      if (nuclide.fission_yields) {
        for (const auto& entry : nuclide.fission_yields->entries()) {
          for (const auto& [product, value] : entry.yields) {
            if (chain.contains(product)) discover(product, reached, next);
          }
        }
      }
    }
    if (next.empty()) break;
    frontier = std::move(next);
  }
  return reached;
}

std::vector<std::string> ejectile_nuclides(std::string_view type) {
  std::vector<std::string> out;
  if (type.starts_with("(n,")) {
    if (type.size() > 3 && type.ends_with(")")) scan_products(type.substr(3, type.size() - 4), out);
    return out;
  }
  if (type == "p") out.emplace_back("H1");
  else if (type == "d") out.emplace_back("H2");
  else if (type == "t") out.emplace_back("H3");
  else if (type == "alpha") out.emplace_back("He4");
  return out;
}

ChainMap reduce_chain(const ChainMap& chain, std::span<const std::string> names, std::size_t generations) {
  const auto reached = walk(chain, names, generations);
  ChainMap out;
  out.reserve(reached.size());
  for (const auto& name : reached) {
    const auto it = chain.find(name);
    if (it == chain.end()) continue;
    auto copy = it->second.clone();
    for (auto* edges : {&copy.reactions, &copy.decay_modes}) {
      for (auto& edge : *edges) {
        if (edge.target && !reached.contains(*edge.target)) edge.target.reset();
      }
    }
    out.emplace(name, std::move(copy));
  }
  return out;
}

double largest_share(std::span<const BranchCurve* const> part, std::span<const BranchCurve* const> whole) {
  std::vector<double> samples;
  for (const auto* c : whole) samples.insert(samples.end(), c->energies.begin(), c->energies.end());
  std::stable_sort(samples.begin(), samples.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());

  double best = 0.0;
  const auto consider = [&](double x, bool from_above) {
    const double w = summed_value(whole, x, from_above);
    if (w > 0) {
      const double share = summed_value(part, x, from_above) / w;
      if (share > best) best = share;
    }
  };
  for (std::size_t k = 0; k < samples.size(); ++k) {
    consider(samples[k], false);
    consider(samples[k], true);
    if (k + 1 < samples.size()) consider((samples[k] + samples[k + 1]) * 0.5, true);
  }
  return best;
}

std::map<std::string, double> overlay_branching_bounds(std::string_view parent, const ChainNuclide& record,
                                                       std::string_view reaction,
                                                       std::span<const BranchCurve> curves) {
  const bool inelastic = reaction == "(n,n')";
  std::vector<const BranchCurve*> selected;
  if (inelastic) {
    for (const auto& c : curves) {
      if (usable(c) && c.quantity == BranchQuantity::CrossSection && c.target != parent) selected.push_back(&c);
    }
  } else {
    const bool any_cross_section = std::any_of(curves.begin(), curves.end(), [](const BranchCurve& c) {
      return c.quantity == BranchQuantity::CrossSection;
    });
    const auto wanted = any_cross_section ? BranchQuantity::CrossSection : BranchQuantity::Yield;
    for (const auto& c : curves) {
      if (usable(c) && c.quantity == wanted) selected.push_back(&c);
    }
  }
  const bool negative = std::any_of(selected.begin(), selected.end(), [](const BranchCurve* c) {
    return std::any_of(c->values.begin(), c->values.end(), [](double v) { return v < 0; });
  });

  std::map<std::string, double> bounds;
  if (inelastic) {
    for (const auto* c : selected) {
      if (bounds.contains(c->target)) continue;
      bounds[c->target] = negative ? 1.0 : largest_share(with_target(selected, c->target), selected);
    }
    return bounds;
  }

  // The chain edges of this reaction whose targets the curves describe.
  std::vector<const ChainReaction*> covered;
  for (const auto& edge : record.reactions) {
    if (edge.type != reaction || !edge.target) continue;
    const bool described = std::any_of(selected.begin(), selected.end(),
                                       [&](const BranchCurve* c) { return c->target == *edge.target; });
    if (described) covered.push_back(&edge);
  }
  if (covered.empty()) return bounds;

  double ratio_sum = -0.0;
  for (const auto* edge : covered) ratio_sum += edge->branching_ratio;
  std::vector<const BranchCurve*> whole;
  for (const auto* edge : covered) {
    const auto part = with_target(selected, *edge->target);
    whole.insert(whole.end(), part.begin(), part.end());
  }
  for (const auto* edge : covered) {
    if (bounds.contains(*edge->target)) continue;
    bounds[*edge->target] = negative ? std::numeric_limits<double>::infinity()
                                     : ratio_sum * largest_share(with_target(selected, *edge->target), whole);
  }
  return bounds;
}

}  // namespace kova::chain

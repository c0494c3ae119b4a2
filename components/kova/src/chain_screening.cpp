// Upper bounds of the amount each chain nuclide can receive from a
// material's initial nuclides within a time span.
#include "kova/chain_screening.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "kova/common/constants.hpp"

namespace kova::chain {

namespace {

constexpr double CAP_FACTOR = 8.0;
constexpr int MAX_PASSES = 500;
constexpr double CONVERGED = 1e-6;

// A fraction `weight` of the source's amount can turn into the destination.
struct FlowEdge {
  std::string_view source;
  std::string_view destination;
  double weight;
};

// All flow edges out of one nuclide: reactions, decay, fission, in that order.
void edges_of(const ChainMap& chain, const BranchTable& branching, const ChainNuclide& parent,
              const RateLookup& rate, double t, double u, std::vector<FlowEdge>& edges) {
  const std::string_view p = parent.name;
  const auto add = [&](std::string_view destination, double weight) {
    const auto it = chain.find(std::string(destination));
    if (it != chain.end()) edges.push_back({p, it->first, weight});
  };

  // The parent's branching curves, reaction by reaction, and their bounds,
  // computed once per reaction type.
  const std::unordered_map<std::string, std::vector<BranchCurve>>* curves = nullptr;
  if (auto it = branching.curves.find(parent.name); it != branching.curves.end()) curves = &it->second;
  std::map<std::string, std::map<std::string, double>, std::less<>> bounds_by_type;

  for (const auto& reaction : parent.reactions) {
    double w = reaction.branching_ratio;
    if (reaction.target && curves != nullptr) {
      if (auto c = curves->find(reaction.type); c != curves->end()) {
        auto b = bounds_by_type.find(reaction.type);
        if (b == bounds_by_type.end()) {
          b = bounds_by_type
                  .emplace(reaction.type, overlay_branching_bounds(p, parent, reaction.type, c->second))
                  .first;
        }
        if (auto bound = b->second.find(*reaction.target); bound != b->second.end()) {
          w = std::fmax(w, bound->second);
        }
      }
    }
    const double f = std::fmin(t * rate(p, reaction.type, u), 1.0);
    if (!(f > 0 && w * f > 0)) continue;
    if (reaction.target && *reaction.target != p) add(*reaction.target, w * f);
    for (const auto& light : ejectile_nuclides(reaction.type)) add(light, w * f);
  }

  // The share decayed in t, with its exponent rounded as (t * -ln 2) / T
  // rather than through decay_constant(): -t * (ln 2 / T) differs from it in
  // the last bit for about a third of all (t, T), which would move the
  // bounds.  A half-life too short for a finite constant decays here in full.
  if (parent.half_life && *parent.half_life > 0) {
    const double f = 1.0 - std::exp((t * -kova::constants::LN2) / *parent.half_life);
    if (f > 0) {
      for (const auto& mode : parent.decay_modes) {
        const double w = f * mode.branching_ratio;
        if (!(w > 0)) continue;
        // A mode back to the parent itself is kept: it only feeds the parent.
        if (mode.target) add(*mode.target, w);
        for (const auto& light : ejectile_nuclides(mode.type)) add(light, w);
      }
    }
  }

  if (parent.fission_yields) {
    const double f = std::fmin(t * rate(p, "fission", u), 1.0);
    if (f > 0) {
      // Every tabulated incident energy adds its own edges: the bound must
      // hold whatever the spectrum.
      for (const auto& entry : parent.fission_yields->entries()) {
        for (const auto& [product, value] : entry.yields) {
          if (value > 0) add(product, f * value);
        }
      }
    }
  }
}

}  // namespace

NameSet populated_nuclides(const ChainMap& chain, const BranchTable& branching,
                           const std::unordered_map<std::string, double>& initial, const RateLookup& rate,
                           double t, double u) {
  // The initial total, summed in name order so it does not depend on the
  // map's order.
  std::vector<std::pair<std::string_view, double>> amounts(initial.begin(), initial.end());
  std::sort(amounts.begin(), amounts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double total = -0.0;
  for (const auto& [name, amount] : amounts) total += amount;
  if (amounts.empty() || total <= 0) return {};

  std::vector<FlowEdge> edges;
  for (const auto& [name, nuclide] : chain) edges_of(chain, branching, nuclide, rate, t, u, edges);
  // Stable, so edges of one pair keep the order they were made in and every
  // run adds them alike.
  std::stable_sort(edges.begin(), edges.end(), [](const FlowEdge& a, const FlowEdge& b) {
    if (a.source != b.source) return a.source < b.source;
    return a.destination < b.destination;
  });

  // The initial nuclides the chain knows, named by the chain's own texts.
  std::vector<std::pair<std::string_view, double>> seeds;
  for (const auto& [name, amount] : amounts) {
    if (auto it = chain.find(std::string(name)); it != chain.end()) seeds.emplace_back(it->first, amount);
  }

  const double cap = CAP_FACTOR * total;
  std::unordered_map<std::string_view, double> bound;
  for (const auto& [name, amount] : seeds) bound[name] = std::fmin(amount, cap);

  // Substitution from below towards the fixed point; bounds never decrease,
  // and a cycle of weights multiplying to 1 or more saturates at the cap.
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    std::unordered_map<std::string_view, double> inflow;
    for (const auto& edge : edges) {
      const auto it = bound.find(edge.source);
      if (it == bound.end() || !(it->second > 0)) continue;
      inflow[edge.destination] += it->second * edge.weight;
    }
    for (const auto& [name, amount] : seeds) inflow[name] += amount;

    double largest_change = 0.0;
    for (const auto& [name, x] : inflow) {
      const double capped = std::fmin(x, cap);
      auto [it, inserted] = bound.try_emplace(name, 0.0);
      const double old = it->second;
      if (capped > old) {
        it->second = capped;
        const double change = (capped - old) / std::max(capped, DBL_MIN);
        largest_change = std::fmax(largest_change, change);
      }
    }
    if (!(largest_change >= CONVERGED)) break;
  }

  const double threshold = POPULATED_SHARE * total;
  NameSet populated;
  for (const auto& [name, value] : bound) {
    if (value >= threshold) populated.emplace(name);
  }
  return populated;
}

}  // namespace kova::chain

// One material's step solved with CRAM48: the nuclides the step reaches, its
// burn-up matrix solved, and the densities settled under the floors, judged
// against the material's atoms at the start of the step.  A nuclide the
// chain does not hold stays out of the matrix and is carried as it is.
//
// The densities are added in name order and the nuclides walked from a
// name-ordered start, so that every path that steps a material (this one,
// the compiled schedule) finds the same bits.
#include "kova_transmute/solve/transmutation_stepper.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "kova/cram.hpp"

namespace kova_transmute::transmutation_stepper {

namespace {

// Breadth-first set of the nuclides the step reaches from the inventory.
std::vector<std::string> reachable(const material_access::Densities& densities, const kova::chain::ChainMap& chain,
                                   const kova::matrix::RateMap& rates) {
  std::unordered_set<std::string> seen;
  std::deque<std::string> queue;
  auto add = [&](std::string_view name) {
    std::string key(name);
    if (!chain.contains(key) || seen.contains(key)) return;
    seen.insert(key);
    queue.push_back(std::move(key));
  };
  // Start in name order so the walk does not depend on hashing.
  std::vector<std::string> start;
  for (const auto& [name, density] : densities) {
    if (density > 0.0) start.push_back(name);
  }
  std::sort(start.begin(), start.end());
  for (const auto& name : start) add(name);

  while (!queue.empty()) {
    const std::string name = std::move(queue.front());
    queue.pop_front();
    each_successor(name, chain.at(name), rates, add);
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The total atom density of densities given by name, added in name order so
// that every path that steps a material finds the same bits.
double total_atoms(const material_access::Densities& densities) {
  std::vector<std::pair<std::string_view, double>> positive;
  positive.reserve(densities.size());
  for (const auto& [name, density] : densities) {
    if (density > 0.0) positive.emplace_back(name, density);
  }
  std::sort(positive.begin(), positive.end());
  double total = 0.0;
  for (const auto& [name, density] : positive) total += density;
  return total;
}

}  // namespace

kova::Result<std::vector<double>> settle(std::span<const kova::Triplet> triplets, std::span<const double> start,
                                         std::span<const double> solved, std::span<const double> lambdas, double dt,
                                         double total, const std::function<std::string(std::size_t)>& name_of,
                                         std::vector<char>& keep) {
  const std::size_t n = start.size();
  // Who each nuclide feeds, column by column in one array.
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<double> diagonal(n, 0.0);
  for (const auto& t : triplets) {
    if (t.row >= n || t.column >= n) continue;
    if (t.row == t.column) diagonal[t.row] += t.value;
    else if (t.value > 0.0) ++first[t.column + 1];
  }
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::size_t> feeds(first[n]);
  std::vector<std::size_t> fill(first.begin(), first.end() - 1);
  for (const auto& t : triplets) {
    if (t.row >= n || t.column >= n || t.row == t.column || !(t.value > 0.0)) continue;
    feeds[fill[t.column]++] = t.row;
  }
  std::vector<char> marked(n, 0);
  std::vector<std::size_t> queue;
  queue.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (start[i] > 0.0) queue.push_back(i);
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t c = queue[q];
    for (std::size_t k = first[c]; k < first[c + 1]; ++k) {
      const std::size_t r = feeds[k];
      if (marked[r]) continue;
      marked[r] = 1;
      queue.push_back(r);
    }
  }

  std::vector<double> values(n, 0.0);
  std::vector<double> activities(n, 0.0);
  double total_activity = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = marked[i] ? solved[i] : start[i] * std::exp(diagonal[i] * dt);
    if (std::isnan(value) || std::isinf(value)) {
      return kova::fail("CRAM48 solver error: the density of {} came out as {} after the step", name_of(i),
                        std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf"));
    }
    values[i] = value;
    activities[i] = value > 0.0 ? lambdas[i] * value : 0.0;
    total_activity += activities[i];
  }
  // The floor is a share of the material's atoms, not a fixed density: the
  // same inventory given per fission or per atom keeps the same nuclides.  A
  // nuclide below it stays when it carries a noticeable share of the
  // activity: a short-lived daughter in equilibrium with its parent (Po-212
  // under Bi-212) holds few atoms but decays as often as it is fed.
  const double floor = DENSITY_SHARE_FLOOR * total;
  keep.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const bool active = activities[i] > 0.0 && activities[i] >= ACTIVITY_SHARE_FLOOR * total_activity;
    keep[i] = values[i] > floor || active;
  }
  return values;
}

kova::Result<void> check_fission_yields(std::span<const std::string> order, const kova::chain::ChainMap& chain,
                                        const kova::matrix::RateMap& rates) {
  for (const auto& name : order) {
    const auto nuc = chain.find(name);
    const auto entry = rates.find(name);
    if (nuc == chain.end() || entry == rates.end() || nuc->second.fission_yields) continue;
    for (const auto& reaction : nuc->second.reactions) {
      if (reaction.type.find("fission") == std::string::npos) continue;
      const auto r = entry->second.find(reaction.type);
      if (r == entry->second.end() || r->second == 0.0) continue;
      const auto& parent = nuc->second.fission_yield_parent;
      return kova::fail(
          "{} has a non-zero {} rate but no fission-product yields, neither its own nor borrowed ({}), so its "
          "fissions would remove atoms without producing fission products. Give the fission-yields subsection "
          "yields for {}",
          name, reaction.type,
          parent ? fmt::format("its yield parent {} has none", *parent) : std::string("it names no yield parent"),
          parent ? *parent : name);
    }
  }
  return {};
}

kova::Result<material_access::Material> ForwardEulerStepper::step(
    const material_access::Material& material, const kova::chain::ChainMap& chain,
    const kova::matrix::RateMap& rates, const kova::matrix::WeightMap& weights, bool reactions_loaded,
    bool fission_yields_loaded, double dt) const {
  // An inventory that has decayed away entirely stays empty (the density
  // calculation would refuse a material without nuclides).
  if (material.composition.empty()) return material.clone();
  KOVA_TRY(const auto densities, material_access::atoms_per_barn_cm(material));
  const auto order = reachable(densities, chain, rates);
  // Nothing the chain holds: every nuclide is carried as it is (below).
  if (order.empty()) return material.clone();

  const std::size_t n = order.size();
  std::vector<double> start(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto it = densities.find(order[i]); it != densities.end()) start[i] = it->second;
  }
  if (reactions_loaded && fission_yields_loaded) KOVA_TRY_VOID(check_fission_yields(order, chain, rates));
  KOVA_TRY(const auto matrix, kova::matrix::build_matrix_triplets(chain, order, rates, weights, reactions_loaded,
                                                                  fission_yields_loaded));
  auto solved = kova::cram::cram48_sparse(matrix.triplets, n, start, dt);
  if (!solved) return kova::fail(solved.error().wrap("CRAM48 solver error: {}"));

  std::vector<double> lambdas(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    lambdas[i] = kova::chain::decay_constant(chain.at(order[i])).value_or(0.0);
  }
  std::vector<char> keep;
  KOVA_TRY(const auto values, settle(matrix.triplets, start, *solved, lambdas, dt, total_atoms(densities),
                                     [&](std::size_t i) { return order[i]; }, keep));
  material_access::Densities kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) kept.emplace(order[i], values[i]);
  }
  // A nuclide the chain does not hold has no decay data and no reactions:
  // it is stable, and the step carries its atoms as they are.
  for (const auto& [name, density] : densities) {
    if (density > 0.0 && !chain.contains(name)) kept.emplace(name, density);
  }
  return material_access::from_nuclide_densities_with(kept, material, {});
}

}  // namespace kova_transmute::transmutation_stepper

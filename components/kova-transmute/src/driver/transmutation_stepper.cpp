#include "kova_transmute/driver/transmutation_stepper.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "kova/cram.hpp"
#include "kova_decay/decay_chain.hpp"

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
    const auto& nuc = chain.at(name);
    for (const auto& mode : nuc.decay_modes) {
      if (mode.target) add(*mode.target);
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) add(light.name);
    }
    const auto entry = rates.find(name);
    if (entry == rates.end()) continue;
    for (const auto& reaction : nuc.reactions) {
      const auto r = entry->second.find(reaction.type);
      if (r == entry->second.end() || !(r->second > 0.0)) continue;
      if (reaction.target) add(*reaction.target);
      for (const auto& light : kova::matrix::light_particle_products(reaction.type)) add(light.name);
      if (reaction.type.find("fission") != std::string::npos && nuc.fission_yields) {
        for (const auto& set : nuc.fission_yields->entries()) {
          for (const auto& [product, y] : set.yields) {
            if (y > 0.0) add(product);
          }
        }
      }
    }
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Refuses a non-zero fission rate of a nuclide with no fission-product
// yields, own or borrowed: its fissions would remove atoms and produce nothing.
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

}  // namespace

kova::Result<material_access::Material> ForwardEulerStepper::step(
    const material_access::Material& material, const kova::chain::ChainMap& chain,
    const kova::matrix::RateMap& rates, const kova::matrix::WeightMap& weights, bool reactions_loaded,
    bool fission_yields_loaded, double dt) const {
  // An inventory that has decayed away entirely stays empty (the density
  // calculation would refuse a material without nuclides).
  if (material.composition.empty()) return material.clone();
  KOVA_TRY(const auto densities, material_access::atoms_per_barn_cm(material));
  const auto order = reachable(densities, chain, rates);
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
  if (!solved) return kova::fail("CRAM48 solver error: {}", solved.error().message());

  // Nuclides nothing feeds decay (or burn) away by their own exponential;
  // the rational approximation is used only where there is production.
  std::vector<std::vector<std::size_t>> feeds(n);
  std::vector<double> diagonal(n, 0.0);
  for (const auto& t : matrix.triplets) {
    if (t.row >= n || t.column >= n) continue;
    if (t.row == t.column) diagonal[t.row] += t.value;
    else if (t.value > 0.0) feeds[t.column].push_back(t.row);
  }
  std::vector<bool> marked(n, false);
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i) {
    if (start[i] > 0.0) queue.push_back(i);
  }
  while (!queue.empty()) {
    const std::size_t c = queue.front();
    queue.pop_front();
    for (const std::size_t r : feeds[c]) {
      if (marked[r]) continue;
      marked[r] = true;
      queue.push_back(r);
    }
  }

  std::vector<double> values(n, 0.0);
  std::vector<double> activities(n, 0.0);
  double total_activity = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = marked[i] ? (*solved)[i] : start[i] * std::exp(diagonal[i] * dt);
    if (std::isnan(value) || std::isinf(value)) {
      return kova::fail("CRAM48 solver error: the density of {} came out as {} after the step", order[i],
                        std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf"));
    }
    values[i] = value;
    activities[i] = value > 0.0 ? kova_decay::decay_chain::decay_constant(chain.at(order[i])).value_or(0.0) * value : 0.0;
    total_activity += activities[i];
  }
  // A nuclide below the density floor stays when it carries a noticeable share
  // of the activity: a short-lived daughter in equilibrium with its parent
  // (Po-212 under Bi-212) holds few atoms but decays as often as it is fed.
  material_access::Densities kept;
  for (std::size_t i = 0; i < n; ++i) {
    const bool active = activities[i] > 0.0 && activities[i] >= ACTIVITY_SHARE_FLOOR * total_activity;
    if (values[i] > DENSITY_FLOOR || active) kept.emplace(order[i], values[i]);
  }
  return material_access::from_nuclide_densities_with(kept, material, {});
}

}  // namespace kova_transmute::transmutation_stepper

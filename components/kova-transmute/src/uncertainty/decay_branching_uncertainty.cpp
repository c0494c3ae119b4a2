// Half-life, decay-branching and decay-energy perturbations.
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kova_transmute/uncertainty/random_streams.hpp"

namespace kova_transmute::decay_branching_uncertainty {

using namespace random_streams;

namespace {
// Nuclides with no half-life, or a half-life that is zero or negative, are skipped by both
// candidate routines.
bool is_unstable(const kova::chain::ChainNuclide& n) {
  return n.half_life && *n.half_life > 0.0;
}

// A relative sigma s / e a lognormal draw can carry.
bool carriable(double sigma, double energy) {
  // The negated comparisons also reject NaN.
  if (!(sigma > 0.0) || !std::isfinite(sigma) || !(energy > 0.0)) return false;
  double r = sigma / energy;
  // The squared ratio must be finite. For example, sigma 1e160 over energy 1.0 gives a finite r
  // whose square overflows.
  return std::isfinite(r * r);
}
}  // namespace

// Each unstable nuclide ends up in exactly one of three places: perturbed (with name, half-life
// and sigma), stated but not carried, or no usable sigma.
HalfLifeSampling half_life_candidates(const kova::chain::ChainMap& chain) {
  HalfLifeSampling out;
  for (const auto& [name, nuc] : chain) {
    if (!is_unstable(nuc)) continue;
    double t = *nuc.half_life;
    const auto& sigma = nuc.half_life_uncertainty;
    if (sigma && *sigma > 0.0 && std::isfinite(*sigma)) {
      double r = *sigma / t;
      // r can still be zero if sigma/t underflows, for example 1e-300 / 1e300.
      if (std::isfinite(r * r) && r > 0.0) {
        out.half_lives_perturbed.push_back({name, t, *sigma});
        continue;
      }
    }
    // A positive sigma that fails the checks, such as infinity, is listed as not carried. An
    // absent, zero, negative or NaN sigma is listed as having no uncertainty.
    if (sigma && *sigma > 0.0)
      out.half_life_uncertainty_not_carried.insert(name);
    else
      out.no_half_life_uncertainty.insert(name);
  }
  // Sorting by name fixes the order, whatever order the chain map iterates in.
  std::sort(out.half_lives_perturbed.begin(), out.half_lives_perturbed.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::map<std::string, double> sample_half_lives(const std::vector<HalfLifeCandidate>& candidates,
                                                std::uint64_t seed, std::uint64_t replica) {
  std::map<std::string, double> out;
  for (const auto& c : candidates) {
    // Each nuclide has its own stream from seed, replica and name. Its draw therefore does not
    // depend on which other candidates are present.
    std::uint64_t state = stream_state(seed, replica, fnv1a(c.name) ^ HALF_LIFE_KEY);
    double z = standard_normals(state, 1)[0];
    out[c.name] = c.half_life * lognormal_multiplier(z, c.sigma / c.half_life);
  }
  return out;
}

// If any component states a positive sigma, only the components decide the answer, and the total's
// sigma is ignored.
bool has_decay_energy_sigma(const kova::chain::ChainNuclide& nuclide) {
  bool any_stated = false;
  bool any_carriable = false;
  for (const auto& comp : nuclide.decay_energy_components) {
    if (!comp || !comp->uncertainty || !(*comp->uncertainty > 0.0)) continue;
    any_stated = true;
    if (carriable(*comp->uncertainty, comp->value)) any_carriable = true;
  }
  if (any_stated) return any_carriable;
  return nuclide.decay_energy_uncertainty &&
         carriable(*nuclide.decay_energy_uncertainty, nuclide.decay_energy);
}

Candidates candidates(const kova::chain::ChainMap& chain) {
  Candidates out;
  for (const auto& [name, nuc] : chain) {
    // Nuclides with fewer than two decay modes have no branching to redistribute.
    if (!is_unstable(nuc) || nuc.decay_modes.size() < 2) continue;
    auto states = [](const kova::chain::ChainReaction& m) {
      return m.branching_ratio_uncertainty && *m.branching_ratio_uncertainty > 0.0;
    };
    const auto& modes = nuc.decay_modes;
    if (std::none_of(modes.begin(), modes.end(), states)) {
      out.no_decay_branching_uncertainty.insert(name);
      continue;
    }
    // Parents with three or more modes are listed and not sampled.
    if (modes.size() >= 3) {
      out.decay_branchings_three_or_more_modes.insert(name);
      continue;
    }
    TwoModes tm;
    tm.parent = name;
    bool s0 = states(modes[0]), s1 = states(modes[1]);
    if (s0 && s1) {
      double a = *modes[0].branching_ratio_uncertainty, b = *modes[1].branching_ratio_uncertainty;
      // A single draw shifts the two modes by the same amount in opposite directions, so both
      // stated sigmas must agree within a relative 1e-9.
      if (!(std::fabs(a - b) <= std::max(a, b) * 1e-9)) {
        out.decay_branchings_unequal_sigmas.insert(name);
        continue;
      }
      tm.first = 0, tm.second = 1, tm.sigma = a;
    } else if (s0) {
      // The mode with a stated sigma becomes `first`, the one that is drawn.
      tm.first = 0, tm.second = 1, tm.sigma = *modes[0].branching_ratio_uncertainty;
    } else {
      tm.first = 1, tm.second = 0, tm.sigma = *modes[1].branching_ratio_uncertainty;
    }
    tm.ratio = modes[tm.first].branching_ratio;
    // The sum of the two ratios is kept fixed by sampling.
    tm.total = tm.ratio + modes[tm.second].branching_ratio;
    // Ratios that are not numbers cannot be drawn or clamped: such a parent is
    // held at its nominal branching with the too-wide parents.
    if (!std::isfinite(tm.ratio) || !std::isfinite(tm.total) ||
        std::min(tm.ratio, tm.total - tm.ratio) < 5.0 * tm.sigma) {
      out.decay_branchings_too_wide.insert(name);
      continue;
    }
    out.two_modes.push_back(std::move(tm));
  }
  std::sort(out.two_modes.begin(), out.two_modes.end(),
            [](const auto& a, const auto& b) { return a.parent < b.parent; });
  return out;
}

// `floored` is only incremented, so it adds up clamped draws across calls.
std::map<std::string, std::vector<double>> sample(const std::vector<TwoModes>& two_modes,
                                                  std::uint64_t seed, std::uint64_t replica,
                                                  std::uint64_t& floored) {
  std::map<std::string, std::vector<double>> out;
  for (const auto& tm : two_modes) {
    std::uint64_t state = stream_state(seed, replica, fnv1a(tm.parent) ^ BRANCHING_KEY);
    double z = standard_normals(state, 1)[0];
    double t = tm.ratio + z * tm.sigma;
    // A draw outside [0, total] is clamped, which keeps both ratios non-negative with the sum
    // unchanged.
    if (!(t >= 0.0 && t <= tm.total)) {
      floored += 1;
      t = std::clamp(t, 0.0, tm.total);
    }
    std::vector<double> ratios(2, 0.0);
    // Ratios are indexed by mode position, so ChainEdits::apply writes them back to modes[0] and
    // modes[1].
    ratios[tm.first] = t;
    ratios[tm.second] = tm.total - t;
    out[tm.parent] = std::move(ratios);
  }
  return out;
}

// Returns an edited copy of the chain. Names that the chain does not have are ignored.
kova::chain::ChainMap ChainEdits::apply(const ChainEdits& edits, const kova::chain::ChainMap& chain) {
  kova::chain::ChainMap out = chain;
  for (const auto& [name, t_new] : edits.half_lives) {
    auto it = out.find(name);
    if (it == out.end()) continue;
    auto& nuc = it->second;
    if (t_new > 0.0 && nuc.half_life && *nuc.half_life > 0.0) {
      // The decay constant varies inversely with half-life. For example, a half-life going from 10
      // to 5 gives factor 2.
      double factor = *nuc.half_life / t_new;  // lambda' / lambda
      for (auto& src : nuc.sources) src.scale_rates(factor);
    }
    // The new half-life is stored even when the rate scaling was skipped.
    nuc.half_life = t_new;
  }
  for (const auto& [parent, ratios] : edits.branching) {
    auto it = out.find(parent);
    if (it == out.end()) continue;
    auto& modes = it->second.decay_modes;
    // Only positions present in both the ratios and the modes are written.
    std::size_t n = std::min(ratios.size(), modes.size());
    for (std::size_t k = 0; k < n; ++k) modes[k].branching_ratio = ratios[k];
  }
  return out;
}

namespace {
// The relative sigma of a decay-energy component a lognormal draw can carry.
std::optional<double> drawable(const std::optional<kova::chain::DecayEnergyComponent>& c) {
  // The same tests as carriable, but the relative sigma is returned.
  if (!c || !c->uncertainty) return std::nullopt;
  double s = *c->uncertainty;
  if (!std::isfinite(s) || !(s > 0.0) || !(c->value > 0.0)) return std::nullopt;
  double r = s / c->value;
  if (!std::isfinite(r * r)) return std::nullopt;
  return r;
}
}  // namespace

DrawnDecayEnergy draw_decay_energy(const kova::chain::ChainNuclide& nuclide, std::uint64_t seed,
                                   std::uint32_t replica) {
  // Starts from the nominal values, which are returned unchanged when no sigma can be drawn.
  DrawnDecayEnergy out{nuclide.decay_energy_components, nuclide.decay_energy};
  std::uint64_t state = stream_state(seed, replica, fnv1a(nuclide.name) ^ DECAY_ENERGY_KEY);
  auto& comps = out.components;
  bool component_sigma = std::any_of(comps.begin(), comps.end(), [](const auto& c) {
    return c && c->uncertainty && *c->uncertainty > 0.0;
  });
  if (component_sigma) {
    // Three normals come from the nuclide's single stream, and component k uses z[k].
    auto z = standard_normals(state, 3);  // beta, gamma, alpha
    double total = 0.0;
    for (std::size_t k = 0; k < comps.size(); ++k) {
      if (!comps[k]) continue;
      // A component without a drawable sigma keeps its nominal value but still counts toward the
      // total.
      if (auto r = drawable(comps[k])) comps[k]->value *= lognormal_multiplier(z[k], *r);
      total += comps[k]->value;
    }
    // The total becomes the sum of the components, and the nominal decay_energy is dropped.
    out.total = total;
  } else {
    double e = nuclide.decay_energy;
    // The total's own sigma is used only when no component states one.
    if (e > 0.0 && nuclide.decay_energy_uncertainty) {
      double s = *nuclide.decay_energy_uncertainty;
      double r = s / e;
      if (std::isfinite(s) && s > 0.0 && std::isfinite(r * r)) {
        double z = standard_normals(state, 1)[0];
        out.total = e * lognormal_multiplier(z, r);
      }
    }
  }
  return out;
}

// The output holds only nuclides named in densities that the chain also has. The density values
// are not read.
kova::chain::ChainMap replica_chain(
    const kova::chain::ChainMap& chain, const std::map<std::string, double>& densities,
    const std::map<std::string, double>& half_lives,
    std::optional<std::pair<std::uint64_t, std::uint32_t>> seed_and_replica) {
  kova::chain::ChainMap out;
  for (const auto& [name, density] : densities) {
    (void)density;
    auto it = chain.find(name);
    if (it == chain.end()) continue;
    kova::chain::ChainNuclide copy = it->second.clone();

    if (auto hl = half_lives.find(name); hl != half_lives.end()) {
      double n = hl->second;
      // Rates are scaled only when both half-lives are positive and the copy has sources.
      if (n > 0.0 && copy.half_life && *copy.half_life > 0.0 && !copy.sources.empty()) {
        double factor = *copy.half_life / n;
        for (auto& src : copy.sources) src.scale_rates(factor);
      }
      copy.half_life = n;
    }

    // Decay energy is drawn only when a seed and replica are given and some sigma can be carried.
    if (seed_and_replica && decay_branching_uncertainty::has_decay_energy_sigma(copy)) {
      auto drawn = draw_decay_energy(copy, seed_and_replica->first, seed_and_replica->second);
      copy.decay_energy_components = drawn.components;
      copy.decay_energy = drawn.total;
    }
    out.emplace(name, std::move(copy));
  }
  return out;
}

}  // namespace kova_transmute::decay_branching_uncertainty

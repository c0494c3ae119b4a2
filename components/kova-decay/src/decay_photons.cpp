// Decay-photon time-correction factors and their application to tallies.
#include "kova_decay/decay_photons.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "kova/common/text.hpp"
#include "kova_decay/decay_chain.hpp"

namespace kova_decay::decay_photons {

using kova::chain::ChainMap;
namespace dc = kova_decay::decay_chain;

// Returns, for each name, the emitter's activity per unit source rate at the end of every step.
// Each vector has time_steps.size() + 1 entries, and the first is 0 because nothing is present at
// the start. The first invalid input or unknown name fails the whole call. A repeated name is
// computed again and overwrites its entry.
kova::Result<FactorMap> time_correction_factors(const std::vector<std::string>& names,
                                                const std::vector<double>& time_steps,
                                                const std::vector<double>& source_rates,
                                                const ChainMap& chain) {
  // evolve_chain_activity would otherwise use only the shorter of the two lists.
  if (time_steps.size() != source_rates.size()) {
    return kova::fail("timesteps ({}) and source_rates ({}) must have the same length",
                      time_steps.size(), source_rates.size());
  }
  // A non-finite step or rate would make every factor after it meaningless
  // (and an infinite step has no propagator); a negative step has no physical
  // reading.
  for (std::size_t k = 0; k < time_steps.size(); ++k) {
    if (!std::isfinite(time_steps[k]) || time_steps[k] < 0.0) {
      return kova::fail("timesteps[{}] must be a finite, non-negative number of seconds, got {}",
                        k, kova::text::plain(time_steps[k]));
    }
    if (!std::isfinite(source_rates[k])) {
      return kova::fail("source_rates[{}] must be finite, got {}", k,
                        kova::text::plain(source_rates[k]));
    }
  }

  // Built once and shared by all names. For each emitter it holds the path with the fewest
  // nuclides from any reaction product.
  const dc::EmitterPaths paths = dc::build_emitter_paths(chain);
  FactorMap factors;
  for (const auto& name : names) {
    std::vector<double> constants;
    std::vector<double> ratios;
    // An emitter reachable from a reaction product uses the decay constants and branching ratios
    // of the whole path, so its activity lags behind the feed of the first nuclide.
    if (const auto path = paths.find(name); path != paths.end()) {
      constants = path->second.decay_constants;
      ratios = path->second.branching_ratios;
    } else {
      // Not reachable from a reaction product: counts as produced directly.
      const auto it = chain.find(name);
      const auto lambda = it == chain.end() ? std::nullopt : kova::chain::decay_constant(it->second);
      // Missing from the chain and stable both give the same failure.
      if (!lambda) return kova::fail("Nuclide '{}' not found in chain file or is stable", name);
      constants = {*lambda};
    }
    // Without a path the ratio list is empty, so the chain is the single emitter fed directly.
    factors.insert_or_assign(name,
                             dc::evolve_chain_activity(constants, ratios, time_steps, source_rates));
  }
  return factors;
}

// The input is laid out score-major: bin b of score s and parent p sits at (s * n_parents + p) *
// n_bins + b. For each requested time index the call either sums the parents (combine) or keeps
// them separate, scaling each parent's bins by its factor at that index. Example: n_scores 2,
// n_parents 3 and 12 bins give n_bins 2, so at(1, 2, 0) = (1 * 3 + 2) * 2 + 0 = 10.
kova::Result<CorrectedTally> apply_time_correction(const std::vector<double>& means,
                                                   const std::vector<double>& std_devs,
                                                   const std::vector<std::string>& parent_names,
                                                   std::size_t n_scores, const FactorMap& factors,
                                                   const std::vector<std::size_t>& time_indices,
                                                   bool combine) {
  if (means.size() != std_devs.size()) {
    return kova::fail("mean and std_dev must have the same length");
  }
  if (n_scores == 0) return kova::fail("n_scores must be greater than 0");
  const std::size_t total = means.size();
  const std::size_t n_parents = parent_names.size();

  CorrectedTally out;
  out.means.reserve(time_indices.size());
  out.std_devs.reserve(time_indices.size());

  // With no parent names the only check is divisibility by n_scores. Each time index then gets
  // zero vectors: total long when combining, empty otherwise.
  if (n_parents == 0) {
    if (total % n_scores != 0) {
      return kova::fail("Total bins ({}) is not evenly divisible by scores ({})", total, n_scores);
    }
    // Nothing names a parent, so nothing can be corrected.
    for (std::size_t i = 0; i < time_indices.size(); ++i) {
      out.means.emplace_back(combine ? total : 0, 0.0);
      out.std_devs.emplace_back(combine ? total : 0, 0.0);
    }
    return out;
  }

  // A block size that overflows is larger than any tally, hence no divisor.
  std::size_t block = 0;
  // The GCC/Clang builtin reports an n_scores * n_parents product that wraps. Both factors are
  // positive here, so block is never zero in the modulo.
  if (__builtin_mul_overflow(n_scores, n_parents, &block) || total % block != 0) {
    return kova::fail("Total bins ({}) is not evenly divisible by scores ({}) * parent bins ({})",
                      total, n_scores, n_parents);
  }
  const std::size_t n_bins = total / block;
  const auto at = [&](std::size_t s, std::size_t p, std::size_t b) {
    return (s * n_parents + p) * n_bins + b;
  };

  for (const std::size_t t : time_indices) {
    // The factor of each parent at t, or none.
    std::vector<std::optional<double>> k(n_parents);
    for (std::size_t p = 0; p < n_parents; ++p) {
      const auto it = factors.find(parent_names[p]);
      // A parent with no factor list, or a time index past its end, stays empty, and its bins give
      // zero below.
      if (it != factors.end() && t < it->second.size()) k[p] = it->second[t];
    }
    if (combine) {
      std::vector<double> mean(n_scores * n_bins, 0.0);
      std::vector<double> variance(n_scores * n_bins, 0.0);
      for (std::size_t p = 0; p < n_parents; ++p) {
        if (!k[p]) continue;
        for (std::size_t s = 0; s < n_scores; ++s) {
          for (std::size_t b = 0; b < n_bins; ++b) {
            const std::size_t i = at(s, p, b);
            // Sums the factored means of all parents into one vector of n_scores * n_bins.
            mean[s * n_bins + b] += *k[p] * means[i];
            const double sd = *k[p] * std_devs[i];
            variance[s * n_bins + b] += sd * sd;
          }
        }
      }
      // Parents are independent tallies: standard deviations add in quadrature.
      for (double& v : variance) v = std::sqrt(v);
      out.means.push_back(std::move(mean));
      out.std_devs.push_back(std::move(variance));
    } else {
      std::vector<double> mean(total, 0.0);
      std::vector<double> sd(total, 0.0);
      for (std::size_t p = 0; p < n_parents; ++p) {
        if (!k[p]) continue;
        for (std::size_t s = 0; s < n_scores; ++s) {
          for (std::size_t b = 0; b < n_bins; ++b) {
            // The output is parent-major, (p * n_scores + s) * n_bins + b, unlike the score-major
            // input. Bins of a parent without a factor stay 0.
            const std::size_t o = (p * n_scores + s) * n_bins + b;
            mean[o] = *k[p] * means[at(s, p, b)];
            sd[o] = *k[p] * std_devs[at(s, p, b)];
          }
        }
      }
      out.means.push_back(std::move(mean));
      out.std_devs.push_back(std::move(sd));
    }
  }
  return out;
}

// Gathers, for the given nuclides, every photon emitter reachable by decay from the product of any
// of their reactions, skipping reactions that lead back to the nuclide itself. The std::set makes
// the result sorted and free of duplicates. Names missing from the chain add nothing, and a
// missing or stable product yields no paths.
std::vector<std::string> get_radionuclides_from_chain(const std::vector<std::string>& names,
                                                      const ChainMap& chain) {
  std::set<std::string> emitters;
  if (names.empty() || chain.empty()) return {};
  for (const auto& name : names) {
    const auto it = chain.find(name);
    if (it == chain.end()) continue;
    for (const auto& reaction : it->second.reactions) {
      if (!reaction.target || *reaction.target == name) continue;
      for (auto& path : dc::descendant_paths(chain, *reaction.target)) {
        emitters.insert(std::move(path.emitter));
      }
    }
  }
  return {emitters.begin(), emitters.end()};
}

}  // namespace kova_decay::decay_photons

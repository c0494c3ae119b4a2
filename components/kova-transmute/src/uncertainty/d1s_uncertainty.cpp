// Time-correction-factor ensemble over sampled half-lives.
#include "kova_transmute/uncertainty/d1s_uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <kova/common/parallel.hpp>
#include <kova_decay/decay_photons.hpp>

#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"

namespace kova_transmute::d1s_uncertainty {

namespace {

// Replicas are drawn in batches of this size, and spreads are compared only after each batch. The
// last batch is shorter when the limit is not a multiple of 64.
constexpr std::size_t REPLICA_BATCH = 64;
// The replica limit used when the request gives no sample count. In that mode, the loop stops at
// this limit if the spreads never settle.
constexpr std::size_t DEFAULT_REPLICA_CAP = 1024;
// Below this many replicas the spreads are not yet compared.
constexpr std::size_t MIN_REPLICAS_TO_COMPARE = 128;
// Between two checks, every spread may move by at most this fraction of its current value.
constexpr double SETTLE_TOLERANCE = 0.02;

// The parents and every nuclide that decays into one of them, directly or
// through others.
std::set<std::string> relevant_nuclides(const std::vector<std::string>& parents,
                                        const kova::chain::ChainMap& chain) {
  // Reverse decay edges: each decay target maps to the nuclides that decay into it.
  std::unordered_map<std::string, std::vector<std::string>> feeders;
  for (const auto& [name, nuc] : chain)
    for (const auto& mode : nuc.decay_modes)
      if (mode.target) feeders[*mode.target].push_back(name);
  std::set<std::string> seen;
  // A depth-first walk over the reverse edges, starting from the parents. A parent is kept even
  // when the chain does not list it.
  std::vector<std::string> stack(parents.rbegin(), parents.rend());
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    // A name that was already seen is skipped, so each nuclide is expanded once and decay cycles
    // end the walk.
    if (!seen.insert(name).second) continue;
    if (auto it = feeders.find(name); it != feeders.end())
      for (const auto& f : it->second)
        if (!seen.contains(f)) stack.push_back(f);
  }
  return seen;
}

// Relative spread of the last-step factor of every (campaign, parent) of the
// first replica's maps.
std::map<std::pair<std::size_t, std::string>, double> spreads(
    const std::vector<std::vector<FactorMap>>& replicas) {
  // The keys are (campaign index, parent name).
  std::map<std::pair<std::size_t, std::string>, double> out;
  const double n = static_cast<double>(replicas.size());
  // Campaign count and parent names are taken from the first replica only, so the caller must pass
  // at least one replica.
  const auto& first = replicas.front();
  for (std::size_t c = 0; c < first.size(); ++c) {
    std::vector<std::string> names;
    for (const auto& [p, f] : first[c]) names.push_back(p);
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
      std::vector<double> last;
      for (const auto& r : replicas) {
        if (c >= r.size()) continue;
        auto it = r[c].find(p);
        // Only the last value of each factor series is used. Replicas whose series is empty are
        // skipped.
        if (it != r[c].end() && !it->second.empty()) last.push_back(it->second.back());
      }
      double sum = 0.0;
      for (double v : last) sum += v;
      double mean = sum / n;
      // A zero mean would divide by zero, so that key gets no spread and is left out of the
      // result.
      if (mean == 0.0) continue;
      double ss = 0.0;
      for (double v : last) ss += (v - mean) * (v - mean);
      // Sample standard deviation over the absolute mean. For example, 1.0 and 1.2 give mean 1.1,
      // ss 0.02, and sqrt(0.02)/1.1 ≈ 0.129.
      out[{c, p}] = std::sqrt(ss / (n - 1.0)) / std::fabs(mean);
    }
  }
  return out;
}

}  // namespace

kova::Result<TcfEnsemble> time_correction_factor_ensemble(
    const std::vector<std::string>& parents, const std::vector<double>& timesteps,
    const std::vector<std::vector<double>>& campaigns,
    const std::shared_ptr<const kova::chain::ChainMap>& chain_ptr,
    const uncertainty::UncertaintyRequest& request) {
  TcfEnsemble out;
  // Branching ratios are never perturbed here. When half-lives are not requested, "half-life" is
  // listed ahead of them.
  out.not_perturbed = {"decay branching ratio"};
  if (!request.has(uncertainty::Source::HalfLife)) {
    out.not_perturbed.insert(out.not_perturbed.begin(), "half-life");
    out.converged = true;
    return out;
  }
  out.sources = {"half_life"};
  static const kova::chain::ChainMap NO_CHAIN;
  // A null chain acts as an empty one. The relevant set then holds only the parents, there are no
  // candidates, and the call returns converged with no replicas.
  const kova::chain::ChainMap& chain = chain_ptr ? *chain_ptr : NO_CHAIN;

  // Candidate and report lists are cut down to nuclides that can reach a parent by decay.
  auto relevant = relevant_nuclides(parents, chain);
  auto all = decay_branching_uncertainty::half_life_candidates(chain);
  std::vector<decay_branching_uncertainty::HalfLifeCandidate> kept;
  for (auto& c : all.half_lives_perturbed)
    if (relevant.contains(c.name)) {
      out.half_lives_perturbed.insert(c.name);
      kept.push_back(std::move(c));
    }
  for (const auto& n : all.no_half_life_uncertainty)
    if (relevant.contains(n)) out.no_half_life_uncertainty.insert(n);
  for (const auto& n : all.half_life_uncertainty_not_carried)
    if (relevant.contains(n)) out.half_life_uncertainty_not_carried.insert(n);
  // With nothing to sample, the result counts as converged with zero replicas.
  if (kept.empty()) {
    out.converged = true;
    return out;
  }

  // A stated sample count gives exactly that many replicas and no convergence test. A count of
  // zero gives none. Without a count, up to DEFAULT_REPLICA_CAP replicas are drawn, with early
  // stopping.
  const std::size_t limit = request.samples ? static_cast<std::size_t>(*request.samples) : DEFAULT_REPLICA_CAP;
  std::map<std::pair<std::size_t, std::string>, double> previous;
  bool have_previous = false;
  // For example, a limit of 100 gives one batch of 64 and one of 36.
  for (std::size_t start = 0; start < limit; start += REPLICA_BATCH) {
    const std::size_t end = std::min(start + REPLICA_BATCH, limit);
    auto batch = kova::parallel::try_map_index(
        end - start, [&](std::size_t i) -> kova::Result<std::vector<FactorMap>> {
          // Draws are keyed on the global replica index, so replica r gets the same half-lives
          // however the work is batched or threaded.
          const std::uint64_t r = start + i;
          decay_branching_uncertainty::ChainEdits edits;
          edits.half_lives = decay_branching_uncertainty::sample_half_lives(kept, request.seed, r);
          // Each replica edits its own copy of the chain and leaves the shared chain as it was.
          auto copy = decay_branching_uncertainty::ChainEdits::apply(edits, chain);
          std::vector<FactorMap> per_campaign;
          per_campaign.reserve(campaigns.size());
          for (const auto& rates : campaigns) {
            auto f = kova_decay::decay_photons::time_correction_factors(parents, timesteps, rates, copy);
            // The first failing campaign ends the replica. The failure is then passed up below,
            // and the whole ensemble is discarded.
            if (!f) return std::unexpected(std::move(f).error());
            per_campaign.push_back(std::move(*f));
          }
          return per_campaign;
        });
    if (!batch) return std::unexpected(std::move(batch).error());
    for (auto& r : *batch) out.replicas.push_back(std::move(r));

    // With a fixed sample count, no convergence check is made.
    if (request.samples) continue;
    // At least two replicas are needed for the n - 1 divisor in spreads.
    if (out.replicas.size() < 2) continue;
    auto current = spreads(out.replicas);
    // Under 128 replicas, the spreads are only stored as the baseline for the next check.
    if (out.replicas.size() < MIN_REPLICAS_TO_COMPARE) {
      previous = std::move(current);
      have_previous = true;
      continue;
    }
    // If no key has a nonzero mean, there is nothing to compare, and the ensemble counts as
    // settled.
    bool settled = current.empty();
    if (!settled && have_previous) {
      settled = true;
      for (const auto& [key, value] : current) {
        auto it = previous.find(key);
        // A key that was absent at the last check means the ensemble is not settled.
        if (it == previous.end()) {
          settled = false;
          break;
        }
        // Zero spreads are exempt from the test. The negated form also treats NaN as unsettled.
        // For example, 0.100 against 0.101 passes (0.001 ≤ 0.002), but 0.100 against 0.103 fails.
        if (value != 0.0 && !(std::fabs(value - it->second) <= SETTLE_TOLERANCE * std::fabs(value))) {
          settled = false;
          break;
        }
      }
    }
    if (settled) {
      out.converged = true;
      return out;
    }
    previous = std::move(current);
    have_previous = true;
  }
  // Reaching the cap without settling gives false in default mode. A fixed sample count always
  // reports true.
  out.converged = request.samples.has_value();
  return out;
}

}  // namespace kova_transmute::d1s_uncertainty

// Time-corrected decay-photon tallies summed over their sources, and their
// replicas folded into their spread.
#include "kova_transmute/uncertainty/tally_ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <kova_decay/decay_photons.hpp>

namespace kova_transmute::tally_ensemble {

// Stores the step durations, the shared chain map and the selected step indices that every later
// call reads; `selected` indexes the cumulative start times that `times()` builds.
SummedCorrection::SummedCorrection(std::vector<double> durations, std::shared_ptr<const kova::chain::ChainMap> chain,
                                   std::vector<std::size_t> selected)
    : durations_(std::move(durations)), chain_(std::move(chain)), selected_(std::move(selected)) {}

// Corrects one source's tally with factors from its own parents and rates, once summed over
// parents and once split per parent. The first call takes the summed means and squares the
// standard deviations into variances. Later calls add means bin by bin and add variances, so
// sources combine as independent. The split rows then accumulate per parent into `by_nuclide_`.
kova::Result<void> SummedCorrection::add(const SourceTally& t) {
  namespace dp = kova_decay::decay_photons;
  KOVA_TRY(const auto factors, dp::time_correction_factors(t.parents, durations_, t.rates, *chain_));
  KOVA_TRY(const auto summed,
           dp::apply_time_correction(t.mean, t.std_dev, t.parents, t.n_scores, factors, selected_, true));
  KOVA_TRY(const auto split,
           dp::apply_time_correction(t.mean, t.std_dev, t.parents, t.n_scores, factors, selected_, false));
  if (first_) {
    first_ = false;
    mean_ = summed.means;
    variance_ = summed.std_devs;
    for (auto& row : variance_)
      for (double& v : row) v *= v;
  } else {
    for (std::size_t j = 0; j < summed.means.size(); ++j) {
      // Every source must give the same row and bin counts as the first one; a mismatch fails the
      // call before the split rows are accumulated.
      if (j >= mean_.size() || summed.means[j].size() != mean_[j].size())
        return kova::fail(
            "per-source tally results have mismatched bin counts; all runs must use the same tally shape and "
            "parent_nuclides");
      for (std::size_t v = 0; v < summed.means[j].size(); ++v) {
        mean_[j][v] += summed.means[j][v];
        // A missing standard deviation adds no variance.
        const double sd = v < summed.std_devs[j].size() ? summed.std_devs[j][v] : 0.0;
        if (j < variance_.size() && v < variance_[j].size()) variance_[j][v] += sd * sd;
      }
    }
  }
  const std::size_t np = t.parents.size();
  // Each split row is laid out parent by parent: a row of 6 bins with 2 parents gives a chunk of
  // 3, and parent 1 owns bins 3 to 5. Bins past `np * chunk` are not read, and a row shorter than
  // `np` is skipped.
  for (std::size_t j = 0; j < split.means.size() && np > 0; ++j) {
    const auto& row = split.means[j];
    const std::size_t chunk = row.size() / np;
    if (chunk == 0) continue;
    for (std::size_t p = 0; p < np; ++p) {
      auto [it, fresh] = by_nuclide_.try_emplace(t.parents[p]);
      // A parent seen for the first time gets one zeroed row per selected step, each sized to this
      // tally's chunk. Later chunks longer than that row are cut to its length.
      if (fresh) it->second.assign(selected_.size(), std::vector<double>(chunk, 0.0));
      if (j >= it->second.size()) continue;
      auto& dest = it->second[j];
      for (std::size_t b = 0; b < chunk && b < dest.size(); ++b) dest[b] += row[p * chunk + b];
    }
  }
  return {};
}

// Square roots of the summed variances, so this is each bin's standard deviation in quadrature
// over all added sources.
Rows SummedCorrection::std_dev() const {
  Rows out = variance_;
  for (auto& row : out)
    for (double& v : row) v = std::sqrt(v);
  return out;
}

// Start time of each selected step, taken from running sums of the durations. For example,
// durations {10, 20} give cumulative {0, 10, 30}, so `selected` {0, 2} gives {0, 30}; index
// `durations_.size()` is the end of the last step.
std::vector<double> SummedCorrection::times() const {
  std::vector<double> cumulative(durations_.size() + 1, 0.0);
  for (std::size_t s = 0; s < durations_.size(); ++s) cumulative[s + 1] = cumulative[s] + durations_[s];
  std::vector<double> out;
  for (std::size_t s : selected_) out.push_back(cumulative[s]);
  return out;
}

// Distinct parents in first-seen order; duplicates across tallies appear once.
std::vector<std::string> perturbed_parents(const std::vector<SourceTally>& tallies) {
  std::vector<std::string> parents;
  for (const auto& t : tallies)
    for (const auto& p : t.parents)
      if (std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
  return parents;
}

// For each replica, corrects every source with that replica's factors, sums over sources into rows
// shaped like `shape`, and folds each bin into running moments. The result is the sample standard
// deviation across replicas. Sources beyond the replica's length are skipped, and corrected bins
// outside `shape` are dropped.
kova::Result<Rows> replica_std_dev(const std::vector<SourceTally>& tallies,
                                   const std::vector<std::vector<d1s_uncertainty::FactorMap>>& replicas,
                                   const std::vector<std::size_t>& selected, const Rows& shape) {
  std::vector<std::vector<uncertainty::Moments>> moments;
  moments.reserve(shape.size());
  for (const auto& row : shape) moments.emplace_back(row.size());
  for (const auto& replica : replicas) {
    Rows total;
    total.reserve(shape.size());
    for (const auto& row : shape) total.emplace_back(row.size(), 0.0);
    for (std::size_t s = 0; s < replica.size() && s < tallies.size(); ++s) {
      const auto& t = tallies[s];
      KOVA_TRY(const auto corrected, kova_decay::decay_photons::apply_time_correction(
                                         t.mean, t.std_dev, t.parents, t.n_scores, replica[s], selected, true));
      for (std::size_t j = 0; j < total.size() && j < corrected.means.size(); ++j)
        for (std::size_t v = 0; v < total[j].size() && v < corrected.means[j].size(); ++v)
          total[j][v] += corrected.means[j][v];
    }
    for (std::size_t j = 0; j < total.size(); ++j)
      for (std::size_t v = 0; v < total[j].size(); ++v) moments[j][v].fold(total[j][v]);
  }
  Rows out;
  out.reserve(moments.size());
  for (const auto& row : moments) {
    std::vector<double> sd;
    sd.reserve(row.size());
    // A sum that is not a number stays visible rather than reading as no spread.
    for (const auto& m : row)
      sd.push_back(m.count >= 2 && std::isnan(m.m2) ? std::numeric_limits<double>::quiet_NaN() : m.std_dev());
    out.push_back(std::move(sd));
  }
  return out;
}

// Copies each tally's rates, draws time-correction factor replicas for all perturbed parents, then
// reduces them with `replica_std_dev`. The ensemble is kept in the result together with the
// spread.
kova::Result<Spread> data_spread(const std::vector<SourceTally>& tallies, const std::vector<double>& durations,
                                 const std::shared_ptr<const kova::chain::ChainMap>& chain,
                                 const uncertainty::UncertaintyRequest& request,
                                 const std::vector<std::size_t>& selected, const Rows& shape) {
  std::vector<std::vector<double>> rates;
  rates.reserve(tallies.size());
  for (const auto& t : tallies) rates.push_back(t.rates);
  Spread out;
  KOVA_TRY(out.ensemble, d1s_uncertainty::time_correction_factor_ensemble(perturbed_parents(tallies), durations,
                                                                           rates, chain, request));
  KOVA_TRY(out.data_std_dev, replica_std_dev(tallies, out.ensemble.replicas, selected, shape));
  return out;
}

// Element-wise sqrt(a² + b²) over the overlap of both shapes; for example, 3 and 4 give 5.
Rows in_quadrature(const Rows& a, const Rows& b) {
  Rows out;
  for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) {
    std::vector<double> row;
    for (std::size_t v = 0; v < a[j].size() && v < b[j].size(); ++v)
      row.push_back(std::sqrt(a[j][v] * a[j][v] + b[j][v] * b[j][v]));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kova_transmute::tally_ensemble

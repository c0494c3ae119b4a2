// Replicas of time-corrected decay-photon tallies folded into their spread.
#include "kova_transmute/uncertainty/tally_ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <kova_decay/decay_photons.hpp>

namespace kova_transmute::tally_ensemble {

std::vector<std::string> perturbed_parents(const std::vector<SourceTally>& tallies) {
  std::vector<std::string> parents;
  for (const auto& t : tallies)
    for (const auto& p : t.parents)
      if (std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
  return parents;
}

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

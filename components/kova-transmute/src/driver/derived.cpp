/*
 * Summarises replica runs per nuclide: every name seen in the nominal or any replica gets a
 * nominal value, replica count and the replicas' mean and sample standard deviation, with a
 * missing entry counted as zero.
 */
#include "kova_transmute/driver/derived.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace kova_transmute::derived {

// Welford's update in one pass, e.g. {1, 3}: mean 1 then 2, m2 0 then (3-1)*(3-2) = 2, so std_dev
// = sqrt(2/1). Fewer than two values give neither.
std::pair<std::optional<double>, std::optional<double>> running_moments(const std::vector<double>& values) {
  if (values.size() < 2) return {std::nullopt, std::nullopt};
  double mean = 0.0, m2 = 0.0;
  for (std::size_t k = 1; k <= values.size(); ++k) {
    const double x = values[k - 1];
    const double next = mean + (x - mean) / static_cast<double>(k);
    m2 = m2 + (x - mean) * (x - next);
    mean = next;
  }
  // The clamp at zero keeps rounding from handing sqrt a tiny negative.
  return {mean, std::sqrt(std::max(m2 / static_cast<double>(values.size() - 1), 0.0))};
}

std::map<std::string, Estimate> estimate_by_nuclide(const NuclideValues& nominal,
                                                    const std::vector<NuclideValues>& replicas) {
  std::set<std::string> names;
  for (const auto& [n, _] : nominal) names.insert(n);
  for (const auto& r : replicas) {
    for (const auto& [n, _] : r) names.insert(n);
  }
  std::map<std::string, Estimate> out;
  for (const auto& name : names) {
    std::vector<double> values;
    values.reserve(replicas.size());
    for (const auto& r : replicas) {
      const auto it = r.find(name);
      // Absent from a replica counts as zero, so every name averages over all replicas.
      values.push_back(it == r.end() ? 0.0 : it->second);
    }
    Estimate e;
    const auto it = nominal.find(name);
    e.nominal = it == nominal.end() ? 0.0 : it->second;
    e.replicas = replicas.size();
    std::tie(e.mean, e.std_dev) = running_moments(values);
    out.emplace(name, e);
  }
  return out;
}

}  // namespace kova_transmute::derived

// The spread of a derived quantity over the replica ensemble: running
// moments, the sampling error of the standard deviation, the covered share
// and one estimate per nuclide.
//
// Sums run in a fixed order (replicas in turn, nuclides by name); a nuclide
// a replica lacks counts as zero there, and below two replicas there is no
// spread.
#include "kova_transmute/run/derived.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace kova_transmute::derived {

void RunningMoments::add(double x) noexcept {
  ++count_;
  const double next = mean_ + (x - mean_) / static_cast<double>(count_);
  m2_ = m2_ + (x - mean_) * (x - next);
  mean_ = next;
}

std::pair<std::optional<double>, std::optional<double>> RunningMoments::moments() const {
  if (count_ < 2) return {std::nullopt, std::nullopt};
  return {mean_, std::sqrt(std::max(m2_ / static_cast<double>(count_ - 1), 0.0))};
}

void RunningMoments::add_fourth(double x, double mean, double std_dev) noexcept {
  const double d = (x - mean) / std_dev;  // in units of s, so that nothing overflows
  m4_ += d * d * d * d;
}

std::optional<double> RunningMoments::std_dev_error(std::optional<double> mean, std::optional<double> std_dev) const {
  if (!std_dev || !mean || count_ < 2) return std::nullopt;
  const double s = *std_dev;
  if (!(s > 0.0)) return 0.0;
  const double n = static_cast<double>(count_);
  const double m4 = m4_ / n;
  const double variance_of_square = std::max((m4 - (n - 3.0) / (n - 1.0)) / n, 0.0);  // in units of s^4
  return s * std::sqrt(variance_of_square) / 2.0;
}

std::pair<std::optional<double>, std::optional<double>> running_moments(const std::vector<double>& values) {
  RunningMoments m;
  for (const double x : values) m.add(x);
  return m.moments();
}

std::optional<double> std_dev_error(const std::vector<double>& values, std::optional<double> mean,
                                    std::optional<double> std_dev) {
  RunningMoments m;
  for (const double x : values) m.add(x);
  if (std_dev && mean && values.size() >= 2 && *std_dev > 0.0)
    for (const double x : values) m.add_fourth(x, *mean, *std_dev);
  return m.std_dev_error(mean, std_dev);
}

std::optional<double> covered_share(const NuclideValues& values, const CoveredShares* covered) {
  if (!covered) return std::nullopt;
  // Summed in name order, as the totals are.
  std::vector<std::pair<std::string_view, double>> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  double total = 0.0, part = 0.0;
  for (const auto& [name, value] : sorted) {
    const auto it = covered->find(std::string(name));
    total += value;
    part += value * (it == covered->end() ? 1.0 : it->second);
  }
  if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;
  return std::clamp(part / total, 0.0, 1.0);
}

NuclideValues covered_part(const NuclideValues& densities, const CoveredShares& covered) {
  NuclideValues out = densities;
  for (auto& [name, density] : out)
    if (const auto it = covered.find(name); it != covered.end()) density *= it->second;
  return out;
}

std::map<std::string, Estimate> estimate_by_nuclide(const NuclideValues& nominal,
                                                    const std::vector<NuclideValues>& replicas,
                                                    const CoveredShares* covered) {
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
      values.push_back(it == r.end() ? 0.0 : it->second);
    }
    Estimate e;
    const auto it = nominal.find(name);
    e.nominal = it == nominal.end() ? 0.0 : it->second;
    e.replicas = replicas.size();
    std::tie(e.mean, e.std_dev) = running_moments(values);
    e.std_dev_error = std_dev_error(values, e.mean, e.std_dev);
    if (covered && e.nominal > 0.0) {
      const auto share = covered->find(name);
      e.covered = share == covered->end() ? 1.0 : share->second;
    }
    out.emplace(name, e);
  }
  return out;
}

}  // namespace kova_transmute::derived

// Per-channel rates and standard deviations from a packed rate covariance.
#include "kova_transmute/run/results_covariance.hpp"

#include <cmath>

namespace kova_transmute::results_covariance {

// Index of element (i,i) in an upper triangle packed row by row, where row i holds columns i to
// n-1 and starts after rows of n, n-1, … entries; for n=3 the diagonals sit at 0, 3 and 5 of the 6
// values.
std::size_t packed_diagonal(std::size_t i, std::size_t n) noexcept { return i * n - (i == 0 ? 0 : i * (i - 1) / 2); }

kova::Result<std::vector<RateUncertaintyRow>> rate_uncertainty_rows(
    const std::vector<history_statistics::RateChannel>& channels, const std::vector<double>& means,
    const std::vector<double>& covariance, double source_rate) {
  const std::size_t n = means.size();
  // n(n+1)/2 without overflow: n is bounded by the sizes of real vectors.
  const std::size_t packed = n % 2 == 0 ? (n / 2) * (n + 1) : n * ((n + 1) / 2);
  // Extra channels or covariance values beyond the n means are ignored.
  if (channels.size() < n || covariance.size() < packed)
    return kova::fail("rate covariance lists {} channel(s) and {} covariance value(s) for {} mean rate(s)",
                      channels.size(), covariance.size(), n);
  std::vector<RateUncertaintyRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = covariance[packed_diagonal(i, n)];
    // A NaN or negative variance counts as zero, so its standard deviation is 0.
    if (std::isnan(v) || v < 0.0) v = 0.0;
    const auto& c = channels[i];
    rows.push_back({c.nuclide, c.reaction, c.target, source_rate * means[i], source_rate * std::sqrt(v)});
  }
  // With no means, the result is an empty list.
  return rows;
}

}  // namespace kova_transmute::results_covariance

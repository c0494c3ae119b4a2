#pragma once
// The rows a stored rate covariance gives for one schedule step: each tallied
// channel's reaction rate and its statistical standard deviation.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <kova/common/error.hpp>

#include "kova_transmute/uncertainty/history_statistics.hpp"

namespace kova_transmute::results_covariance {

struct RateUncertaintyRow {
  std::string nuclide;
  std::string reaction;
  std::optional<std::string> target;
  double rate = 0.0;     // 1/s
  double std_dev = 0.0;  // 1/s
  friend bool operator==(const RateUncertaintyRow&, const RateUncertaintyRow&) = default;
};

// The position of diagonal element (i, i) in the packed upper triangle, by
// rows, of an n x n matrix: i*n - i*(i-1)/2.
std::size_t packed_diagonal(std::size_t i, std::size_t n) noexcept;

// The rate and standard deviation of each of the n tallied channels at a step
// driven at `source_rate`: channel i gets source_rate * means[i] and
// source_rate * sqrt(max(v, 0)), v its diagonal element of the packed upper
// triangle (a NaN variance counts as 0).  Fails when the record lists fewer
// than n channels or fewer than n(n+1)/2 covariance values.
kova::Result<std::vector<RateUncertaintyRow>> rate_uncertainty_rows(
    const std::vector<history_statistics::RateChannel>& channels, const std::vector<double>& means,
    const std::vector<double>& covariance, double source_rate);

}  // namespace kova_transmute::results_covariance

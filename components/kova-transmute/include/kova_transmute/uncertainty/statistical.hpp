#pragma once
// Transport-tallied reaction rates with their per-history covariance (the
// "statistical" source).  This module's driver never holds such rates; a
// transport-coupled driver that tallies them hands them over in this form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova_transmute::statistical {

struct RateKey {
  std::string nuclide;
  std::string reaction;
  std::optional<std::string> target;  // absent: the reaction total; present: an isomeric partial
};

struct StatisticalRates {
  std::vector<RateKey> keys;
  std::vector<double> means;   // per atom per second, one per key
  std::vector<double> factor;  // n x n row-major, lower triangle = Cholesky factor of the covariance

  struct Draw {
    std::map<std::string, std::map<std::string, double>> totals;
    std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, double>>>>
        partials;
    std::uint64_t floored = 0;
  };

  // One correlated draw of every tallied rate, negative draws floored at 0.
  Draw sample(std::uint64_t seed, std::uint64_t replica) const;
};

}  // namespace kova_transmute::statistical

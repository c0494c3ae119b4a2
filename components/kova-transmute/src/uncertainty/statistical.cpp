// Correlated draws of transport-tallied reaction rates.
#include "kova_transmute/uncertainty/statistical.hpp"

#include <algorithm>

#include "kova_transmute/uncertainty/random_streams.hpp"

namespace kova_transmute::statistical {

StatisticalRates::Draw StatisticalRates::sample(std::uint64_t seed, std::uint64_t replica) const {
  using namespace random_streams;
  Draw out;
  // Keys and means must pair up; a short factor reads as zeros rather than
  // past its end.
  const std::size_t n = std::min(keys.size(), means.size());
  std::uint64_t state = stream_state(seed, replica, STATISTICAL_KEY);
  auto z = standard_normals(state, n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j <= i; ++j) {
      std::size_t at = i * n + j;
      if (at < factor.size()) s += factor[at] * z[j];
    }
    double v = means[i] + s;
    if (v < 0.0) {
      v = 0.0;
      out.floored += 1;
    }
    const auto& k = keys[i];
    if (k.target)
      out.partials[k.nuclide][k.reaction].emplace_back(*k.target, v);
    else
      out.totals[k.nuclide][k.reaction] = v;
  }
  return out;
}

}  // namespace kova_transmute::statistical

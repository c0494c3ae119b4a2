// Flux-spectrum uncertainty: the relative Cholesky factor of an absolute
// group-flux covariance, the per-replica bin deviates and their effect on the
// collapsed rates.
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include <kova/common/text.hpp>

#include "kova_transmute/uncertainty/random_streams.hpp"

namespace kova_transmute::flux_uncertainty {

using kova::text::plain;

kova::Result<RelativeFluxCovariance> RelativeFluxCovariance::from_absolute(
    const std::vector<double>& fluxes, const std::vector<std::vector<double>>& rows) {
  const std::size_t n = fluxes.size();
  bool square = rows.size() == n;
  for (const auto& row : rows) square = square && row.size() == n;
  if (!square)
    return kova::fail("the flux covariance must be {} x {}, one row and column per spectrum bin",
                      n, n);

  // Symmetry tolerance relative to the largest variance (NaN diagonals ignored).
  double largest = DBL_MIN;
  for (std::size_t i = 0; i < n; ++i) {
    double a = std::fabs(rows[i][i]);
    if (a > largest) largest = a;
  }
  const double tol = largest * 1e-9;

  for (std::size_t i = 0; i < n; ++i) {
    double cii = rows[i][i];
    if (!std::isfinite(cii) || cii < 0.0)
      return kova::fail("flux covariance diagonal entry {} is {}; a variance is finite and non-negative",
                        i, plain(cii));
    for (std::size_t j = 0; j < i; ++j) {
      double cij = rows[i][j], cji = rows[j][i];
      // Written as !(<=) so that a non-finite mirror entry is refused too.
      if (!std::isfinite(cij) || !(std::fabs(cij - cji) <= tol))
        return kova::fail("the flux covariance is not symmetric: entry ({}, {}) is {} and ({}, {}) is {}",
                          i, j, plain(cij), j, i, plain(cji));
    }
  }

  auto rel = [&](std::size_t i, std::size_t j) {
    if (fluxes[i] > 0.0 && fluxes[j] > 0.0)
      return ((rows[i][j] + rows[j][i]) / 2.0) / (fluxes[i] * fluxes[j]);
    return 0.0;
  };
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, rel(i, i));

  std::vector<double> L(n * n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double s = 0.0;
    for (std::size_t p = 0; p < k; ++p) s += L[k * n + p] * L[k * n + p];
    double d = rel(k, k) - s;
    if (d < -1e-9 * m)
      return kova::fail(
          "the flux covariance is not positive semi-definite: bin {} has a negative remaining "
          "variance ({} relative)",
          k, kova::text::sci(d, 3));
    if (d > 1e-12 * m) {
      double lkk = std::sqrt(d);
      L[k * n + k] = lkk;
      for (std::size_t i = k + 1; i < n; ++i) {
        double t = 0.0;
        for (std::size_t p = 0; p < k; ++p) t += L[i * n + p] * L[k * n + p];
        L[i * n + k] = (rel(i, k) - t) / lkk;
      }
    }
    // Otherwise the bin has no independent variance and its column stays zero.
  }
  return RelativeFluxCovariance{std::move(L), n};
}

std::uint32_t spectrum_key(const std::vector<double>& boundaries, const std::vector<double>& masses) {
  using random_streams::mix64;
  // Bit patterns, with -0.0 read as +0.0 so that equal values hash alike.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
  std::uint64_t h = mix64(boundaries.size() ^ (static_cast<std::uint64_t>(masses.size()) << 32));
  for (double b : boundaries) h = mix64(h ^ bits(b));
  h = mix64(h ^ 0x6d617373u);  // separates the boundaries from the fluxes
  for (double m : masses) h = mix64(h ^ bits(m));
  return random_streams::fmix32(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

std::vector<double> flux_deviates(const FluxError& error, std::uint64_t seed,
                                  std::uint64_t replica, std::uint32_t key,
                                  FluxCounters& counters) {
  using namespace random_streams;
  std::uint64_t state = stream_state(seed, replica, key ^ kFluxKey);
  std::vector<double> d;
  if (const auto* sd = std::get_if<FluxError::StdDev>(&error.kind)) {
    auto z = standard_normals(state, sd->values.size());
    d.resize(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) d[i] = sd->values[i] * z[i];
  } else {
    const auto& cov = std::get<FluxError::Covariance>(error.kind).covariance;
    const std::size_t n = cov.bins;
    auto z = standard_normals(state, n);
    d.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j <= i; ++j) {
        std::size_t at = i * n + j;
        if (at < cov.factor.size()) s += cov.factor[at] * z[j];
      }
      d[i] = s;
    }
  }
  for (double& di : d) {
    counters.bins_sampled += 1;
    if (di < -1.0) {
      di = -1.0;
      counters.bins_floored += 1;
    }
  }
  return d;
}

kova::matrix::RateMap perturb_rates(const kova::matrix::RateMap& rates,
                                     const NuclideKindMap<std::vector<double>>& group_rates,
                                     const std::vector<double>& deviates) {
  kova::matrix::RateMap out = rates;
  for (auto& [nuclide, kinds] : out) {
    auto gn = group_rates.find(nuclide);
    if (gn == group_rates.end()) continue;
    for (auto& [kind, rate] : kinds) {
      auto gk = gn->second.find(kind);
      if (gk == gn->second.end()) continue;
      const auto& g = gk->second;
      double w = 0.0;
      for (double gi : g) w += gi;
      if (!(w > 0.0)) continue;
      double s = 0.0;
      std::size_t n = std::min(g.size(), deviates.size());
      for (std::size_t i = 0; i < n; ++i) s += g[i] * (1.0 + deviates[i]);
      rate *= s / w;
    }
  }
  return out;
}

}  // namespace kova_transmute::flux_uncertainty

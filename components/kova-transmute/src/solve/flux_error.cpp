// The relative Cholesky factor of a spectrum's absolute group-flux
// covariance.  Holds: the factor is lower-triangular, row-major n x n, with a
// zero column for a bin without independent variance.
#include "kova_transmute/solve/flux_error.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <kova/common/text.hpp>

namespace kova_transmute::flux_error {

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

}  // namespace kova_transmute::flux_error

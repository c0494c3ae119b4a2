// Tabulated functions and probability tables: ENDF interpolation by region
// (laws 1 to 5, the region an interval lies in found from NBT), cumulative
// distributions from densities, and their normalisation.  Records are plain
// values, read from any thread without locking.
#include "pelm_nuclide/reaction_product/tabulated.hpp"

#include <algorithm>
#include <cmath>

#include "kova/common/panic.hpp"

namespace pelm_nuclide::reaction_product::tabulated {

namespace {

double lin_lin(double at, double x0, double x1, double y0, double y1) {
  const double t = (at - x0) / (x1 - x0);
  return y0 + t * (y1 - y0);
}

// The ENDF interpolation code of interval i (joining points i and i+1).  In
// ENDF's 1-based numbering those are points i+1 and i+2, so the interval lies
// in region k when i + 2 <= NBT[k].
std::int32_t law_of_interval(const Tabulated1D& f, std::size_t i) {
  if (f.interpolation.empty()) return 2;
  const std::size_t regions = std::min(f.breakpoints.size(), f.interpolation.size());
  for (std::size_t k = 0; k < regions; ++k) {
    const std::int64_t nbt = f.breakpoints[k];
    if (nbt >= 1 && static_cast<std::int64_t>(i) < nbt - 1) return f.interpolation[k];
  }
  return f.interpolation[0];
}

}  // namespace

double Tabulated1D::evaluate(double at) const {
  const std::size_t n = x.size();
  const std::size_t m = y.size();
  if (n == 0 || m == 0) return 0.0;
  if (at <= x[0]) return y[0];
  if (at >= x[n - 1]) return y[m - 1];
  if (std::isnan(at)) kova::panic("Tabulated1D::evaluate: the argument is NaN and has no place on the grid");
  // Largest i with x[i] <= at; x[0] < at here, so i >= 0.
  const auto it = std::upper_bound(x.begin(), x.end(), at);
  const std::size_t i = static_cast<std::size_t>(it - x.begin()) - 1;
  if (i + 1 >= n || i + 1 >= m) return y[m - 1];

  const double x0 = x[i], x1 = x[i + 1], y0 = y[i], y1 = y[i + 1];
  switch (law_of_interval(*this, i)) {
    case 1:
      return y0;
    case 3:
      if (x0 > 0.0 && x1 > 0.0) return y0 + (std::log(at / x0) / std::log(x1 / x0)) * (y1 - y0);
      return lin_lin(at, x0, x1, y0, y1);
    case 4:
      if (y0 > 0.0 && y1 > 0.0) {
        const double t = (at - x0) / (x1 - x0);
        return y0 * std::exp(t * std::log(y1 / y0));
      }
      return lin_lin(at, x0, x1, y0, y1);
    case 5:
      if (x0 > 0.0 && x1 > 0.0 && y0 > 0.0 && y1 > 0.0) {
        const double s = std::log(at / x0) / std::log(x1 / x0);
        return y0 * std::exp(s * std::log(y1 / y0));
      }
      return lin_lin(at, x0, x1, y0, y1);
    default:
      return lin_lin(at, x0, x1, y0, y1);
  }
}

std::vector<double> cumulative_from_pdf(std::span<const double> x, std::span<const double> pdf) {
  if (x.empty()) return {0.0};
  const std::size_t n = x.size();
  std::vector<double> c(n, 0.0);
  for (std::size_t i = 1; i < n && i < pdf.size(); ++i) {
    c[i] = c[i - 1] + (x[i] - x[i - 1]) * (pdf[i - 1] + pdf[i]) / 2.0;
  }
  const double total = c[n - 1];
  if (total > 0.0) {
    for (double& v : c) v /= total;
  }
  return c;
}

double powi(double x, std::int64_t n) noexcept {
  const bool reciprocal = n < 0;
  // |n| without overflow for the most negative value.
  std::uint64_t e = reciprocal ? std::uint64_t(0) - static_cast<std::uint64_t>(n)
                               : static_cast<std::uint64_t>(n);
  double r = 1.0;
  while (true) {
    if (e & 1u) r *= x;
    e /= 2;
    if (e == 0) break;
    x *= x;
  }
  return reciprocal ? 1.0 / r : r;
}

void normalise(std::vector<double>& pdf, std::vector<double>& cdf) {
  if (cdf.size() <= 1) return;
  const double c = cdf.back();
  if (!(c > 0.0) || std::abs(c - 1.0) < 1e-14) return;
  for (double& v : pdf) v /= c;
  for (double& v : cdf) v /= c;
}

}  // namespace pelm_nuclide::reaction_product::tabulated

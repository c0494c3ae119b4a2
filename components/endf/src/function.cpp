// ENDF tabulated functions: evaluation and exact integration interval by
// interval under the INT laws, and reading them from ACE arrays.  Unknown laws
// evaluate as linear-linear and integrate to 0; counts read from XSS are
// truncated and saturated, NaN giving 0, before they size anything.
#include "endf/function.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "endf/interpolation.hpp"
#include "endf/spline.hpp"
#include "mf/section_support.hpp"

namespace endf::univariate {

Result<Interpolation> from_endf_code(std::int32_t code) {
  if (code >= 1 && code <= 5) return static_cast<Interpolation>(code);
  return error::fail(error::BadInterpolation{std::to_string(code)});
}

}  // namespace endf::univariate

namespace endf::function {
namespace {

// One interval under ENDF law `code`; unknown codes are linear-linear.
double interpolate(int code, double x, double x0, double x1, double y0, double y1) {
  switch (code) {
    case 1:
      return y0;
    case 3:
      return y0 + std::log(x / x0) / std::log(x1 / x0) * (y1 - y0);
    case 4: {
      const double f = (x - x0) / (x1 - x0);
      return y0 * std::exp(f * std::log(y1 / y0));
    }
    case 5: {
      const double g = std::log(x / x0) / std::log(x1 / x0);
      return y0 * std::exp(g * std::log(y1 / y0));
    }
    default: {
      const double f = (x - x0) / (x1 - x0);
      return y0 + f * (y1 - y0);
    }
  }
}

// Exact integral of one interval under ENDF law `code`; unknown codes give 0.
// The formulas are applied as they stand: degenerate intervals give the
// non-finite values of IEEE arithmetic.
double integrate(int code, double x0, double x1, double y0, double y1) {
  const double dx = x1 - x0;
  switch (code) {
    case 1:
      return y0 * dx;
    case 2: {
      const double m = (y1 - y0) / dx;
      return (x1 * x1 - x0 * x0) * m / 2.0 + dx * (y0 - x0 * m);
    }
    case 3: {
      const double l = std::log(x1 / x0);
      return y0 * dx + (x0 + x1 * (l - 1.0)) * (y1 - y0) / l;
    }
    case 4: {
      const double k = std::log(y1 / y0) / dx;
      return (y0 / k) * (std::exp(k * dx) - 1.0);
    }
    case 5: {
      const double p = std::log(y1 / y0) / std::log(x1 / x0);
      return y0 / ((p + 1.0) * std::pow(x0, p)) * (std::pow(x1, p + 1.0) - std::pow(x0, p + 1.0));
    }
    default:
      return 0.0;
  }
}

// An XSS value as an unsigned count: truncated, negative and NaN give 0.
std::uint64_t to_count(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// XSS values become 32-bit integers truncated and saturated, NaN giving 0.
using mf::support::truncate_to;

}  // namespace

Tabulated1D Tabulated1D::new_(std::vector<double> x, std::vector<double> y) {
  Tabulated1D t;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(
      x.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  t.x = std::move(x);
  t.y = std::move(y);
  t.breakpoints = {n};
  t.interpolation = {2};
  return t;
}

double Tabulated1D::eval(double at) const {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0.0;
  if (at <= x[0]) return y[0];
  if (at >= x[n - 1]) return y[n - 1];
  if (std::isnan(at)) return std::numeric_limits<double>::quiet_NaN();
  // Last index i with x[i] <= at; at lies strictly inside (x[0], x[n-1]).
  const auto it = std::upper_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), at);
  const std::size_t r = static_cast<std::size_t>(it - x.begin());  // 1 <= r <= n-1
  int code = interpolation.empty() ? 2 : interpolation.back();
  const std::size_t regions = std::min(breakpoints.size(), interpolation.size());
  for (std::size_t k = 0; k < regions; ++k) {
    if (static_cast<std::int64_t>(r) < breakpoints[k]) {
      code = interpolation[k];
      break;
    }
  }
  return interpolate(code, at, x[r - 1], x[r], y[r - 1], y[r]);
}

std::vector<double> Tabulated1D::integral() const {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return {};
  std::vector<double> part(n - 1, 0.0);
  std::int64_t s = 0;
  const auto last = static_cast<std::int64_t>(n) - 1;
  for (std::size_t k = 0; k < breakpoints.size(); ++k) {
    const std::int64_t e = std::min<std::int64_t>(std::max<std::int64_t>(breakpoints[k], 1) - 1, last);
    const int code = k < interpolation.size() ? interpolation[k] : 2;
    for (std::int64_t j = s; j < e; ++j) {
      const auto u = static_cast<std::size_t>(j);
      part[u] = integrate(code, x[u], x[u + 1], y[u], y[u + 1]);
    }
    s = e;
  }
  std::vector<double> out(n, 0.0);
  for (std::size_t j = 0; j + 1 < n; ++j) out[j + 1] = out[j] + part[j];
  return out;
}

Tabulated1D Tabulated1D::from_ace(std::span<const double> xss, std::size_t start, bool mev_to_ev) {
  auto at = [&](std::uint64_t i) { return i < xss.size() ? xss[i] : 0.0; };
  Tabulated1D t;
  // Counts beyond the array cannot be filled from it; they are capped so a
  // corrupt count never asks for more memory than the array could describe.
  const std::uint64_t cap = xss.size();
  const std::uint64_t nr = std::min(start < xss.size() ? to_count(xss[start]) : 0, cap);
  const std::uint64_t ne = std::min(to_count(at(start + 2 * nr + 1)), cap);
  if (nr > 0) {
    t.breakpoints.reserve(nr);
    t.interpolation.reserve(nr);
    for (std::uint64_t k = 0; k < nr; ++k) {
      t.breakpoints.push_back(truncate_to<std::int32_t>(at(start + 1 + k)));
      t.interpolation.push_back(truncate_to<std::int32_t>(at(start + 1 + nr + k)));
    }
  } else {
    t.breakpoints = {truncate_to<std::int32_t>(static_cast<double>(ne))};
    t.interpolation = {2};
  }
  t.x.reserve(ne);
  t.y.reserve(ne);
  const double scale = mev_to_ev ? 1e6 : 1.0;
  for (std::uint64_t k = 0; k < ne; ++k) {
    const double v = at(start + 2 * nr + 2 + k);
    t.x.push_back(mev_to_ev ? v * scale : v);
    t.y.push_back(at(start + 2 * nr + 2 + ne + k));
  }
  return t;
}

}  // namespace endf::function

namespace endf::spline {

Result<CubicSpline> CubicSpline::new_(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size())
    return error::fail(Error::mismatched("the abscissae and ordinates of a cubic spline"));
  const std::size_t n = x.size();
  if (n < 2) return error::fail(Error::unsupported("a cubic spline through fewer than two points"));
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (!(x[i] < x[i + 1]))
      return error::fail(
          Error::unsupported("a cubic spline whose abscissae are not strictly increasing"));

  std::vector<double> h(n - 1), d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    d[i] = (y[i + 1] - y[i]) / h[i];
  }
  std::vector<double> s(n);
  if (n == 2) {
    s[0] = s[1] = d[0];
  } else if (n == 3) {
    s[1] = (h[1] * d[0] + h[0] * d[1]) / (h[0] + h[1]);
    s[0] = 2.0 * d[0] - s[1];
    s[2] = 2.0 * d[1] - s[1];
  } else {
    // Tridiagonal system in the knot slopes; not-a-knot rows first and last.
    std::vector<double> lower(n, 0.0), diag(n), upper(n, 0.0), rhs(n);
    const double w0 = x[2] - x[0];
    diag[0] = h[1];
    upper[0] = w0;
    rhs[0] = (d[0] * h[1] * (2.0 * w0 + h[0]) + h[0] * h[0] * d[1]) / w0;
    for (std::size_t j = 1; j + 1 < n; ++j) {
      lower[j] = h[j];
      diag[j] = 2.0 * (h[j - 1] + h[j]);
      upper[j] = h[j - 1];
      rhs[j] = 3.0 * (h[j] * d[j - 1] + h[j - 1] * d[j]);
    }
    const double wn = x[n - 1] - x[n - 3];
    lower[n - 1] = wn;
    diag[n - 1] = h[n - 3];
    rhs[n - 1] = (h[n - 2] * h[n - 2] * d[n - 3] + h[n - 3] * (2.0 * wn + h[n - 2]) * d[n - 2]) / wn;
    // Thomas algorithm: forward elimination, then back substitution.
    for (std::size_t j = 1; j < n; ++j) {
      const double m = lower[j] / diag[j - 1];
      diag[j] -= m * upper[j - 1];
      rhs[j] -= m * rhs[j - 1];
    }
    s[n - 1] = rhs[n - 1] / diag[n - 1];
    for (std::size_t j = n - 1; j-- > 0;) s[j] = (rhs[j] - upper[j] * s[j + 1]) / diag[j];
  }
  CubicSpline out;
  out.knots = x;
  out.coefficients.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double t = (s[i] + s[i + 1] - 2.0 * d[i]) / h[i];
    out.coefficients.push_back({t / h[i], (d[i] - s[i]) / h[i] - t, s[i], y[i]});
  }
  return out;
}

double CubicSpline::eval(double at) const {
  if (coefficients.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto it = std::upper_bound(knots.begin(), knots.end(), at);
  std::size_t i = it == knots.begin() ? 0 : static_cast<std::size_t>(it - knots.begin()) - 1;
  i = std::min(i, coefficients.size() - 1);
  const auto& [a, b, c, d] = coefficients[i];
  const double t = at - knots[i];
  return d + t * (c + t * (b + t * a));
}

}  // namespace endf::spline

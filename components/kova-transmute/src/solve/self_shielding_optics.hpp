#pragma once
// What the escape, zone and slowing-down sources of self-shielding share:
// the functions of an optical length both the escape tables and the zone
// tables integrate with (the second-order tail of e^-z, E_3, a slab's
// collision probability, Gauss-Legendre points), and the depths the zones
// are cut at, whose counts size the solve's per-zone lanes.
//
// Private to src/solve/.  Optical lengths are >= 0 (a slab's collision
// probability is 0 at and below 0); exponential_integral_3 wants x >= 1.
// The zone depths rise from 0 (the surface) to 1 (the lump's middle).
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "kova_transmute/solve/self_shielding.hpp"

namespace kova_transmute::self_shielding::detail {

inline constexpr double PI = 3.141592653589793;

// e^-z - 1 + z for z >= 0, without the cancellation of the direct form
// where z is small.
inline double second_order_tail(double z) {
  if (z < 1e-3) return z * z * (0.5 - z * (1.0 / 6.0 - z * (1.0 / 24.0 - z / 120.0)));
  return std::expm1(-z) + z;
}

// The exponential integral E_3(x) for x >= 1, by its continued fraction.
inline double exponential_integral_3(double x) {
  constexpr double tiny = 1e-300;
  double b = x + 3.0;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 200; ++i) {
    const double an = -static_cast<double>(i) * (2.0 + i);
    b += 2.0;
    d = 1.0 / (an * d + b);
    c = b + an / c;
    const double step = c * d;
    h *= step;
    if (std::abs(step - 1.0) < 1e-16) break;
  }
  return h * std::exp(-x);
}

// An infinite slab of thickness t, x = Sigma_t * 2t: P_esc = (1 - 2 E_3(tau))
// / (2 tau) with tau = Sigma_t * t.  Below tau = 1 from the series of E_3,
// 2 tau - 1 + 2 E_3(tau) = tau^2 (3/2 - gamma - ln tau) - 2 sum_{k>=3}
// (-tau)^k / ((k - 2) k!), which keeps the small collision probability exact.
inline double slab_collision(double x) {
  const double tau = 0.5 * x;
  if (!(tau > 0.0)) return 0.0;
  if (tau >= 1.0) return 1.0 - (1.0 - 2.0 * exponential_integral_3(tau)) / (2.0 * tau);
  constexpr double euler_gamma = 0.5772156649015329;
  double sum = 0.0;
  double power = 0.5 * tau * tau;  // (-tau)^k / k! from k = 2
  for (int k = 3; k < 40; ++k) {
    power *= -tau / k;
    const double term = power / (k - 2);
    sum += term;
    if (std::abs(term) < 1e-17 * std::abs(sum)) break;
  }
  return (tau * tau * (1.5 - euler_gamma - std::log(tau)) - 2.0 * sum) / (2.0 * tau);
}

// Nodes and weights of Gauss-Legendre quadrature on [-1, 1].
inline std::pair<std::vector<double>, std::vector<double>> gauss_legendre(int n) {
  std::vector<double> nodes(static_cast<std::size_t>(n)), weights(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double z = std::cos(PI * (i + 0.75) / (n + 0.5));
    double derivative = 1.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1.0, p1 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2.0 * j - 1.0) * z * p1 - (j - 1.0) * p2) / j;
      }
      derivative = n * (z * p0 - p1) / (z * z - 1.0);
      const double step = p0 / derivative;
      z -= step;
      if (std::abs(step) < 1e-16) break;
    }
    nodes[static_cast<std::size_t>(i)] = z;
    weights[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * derivative * derivative);
  }
  return {nodes, weights};
}

// Composite Gauss-Legendre points on [a, b]: `panels` panels of `order`
// points, as (point, weight) pairs.
inline std::vector<std::pair<double, double>> composite_points(double a, double b, int panels, int order) {
  const auto [z, w] = gauss_legendre(order);
  std::vector<std::pair<double, double>> out;
  const double width = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * width;
    for (std::size_t i = 0; i < z.size(); ++i) out.emplace_back(mid + 0.5 * width * z[i], 0.5 * width * w[i]);
  }
  return out;
}

// The zone bounds, as depths below the surface in shares of the depth of
// the lump's middle (half a slab's thickness, a sphere's or a cylinder's
// radius): thin zones near the surface, where an energy at which the lump
// is opaque has its collisions.  A lump thin against a mean free path takes
// the ten zones of THIN_DEPTHS; a thick one the twenty-three of
// THICK_DEPTHS, which hold every bound of the ten and cut finer both near
// the surface and down to the middle, where a thick lump's flux still
// changes within a zone of the ten.
inline constexpr std::array<double, 11> THIN_DEPTHS{0.0, 0.002, 0.006, 0.015, 0.035, 0.07, 0.13, 0.23, 0.4, 0.65, 1.0};
inline constexpr std::array<double, 24> THICK_DEPTHS{0.0, 0.0002, 0.0005, 0.001, 0.002, 0.004, 0.006, 0.01,
                                                     0.015, 0.025, 0.035, 0.05, 0.07, 0.1, 0.13, 0.18,
                                                     0.23, 0.3, 0.4, 0.5, 0.65, 0.8, 0.9, 1.0};
inline constexpr std::size_t THIN_ZONES = THIN_DEPTHS.size() - 1;
inline constexpr std::size_t THICK_ZONES = THICK_DEPTHS.size() - 1;

// The zone bounds of a cut.
inline std::span<const double> zone_depths(Cut cut) {
  if (cut == Cut::Thick) return THICK_DEPTHS;
  return THIN_DEPTHS;
}

}  // namespace kova_transmute::self_shielding::detail

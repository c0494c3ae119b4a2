// A reaction's cross section at one energy: linear between grid points, the
// last value above the grid, 0 below a threshold reaction's first point.  Only
// the points energies and values share are read, and the bisection compares
// IEEE total-order keys, so no grid, however malformed, reads out of range.
#include "pelm_nuclide/reaction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace pelm_nuclide::reaction {

namespace {

// IEEE 754 totalOrder as a signed integer key (-NaN < -inf < ... < -0 < +0 <
// ... < +inf < +NaN).
std::int64_t total_order_key(double x) noexcept {
  auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::optional<double> Reaction::cross_section_at(double e) const noexcept {
  // A well-formed reaction has as many values as energies; were they to
  // differ, only the common points are used, so nothing is read out of range.
  const std::size_t n = std::min(energy.size(), cross_section.size());
  if (n == 0 || std::isnan(e)) return std::nullopt;
  const double* en = energy.data();
  const double* s = cross_section.data();
  if (e < en[0]) return threshold_idx != 0 ? 0.0 : s[0];
  if (e >= en[n - 1]) return s[n - 1];
  const std::int64_t key = total_order_key(e);
  // First position whose energy is not below e (a hand-written bisection, so
  // a grid that is not ascending still gives an index inside it).
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (total_order_key(en[mid]) < key) lo = mid + 1;
    else hi = mid;
  }
  const std::size_t i = lo;
  if (i < n && total_order_key(en[i]) == key) return s[i];
  if (i == 0 || i >= n) return s[std::min(i, n - 1)];  // unreachable for ascending grids
  const double t = (e - en[i - 1]) / (en[i] - en[i - 1]);
  return s[i - 1] + t * (s[i] - s[i - 1]);
}

}  // namespace pelm_nuclide::reaction

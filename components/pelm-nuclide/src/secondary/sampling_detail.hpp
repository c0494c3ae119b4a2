#pragma once
// Helpers shared by the samplers of secondary distributions (private to the
// component).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kova/common/panic.hpp"

namespace pelm_nuclide::secondary::sampling::detail {

// An isotropic direction cosine from one uniform draw.
inline double isotropic(double xi) { return 2.0 * xi - 1.0; }

// v[i], or `fallback` when the list is too short.
inline double get_or(std::span<const double> v, std::size_t i, double fallback) {
  return i < v.size() ? v[i] : fallback;
}

// Inverts the cumulative distribution of a linear-linear density segment
// from (x0, p0) to (x1, p1) whose cumulative value at x0 is c0: the x with
// c0 + p0 (x - x0) + s (x - x0)² / 2 = xi, s being the slope of the density.
// A flat segment inverts linearly; a flat segment of zero density (which a
// normalised table never selects) gives x0.  Callers exclude x1 = x0.
inline double invert_linear(double x0, double x1, double p0, double p1, double xi, double c0) {
  const double s = (p1 - p0) / (x1 - x0);
  if (s == 0.0) return p0 > 0.0 ? x0 + (xi - c0) / p0 : x0;
  return x0 + (std::sqrt(std::max(p0 * p0 + 2.0 * s * (xi - c0), 0.0)) - p0) / s;
}

// The inverse of a histogram segment starting at (x0, p0) with cumulative c0.
inline double invert_histogram(double x0, double p0, double xi, double c0) {
  return p0 > 0.0 ? x0 + (xi - c0) / p0 : x0;
}

// Checks the list lengths and the discrete count of a table before any
// element is read.  `what` names the table in the message.
inline void check_table(std::string_view what, std::size_t values, std::size_t pdf, std::size_t cdf,
                        std::int64_t n_discrete) {
  if (pdf != values || cdf != values) {
    kova::panic("{}: the value, pdf and cdf lists differ in length ({}, {}, {})", what, values, pdf, cdf);
  }
  if (n_discrete < 0) kova::panic("{}: negative discrete-line count {}", what, n_discrete);
}

// Where the outgoing-value search of a probability table with leading
// discrete lines stopped.
struct TableHit {
  std::size_t k = 0;      // interval (or discrete line) index
  double ck = 0.0;        // cumulative value the inversion starts from
  bool discrete = false;  // a discrete line was hit by the draw itself
};

// The search shared by the tabulated-probability sampler and the single-table
// rule of continuous tabular energy laws, for n >= 2 points and draw xi:
//   1. discrete lines 0 ... d-1 in order: the first with xi < cdf[i] is taken;
//   2. otherwise the continuous points d+1 ... n-1 are scanned; the scan
//      stops at the first j with xi < cdf[j] (interval j-1), each passed
//      point moving the cumulative start value to its own cdf; the start
//      value before the first continuous comparison is that of the last
//      discrete line (cdf[0] without discrete lines);
//   3. the interval is capped at n-2.
// A discrete count beyond the table aborts the call once the search reaches
// past the last point.
inline TableHit search_table(std::string_view what, std::span<const double> cdf, std::int64_t n_discrete,
                             double xi) {
  const std::size_t n = cdf.size();
  const auto d = static_cast<std::size_t>(n_discrete);
  for (std::size_t i = 0; i < d; ++i) {
    if (i >= n) kova::panic("{}: {} discrete lines but only {} points", what, n_discrete, n);
    if (xi < cdf[i]) return {i, cdf[i], true};
  }
  TableHit hit;
  hit.k = d > 0 ? d - 1 : 0;
  hit.ck = cdf[hit.k];
  if (d + 1 < n) {
    bool stopped = false;
    for (std::size_t j = d + 1; j < n; ++j) {
      if (xi < cdf[j]) {
        hit.k = j - 1;
        stopped = true;
        break;
      }
      hit.ck = cdf[j];
    }
    if (!stopped) hit.k = n - 1;
  }
  hit.k = std::min(hit.k, n - 2);
  return hit;
}

}  // namespace pelm_nuclide::secondary::sampling::detail

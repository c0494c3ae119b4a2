// Correlated angle-energy sampling from tables given per incident energy:
// Kalbach-Mann systematics (a precompound fraction r and slope a at every
// outgoing energy) and tabulated cosine distributions per outgoing energy.
//
// Both draw the incident-energy table by its interpolation weight, sample an
// outgoing energy from it, and map that energy onto the range interpolated
// between the two bracketing tables (scaled interpolation).  The cosine then
// follows from the outgoing point that was sampled.
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "kova/common/panic.hpp"
#include "pelm_nuclide/secondary/sampling.hpp"
#include "sampling_detail.hpp"

namespace pelm_nuclide::secondary::sampling {

namespace {

namespace angle_energy = reaction_product::angle_energy;
using reaction_product::tabulated::TableInterpolation;
using secondary_correlated::CorrTable;
using secondary_correlated::Tabular;
using secondary_kalbach::KMTable;

// Interval index and interpolation fraction of E on an incident grid of at
// least two energies.  Below the grid the first table with f = 0, above it the
// last pair with f = 1; an interior grid point ends its interval (f = 1).
struct Bracket {
  std::size_t i = 0;
  double f = 0.0;
};
Bracket bracket(std::span<const double> grid, double e) {
  const std::size_t n = grid.size();
  if (e < grid[0]) return {0, 0.0};
  if (e > grid[n - 1]) return {n - 2, 1.0};
  const auto lo = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), e) - grid.begin());
  const std::size_t i = lo == 0 ? 0 : std::min(lo - 1, n - 2);
  const double width = grid[i + 1] - grid[i];
  return {i, width > 0.0 ? (e - grid[i]) / width : 0.0};
}

// Where the outgoing-energy (or cosine) search of one table stopped.
struct Hit {
  std::size_t k = 0;      // outgoing point whose interval (or line) was chosen
  double ck = 0.0;        // cumulative value the inversion starts from
  double c_next = 0.0;    // cumulative value at the end of the interval, 0 if unknown
  bool discrete = false;  // a discrete line was taken
};

// The search of one table with draw xi: discrete lines first, then the
// intervals of the continuous part.
Hit search(std::string_view what, std::span<const double> c, std::int64_t n_discrete, double xi) {
  const std::size_t n = c.size();
  const auto d = static_cast<std::size_t>(n_discrete);
  for (std::size_t j = 0; j < d; ++j) {
    if (j >= n) kova::panic("{}: {} discrete lines but only {} points", what, n_discrete, n);
    if (xi < c[j]) return {j, c[j], 0.0, true};
  }
  Hit hit;
  hit.k = d > 0 ? d - 1 : 0;
  hit.ck = c[hit.k];
  if (d + 2 < n) {
    for (std::size_t j = d; j + 3 <= n; ++j) {
      if (xi < c[j + 1]) {
        hit.k = j;
        hit.c_next = c[j + 1];
        return hit;
      }
      hit.k = j + 1;
      hit.ck = c[j + 1];
    }
    hit.k = n - 2;
    hit.c_next = hit.ck;
  } else if (d >= 1 && d + 2 == n) {
    // Discrete lines followed by a single continuous interval: the draw
    // falls in that interval (from point d to the last point), not between
    // the last discrete line and the start of the continuum.
    hit.k = d;
    hit.c_next = c[d + 1];
  }
  return hit;
}

// The outgoing value at point k of a table with values v and density p.  A
// discrete line drawn is its own exact value; otherwise the linear-linear
// inversion of interval k, or the histogram step for continuous points.
// Zero-width or missing upper points give the point value.
double value_at(const Hit& hit, std::span<const double> v, std::span<const double> p, std::size_t d,
                TableInterpolation law, double xi) {
  const std::size_t k = hit.k;
  const double x_k = v[k];
  if (hit.discrete) return x_k;
  if (law == TableInterpolation::Histogram) {
    return k >= d ? detail::invert_histogram(x_k, p[k], xi, hit.ck) : x_k;
  }
  if (k + 1 >= v.size() || v[k + 1] == x_k) return x_k;
  return detail::invert_linear(x_k, v[k + 1], p[k], p[k + 1], xi, hit.ck);
}

// The outgoing energy mapped from the sampled table's continuous range onto
// the range interpolated between the bracketing tables.
struct Range {
  double lower = 0.0;
  double upper = 0.0;
};
double rescale(double e_out, Range lo, Range hi, Range own, double f) {
  const double e_1 = lo.lower + f * (hi.lower - lo.lower);
  const double e_k = lo.upper + f * (hi.upper - lo.upper);
  return e_1 + (e_out - own.lower) * (e_k - e_1) / (own.upper - own.lower);
}

Range km_range(const KMTable& t) {
  const auto& v = t.energy_out;
  if (v.empty()) return {};
  const auto d = static_cast<std::size_t>(std::max<std::int64_t>(t.n_discrete, 0));
  return {d < v.size() ? v[d] : 0.0, v.back()};
}

Range corr_range(const CorrTable& t) {
  const auto& v = t.energy_out;
  if (v.empty()) return {};
  const auto d = static_cast<std::size_t>(std::max<std::int64_t>(t.n_discrete, 0));
  return {d < v.size() ? v[d] : v[0], v.back()};
}

// The table drawn for incident energy e on a grid of at least two energies,
// beside the bracket (i, f) of e: table i + 1 with probability f, its
// interpolation weight, else table i.  Tables i and i + 1 must exist.
template <typename Table>
struct Drawn {
  std::size_t i = 0;
  double f = 0.0;
  const Table& table;
};
template <typename Table>
Drawn<Table> draw_table(std::string_view what, std::span<const double> grid, const std::vector<Table>& tables,
                        double e, Generator& rng) {
  const auto [i, f] = bracket(grid, e);
  if (i + 1 >= tables.size()) {
    kova::panic("{} distribution: {} tables for {} incident energies", what, tables.size(), grid.size());
  }
  const double xi_table = rng.uniform();
  return {i, f, tables[f > xi_table ? i + 1 : i]};
}

// An outgoing point drawn from table t: where the search with draw xi
// stopped, the outgoing value there (before any scaling), and whether it lies
// past the discrete lines.
struct Outgoing {
  Hit hit;
  double xi = 0.0;
  double e = 0.0;
  bool continuous = false;
};
template <typename Table>
Outgoing draw_outgoing(std::string_view what, const Table& t, Generator& rng) {
  const auto d = static_cast<std::size_t>(t.n_discrete);
  const double xi = rng.uniform();
  const Hit hit = search(what, t.cdf, t.n_discrete, xi);
  return {hit, xi, value_at(hit, t.energy_out, t.pdf, d, t.interpolation, xi), hit.k >= d};
}

void check_points(std::string_view what, std::size_t points, std::size_t pdf, std::size_t cdf,
                  std::int64_t n_discrete) {
  detail::check_table(what, points, pdf, cdf, n_discrete);
  if (points == 0) kova::panic("{}: the table has no points", what);
}

}  // namespace

std::pair<double, double> sample_kalbach_mann(const angle_energy::KalbachMann& distribution, double e,
                                              Generator& rng) {
  const auto& grid = distribution.energies;
  if (grid.size() < 2) return {e, detail::isotropic(rng.uniform())};
  const auto [i, f, t] = draw_table("Kalbach-Mann", grid, distribution.tables, e, rng);

  constexpr std::string_view what = "Kalbach-Mann table";
  check_points(what, t.energy_out.size(), t.pdf.size(), t.cdf.size(), t.n_discrete);
  if (t.r.size() != t.energy_out.size() || t.a.size() != t.energy_out.size()) {
    kova::panic("{}: r and a lists ({}, {}) differ in length from the {} outgoing energies", what, t.r.size(),
                t.a.size(), t.energy_out.size());
  }
  const auto [hit, xi_e, e_prime, continuous] = draw_outgoing(what, t, rng);
  double e_out = e_prime;
  if (continuous) {
    const Range own = km_range(t);
    if (own.upper > own.lower) {
      e_out = rescale(e_prime, km_range(distribution.tables[i]), km_range(distribution.tables[i + 1]), own, f);
    }
  }

  // Kalbach parameters at the sampled (unscaled) outgoing energy.
  const std::span<const double> v(t.energy_out);
  const std::size_t k = hit.k;
  double r = t.r[k];
  double a = t.a[k];
  if (t.interpolation == TableInterpolation::LinearLinear && k + 1 < v.size() && v[k + 1] != v[k]) {
    const double g = (e_prime - v[k]) / (v[k + 1] - v[k]);
    r = t.r[k] + g * (t.r[k + 1] - t.r[k]);
    a = t.a[k] + g * (t.a[k + 1] - t.a[k]);
  }

  // The Kalbach-Mann angular shape (a/2 sinh a)[cosh(a mu) + r sinh(a mu)]
  // is a mixture of a symmetric part (weight 1 - r) and a forward part
  // (weight r), each inverted in closed form.
  const double xi3 = rng.uniform();
  const double xi4 = rng.uniform();
  double mu = 0.0;
  if (std::abs(a) < 1e-6) {
    mu = 2.0 * xi4 - 1.0;
  } else if (xi3 > r) {
    const double tt = (2.0 * xi4 - 1.0) * std::sinh(a);
    mu = std::log(tt + std::sqrt(tt * tt + 1.0)) / a;
  } else {
    mu = std::log(xi4 * std::exp(a) + (1.0 - xi4) * std::exp(-a)) / a;
  }
  return {e_out, mu};
}

std::pair<double, double> sample_correlated(const angle_energy::CorrelatedAngleEnergy& distribution, double e,
                                            Generator& rng) {
  const auto& grid = distribution.energies;
  if (grid.size() < 2) return {e, detail::isotropic(rng.uniform())};
  const auto [i, f, t] = draw_table("Correlated angle-energy", grid, distribution.tables, e, rng);

  constexpr std::string_view what = "correlated angle-energy table";
  check_points(what, t.energy_out.size(), t.pdf.size(), t.cdf.size(), t.n_discrete);
  const auto [hit, xi_e, e_prime, continuous] = draw_outgoing(what, t, rng);
  double e_out = e_prime;
  if (continuous) {
    const Range own = corr_range(t);
    if (std::abs(own.upper - own.lower) > 1e-30) {
      e_out = rescale(e_prime, corr_range(distribution.tables[i]), corr_range(distribution.tables[i + 1]), own, f);
    }
  }

  // The cosine table of the outgoing point nearer in probability to the draw
  // (the point itself for discrete lines and histogram tables).
  const std::size_t n_cos = t.mu.size();
  const double xi_mu = rng.uniform();
  if (n_cos == 0) return {e_out, detail::isotropic(xi_mu)};
  std::size_t j = hit.k;
  if (!hit.discrete && t.interpolation == TableInterpolation::LinearLinear) {
    if (hit.c_next <= 0.0) {
      j = hit.k + 1;
    } else {
      j = (xi_e - hit.ck) < (hit.c_next - xi_e) ? hit.k : hit.k + 1;
    }
  }
  j = std::min(j, n_cos - 1);

  const Tabular& c = t.mu[j];
  constexpr std::string_view cos_what = "correlated angle-energy cosine table";
  detail::check_table(cos_what, c.values.size(), c.pdf.size(), c.cdf.size(), c.n_discrete);
  if (c.values.empty()) return {e_out, detail::isotropic(xi_mu)};
  const Hit cos_hit = search(cos_what, c.cdf, c.n_discrete, xi_mu);
  const double mu =
      value_at(cos_hit, c.values, c.pdf, static_cast<std::size_t>(c.n_discrete), c.interpolation, xi_mu);
  return {e_out, mu};
}

}  // namespace pelm_nuclide::secondary::sampling

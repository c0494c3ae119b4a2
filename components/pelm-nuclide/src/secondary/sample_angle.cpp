// Scattering cosines from angular distributions, and single values from
// tabulated probability tables with leading discrete lines.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "pelm_nuclide/secondary/sampling.hpp"
#include "sampling_detail.hpp"

namespace pelm_nuclide::secondary::sampling {

namespace {

using reaction_product::tabulated::TableInterpolation;
using reaction_product::tabulated::Tabulated;

// Inverse-transform sample of one cosine table with draw xi (m >= 2 values).
double invert_cosine_table(const Tabulated& t, double xi) {
  const std::span<const double> values(t.values);
  const std::span<const double> pdf(t.pdf);
  const std::size_t m = values.size();

  // The stored cumulative distribution when it matches the cosines;
  // otherwise one integrated from the density for this call only.
  const bool stored = t.cdf.size() == m;
  std::vector<double> computed;
  if (!stored) computed = reaction_product::tabulated::cumulative_from_pdf(values, pdf);
  const std::span<const double> c = stored ? std::span<const double>(t.cdf) : std::span<const double>(computed);

  // The interval whose upper cumulative value first reaches xi.
  std::size_t k = m - 1;
  for (std::size_t j = 1; j < m; ++j) {
    if (xi <= c[j]) {
      k = j - 1;
      break;
    }
  }
  k = std::min(k, m - 2);
  const double mu_k = values[k];
  const double p_k = detail::get_or(pdf, k, 0.0);
  const double c_k = c[k];

  if (stored) {
    if (t.interpolation == TableInterpolation::Histogram) return detail::invert_histogram(mu_k, p_k, xi, c_k);
    const double mu_k1 = values[k + 1];
    if (mu_k1 == mu_k) return mu_k;  // zero-width interval: the point itself
    return detail::invert_linear(mu_k, mu_k1, p_k, detail::get_or(pdf, k + 1, p_k), xi, c_k);
  }

  // An integrated cumulative distribution follows the trapezoidal rule, so
  // the table is inverted linear-linear whatever its declared law.
  const double mu_k1 = detail::get_or(values, k + 1, mu_k);
  const double p_k1 = detail::get_or(pdf, k + 1, p_k);
  if (std::abs(mu_k1 - mu_k) > 1e-30) {
    const double s = (p_k1 - p_k) / (mu_k1 - mu_k);
    if (s != 0.0) return mu_k + (std::sqrt(std::max(p_k * p_k + 2.0 * s * (xi - c_k), 0.0)) - p_k) / s;
  }
  return detail::invert_histogram(mu_k, p_k, xi, c_k);
}

}  // namespace

double sample(const reaction_product::angle::AngleDistribution& distribution, Generator& rng, double e) {
  const std::vector<double>& grid = distribution.energy;
  const std::size_t n = grid.size();
  const std::size_t n_tables = distribution.mu.size();
  if (n == 0 || n_tables == 0) return detail::isotropic(rng.uniform());

  // Bracket e: interval i and fraction f.  An interior grid point ends its
  // interval with f = 1, so it always selects its own table.
  const std::size_t last_interval = n >= 2 ? n - 2 : 0;
  std::size_t i = 0;
  double f = 0.0;
  if (e < grid[0]) {
    i = 0;
    f = 0.0;
  } else if (e > grid[n - 1]) {
    i = last_interval;
    f = 1.0;
  } else {
    if (e != grid[0]) {
      const auto lo = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), e) - grid.begin());
      i = lo == 0 ? 0 : std::min(lo - 1, last_interval);
    }
    f = (i + 1 < n && grid[i + 1] > grid[i]) ? (e - grid[i]) / (grid[i + 1] - grid[i]) : 0.0;
  }

  // The upper table with probability f, the lower one otherwise.
  const double xi_table = rng.uniform();
  std::size_t l = f > xi_table ? i + 1 : i;
  l = std::min(l, n_tables - 1);

  const Tabulated& table = distribution.mu[l];
  if (table.values.empty() || table.pdf.empty()) return 0.0;
  if (table.values.size() == 1) return table.values[0];
  const double mu = invert_cosine_table(table, rng.uniform());
  if (std::abs(mu) > 1.0) return std::copysign(1.0, mu);
  return mu;
}

std::pair<double, bool> sample_with_discrete_info(const reaction_product::prob_distribution::TabulatedProbability& table,
                                                  Generator& rng) {
  const std::size_t n = table.values.size();
  if (n == 0 || table.cdf.empty()) return {0.0, false};
  if (n == 1) return {table.values[0], table.n_discrete != 0};
  constexpr std::string_view what = "tabulated probability table";
  detail::check_table(what, n, table.pdf.size(), table.cdf.size(), table.n_discrete);

  const double xi = rng.uniform();
  const detail::TableHit hit = detail::search_table(what, table.cdf, table.n_discrete, xi);
  if (hit.discrete) return {table.values[hit.k], true};

  const std::size_t k = hit.k;
  const double e_k = table.values[k];
  const double p_k = table.pdf[k];
  if (k < static_cast<std::size_t>(table.n_discrete)) return {e_k, true};
  if (table.interpolation == TableInterpolation::Histogram) {
    return {detail::invert_histogram(e_k, p_k, xi, hit.ck), false};
  }
  const double e_k1 = table.values[k + 1];
  if (e_k1 == e_k) return {e_k, false};
  return {detail::invert_linear(e_k, e_k1, p_k, table.pdf[k + 1], xi, hit.ck), false};
}

}  // namespace pelm_nuclide::secondary::sampling

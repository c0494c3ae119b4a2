// Flattening a one-dimensional distribution into values, density and
// cumulative lists: the stored cumulative kept when it fits, else integrated
// (histogram or trapezoid), missing densities counting 0, an empty table
// giving empty lists so raveled blocks stay aligned.
#include "pelm_convert/univariate_flat.hpp"

#include <optional>

namespace pelm_convert::univariate_flat {

std::vector<double> cdf(const std::vector<double>* stored, const std::vector<double>& values,
                        const std::vector<double>& densities, bool linear) {
  if (stored != nullptr && stored->size() == values.size()) return *stored;
  const std::size_t n = values.size();
  // A table without points gets no cumulative values, so the value, density
  // and cumulative blocks of a raveled set stay aligned.
  if (n == 0) return {};
  if (n == 1) return {0.0};
  // The density list may be shorter than the values (never from ACE data):
  // missing densities count as 0.
  auto p = [&](std::size_t i) { return i < densities.size() ? densities[i] : 0.0; };
  std::vector<double> c(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const double dx = values[i] - values[i - 1];
    c[i] = linear ? c[i - 1] + dx * (p(i - 1) + p(i)) / 2.0 : c[i - 1] + p(i - 1) * dx;
  }
  return c;
}

Flat flatten_uniform(double low, double high) {
  Flat f;
  f.values = {low, high};
  const double d = low < high ? 1.0 / (high - low) : 0.0;
  f.pdf = {d, d};
  f.cdf = {0.0, 1.0};
  f.n_discrete = 0;
  f.interpolation = 1;
  return f;
}

Flat flatten(const endf::univariate::Univariate& distribution) {
  using namespace endf::univariate;
  Flat f;
  if (const auto* d = distribution.get<Discrete>()) {
    f.values = d->x;
    f.pdf = d->p;
    f.cdf = cdf(&d->c, d->x, d->p, false);
    f.n_discrete = static_cast<std::uint32_t>(d->x.size());
    f.interpolation = 1;
  } else if (const auto* t = distribution.get<Tabular>()) {
    f.values = t->x;
    f.pdf = t->pdf;
    f.cdf = cdf(&t->cdf, t->x, t->pdf, t->linear);
    f.n_discrete = 0;
    f.interpolation = t->linear ? 2 : 1;
  } else if (const auto* m = distribution.get<Mixture>()) {
    std::optional<std::int32_t> continuous;
    for (const auto& component : m->components) {
      const Flat c = flatten(component);
      f.values.insert(f.values.end(), c.values.begin(), c.values.end());
      f.pdf.insert(f.pdf.end(), c.pdf.begin(), c.pdf.end());
      f.cdf.insert(f.cdf.end(), c.cdf.begin(), c.cdf.end());
      f.n_discrete += c.n_discrete;
      if (!continuous && c.n_discrete == 0) continuous = c.interpolation;
    }
    f.interpolation = continuous.value_or(2);
  }
  return f;
}

}  // namespace pelm_convert::univariate_flat

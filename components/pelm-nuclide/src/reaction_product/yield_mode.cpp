// A product's multiplicity at an incident energy: a polynomial, or a table read
// linear-linear over every interval with its end values held outside it (its
// interpolation regions are not consulted).
#include "pelm_nuclide/reaction_product/yield_mode.hpp"

#include <algorithm>

#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_nuclide::reaction_product::yield_mode {

namespace {

double polynomial(const std::vector<double>& c, double e) {
  if (c.empty()) return 1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    sum += c[i] * tabulated::powi(e, static_cast<std::int64_t>(i));
  }
  return sum;
}

// Linear-linear over every interval, clamped at the ends; interpolation
// regions of a tabulated yield are not consulted.
double table(const std::vector<double>& x, const std::vector<double>& y, double e) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 1.0;
  if (e <= x[0]) return y[0];
  if (e >= x[n - 1]) return y[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (x[i] <= e && e <= x[i + 1]) {
      return y[i] + (e - x[i]) / (x[i + 1] - x[i]) * (y[i + 1] - y[i]);
    }
  }
  return 1.0;  // e is NaN
}

}  // namespace

double Yield::evaluate(double e) const {
  if (const auto* p = std::get_if<Polynomial>(this)) return polynomial(p->coefficients, e);
  if (const auto* t = std::get_if<Table>(this)) return table(t->x, t->y, e);
  const auto& t = std::get<Tabulated1D>(*this);
  return table(t.x, t.y, e);
}

}  // namespace pelm_nuclide::reaction_product::yield_mode

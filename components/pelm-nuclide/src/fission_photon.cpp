// The fission photon release functions of the incident energy: polynomials
// (Horner's scheme) or single-region linear-linear tables.  A table with
// several regions or another law is refused when built, since reading it as
// linear-linear would bias photon production; outside a table its end values
// hold.
#include "pelm_nuclide/fission_photon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace pelm_nuclide::fission_photon {

kova::Result<ReleaseFunction> ReleaseFunction::from_tabulated(
    std::vector<double> x, std::vector<double> y, const std::vector<std::int32_t>& interpolation,
    const std::vector<std::int32_t>& breakpoints, std::string_view label) {
  if (x.size() != y.size()) {
    return kova::fail(
        "{}: fission energy release table has {} x values and {} y values; they must match", label, x.size(),
        y.size());
  }
  if (x.size() < 2) {
    return kova::fail("{}: fission energy release table needs at least 2 points, got {}", label, x.size());
  }
  if (interpolation.size() > 1 || breakpoints.size() > 1) {
    return kova::fail(
        "{}: fission energy release table is multi-region (interpolation {}, breakpoints {}). Only a single "
        "linear-linear region is supported; evaluating this as one region would give the wrong photon production",
        label, kova::text::list(interpolation), kova::text::list(breakpoints));
  }
  if (interpolation.size() == 1 && interpolation[0] != 2) {
    return kova::fail(
        "{}: fission energy release table uses ENDF interpolation scheme {}, but only {} (linear-linear) is "
        "supported. Treating it as linear-linear would silently bias fission photon production",
        label, interpolation[0], 2);
  }
  return ReleaseFunction{Tabulated{std::move(x), std::move(y)}};
}

double ReleaseFunction::eval(double e) const {
  if (const auto* p = std::get_if<Polynomial>(&function)) {
    // Horner's scheme from the highest coefficient.
    double s = 0.0;
    for (auto it = p->coefficients.rbegin(); it != p->coefficients.rend(); ++it) s = e * s + *it;
    return s;
  }
  const auto& t = std::get<Tabulated>(function);
  const std::size_t n = std::min(t.x.size(), t.y.size());
  if (n == 0) return 0.0;
  if (e <= t.x[0]) return t.y[0];
  if (e >= t.x[n - 1]) return t.y[n - 1];
  if (std::isnan(e)) return std::numeric_limits<double>::quiet_NaN();
  // u = number of abscissae at or below e; 1 <= u <= n - 1 here.
  const std::size_t u = static_cast<std::size_t>(std::upper_bound(t.x.begin(), t.x.begin() + n, e) - t.x.begin());
  if (u == 0 || u >= n) return t.y[std::min(u, n - 1)];
  const std::size_t l = u - 1;
  const double dx = t.x[u] - t.x[l];
  if (!(dx > 0.0)) return t.y[u];
  return t.y[l] + (e - t.x[l]) * (t.y[u] - t.y[l]) / dx;
}

}  // namespace pelm_nuclide::fission_photon

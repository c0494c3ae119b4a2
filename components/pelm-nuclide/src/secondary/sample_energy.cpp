// Outgoing energies of the uncorrelated energy laws, the Maxwell and
// evaporation spectra, and the dispatch of angle-energy sampling.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

#include "kova/common/panic.hpp"
#include "kova/common/refusal.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/secondary/sampling.hpp"
#include "sampling_detail.hpp"

namespace pelm_nuclide::secondary::sampling {

namespace {

namespace energy = reaction_product::energy;
namespace angle_energy = reaction_product::angle_energy;
using reaction_product::prob_distribution::TabulatedProbability;
using reaction_product::tabulated::TableInterpolation;
using kova::text::plain;

[[noreturn]] void give_up(std::string_view law, std::string_view parameters) {
  kova::panic("{} sampling gave up after {} tries without an acceptable energy ({})", law, MAX_REJECTION_TRIES,
              parameters);
}

// Maxwell law: θ(E) spectrum restricted to energies at most E - u.
double sample_maxwell_law(const energy::Maxwell& law, double e, Generator& rng) {
  const double theta = law.theta.evaluate(e);
  const double limit = e - law.u;
  for (std::uint64_t tries = 0; tries < MAX_REJECTION_TRIES; ++tries) {
    const double w = sample_maxwell_spectrum(rng, theta);
    if (w <= limit) return w;
  }
  give_up("Maxwell spectrum",
          fmt::format("theta = {}, u = {}, incident energy {}", plain(theta), plain(law.u), plain(e)));
}

// Watt law: a Maxwellian of temperature a(E) shifted by the fission
// fragment motion, f(E) ~ exp(-E/a) sinh(sqrt(b E)), restricted to E - u.
double sample_watt_law(const energy::Watt& law, double e, Generator& rng) {
  const double a = law.a.evaluate(e);
  const double b = law.b.evaluate(e);
  const double limit = e - law.u;
  for (std::uint64_t tries = 0; tries < MAX_REJECTION_TRIES; ++tries) {
    const double w = sample_maxwell_spectrum(rng, a);
    const double xi = rng.uniform();
    const double candidate = w + a * a * b / 4.0 + (2.0 * xi - 1.0) * std::sqrt(a * a * b * w);
    if (candidate <= limit) return candidate;
  }
  give_up("Watt spectrum", fmt::format("a = {}, b = {}, u = {}, incident energy {}", plain(a), plain(b),
                                       plain(law.u), plain(e)));
}

// The single-table rule of a continuous tabular law: one value from table
// `t` alone (no neighbour to interpolate against), discrete lines returned
// exactly.
double sample_single_table(const TabulatedProbability& t, Generator& rng) {
  const std::size_t n = t.values.size();
  if (n == 0 || t.cdf.empty()) return 0.0;
  if (n == 1) return t.values[0];
  constexpr std::string_view what = "continuous tabular energy table";
  detail::check_table(what, n, t.pdf.size(), t.cdf.size(), t.n_discrete);

  const double xi = rng.uniform();
  const detail::TableHit hit = detail::search_table(what, t.cdf, t.n_discrete, xi);
  if (hit.discrete) return t.values[hit.k];
  const std::size_t k = hit.k;
  const double e_k = t.values[k];
  const double p_k = t.pdf[k];
  if (t.interpolation == TableInterpolation::Histogram) {
    if (k < static_cast<std::size_t>(t.n_discrete) || p_k <= 0.0) return e_k;
    return e_k + (xi - hit.ck) / p_k;
  }
  if (k + 1 >= n || t.values[k + 1] == e_k) return e_k;
  return detail::invert_linear(e_k, t.values[k + 1], p_k, t.pdf[k + 1], xi, hit.ck);
}

// Lower and upper bounds of the continuous part of an outgoing-energy table
// (the first continuous point, or the first point when all are discrete, and
// the last point).
struct Bounds {
  double lower = 0.0;
  double upper = 0.0;
};
Bounds continuous_bounds(const TabulatedProbability& t) {
  const auto& v = t.values;
  const auto d = static_cast<std::size_t>(std::max<std::int64_t>(t.n_discrete, 0));
  return {d < v.size() ? v[d] : v[0], v.back()};
}

// Continuous tabular law: choose one of the two tables bracketing E and map
// its value onto the energy range interpolated between them (scaled
// interpolation), so that thresholds and end points move smoothly with E.
double sample_continuous_tabular(const energy::ContinuousTabular& law, double e, Generator& rng) {
  const auto& grid = law.energies;
  const std::size_t n = grid.size();
  const std::size_t m = law.distributions.size();
  if (n == 0 || m == 0) return e;

  std::size_t i = 0;
  double f = 0.0;
  if (e <= grid[0]) {
    i = 0;
    f = 0.0;
  } else if (e >= grid[n - 1]) {
    i = n >= 2 ? n - 2 : 0;
    f = 1.0;
  } else {
    i = energy::EnergyDistribution::find_energy_index(grid, e);
    f = grid[i + 1] > grid[i] ? (e - grid[i]) / (grid[i + 1] - grid[i]) : 0.0;
  }
  if (i >= m) return e;
  if (i + 1 >= m) return sample_single_table(law.distributions[i], rng);

  std::size_t l = i;
  if (!law.histogram) {
    const double xi = rng.uniform();
    if (f > xi) l = i + 1;
  }
  const auto [e_l, discrete] = sample_with_discrete_info(law.distributions[l], rng);
  if (discrete || law.histogram) return e_l;

  const TabulatedProbability& lo = law.distributions[i];
  const TabulatedProbability& hi = law.distributions[i + 1];
  if (lo.values.empty() || hi.values.empty()) return e_l;
  const Bounds b_lo = continuous_bounds(lo);
  const Bounds b_hi = continuous_bounds(hi);
  // l is i or i + 1, both non-empty here.
  const Bounds b_l = l == i ? b_lo : b_hi;
  if (b_lo.upper <= b_lo.lower || b_hi.upper <= b_hi.lower || b_l.upper <= b_l.lower) return e_l;
  const double e_1 = b_lo.lower + f * (b_hi.lower - b_lo.lower);
  const double e_k = b_lo.upper + f * (b_hi.upper - b_lo.upper);
  if (e_k <= e_1) return e_l;
  return e_1 + (e_l - b_l.lower) * (e_k - e_1) / (b_l.upper - b_l.lower);
}

// Equally probable bins: one bin edge of the incident energy's list, chosen
// uniformly, without interpolation.
double sample_equiprobable_bins(const energy::EquiprobableBins& law, double e, Generator& rng) {
  if (law.energies.empty() || law.bins.empty()) return e;
  const std::size_t i = energy::EnergyDistribution::find_energy_index(law.energies, e);
  if (i >= law.bins.size() || law.bins[i].empty()) return e;
  const auto& list = law.bins[i];
  return list[rng.uniform_index(list.size())];
}

// The N-body phase-space distribution (ENDF law 6): the outgoing energy is
// E_max x / (x + y) with x, y Maxwellian-like variates whose form depends on
// the number of bodies, and the emission is isotropic.
std::pair<double, double> sample_n_body(const angle_energy::NBodyPhaseSpace& d, double e, Generator& rng) {
  const double mu = detail::isotropic(rng.uniform());
  const double x = sample_maxwell_spectrum(rng, 1.0);
  double y = 0.0;
  switch (d.n_bodies) {
    case 3:
      y = sample_maxwell_spectrum(rng, 1.0);
      break;
    case 4: {
      const double r1 = rng.uniform();
      const double r2 = rng.uniform();
      const double r3 = rng.uniform();
      y = -std::log(r1 * r2 * r3);
      break;
    }
    case 5: {
      double r[6];
      for (double& v : r) v = rng.uniform();
      const double c = std::cos(r[5] * std::numbers::pi / 2.0);
      y = -std::log(r[0] * r[1] * r[2] * r[3]) - std::log(r[4]) * (c * c);
      break;
    }
    default:
      kova::panic("N-body phase space with >5 bodies.");
  }
  const double m = d.total_mass;
  const double a = d.atomic_weight_ratio;
  const double e_max = (m - 1.0) / m * (a / (a + 1.0) * e + d.q_value);
  // x / (x + y) tends to 1 as x grows without bound; an infinite x (a zero
  // first draw of the Maxwellian) takes that limit instead of inf/inf.
  const double fraction = std::isinf(x) && std::isfinite(y) ? 1.0 : x / (x + y);
  return {e_max * fraction, mu};
}

}  // namespace

double sample_maxwell_spectrum(Generator& rng, double t) {
  const double xi1 = rng.uniform();
  const double xi2 = rng.uniform();
  const double xi3 = rng.uniform();
  const double c = std::cos(xi3 * std::numbers::pi / 2.0);
  return -t * (std::log(xi1) + std::log(xi2) * (c * c));
}

double sample_evaporation(Generator& rng, double e, double theta, double u) {
  const double y = (e - u) / theta;
  const double v = 1.0 - std::exp(-y);
  for (std::uint64_t tries = 0; tries < MAX_REJECTION_TRIES; ++tries) {
    const double xi1 = rng.uniform();
    const double xi2 = rng.uniform();
    const double x = -std::log((1.0 - v * xi1) * (1.0 - v * xi2));
    if (x <= y) return x * theta;
  }
  give_up("Evaporation spectrum",
          fmt::format("theta = {}, u = {}, incident energy {}", plain(theta), plain(u), plain(e)));
}

double sample_energy(const energy::EnergyDistribution& law, double e, Generator& rng) {
  return std::visit(
      [&](const auto& l) -> double {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, energy::Level>) {
          return e > l.threshold ? (e - l.threshold) * l.mass_ratio : 0.0;
        } else if constexpr (std::is_same_v<L, energy::DiscretePhoton>) {
          if (l.primary_flag == 2) {
            const double a = l.atomic_weight_ratio;
            return l.energy + a / (a + 1.0) * e;
          }
          return l.energy;
        } else if constexpr (std::is_same_v<L, energy::Maxwell>) {
          return sample_maxwell_law(l, e, rng);
        } else if constexpr (std::is_same_v<L, energy::Watt>) {
          return sample_watt_law(l, e, rng);
        } else if constexpr (std::is_same_v<L, energy::Evaporation>) {
          return sample_evaporation(rng, e, l.theta.evaluate(e), l.u);
        } else if constexpr (std::is_same_v<L, energy::EquiprobableBins>) {
          return sample_equiprobable_bins(l, e, rng);
        } else {
          static_assert(std::is_same_v<L, energy::ContinuousTabular>);
          return sample_continuous_tabular(l, e, rng);
        }
      },
      static_cast<const energy::EnergyVariant&>(law));
}

std::pair<double, double> sample(const angle_energy::AngleEnergyDistribution& distribution, double e,
                                 Generator& rng) {
  return std::visit(
      [&](const auto& d) -> std::pair<double, double> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, angle_energy::UncorrelatedAngleEnergy>) {
          if (!d.energy) kova::refuse(kova::Refusal::Kind::value, std::string(ELASTIC_NOT_SAMPLED));
          const double mu = sample(d.angle, rng, e);
          return {sample_energy(*d.energy, e, rng), mu};
        } else if constexpr (std::is_same_v<D, angle_energy::KalbachMann>) {
          return sample_kalbach_mann(d, e, rng);
        } else if constexpr (std::is_same_v<D, angle_energy::CorrelatedAngleEnergy>) {
          return sample_correlated(d, e, rng);
        } else if constexpr (std::is_same_v<D, angle_energy::Evaporation>) {
          const double theta = d.theta ? d.theta->evaluate(e) : 1.0;
          const double e_out = sample_evaporation(rng, e, theta, d.u);
          return {e_out, detail::isotropic(rng.uniform())};
        } else {
          static_assert(std::is_same_v<D, angle_energy::NBodyPhaseSpace>);
          return sample_n_body(d, e, rng);
        }
      },
      static_cast<const angle_energy::AngleEnergyVariant&>(distribution));
}

}  // namespace pelm_nuclide::secondary::sampling

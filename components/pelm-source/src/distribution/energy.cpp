// The birth-energy distributions: alias tables built once for Discrete and
// Histogram (an infinite sum of finite weights refused), Marsaglia's polar
// method for Normal, and the Ballabio fusion neutron spectrum.  Every `make`
// validates its input; sampling never fails.
#include "pelm_source/distribution/energy.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kova/common/panic.hpp"
#include "kova/common/text.hpp"

namespace pelm_source::distribution::energy {

using kova::text::Plain;

// ---- alias method --------------------------------------------------------------

std::pair<std::vector<double>, std::vector<std::size_t>> build_alias_tables(const std::vector<double>& p) {
  const std::size_t n = p.size();
  double sum = -0.0;
  for (double w : p) sum += w;
  const double nd = static_cast<double>(n);

  std::vector<double> prob(n);
  std::vector<std::size_t> alias(n, 0);
  std::vector<std::size_t> small, large;
  small.reserve(n);
  large.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    prob[i] = (p[i] / sum) * nd;
    // A NaN weight compares false and goes with the large ones.
    if (prob[i] < 1.0) small.push_back(i);
    else large.push_back(i);
  }
  // Pair the last small entry with the last large one until either runs out.
  // Left-over entries keep their (possibly rounded) value and alias 0.
  while (!small.empty() && !large.empty()) {
    const std::size_t l = small.back();
    small.pop_back();
    const std::size_t g = large.back();
    large.pop_back();
    alias[l] = g;
    prob[g] = prob[g] + (prob[l] - 1.0);
    if (prob[g] < 1.0) small.push_back(g);
    else large.push_back(g);
  }
  return {std::move(prob), std::move(alias)};
}

namespace {

// The sum of the weights as the alias tables take it; an infinite sum of
// finite weights would divide every weight to zero and leave the tables
// drawing entry 0 whatever the weights say.
double weight_sum(const std::vector<double>& p) {
  double sum = -0.0;
  for (double w : p) sum += w;
  return sum;
}

constexpr std::string_view OVERFLOW_ADVICE = "scale them down: only their ratios matter";

}  // namespace

std::size_t alias_draw(const std::vector<double>& alias_probabilities, const std::vector<std::size_t>& alias_indices,
                       random::Generator& g) {
  const std::size_t n = alias_probabilities.size();
  const double u1 = g.uniform();
  // u1 < 1, so the product is below n; the min guards the last ulp.
  const std::size_t i = std::min(n - 1, static_cast<std::size_t>(std::floor(u1 * static_cast<double>(n))));
  const double u2 = g.uniform();
  return u2 < alias_probabilities[i] ? i : alias_indices[i];
}

// ---- Discrete ----------------------------------------------------------------

kova::Result<Discrete> Discrete::make(std::vector<double> energies, std::vector<double> probabilities) {
  if (energies.empty()) return kova::fail("Energies vector cannot be empty");
  if (energies.size() != probabilities.size())
    return kova::fail("Energies and probabilities must have same length (got {} and {})", energies.size(),
                      probabilities.size());
  for (std::size_t i = 0; i < energies.size(); ++i)
    if (!std::isfinite(energies[i]))
      return kova::fail("Discrete energy {} is {}, not a finite value", i, Plain{energies[i]});
  for (std::size_t i = 0; i < probabilities.size(); ++i)
    if (!std::isfinite(probabilities[i]))
      return kova::fail("Discrete probability {} is {}, not a finite value", i, Plain{probabilities[i]});
  if (std::any_of(probabilities.begin(), probabilities.end(), [](double p) { return p < 0.0; }))
    return kova::fail("Probabilities cannot be negative");
  if (std::none_of(probabilities.begin(), probabilities.end(), [](double p) { return p != 0.0; }))
    return kova::fail("At least one probability must be non-zero");
  if (std::isinf(weight_sum(probabilities)))
    return kova::fail("Discrete probabilities add up to more than the largest double, so their total overflows; {}",
                      OVERFLOW_ADVICE);
  auto [ap, ai] = build_alias_tables(probabilities);
  return Discrete{std::move(energies), std::move(probabilities), std::move(ap), std::move(ai)};
}

Discrete Discrete::point(double value) { return Discrete{{value}, {1.0}, {1.0}, {0}}; }

double Discrete::sample(random::Generator& g) const {
  if (energies.size() == 1) return energies[0];
  return energies[alias_draw(alias_probabilities, alias_indices, g)];
}

// ---- Histogram -----------------------------------------------------------------

kova::Result<Histogram> Histogram::make(std::vector<double> boundaries, std::vector<double> probabilities) {
  if (probabilities.empty()) return kova::fail("Histogram must have at least one bin");
  if (boundaries.size() != probabilities.size() + 1)
    return kova::fail("Histogram needs one more boundary than probabilities (got {} boundaries and {} probabilities)",
                      boundaries.size(), probabilities.size());
  for (std::size_t i = 0; i < boundaries.size(); ++i)
    if (!std::isfinite(boundaries[i]))
      return kova::fail("Histogram boundary {} is {}, not a finite energy", i, Plain{boundaries[i]});
  // Energies in eV are never negative; a spectrum shifted below zero would
  // put flux at energies no cross section is given for.
  for (std::size_t i = 0; i < boundaries.size(); ++i)
    if (boundaries[i] < 0.0)
      return kova::fail("Histogram boundary {} is {}, below 0: boundaries are energies in eV, never negative", i,
                        Plain{boundaries[i]});
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
    if (!(boundaries[i + 1] > boundaries[i])) return kova::fail("Histogram boundaries must be strictly ascending");
  for (std::size_t i = 0; i < probabilities.size(); ++i)
    if (!std::isfinite(probabilities[i]))
      return kova::fail("Histogram probability {} is {}, not a finite value", i, Plain{probabilities[i]});
  if (std::any_of(probabilities.begin(), probabilities.end(), [](double p) { return p < 0.0; }))
    return kova::fail("Histogram probabilities cannot be negative");
  if (std::none_of(probabilities.begin(), probabilities.end(), [](double p) { return p != 0.0; }))
    return kova::fail("At least one Histogram probability must be non-zero");
  if (std::isinf(weight_sum(probabilities)))
    return kova::fail("Histogram probabilities add up to more than the largest double, so their total overflows; {}",
                      OVERFLOW_ADVICE);
  auto [ap, ai] = build_alias_tables(probabilities);
  return Histogram{std::move(boundaries), std::move(probabilities), std::move(ap), std::move(ai)};
}

double Histogram::sample(random::Generator& g) const {
  const std::size_t b = probabilities.size() == 1 ? 0 : alias_draw(alias_probabilities, alias_indices, g);
  const double lo = boundaries[b], hi = boundaries[b + 1];
  const double u = g.uniform();
  return lo + (hi - lo) * u;
}

// ---- Uniform and Normal --------------------------------------------------------------

kova::Result<Uniform> Uniform::make(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high))
    return kova::fail("Uniform bounds must be finite (got a={}, b={})", Plain{low}, Plain{high});
  if (low >= high) return kova::fail("Lower bound must be less than upper bound (got a={}, b={})", Plain{low}, Plain{high});
  return Uniform{low, high};
}

double Uniform::sample(random::Generator& g) const { return low + (high - low) * g.uniform(); }

kova::Result<Normal> Normal::make(double mean, double std_dev) {
  if (!std::isfinite(mean)) return kova::fail("Mean must be finite (got {})", Plain{mean});
  if (!std::isfinite(std_dev)) return kova::fail("Standard deviation must be finite (got {})", Plain{std_dev});
  if (std_dev <= 0.0) return kova::fail("Standard deviation must be positive (got {})", Plain{std_dev});
  return Normal{mean, std_dev};
}

double Normal::sample(random::Generator& g) const {
  // Marsaglia's polar method; the second deviate is discarded.  A point is
  // accepted with probability pi/4, so the cap is only reached by a broken
  // generator.
  constexpr int MAX_TRIES = 1'000'000;
  for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
    const double u1 = g.uniform();
    const double u2 = g.uniform();
    const double x = u1 + u1 - 1.0;
    const double y = u2 + u2 - 1.0;
    const double s = x * x + y * y;
    if (s > 0.0 && s < 1.0) return mean + x * (std_dev * std::sqrt(std::log(s) * -2.0 / s));
  }
  kova::panic("Normal(mean={}, std_dev={}): the polar method found no point inside the unit circle in {} tries",
              Plain{mean}, Plain{std_dev}, MAX_TRIES);
}

// ---- fusion neutron spectrum ----------------------------------------------------------

namespace {

struct BallabioCoefficients {
  double e0;  // zero-temperature neutron energy, eV
  double w0;
  double a1, a2, a3, a4;
  double b1, b2, b3, b4;
  double c0, c1;
  double d0, d1;
};

constexpr BallabioCoefficients BALLABIO_DT{14048937.300272936, 177.259, 5.30509, 0.0024736, 1.84, 1.3818,
                                           0.00051068,         0.0076223, 1.78,   8.7691e-05, 37.771, 0.92181,
                                           0.0020199,          5.9501e-05};
constexpr BallabioCoefficients BALLABIO_DD{2449658.0055116685, 82.542, 4.69515, -0.040729, 0.47, 0.81844,
                                           0.0017013,          0.16888, 0.49,   0.0007946, 18.225, 2.1525,
                                           0.0084619,          0.00083241};

constexpr double TWO_THIRDS = 0.6666666666666666;
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;  // 2 sqrt(2 ln 2)

}  // namespace

kova::Result<Normal> fusion_neutron_spectrum(FusionReactants reactants, double ion_temperature) {
  const double temperature = ion_temperature;
  if (!(temperature >= 0.0 && temperature <= 100000.0))
    return kova::fail("Ion temperature must be between 0 and 100 keV (got {} eV)", Plain{temperature});
  const double t = temperature * 0.001;  // keV
  if (t <= 0.0) return kova::fail("Ion temperature must be positive");

  const BallabioCoefficients& c = reactants == FusionReactants::DT ? BALLABIO_DT : BALLABIO_DD;
  double mean_shift = 0.0;  // keV
  double width_correction = 0.0;
  if (t <= 40.0) {
    const double t23 = std::pow(t, TWO_THIRDS);
    mean_shift = t * c.a4 + t23 * (c.a1 / (c.a2 * std::pow(t, c.a3) + 1.0));
    width_correction = t * c.b4 + t23 * (c.b1 / (c.b2 * std::pow(t, c.b3) + 1.0));
  } else {
    mean_shift = c.c0 + t * c.c1;
    width_correction = c.d0 + t * c.d1;
  }
  // w0 (1 + dw) sqrt(t) is the full width at half maximum in keV.
  const double sigma = (std::sqrt(t) * (c.w0 * (width_correction + 1.0))) * 1000.0 / FWHM_PER_SIGMA;
  return Normal::make(c.e0 + mean_shift * 1000.0, sigma);
}

}  // namespace pelm_source::distribution::energy

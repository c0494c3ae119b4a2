#include "kova_transmute/driver/self_shielding.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kova/common/text.hpp"

namespace kova_transmute::self_shielding {

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kPi = 3.141592653589793;
// ln(2e7 / 1e-5): the lethargy span of the mesh.
constexpr double kLethargySpan = 28.324168296488494;
constexpr double kTopEnergy = 2e7;
constexpr int kKernelPoints = 24;
// The first three collision ranges are taken as unshielded.
constexpr std::size_t kFlatPoints = 72;

kova::Result<double> positive_volume(std::optional<double> volume) {
  if (!volume) {
    return kova::fail(
        "self-shielding with this shape needs the material's volume in cm^3, which sets its size. Give "
        "Material(..., volume=...), or use a shape that carries its own dimension (a foil's thickness or "
        "a wire's radius).");
  }
  if (!(std::isfinite(*volume) && *volume > 0.0)) {
    return kova::fail("self-shielding with this shape needs a positive volume, got {} cm^3",
                      kova::text::plain(*volume));
  }
  return *volume;
}

}  // namespace

kova::Result<double> Shape::chord_cm(std::optional<double> volume) const {
  if (const auto* foil = std::get_if<Foil>(&kind)) return 2.0 * foil->thickness_cm;
  if (const auto* wire = std::get_if<Wire>(&kind)) return 2.0 * wire->radius_cm;
  KOVA_TRY(const double v, positive_volume(volume));
  if (std::holds_alternative<Sphere>(kind)) {
    const double r = std::cbrt((v * 3.0) / kFourPi);
    return (r * 4.0) / 3.0;
  }
  if (std::holds_alternative<Cube>(kind)) {
    const double a = std::cbrt(v);
    return (a + a) / 3.0;
  }
  const double r = std::get<Cylinder>(kind).radius_cm;
  const double h = v / (r * (r * kPi));
  return ((r + r) * h) / (r + h);
}

MixtureTotal mixture_total(const material_access::Material& material,
                           const material_access::Densities& densities, const LabelChooser& choose) {
  std::vector<std::pair<std::string, double>> sorted(densities.begin(), densities.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto& loaded = material_access::loaded_nuclides(material);
  MixtureTotal out;
  for (const auto& [name, density] : sorted) {
    if (!(density > 0.0)) continue;
    const auto it = loaded.find(name);
    if (it == loaded.end() || !it->second) continue;
    const auto* reactions = choose(*it->second);
    if (!reactions) continue;
    const auto total = reactions->find(1);
    if (total == reactions->end() || !total->second) continue;
    out.emplace_back(density, total->second);
  }
  return out;
}

double mixture_total_at(const MixtureTotal& mixture, double energy) {
  double sum = 0.0;
  for (const auto& [density, reaction] : mixture) {
    sum += density * reaction->cross_section_at(energy).value_or(0.0);
  }
  return sum;
}

double FluxShape::at(double energy) const {
  const std::size_t n = std::min(energies.size(), values.size());
  if (n == 0) return 1.0;
  if (energy >= energies[0]) return values[0];
  if (energy <= energies[n - 1]) return values[n - 1];
  // Bisection on the descending mesh: energies[lo] > energy > energies[hi].
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (energies[mid] > energy) lo = mid;
    else hi = mid;
  }
  const double e_hi = energies[lo];
  const double e_lo = energies[hi];
  if (e_hi <= e_lo) return values[lo];
  const double t = (std::log(e_hi) - std::log(energy)) / (std::log(e_hi) - std::log(e_lo));
  return values[lo] + t * (values[hi] - values[lo]);
}

FluxShape flux_shape(const MixtureTotal& mixture, const pelm_nuclide::reaction::Reaction* elastic,
                     double chord, double n, double a) {
  const double alpha = a > 1.0 ? std::pow((a - 1.0) / (a + 1.0), 2) : 0.0;
  const double du_max = alpha > 0.0 ? std::log(1.0 / alpha) : 5.0;
  const double du = du_max / kKernelPoints;
  const auto points = static_cast<std::size_t>(std::ceil(kLethargySpan / du)) + 1;
  const double background = 1.0 / chord;

  FluxShape shape;
  shape.energies.resize(points);
  std::vector<double> total(points);
  std::vector<double> collisions(points);
  for (std::size_t k = 0; k < points; ++k) {
    const double e = std::exp(-static_cast<double>(k) * du) * kTopEnergy;
    shape.energies[k] = e;
    total[k] = background + mixture_total_at(mixture, e);
    const double sigma_el = elastic ? elastic->cross_section_at(e).value_or(0.0) : 0.0;
    collisions[k] = n * sigma_el;
  }
  // Elastic scattering kernel in lethargy, exp(-x)/(1 - alpha) for
  // 0 <= x <= ln(1/alpha), integrated over the mesh cell of each point (half
  // a cell at either end), so the weights add up to one: scattering moves
  // neutrons down in energy but neither makes nor loses any. Any excess would
  // compound from collision to collision now that the source carries the flux.
  std::array<double, kKernelPoints + 1> weights{};
  const double norm = 1.0 / (1.0 - alpha);
  weights[0] = -std::expm1(-0.5 * du) * norm;
  for (int j = 1; j < kKernelPoints; ++j) weights[j] = std::exp(-j * du) * (2.0 * std::sinh(0.5 * du)) * norm;
  weights[kKernelPoints] = (std::exp(-(kKernelPoints - 0.5) * du) - alpha) * norm;
  shape.values.assign(points, 1.0);
  const double self_weight = weights[0];
  for (std::size_t k = kFlatPoints; k < points; ++k) {
    const double denominator = total[k] - self_weight * collisions[k];
    if (denominator <= 0.0) {
      shape.values[k] = shape.values[k - 1];
      continue;
    }
    // Neutrons scattered down from the points above: their collision
    // density is the scattering cross section times the flux found there.
    double source = 0.0;
    for (int j = 1; j <= kKernelPoints; ++j) source += collisions[k - j] * shape.values[k - j] * weights[j];
    shape.values[k] = (background + source) / denominator;
  }
  return shape;
}

void ShieldingInfo::merge(ShieldingInfo other) {
  if (!method) method = std::move(other.method);
  if (!chord_cm) chord_cm = other.chord_cm;
  for (auto& name : other.shielded) {
    if (std::find(shielded.begin(), shielded.end(), name) == shielded.end()) shielded.push_back(std::move(name));
  }
  // The other's entries move over whole; a name both hold keeps this
  // report's reason, and the smaller factor.
  not_shielded.merge(other.not_shielded);
  would_shield.merge(other.would_shield);
  for (const auto& [name, factor] : other.would_shield) {
    auto& kept = would_shield.at(name);
    kept = std::min(kept, factor);
  }
  if (other.strongest_factor) {
    strongest_factor = strongest_factor ? std::min(*strongest_factor, *other.strongest_factor)
                                        : *other.strongest_factor;
  }
}

}  // namespace kova_transmute::self_shielding

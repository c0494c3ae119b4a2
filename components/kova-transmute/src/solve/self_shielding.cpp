#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "endf/data.hpp"
#include "kova/common/text.hpp"

namespace kova_transmute::self_shielding {

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kPi = 3.141592653589793;
// ln(2e7 / 1e-5): the lethargy span of the mesh.
constexpr double kLethargySpan = 28.324168296488494;
constexpr double kTopEnergy = 2e7;
constexpr int kKernelPoints = 24;
// The lethargy range given to scattering by hydrogen (alpha = 0).
constexpr double kLightRange = 5.0;
constexpr std::int32_t kTotalMt = 1;
constexpr std::int32_t kElasticMt = 2;
constexpr std::int32_t kAbsorptionMt = 27;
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
    const auto reaction = [&](std::int32_t mt) -> pelm_nuclide::reaction::ReactionPtr {
      const auto found = reactions->find(mt);
      return found == reactions->end() ? nullptr : found->second;
    };
    MixtureMember member{density, reaction(kTotalMt), reaction(kElasticMt), reaction(kAbsorptionMt), std::nullopt};
    if (!member.total) continue;
    // The mass number from the name; a natural element's evaluation (A = 0
    // in its name) slows neutrons down by its mean mass, the evaluation's
    // atomic weight ratio, and only removes them when that is not given.
    if (const auto zam = endf::data::zam(name); zam && zam->a > 0) {
      member.mass_number = static_cast<double>(zam->a);
    } else if (zam && it->second->atomic_weight_ratio && *it->second->atomic_weight_ratio > 0.0) {
      member.mass_number = *it->second->atomic_weight_ratio;
    }
    out.push_back(std::move(member));
  }
  return out;
}

double MixtureMember::collision(double total_xs, double elastic_xs, double absorption_xs) const {
  if (!scatters()) return total_xs;
  return elastic_xs + (absorption ? absorption_xs : std::max(total_xs - elastic_xs, 0.0));
}

FallingReader::FallingReader(const pelm_nuclide::reaction::Reaction* reaction) : reaction_(reaction) {
  if (!reaction_) return;
  n_ = std::min(reaction_->energy.size(), reaction_->cross_section.size());
  energies_ = reaction_->energy.data();
  values_ = reaction_->cross_section.data();
  ascending_ = true;
  for (std::size_t i = 0; i < n_ && ascending_; ++i) {
    ascending_ = !std::isnan(energies_[i]) && (i == 0 || energies_[i - 1] <= energies_[i]);
  }
  cursor_ = n_ == 0 ? 0 : n_ - 1;
}

double FallingReader::at(double energy) {
  if (!reaction_) return 0.0;
  if (!ascending_ || n_ == 0 || !(energy > 0.0) || energy > last_) {
    return reaction_->cross_section_at(energy).value_or(0.0);
  }
  last_ = energy;
  if (energy < energies_[0]) return reaction_->threshold_idx != 0 ? 0.0 : values_[0];
  if (energy >= energies_[n_ - 1]) return values_[n_ - 1];
  // The first grid point not below the energy.
  while (cursor_ > 0 && energies_[cursor_ - 1] >= energy) --cursor_;
  const std::size_t i = cursor_;
  if (energies_[i] == energy || i == 0) return values_[i];
  const double t = (energy - energies_[i - 1]) / (energies_[i] - energies_[i - 1]);
  return values_[i - 1] + t * (values_[i] - values_[i - 1]);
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

namespace {

// alpha = ((A - 1) / (A + 1))^2, the least share of its energy a neutron
// keeps in one elastic collision with a nucleus of mass number A (0 for
// hydrogen).
double alpha_of(double a) { return a > 1.0 ? std::pow((a - 1.0) / (a + 1.0), 2) : 0.0; }

// The lethargy one collision can add, ln(1/alpha); hydrogen's, unbounded,
// is cut at kLightRange.
double collision_range(double alpha) { return alpha > 0.0 ? std::log(1.0 / alpha) : kLightRange; }

// The elastic scattering kernel of one scattering member on a lethargy mesh
// of step du.  A collision at lethargy u' sends the neutron to u' + x with x
// spread as exp(-x)/(1 - alpha) over 0 <= x <= ln(1/alpha) (isotropic in the
// centre of mass; up to 5 for hydrogen, whose alpha is 0, the tail beyond
// going to the last point).  Each point takes the kernel's integral over its
// mesh cell (half a cell for the point itself), so the weights add up to
// one: scattering moves neutrons down in energy but neither makes nor loses
// any.  Between the point itself and the last point of the range the weights
// fall by exp(-du) from point to point, which a running sum follows.
struct Kernel {
  double self = 1.0;      // the share that stays within the point's own cell
  double interior = 0.0;  // weight of point j below, 1 <= j < reach: interior * exp(-j du)
  double last = 0.0;      // weight of the point `reach` below
  std::size_t reach = 0;  // the farthest point fed, 0 when the range ends within the cell

  Kernel(double a, double du) {
    const double alpha = alpha_of(a);
    const double range = collision_range(alpha);
    const double norm = 1.0 / (1.0 - alpha);
    // The first point whose cell reaches the end of the range.
    const double cells = std::ceil(range / du - 0.5);
    if (!(cells >= 1.0)) return;
    reach = static_cast<std::size_t>(cells);
    self = -std::expm1(-0.5 * du) * norm;
    interior = 2.0 * std::sinh(0.5 * du) * norm;
    last = (std::exp(-(cells - 0.5) * du) - alpha) * norm;
  }
};

// The scattering source of one member at the mesh points in turn: the sum
// over the points j = 1..reach above of its kernel weight times the
// member's collision density there (scattering cross section times flux).
class ScatterSource {
 public:
  ScatterSource(Kernel kernel, double du) : kernel_(kernel), step_(std::exp(-du)) {
    if (kernel_.reach > 1) drop_ = std::exp(-static_cast<double>(kernel_.reach) * du);
  }

  const Kernel& kernel() const { return kernel_; }

  // The source at the point after those pushed so far; `above(m)` gives the
  // collision density of point m, which may lie above the mesh (m < 0).
  template <class Density>
  double at(std::ptrdiff_t k, const Density& above) const {
    if (kernel_.reach == 0) return 0.0;
    return kernel_.interior * interior_ + kernel_.last * above(k - static_cast<std::ptrdiff_t>(kernel_.reach));
  }

  // Moves on by one point, `density_k` the collision density of point k that
  // has just been solved, and `above` as for `at`.
  template <class Density>
  void push(std::ptrdiff_t k, double density_k, const Density& above) {
    if (kernel_.reach < 2) return;
    // sum_{j=1}^{reach-1} exp(-j du) c(k + 1 - j), from the same sum at k.
    interior_ = step_ * (interior_ + density_k) - drop_ * above(k + 1 - static_cast<std::ptrdiff_t>(kernel_.reach));
  }

  // Starts the sum at point k from the densities above it.
  template <class Density>
  void start(std::ptrdiff_t k, const Density& above) {
    interior_ = 0.0;
    if (kernel_.reach < 2) return;
    double weight = 1.0;
    for (std::size_t j = 1; j < kernel_.reach; ++j) {
      weight *= step_;
      interior_ += weight * above(k - static_cast<std::ptrdiff_t>(j));
    }
  }

 private:
  Kernel kernel_;
  double step_ = 1.0;
  double drop_ = 0.0;
  double interior_ = 0.0;
};

}  // namespace

FluxShape flux_shape(const MixtureTotal& mixture, double chord, double a) {
  const double du = collision_range(alpha_of(a)) / kKernelPoints;
  const auto points = static_cast<std::size_t>(std::ceil(kLethargySpan / du)) + 1;
  const double background = 1.0 / chord;
  auto energy_at = [&](std::ptrdiff_t k) { return std::exp(-static_cast<double>(k) * du) * kTopEnergy; };

  FluxShape shape;
  shape.energies.resize(points);
  for (std::size_t k = 0; k < points; ++k) shape.energies[k] = energy_at(static_cast<std::ptrdiff_t>(k));
  // Removal at each point, escape and every member's collisions; and the
  // scattering members, each with its macroscopic elastic cross section at
  // every point.
  std::vector<double> removal(points, background);
  struct Scatterer {
    const MixtureMember* member;
    std::vector<double> sigma;  // density x elastic
  };
  std::vector<Scatterer> scatterers;
  std::vector<ScatterSource> sources;
  for (const auto& member : mixture) {
    FallingReader total(member.total.get()), elastic(member.elastic.get()), absorption(member.absorption.get());
    std::vector<double> sigma(member.scatters() ? points : 0);
    for (std::size_t k = 0; k < points; ++k) {
      const double e = shape.energies[k];
      const double el = elastic.at(e);
      removal[k] += member.density * member.collision(total.at(e), el, absorption.at(e));
      if (!sigma.empty()) sigma[k] = member.density * el;
    }
    if (!member.scatters()) continue;
    scatterers.push_back({&member, std::move(sigma)});
    sources.emplace_back(Kernel(*member.mass_number, du), du);
  }

  shape.values.assign(points, 1.0);
  if (points <= kFlatPoints) return shape;
  // The collision density of scatterer i at point m; above the mesh the flux
  // is the unshielded one.
  auto density = [&](std::size_t i) {
    return [&, i](std::ptrdiff_t m) {
      if (m >= 0) return scatterers[i].sigma[static_cast<std::size_t>(m)] * shape.values[static_cast<std::size_t>(m)];
      return scatterers[i].member->density *
             scatterers[i].member->elastic->cross_section_at(energy_at(m)).value_or(0.0);
    };
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sources[i].start(static_cast<std::ptrdiff_t>(kFlatPoints), density(i));
  }
  for (std::size_t k = kFlatPoints; k < points; ++k) {
    const auto at = static_cast<std::ptrdiff_t>(k);
    double denominator = removal[k];
    double source = 0.0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      denominator -= sources[i].kernel().self * scatterers[i].sigma[k];
      source += sources[i].at(at, density(i));
    }
    // Neutrons scattered into the point from above, and those coming in
    // from outside the lump.
    shape.values[k] = denominator > 0.0 ? (background + source) / denominator : shape.values[k - 1];
    for (std::size_t i = 0; i < sources.size(); ++i) {
      sources[i].push(at, scatterers[i].sigma[k] * shape.values[k], density(i));
    }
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

// The self-shielding of a lump, its basics: the mean chord and form of a
// lump shape, the mixture the slowing-down solve sees, the falling-energy
// reader of its cross sections, the shielded flux shape's interpolation, and
// the merge of shielding reports.  The escape probabilities, the depth zones
// and the solve itself are in self_shielding_escape.cpp,
// self_shielding_zones.cpp and self_shielding_solve.cpp.
//
// The shape is the shielded flux relative to the field the lump sits in: its
// energies descend (a group bound between different fluxes held twice), and
// it is 1 outside them when empty.
#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "endf/data.hpp"
#include "kova/common/text.hpp"
#include "self_shielding_optics.hpp"

namespace kova_transmute::self_shielding {

using detail::PI;

namespace {

constexpr double FOUR_PI = 12.566370614359172;
constexpr std::int32_t TOTAL_MT = 1;
constexpr std::int32_t ABSORPTION_MT = 27;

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
    const double r = std::cbrt((v * 3.0) / FOUR_PI);
    return (r * 4.0) / 3.0;
  }
  if (std::holds_alternative<Cube>(kind)) {
    const double a = std::cbrt(v);
    return (a + a) / 3.0;
  }
  const double r = std::get<Cylinder>(kind).radius_cm;
  const double h = v / (r * (r * PI));
  return ((r + r) * h) / (r + h);
}

kova::Result<Shielding> Shape::shielding(std::optional<double> volume) const {
  KOVA_TRY(const double chord, chord_cm(volume));
  if (std::holds_alternative<Foil>(kind)) return Shielding{chord, Lump::Slab};
  if (std::holds_alternative<Wire>(kind)) return Shielding{chord, Lump::LongCylinder};
  if (std::holds_alternative<Sphere>(kind)) return Shielding{chord, Lump::Sphere};
  if (std::holds_alternative<Cube>(kind)) return Shielding{chord, Lump::Cube};
  // The cylinder's height over its diameter (its volume is known here).
  const double r = std::get<Cylinder>(kind).radius_cm;
  const double h = *volume / (r * (r * PI));
  return Shielding{chord, Lump::Cylinder, h / (r + r)};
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
    MixtureMember member{density, reaction(TOTAL_MT), reaction(ELASTIC_MT), reaction(ABSORPTION_MT), std::nullopt};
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

double MixtureMember::removal(double total_xs, double elastic_xs, double absorption_xs) const {
  if (!scatters()) return total_xs;
  return absorption ? absorption_xs : std::max(total_xs - elastic_xs, 0.0);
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

namespace {

// The shape between points hi - 1 and hi (hi the first point at or below
// the energy), linear in ln E; a point's own value at its energy.
double between(const FluxShape& shape, std::size_t hi, double energy) {
  const double e_lo = shape.energies[hi];
  if (e_lo == energy) return shape.values[hi];
  const std::size_t lo = hi - 1;
  const double e_hi = shape.energies[lo];
  if (e_hi <= e_lo) return shape.values[lo];
  const bool logs = shape.log_energies.size() == shape.energies.size();
  const double l_hi = logs ? shape.log_energies[lo] : std::log(e_hi);
  const double l_lo = logs ? shape.log_energies[hi] : std::log(e_lo);
  const double t = (l_hi - std::log(energy)) / (l_hi - l_lo);
  return shape.values[lo] + t * (shape.values[hi] - shape.values[lo]);
}

std::size_t shape_size(const FluxShape& shape) { return std::min(shape.energies.size(), shape.values.size()); }

}  // namespace

double FluxShape::at(double energy) const {
  const std::size_t n = shape_size(*this);
  if (n == 0) return 1.0;
  if (energy >= energies[0]) return values[0];
  if (energy <= energies[n - 1]) return values[n - 1];
  // Bisection on the descending points: energies[lo] > energy >= energies[hi],
  // hi the first point at or below the energy.
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (energies[mid] > energy) lo = mid;
    else hi = mid;
  }
  return between(*this, hi, energy);
}

double FluxShape::inside(double energy, double lo, double hi) const {
  const std::size_t n = shape_size(*this);
  if (n == 0) return 1.0;
  if (energy == hi || energy == lo) {
    // The points at exactly this energy: the first belongs to the group
    // above, the last to the group below.
    const auto begin = energies.begin(), end = energies.begin() + static_cast<std::ptrdiff_t>(n);
    const auto [first, last] = std::equal_range(begin, end, energy, std::greater<>());
    if (first != last) {
      const auto i = static_cast<std::size_t>((energy == hi && lo < hi ? last - 1 : first) - begin);
      return values[i];
    }
  }
  return at(energy);
}

double FluxShape::inside(double energy, double lo, double hi, std::size_t& hint) const {
  const std::size_t n = shape_size(*this);
  if (n == 0) return 1.0;
  if (energy == hi || energy == lo || energy >= energies[0] || energy <= energies[n - 1]) {
    return inside(energy, lo, hi);
  }
  // The first point at or below the energy, moved up from the last one
  // found (energies rise, so it moves to lower indices).
  if (hint == 0 || hint >= n || energies[hint] > energy) {
    hint = static_cast<std::size_t>(std::lower_bound(energies.begin(), energies.begin() + static_cast<std::ptrdiff_t>(n),
                                                     energy, std::greater<>()) -
                                    energies.begin());
  } else {
    while (hint > 1 && energies[hint - 1] <= energy) --hint;
  }
  return between(*this, hint, energy);
}

std::vector<double> FluxShape::points_between(double a, double b) const {
  std::vector<double> out;
  if (!(a < b)) return out;
  const auto begin = energies.begin(), end = energies.begin() + static_cast<std::ptrdiff_t>(std::min(energies.size(), values.size()));
  const auto first = std::upper_bound(begin, end, b, std::greater<>());  // the first point below b
  const auto last = std::lower_bound(first, end, a, std::greater<>());   // the first point at or below a
  for (auto it = last; it != first;) {
    --it;
    if (out.empty() || out.back() != *it) out.push_back(*it);
  }
  return out;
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

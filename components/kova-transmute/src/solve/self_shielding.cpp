// The self-shielding of a lump: its mean chord, its escape probability by
// form, the collision probabilities between its zones, and the
// collision-probability solve of the shielded flux shape over the slowing down.
//
// The shape is the shielded flux relative to the field the lump sits in; the
// tables are made once per form (a finite cylinder's per aspect, the first 64
// kept) and shared between threads.
#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "endf/data.hpp"
#include "kova/common/text.hpp"

namespace kova_transmute::self_shielding {

namespace {

constexpr double FOUR_PI = 12.566370614359172;
constexpr double PI = 3.141592653589793;
constexpr std::int32_t TOTAL_MT = 1;
constexpr std::int32_t ELASTIC_MT = 2;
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

// ------------------------------------------------------------------ escape

namespace {

// e^-z - 1 + z for z >= 0, without the cancellation of the direct form
// where z is small.
double second_order_tail(double z) {
  if (z < 1e-3) return z * z * (0.5 - z * (1.0 / 6.0 - z * (1.0 / 24.0 - z / 120.0)));
  return std::expm1(-z) + z;
}

// The exponential integral E_3(x) for x >= 1, by its continued fraction.
double exponential_integral_3(double x) {
  constexpr double tiny = 1e-300;
  double b = x + 3.0;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 200; ++i) {
    const double an = -static_cast<double>(i) * (2.0 + i);
    b += 2.0;
    d = 1.0 / (an * d + b);
    c = b + an / c;
    const double step = c * d;
    h *= step;
    if (std::abs(step - 1.0) < 1e-16) break;
  }
  return h * std::exp(-x);
}

// An infinite slab of thickness t, x = Sigma_t * 2t: P_esc = (1 - 2 E_3(tau))
// / (2 tau) with tau = Sigma_t * t.  Below tau = 1 from the series of E_3,
// 2 tau - 1 + 2 E_3(tau) = tau^2 (3/2 - gamma - ln tau) - 2 sum_{k>=3}
// (-tau)^k / ((k - 2) k!), which keeps the small collision probability exact.
double slab_collision(double x) {
  const double tau = 0.5 * x;
  if (!(tau > 0.0)) return 0.0;
  if (tau >= 1.0) return 1.0 - (1.0 - 2.0 * exponential_integral_3(tau)) / (2.0 * tau);
  constexpr double euler_gamma = 0.5772156649015329;
  double sum = 0.0;
  double power = 0.5 * tau * tau;  // (-tau)^k / k! from k = 2
  for (int k = 3; k < 40; ++k) {
    power *= -tau / k;
    const double term = power / (k - 2);
    sum += term;
    if (std::abs(term) < 1e-17 * std::abs(sum)) break;
  }
  return (tau * tau * (1.5 - euler_gamma - std::log(tau)) - 2.0 * sum) / (2.0 * tau);
}

// A sphere of radius R, x = Sigma_t * 4R/3, y = 2 Sigma_t R = 3x/2: P_esc =
// (3 / y^3) (y^2 / 2 - 1 + (1 + y) e^-y); below y = 1 from its series,
// 1 - P_esc = 3 sum_{j>=1} (-1)^(j+1) (j + 2) y^j / (j + 3)!.
double sphere_collision(double x) {
  const double y = 1.5 * x;
  if (!(y > 0.0)) return 0.0;
  if (y >= 1.0) return 1.0 - 3.0 / (y * y * y) * (0.5 * y * y - 1.0 + (1.0 + y) * std::exp(-y));
  double sum = 0.0;
  double power = 1.0 / 6.0;  // y^j / (j + 3)! from j = 0
  for (int j = 1; j < 40; ++j) {
    power *= y / (j + 3);
    const double term = (j % 2 == 1 ? 1.0 : -1.0) * (j + 2) * power;
    sum += term;
    if (std::abs(term) < 1e-17 * std::abs(sum)) break;
  }
  return 3.0 * sum;
}

// Nodes and weights of Gauss-Legendre quadrature on [-1, 1].
std::pair<std::vector<double>, std::vector<double>> gauss_legendre(int n) {
  std::vector<double> nodes(static_cast<std::size_t>(n)), weights(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double z = std::cos(PI * (i + 0.75) / (n + 0.5));
    double derivative = 1.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1.0, p1 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2.0 * j - 1.0) * z * p1 - (j - 1.0) * p2) / j;
      }
      derivative = n * (z * p0 - p1) / (z * z - 1.0);
      const double step = p0 / derivative;
      z -= step;
      if (std::abs(step) < 1e-16) break;
    }
    nodes[static_cast<std::size_t>(i)] = z;
    weights[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * derivative * derivative);
  }
  return {nodes, weights};
}

// Composite Gauss-Legendre points on [a, b]: `panels` panels of `order`
// points, as (point, weight) pairs.
std::vector<std::pair<double, double>> composite_points(double a, double b, int panels, int order) {
  const auto [z, w] = gauss_legendre(order);
  std::vector<std::pair<double, double>> out;
  const double width = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * width;
    for (std::size_t i = 0; i < z.size(); ++i) out.emplace_back(mid + 0.5 * width * z[i], 0.5 * width * w[i]);
  }
  return out;
}

// The optical sizes the tables hold: 32 to a decade from 1e-4 to 1e4.
constexpr double TABLE_LOW = 1e-4;
constexpr int TABLE_PER_DECADE = 32;
constexpr int TABLE_SIZE = 8 * TABLE_PER_DECADE + 1;

double table_size_at(int j) { return TABLE_LOW * std::pow(10.0, static_cast<double>(j) / TABLE_PER_DECADE); }

// Chord lengths of a lump in units of its mean chord, with weights: the
// isotropic, uniformly placed lines through it.
struct Chords {
  std::vector<double> weight, length;
};

}  // namespace

struct Escape::Table {
  std::vector<double> log_collision;  // ln(1 - P_esc) at table_size_at(j)
};

namespace {

// The collision probability 1 - P_esc(x) = <e^(-x l) - 1 + x l> / (x <l>)
// over the lump's chords (the first-flight escape of a uniform isotropic
// source is (1 - T(x)) / (x <l>), T the transmission of the isotropic field
// outside), on the table's sizes.
std::shared_ptr<const Escape::Table> tabulate(const Chords& chords) {
  double mean = 0.0, total = 0.0;
  for (std::size_t i = 0; i < chords.weight.size(); ++i) {
    total += chords.weight[i];
    mean += chords.weight[i] * chords.length[i];
  }
  auto table = std::make_shared<Escape::Table>();
  table->log_collision.resize(TABLE_SIZE);
  for (int j = 0; j < TABLE_SIZE; ++j) {
    const double x = table_size_at(j);
    double sum = 0.0;
    for (std::size_t i = 0; i < chords.weight.size(); ++i) sum += chords.weight[i] * second_order_tail(x * chords.length[i]);
    table->log_collision[static_cast<std::size_t>(j)] = std::log(sum / (x * mean));
  }
  return table;
}

// An infinitely long cylinder of radius R (mean chord 2R): a line entering
// through the side at angle theta to the axis and at a distance R sin(beta)
// from it crosses 2R cos(beta) / sin(theta); beta is uniform in
// [-pi/2, pi/2] weighted by cos(beta) and theta weighted by sin^2(theta).
Chords long_cylinder_chords() {
  Chords out;
  const auto beta = composite_points(0.0, PI / 2.0, 12, 8);
  const auto theta = composite_points(0.0, PI / 2.0, 12, 8);
  for (const auto& [b, wb] : beta) {
    for (const auto& [t, wt] : theta) {
      const double s = std::sin(t);
      out.weight.push_back(wb * std::cos(b) * wt * s * s);
      out.length.push_back(std::cos(b) / s);
    }
  }
  return out;
}

// The chords of a convex body centred at the origin, from lines along
// directions `directions` (unit vectors with weights, over a part of the
// sphere the body's symmetry makes enough), placed on a grid of `pixels` x
// `pixels` over the body's projection: `frame(direction)` gives two unit
// vectors across the direction and the half-widths of the projection along
// them, `chord(point, direction)` each line's length.  The lengths are
// gathered into bins finer towards 0 (weight and weighted length per bin)
// and returned in units of `mean_chord`.
struct Frame {
  std::array<double, 3> a, b;
  double reach_a, reach_b;
};

template <class FrameOf, class ChordOf>
Chords lines_through(const std::vector<std::pair<std::array<double, 3>, double>>& directions, double longest,
                     double mean_chord, const FrameOf& frame, const ChordOf& chord) {
  constexpr int pixels = 112;
  constexpr std::size_t bins = 4096;
  std::vector<double> weight(bins, 0.0), moment(bins, 0.0);
  for (const auto& [d, w] : directions) {
    const Frame f = frame(d);
    const double cell_a = 2.0 * f.reach_a / pixels, cell_b = 2.0 * f.reach_b / pixels;
    const double area = cell_a * cell_b * w;
    for (int i = 0; i < pixels; ++i) {
      const double p = -f.reach_a + (i + 0.5) * cell_a;
      for (int j = 0; j < pixels; ++j) {
        const double q = -f.reach_b + (j + 0.5) * cell_b;
        const std::array<double, 3> point{p * f.a[0] + q * f.b[0], p * f.a[1] + q * f.b[1], p * f.a[2] + q * f.b[2]};
        const double length = chord(point, d);
        if (!(length > 0.0)) continue;
        const auto bin = std::min(bins - 1, static_cast<std::size_t>(std::sqrt(length / longest) * bins));
        weight[bin] += area;
        moment[bin] += area * length;
      }
    }
  }
  Chords out;
  for (std::size_t k = 0; k < bins; ++k) {
    if (!(weight[k] > 0.0)) continue;
    out.weight.push_back(weight[k]);
    out.length.push_back(moment[k] / weight[k] / mean_chord);
  }
  return out;
}

// Two unit vectors across a direction, and a square of half-width `reach`.
Frame square_frame(const std::array<double, 3>& d, double reach) {
  std::array<double, 3> a = std::abs(d[0]) < 0.9 ? std::array<double, 3>{1.0, 0.0, 0.0}
                                                 : std::array<double, 3>{0.0, 1.0, 0.0};
  const double along = a[0] * d[0] + a[1] * d[1] + a[2] * d[2];
  for (int i = 0; i < 3; ++i) a[i] -= along * d[i];
  const double norm = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (double& v : a) v /= norm;
  const std::array<double, 3> b{d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0]};
  return {a, b, reach, reach};
}

// Where a line point + s * direction is inside the slab |coordinate| <= half
// along one axis: narrows [enter, leave]; false when it never is.
bool clip_slab(double point, double direction, double half, double& enter, double& leave) {
  if (std::abs(direction) < 1e-300) return std::abs(point) <= half;
  double a = (-half - point) / direction, b = (half - point) / direction;
  if (a > b) std::swap(a, b);
  enter = std::max(enter, a);
  leave = std::min(leave, b);
  return enter < leave;
}

// A cube of unit side (mean chord 2/3); directions over the part of the
// sphere its symmetry leaves, theta from the z axis and phi in [0, pi/4].
Chords cube_chords() {
  std::vector<std::pair<std::array<double, 3>, double>> directions;
  for (const auto& [mu, wm] : composite_points(0.0, 1.0, 6, 4)) {
    const double s = std::sqrt(std::max(0.0, 1.0 - mu * mu));
    for (const auto& [phi, wp] : composite_points(0.0, PI / 4.0, 3, 4)) {
      directions.push_back({{s * std::cos(phi), s * std::sin(phi), mu}, wm * wp});
    }
  }
  return lines_through(directions, std::sqrt(3.0), 2.0 / 3.0,
                       [](const std::array<double, 3>& d) { return square_frame(d, std::sqrt(3.0) / 2.0); },
                       [](const std::array<double, 3>& p, const std::array<double, 3>& d) {
                         double enter = -std::numeric_limits<double>::infinity();
                         double leave = std::numeric_limits<double>::infinity();
                         for (int i = 0; i < 3; ++i) {
                           if (!clip_slab(p[i], d[i], 0.5, enter, leave)) return 0.0;
                         }
                         return leave - enter;
                       });
}

// A cylinder of unit radius and height 2 * aspect (height over diameter
// `aspect`; mean chord 2h / (1 + h) for h = 2 * aspect); by its symmetry
// about the axis only the angle to the axis matters.
Chords cylinder_chords(double aspect) {
  const double half = aspect;
  const double height = 2.0 * aspect;
  std::vector<std::pair<std::array<double, 3>, double>> directions;
  for (const auto& [mu, wm] : composite_points(0.0, 1.0, 16, 4)) {
    directions.push_back({{std::sqrt(std::max(0.0, 1.0 - mu * mu)), 0.0, mu}, wm});
  }
  // Across a direction at angle acos(mu) to the axis: the horizontal, along
  // which the projection is the diameter, and the other, along which it is
  // the height's projection and the diameter's.
  auto frame = [half](const std::array<double, 3>& d) {
    const double mu = d[2], sine = d[0];
    return Frame{{-mu, 0.0, sine}, {0.0, 1.0, 0.0}, half * sine + mu, 1.0};
  };
  return lines_through(directions, 2.0 * std::sqrt(1.0 + half * half), 2.0 * height / (1.0 + height), frame,
                       [half](const std::array<double, 3>& p, const std::array<double, 3>& d) {
                         double enter = -std::numeric_limits<double>::infinity();
                         double leave = std::numeric_limits<double>::infinity();
                         if (!clip_slab(p[2], d[2], half, enter, leave)) return 0.0;
                         const double a = d[0] * d[0] + d[1] * d[1];
                         const double b = p[0] * d[0] + p[1] * d[1];
                         const double c = p[0] * p[0] + p[1] * p[1] - 1.0;
                         if (a < 1e-300) return c <= 0.0 ? leave - enter : 0.0;
                         const double disc = b * b - a * c;
                         if (!(disc > 0.0)) return 0.0;
                         const double root = std::sqrt(disc);
                         enter = std::max(enter, (-b - root) / a);
                         leave = std::min(leave, (-b + root) / a);
                         return std::max(0.0, leave - enter);
                       });
}

std::shared_ptr<const Escape::Table> table_for(Lump lump, double aspect) {
  switch (lump) {
    case Lump::Unknown:
    case Lump::LongCylinder: {
      static const auto table = tabulate(long_cylinder_chords());
      return table;
    }
    case Lump::Cube: {
      static const auto table = tabulate(cube_chords());
      return table;
    }
    case Lump::Cylinder: {
      // Tables by height over diameter, kept for the few a process meets.
      static std::mutex mutex;
      static std::map<double, std::shared_ptr<const Escape::Table>> known;
      {
        std::lock_guard lock(mutex);
        if (const auto it = known.find(aspect); it != known.end()) return it->second;
      }
      auto table = tabulate(cylinder_chords(aspect));
      std::lock_guard lock(mutex);
      if (known.size() < 64) known.emplace(aspect, table);
      return table;
    }
    case Lump::Slab:
    case Lump::Sphere:
      break;
  }
  return nullptr;
}

}  // namespace

Escape::Escape(const Shielding& shielding) : lump_(shielding.lump) {
  // A cylinder whose height is not a positive finite number is taken as
  // long.
  if (lump_ == Lump::Cylinder && !(std::isfinite(shielding.aspect) && shielding.aspect > 0.0)) {
    lump_ = Lump::LongCylinder;
  }
  table_ = table_for(lump_, shielding.aspect);
}

double Escape::collision(double x) const {
  if (!(x > 0.0)) return 0.0;
  if (lump_ == Lump::Slab) return slab_collision(x);
  if (lump_ == Lump::Sphere) return sphere_collision(x);
  const auto& c = table_->log_collision;
  // Below the table the collision probability grows as x; above it the
  // escape probability falls as 1/x.
  const double t = std::log10(x / TABLE_LOW) * TABLE_PER_DECADE;
  if (t <= 0.0) return std::exp(c.front()) * (x / TABLE_LOW);
  const double last = static_cast<double>(TABLE_SIZE - 1);
  if (t >= last) return 1.0 - (1.0 - std::exp(c.back())) * (table_size_at(TABLE_SIZE - 1) / x);
  // Cubic through the four table points around x, in ln x.
  const auto i = std::min(static_cast<std::size_t>(t), static_cast<std::size_t>(TABLE_SIZE - 2));
  const double f = t - static_cast<double>(i);
  const double y1 = c[i], y2 = c[i + 1];
  const double y0 = i > 0 ? c[i - 1] : 2.0 * y1 - y2;
  const double y3 = i + 2 < c.size() ? c[i + 2] : 2.0 * y2 - y1;
  const double m1 = 0.5 * (y2 - y0), m2 = 0.5 * (y3 - y1);
  const double f2 = f * f, f3 = f2 * f;
  const double y = (2 * f3 - 3 * f2 + 1) * y1 + (f3 - 2 * f2 + f) * m1 + (-2 * f3 + 3 * f2) * y2 + (f3 - f2) * m2;
  return std::min(1.0, std::exp(y));
}

// ------------------------------------------------------------------ zones

namespace {

// The zone bounds, as depths below the surface in shares of the depth of
// the lump's middle (half a slab's thickness, a sphere's or a cylinder's
// radius): thin zones near the surface, where an energy at which the lump
// is opaque has its collisions.
constexpr std::array<double, 11> ZONE_DEPTHS{0.0, 0.002, 0.006, 0.015, 0.035, 0.07, 0.13, 0.23, 0.4, 0.65, 1.0};
constexpr std::size_t ZONES = ZONE_DEPTHS.size() - 1;
constexpr std::size_t ZONE_PAIRS = ZONES * (ZONES + 1) / 2;

// The zone tables: 16 optical sizes to a decade from 1e-4 to 1e6.
constexpr double ZONE_LOW = 1e-4;
constexpr int ZONE_PER_DECADE = 16;
constexpr int ZONE_SIZES = 10 * ZONE_PER_DECADE + 1;

double zone_size_at(int j) { return ZONE_LOW * std::pow(10.0, static_cast<double>(j) / ZONE_PER_DECADE); }

// E_3(x) for x >= 0.
double exponential_integral_3_any(double x) {
  if (!(x > 0.0)) return 0.5;
  if (x >= 1.0) return exponential_integral_3(x);
  // 2x - 1 + 2 E_3(x) = 2x * slab_collision(2x).
  return 0.5 * (2.0 * x * slab_collision(2.0 * x) + 1.0 - 2.0 * x);
}

// A line through the lump: its weight among the isotropic, uniformly placed
// lines, and the zones it crosses in order with the lengths (in mean
// chords) it runs in each.
struct Track {
  double weight = 0.0;
  std::vector<std::pair<std::size_t, double>> segments;
};

// How the attenuation between two points of a track is integrated over the
// directions the track stands for: along the line itself (3D lines), or
// over every direction through a slab's layers (the track is the slab's
// normal and lengths are thicknesses).
enum class Kernel { Line, Slab };

}  // namespace

struct LumpZones::Table {
  std::vector<double> volume;       // ZONES shares
  // For each table size, V_a P_ab for a <= b (the upper triangle, row by
  // row): the same as V_b P_ba, the rate of first collisions in zone b of a
  // source uniform over the lump, from zone a.
  std::vector<double> shared;
};

namespace {

// The collision probabilities between zones from tracks: for a neutron born
// uniformly and isotropically in the segment of length a and colliding first
// in a segment of length b a gap g further on (all optical), the flat-source
// integral K(g) - K(g + a) - K(g + b) + K(g + a + b), and within one segment
// 2 (a - K(0) + K(a)), each over the zone's 2a summed over the tracks; K is
// e^-t along a line and E_3(t) across a slab's layers.
std::shared_ptr<const LumpZones::Table> integrate_zones(const std::vector<Track>& tracks, Kernel kernel) {
  auto table = std::make_shared<LumpZones::Table>();
  std::vector<double> born(ZONES, 0.0);
  for (const auto& t : tracks) {
    for (const auto& [zone, length] : t.segments) born[zone] += t.weight * 2.0 * length;
  }
  double all = 0.0;
  for (const double b : born) all += b;
  table->volume.resize(ZONES);
  for (std::size_t z = 0; z < ZONES; ++z) table->volume[z] = born[z] / all;
  table->shared.reserve(static_cast<std::size_t>(ZONE_SIZES) * ZONE_PAIRS);
  std::vector<double> sum(ZONES * ZONES), tau, across;
  for (int j = 0; j < ZONE_SIZES; ++j) {
    const double x = zone_size_at(j);
    std::fill(sum.begin(), sum.end(), 0.0);
    for (const auto& t : tracks) {
      const std::size_t m = t.segments.size();
      tau.resize(m);
      across.resize(m);
      for (std::size_t s = 0; s < m; ++s) {
        tau[s] = x * t.segments[s].second;
        across[s] = -std::expm1(-tau[s]);
      }
      for (std::size_t s = 0; s < m; ++s) {
        const std::size_t zs = t.segments[s].first;
        const double self = kernel == Kernel::Line ? second_order_tail(tau[s]) : tau[s] * slab_collision(2.0 * tau[s]);
        sum[zs * ZONES + zs] += t.weight * 2.0 * self;
        double gap = 0.0, through = 1.0;  // the optical gap to segment q, and e^-gap
        for (std::size_t q = s + 1; q < m; ++q) {
          double c;
          if (kernel == Kernel::Line) {
            c = through * across[s] * across[q];
          } else {
            c = exponential_integral_3_any(gap) - exponential_integral_3_any(gap + tau[s]) -
                exponential_integral_3_any(gap + tau[q]) + exponential_integral_3_any(gap + tau[s] + tau[q]);
          }
          const std::size_t zq = t.segments[q].first;
          sum[zs * ZONES + zq] += t.weight * c;
          sum[zq * ZONES + zs] += t.weight * c;
          gap += tau[q];
          through *= 1.0 - across[q];
        }
      }
    }
    for (std::size_t a = 0; a < ZONES; ++a) {
      for (std::size_t b = a; b < ZONES; ++b) table->shared.push_back(sum[a * ZONES + b] / (x * all));
    }
  }
  return table;
}

// An infinite slab, its normal the one track: the layers from one face to
// the other (the middle zone one layer), in mean chords (the mean chord is
// twice the thickness, so the half thickness is a quarter).
std::shared_ptr<const LumpZones::Table> slab_zones() {
  Track t{1.0, {}};
  const double half = 0.25;
  for (std::size_t z = 0; z + 1 < ZONES; ++z) t.segments.emplace_back(z, (ZONE_DEPTHS[z + 1] - ZONE_DEPTHS[z]) * half);
  t.segments.emplace_back(ZONES - 1, 2.0 * (1.0 - ZONE_DEPTHS[ZONES - 1]) * half);
  for (std::size_t z = ZONES - 1; z-- > 0;) t.segments.emplace_back(z, (ZONE_DEPTHS[z + 1] - ZONE_DEPTHS[z]) * half);
  return integrate_zones({t}, Kernel::Slab);
}

// The segments of a line at distance b from the centre of a unit circle or
// sphere cut into rings by the zone bounds, in units of `unit`.
std::vector<std::pair<std::size_t, double>> ring_segments(double b, double unit) {
  std::vector<std::pair<std::size_t, double>> in, out;
  auto half = [&](double r) { return r > b ? std::sqrt(r * r - b * b) : 0.0; };
  std::size_t z = 0;
  for (; z < ZONES; ++z) {
    const double outer = 1.0 - ZONE_DEPTHS[z], inner = 1.0 - ZONE_DEPTHS[z + 1];
    if (inner <= b) {
      in.emplace_back(z, 2.0 * half(outer) / unit);  // the deepest ring the line reaches
      break;
    }
    in.emplace_back(z, (half(outer) - half(inner)) / unit);
  }
  out = in;
  out.pop_back();
  in.insert(in.end(), out.rbegin(), out.rend());
  return in;
}

// Distances from the centre at which lines cross a unit circle or sphere:
// Gauss points between the zone radii, weighted by `density(b)`.
template <class Density>
std::vector<std::pair<double, double>> ring_quadrature(const Density& density) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t z = 0; z < ZONES; ++z) {
    for (const auto& [b, w] : composite_points(1.0 - ZONE_DEPTHS[z + 1], 1.0 - ZONE_DEPTHS[z], 1, 6)) {
      out.emplace_back(b, w * density(b));
    }
  }
  return out;
}

// A sphere of unit radius (mean chord 4/3): lines crossing its projection,
// a disk, uniformly (weight b db).
std::shared_ptr<const LumpZones::Table> sphere_zones() {
  std::vector<Track> tracks;
  for (const auto& [b, w] : ring_quadrature([](double b) { return b; })) {
    tracks.push_back({w, ring_segments(b, 4.0 / 3.0)});
  }
  return integrate_zones(tracks, Kernel::Line);
}

// An infinitely long cylinder of unit radius (mean chord 2): lines at
// distance b from the axis (uniform in b) and angle theta to it (weight
// sin^2 theta), each as long as its projection over sin theta.
std::shared_ptr<const LumpZones::Table> long_cylinder_zones() {
  std::vector<Track> tracks;
  const auto theta = composite_points(0.0, PI / 2.0, 2, 6);
  for (const auto& [b, w] : ring_quadrature([](double) { return 1.0; })) {
    const auto flat = ring_segments(b, 2.0);
    for (const auto& [t, wt] : theta) {
      const double s = std::sin(t);
      Track track{w * wt * s * s, flat};
      for (auto& seg : track.segments) seg.second /= s;
      tracks.push_back(std::move(track));
    }
  }
  return integrate_zones(tracks, Kernel::Line);
}

std::shared_ptr<const LumpZones::Table> canonical_zones(Lump lump) {
  switch (lump) {
    case Lump::Slab: {
      static const auto table = slab_zones();
      return table;
    }
    case Lump::Sphere: {
      static const auto table = sphere_zones();
      return table;
    }
    default: {
      static const auto table = long_cylinder_zones();
      return table;
    }
  }
}

// Of a slab, a sphere and a long cylinder, the one whose escape
// probability lies closest to `own`'s over the sizes where the forms differ.
Lump closest_form(const Escape& own) {
  Lump best = Lump::LongCylinder;
  double best_gap = std::numeric_limits<double>::infinity();
  for (const Lump form : {Lump::Slab, Lump::Sphere, Lump::LongCylinder}) {
    const Escape other(Shielding{1.0, form});
    double gap = 0.0;
    for (int i = 0; i <= 40; ++i) {
      const double x = 0.01 * std::pow(10.0, i / 10.0);
      gap = std::max(gap, std::abs(other.escape(x) / own.escape(x) - 1.0));
    }
    if (gap < best_gap) {
      best_gap = gap;
      best = form;
    }
  }
  return best;
}

}  // namespace

LumpZones::LumpZones(const Shielding& shielding) {
  const Escape own(shielding);
  Lump lump = own.lump();
  if (lump == Lump::Cube || lump == Lump::Cylinder) {
    own_.emplace(own);
    lump = closest_form(own);
  }
  table_ = canonical_zones(lump);
}

std::size_t LumpZones::size() const { return ZONES; }

std::span<const double> LumpZones::volumes() const { return table_->volume; }

void LumpZones::at(double x, std::span<double> collision, std::span<double> escape) const {
  constexpr std::size_t n2 = ZONES * ZONES;
  std::fill(collision.begin(), collision.begin() + n2, 0.0);
  for (std::size_t i = 0; i < ZONES; ++i) escape[i] = 1.0;
  if (!(x > 0.0)) return;
  const auto& c = table_->shared;
  const auto& v = table_->volume;
  const double t = std::log10(x / ZONE_LOW) * ZONE_PER_DECADE;
  const double last = static_cast<double>(ZONE_SIZES - 1);
  // V_a P_ab for a <= b at x, spread to both halves.
  auto spread = [&](auto shared_at) {
    std::size_t k = 0;
    for (std::size_t a = 0; a < ZONES; ++a) {
      for (std::size_t b = a; b < ZONES; ++b, ++k) {
        const double s = shared_at(k);
        collision[a * ZONES + b] = s / v[a];
        collision[b * ZONES + a] = s / v[b];
      }
    }
  };
  if (t <= 0.0) {
    // Below the table every probability grows as x.
    spread([&](std::size_t k) { return c[k] * (x / ZONE_LOW); });
  } else if (t >= last) {
    spread([&](std::size_t k) { return c[static_cast<std::size_t>(ZONE_SIZES - 1) * ZONE_PAIRS + k]; });
  } else {
    // Cubic in ln x through the four table sizes around x.
    const auto i = std::min(static_cast<std::size_t>(t), static_cast<std::size_t>(ZONE_SIZES - 2));
    const double f = t - static_cast<double>(i);
    const double f2 = f * f, f3 = f2 * f;
    const double h00 = 2 * f3 - 3 * f2 + 1, h10 = f3 - 2 * f2 + f, h01 = -2 * f3 + 3 * f2, h11 = f3 - f2;
    const std::size_t below = i > 0 ? i - 1 : i, above = i + 2 < static_cast<std::size_t>(ZONE_SIZES) ? i + 2 : i + 1;
    spread([&](std::size_t k) {
      const double y1 = c[i * ZONE_PAIRS + k], y2 = c[(i + 1) * ZONE_PAIRS + k];
      const double y0 = below < i ? c[below * ZONE_PAIRS + k] : 2.0 * y1 - y2;
      const double y3 = above > i + 1 ? c[above * ZONE_PAIRS + k] : 2.0 * y2 - y1;
      return std::max(0.0, h00 * y1 + h10 * 0.5 * (y2 - y0) + h01 * y2 + h11 * 0.5 * (y3 - y1));
    });
  }
  for (std::size_t a = 0; a < ZONES; ++a) {
    double row = 0.0;
    for (std::size_t b = 0; b < ZONES; ++b) row += collision[a * ZONES + b];
    if (row > 1.0) {
      for (std::size_t b = 0; b < ZONES; ++b) collision[a * ZONES + b] /= row;
      row = 1.0;
    }
    escape[a] = 1.0 - row;
  }
  if (t >= last) {
    // Beyond the table the lump is opaque: what escapes falls as 1/x.
    const double scale = zone_size_at(ZONE_SIZES - 1) / x;
    for (std::size_t a = 0; a < ZONES; ++a) {
      const double kept = escape[a] * scale;
      for (std::size_t b = 0; b < ZONES; ++b) collision[a * ZONES + b] *= (1.0 - kept) / (1.0 - escape[a]);
      escape[a] = kept;
    }
  }
  if (own_) {
    // Zones of another form: each zone's escape scaled so that the lump as
    // a whole escapes as its own form does.
    double mean = 0.0;
    for (std::size_t a = 0; a < ZONES; ++a) mean += table_->volume[a] * escape[a];
    if (!(mean > 0.0)) return;
    const double scale = own_->escape(x) / mean;
    for (std::size_t a = 0; a < ZONES; ++a) {
      const double kept = std::min(1.0, escape[a] * scale);
      const double left = 1.0 - escape[a];
      for (std::size_t b = 0; b < ZONES; ++b) {
        collision[a * ZONES + b] = left > 0.0 ? collision[a * ZONES + b] * (1.0 - kept) / left : 0.0;
      }
      escape[a] = kept;
    }
  }
}

// ------------------------------------------------------------------ solve

namespace {

// alpha = ((A - 1) / (A + 1))^2, the least share of its energy a neutron
// keeps in one elastic collision with a nucleus of mass number A (0 for
// hydrogen).
double alpha_of(double a) { return a > 1.0 ? std::pow((a - 1.0) / (a + 1.0), 2) : 0.0; }

// Elastic scattering moves neutrons down in lethargy only between these
// energies.  Below, thermal motion of the nuclei (which the target-at-rest
// kernel leaves out) scatters neutrons up as much as down; above, the
// kernel's isotropy in the centre of mass and the neutrons that inelastic
// scattering and (n,2n) move down (which the field already holds) would
// misplace more than they move.  Outside, a collision leaves a neutron
// where it is.
constexpr double SLOWING_DOWN_LOW = 4.0;
constexpr double SLOWING_DOWN_HIGH = 1e6;
// The most lethargy between two points of the solve: an eighth of the
// shortest collision range of the material's scatterers (and of 1, the
// decay length of hydrogen's kernel).
constexpr double POINTS_PER_RANGE = 8.0;
// A member whose largest total cross section, times its density and the
// chord, stays below this changes the flux by less than that share: its
// own grid is not followed (its cross sections still count at every point).
constexpr double TRACE_SIZE = 1e-4;
// The lowest energy of the solve.
constexpr double LOWEST_ENERGY = 1e-5;
// How much the material's total cross section may change, against itself
// and the escape from the lump, between the points of the solve.
constexpr double NODE_TOLERANCE = 5e-3;
// Below this optical size (total cross section times chord) a point is
// solved for the lump as a whole: its zones differ by less than that.
constexpr double THIN_SIZE = 0.02;

using Lanes = std::array<double, ZONES>;  // one value per zone

// A queue of lanes in one buffer, reused as it turns over.
class LaneQueue {
 public:
  std::size_t size() const { return size_; }
  const Lanes& operator[](std::size_t i) const { return buffer_[(head_ + i) & (buffer_.size() - 1)]; }
  void push_back(const Lanes& lanes) {
    if (size_ == buffer_.size()) grow();
    buffer_[(head_ + size_) & (buffer_.size() - 1)] = lanes;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (buffer_.size() - 1);
    --size_;
  }

 private:
  void grow() {
    std::vector<Lanes> bigger(std::max<std::size_t>(16, 2 * buffer_.size()));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    buffer_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<Lanes> buffer_;  // a power of two long
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The integral over s in [0, length] of c(s) e^-s, c linear from `later`
// (s = 0, the lower energy) to `earlier` (s = width), as the coefficients
// of the two.
struct SegmentWeights {
  double later = 0.0;
  double earlier = 0.0;
};

SegmentWeights segment_weights(double width, double length) {
  if (!(width > 0.0) || !(length > 0.0)) return {};
  const double decayed = -std::expm1(-length);                       // int_0^length e^-s ds
  const double first_moment = decayed - length * std::exp(-length);  // int_0^length s e^-s ds
  return {decayed - first_moment / width, first_moment / width};
}

// One point of the solve: its energy, lethargy below the top and the
// field there per unit lethargy (E times the group's flux per unit
// energy).
struct Point {
  double energy;
  double lethargy;
  double field;
  bool upper = false;  // the first of the two points of a bound, the group above's
};

// The slowing-down source of one scattering member at the points in turn,
// zone by zone: (1 / (1 - alpha)) int_{u - range}^{u} c(u') e^-(u - u') du',
// c its collision density per unit lethargy in the zone (macroscopic
// elastic cross section times the flux per unit lethargy), linear in
// lethargy between points.  The segments wholly inside the range are kept
// in a running sum; the one the range ends in is added each time.
class Scatterer {
 public:
  explicit Scatterer(double a) {
    const double alpha = alpha_of(a);
    norm_ = 1.0 / (1.0 - alpha);
    range_ = alpha > 0.0 ? std::log(1.0 / alpha) : std::numeric_limits<double>::infinity();
    sum_.fill(0.0);
  }

  // Segments that start above lethargy `floor` (above the slowing down)
  // give no source.
  void set_floor(double floor) { floor_ = floor; }

  // Adds into `known` the source at point k (k >= 1) from the points above
  // it, and returns the coefficient of point k's own collision density.
  double source_at(std::size_t k, const std::vector<Point>& points, double decay, Lanes& known) {
    const double u = points[k].lethargy;
    const double width = u - points[k - 1].lethargy;
    for (double& s : sum_) s *= decay;
    const double lower = u - range_;
    while (start_ + 1 <= k && points[start_ - 1].lethargy < lower) {
      add_segment(sum_, start_, points, points[start_].lethargy - points[start_ - 1].lethargy,
                  -std::exp(-(u - points[start_].lethargy)));
      ++start_;
      ++dropped_;
    }
    if (start_ == k) {
      sum_.fill(0.0);  // no segment wholly inside the range
    } else if (dropped_ > densities_.size() + 64) {
      refresh(k, points);
    }
    while (base_ + 2 < start_ && densities_.size() > 1) {
      densities_.pop_front();
      ++base_;
    }
    Lanes from;
    for (std::size_t z = 0; z < ZONES; ++z) from[z] = std::max(sum_[z], 0.0);
    full_ = points[k - 1].lethargy >= lower;
    if (full_) {
      const std::size_t p = start_ - 1;
      if (p >= 1 && points[p].lethargy > lower) {
        add_segment(from, p, points, points[p].lethargy - lower, std::exp(-(u - points[p].lethargy)));
      }
      self_ = segment_weights(width, width);
    } else {
      self_ = segment_weights(width, range_);
    }
    if (points[k - 1].lethargy < floor_) self_ = {};
    const Lanes& before = density(k - 1);
    for (std::size_t z = 0; z < ZONES; ++z) known[z] += norm_ * (from[z] + self_.earlier * before[z]);
    return norm_ * self_.later;
  }

  // The source at lethargy u from collisions above lethargy `edge`, where
  // the collision density is `density` (per unit lethargy) all the way up.
  double beyond(double u, double edge, double density) const {
    const double below = u - edge;
    if (!(below >= 0.0) || !(below < range_)) return 0.0;
    return norm_ * density * (std::exp(-below) - (std::isinf(range_) ? 0.0 : std::exp(-range_)));
  }

  // Records point k's collision densities (at k = 0, the first).
  void push(std::size_t k, const Lanes& c) {
    densities_.push_back(c);
    if (k == 0) return;
    if (full_) {
      const Lanes& before = density(k - 1);
      for (std::size_t z = 0; z < ZONES; ++z) sum_[z] += self_.later * c[z] + self_.earlier * before[z];
    } else {
      start_ = k + 1;
    }
    if (std::isinf(range_)) {
      // An unbounded range never drops a segment: only the last densities are needed.
      while (densities_.size() > 1) {
        densities_.pop_front();
        ++base_;
      }
    }
  }

 private:
  const Lanes& density(std::size_t k) const { return densities_[k - base_]; }

  // Adds `factor` times the integral over the last `length` of segment j
  // (from point j - 1 to point j), at point j, to `into`.
  void add_segment(Lanes& into, std::size_t j, const std::vector<Point>& points, double length, double factor) const {
    if (points[j - 1].lethargy < floor_) return;
    const auto w = segment_weights(points[j].lethargy - points[j - 1].lethargy, length);
    const Lanes& a = density(j);
    const Lanes& b = density(j - 1);
    for (std::size_t z = 0; z < ZONES; ++z) into[z] += factor * (w.later * a[z] + w.earlier * b[z]);
  }

  // The running sum formed afresh at point k, so that rounding from the
  // segments taken out of it does not build up.
  void refresh(std::size_t k, const std::vector<Point>& points) {
    const double u = points[k].lethargy;
    sum_.fill(0.0);
    for (std::size_t j = start_; j + 1 <= k; ++j) {
      add_segment(sum_, j, points, points[j].lethargy - points[j - 1].lethargy, std::exp(-(u - points[j].lethargy)));
    }
    dropped_ = 0;
  }

  double norm_ = 1.0;
  double range_ = 0.0;
  double floor_ = -std::numeric_limits<double>::infinity();
  Lanes sum_;                 // the segments start_ .. k - 1, at point k
  std::size_t start_ = 1;     // the first segment wholly inside the range
  std::size_t base_ = 0;      // the point of densities_.front()
  std::size_t dropped_ = 0;
  LaneQueue densities_;  // collision densities of points base_ ..
  SegmentWeights self_;
  bool full_ = true;
};

// The largest total cross section of a member between two energies (its
// grid points there and the values at the ends).
double largest_total(const MixtureMember& member, double lo, double hi) {
  const auto grid = member.total->energy.values();
  const auto table = member.total->cross_section.values();
  double top = std::max(member.total->cross_section_at(lo).value_or(0.0),
                        member.total->cross_section_at(hi).value_or(0.0));
  if (table.size() != grid.size()) return top;
  const auto first = std::upper_bound(grid.begin(), grid.end(), lo);
  const auto last = std::lower_bound(first, grid.end(), hi);
  for (auto it = first; it != last; ++it) top = std::max(top, table[static_cast<std::size_t>(it - grid.begin())]);
  return top;
}

// The largest share of collisions kept in place for which the series below
// is used.
constexpr double SERIES_LIMIT = 0.25;

// Solves x = rhs + g p x in place by the series rhs + g p rhs + (g p)^2
// rhs + ..., p row-major with rows summing to less than 1 (so that the
// terms shrink by g at least); false when it has not settled to rounding.
bool series_in_place(const std::array<double, ZONES * ZONES>& p, double g, Lanes& rhs) {
  Lanes term = rhs, next{};
  for (int n = 0; n < 200; ++n) {
    double largest = 0.0, total = 0.0;
    for (std::size_t a = 0; a < ZONES; ++a) {
      double v = 0.0;
      for (std::size_t b = 0; b < ZONES; ++b) v += p[a * ZONES + b] * term[b];
      next[a] = g * v;
      largest = std::max(largest, std::abs(next[a]));
    }
    for (std::size_t a = 0; a < ZONES; ++a) {
      rhs[a] += next[a];
      total = std::max(total, std::abs(rhs[a]));
    }
    if (!(largest > 1e-15 * total)) return true;
    term = next;
  }
  return false;
}

// Solves m x = rhs in place (m row-major, n x n), by elimination with
// partial pivoting; false when m is singular.
bool solve_in_place(std::array<double, ZONES * ZONES>& m, Lanes& rhs) {
  constexpr std::size_t n = ZONES;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(m[r * n + c]) > std::abs(m[pivot * n + c])) pivot = r;
    }
    if (!(std::abs(m[pivot * n + c]) > 0.0)) return false;
    if (pivot != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(m[c * n + k], m[pivot * n + k]);
      std::swap(rhs[c], rhs[pivot]);
    }
    const double inverse = 1.0 / m[c * n + c];
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = m[r * n + c] * inverse;
      if (f == 0.0) continue;
      for (std::size_t k = c; k < n; ++k) m[r * n + k] -= f * m[c * n + k];
      rhs[r] -= f * rhs[c];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    double v = rhs[c];
    for (std::size_t k = c + 1; k < n; ++k) v -= m[c * n + k] * rhs[k];
    rhs[c] = v / m[c * n + c];
  }
  return true;
}

}  // namespace

FluxShape flux_shape(const MixtureTotal& mixture, const Shielding& shielding, std::span<const double> masses,
                     std::span<const double> boundaries) {
  FluxShape shape;
  const double chord = shielding.chord_cm;
  if (!(std::isfinite(chord) && chord > 0.0)) return shape;
  // The field per unit energy in each group, and the span of the groups
  // with flux.
  const std::size_t groups = boundaries.empty() ? 0 : std::min(masses.size(), boundaries.size() - 1);
  std::vector<double> field(groups, 0.0);
  double top = 0.0, bottom = std::numeric_limits<double>::infinity();
  for (std::size_t g = 0; g < groups; ++g) {
    const double lo = boundaries[g], hi = boundaries[g + 1];
    if (!(masses[g] > 0.0 && lo < hi && std::isfinite(hi))) continue;
    field[g] = masses[g] / (hi - lo);
    top = std::max(top, hi);
    bottom = std::min(bottom, lo);
  }
  bottom = std::max(bottom, LOWEST_ENERGY);
  if (!(top > bottom)) return shape;
  const auto bounds = boundaries.first(groups + 1);

  // The energies of the solve: the group bounds, the grid points of every
  // member that can disturb the flux, and points added where the slowing
  // down (and the field above it, which feeds it) needs them.
  // Only the bounds where the field steps are points of their own: a group
  // cut in two where the flux does not change (to rounding) leaves the solve
  // as it was.
  auto steps = [&](std::size_t g) {  // between group g and g + 1
    return std::abs(field[g] - field[g + 1]) > 1e-12 * std::max(field[g], field[g + 1]);
  };
  const bool capped = bottom < SLOWING_DOWN_HIGH && SLOWING_DOWN_HIGH < top;
  std::vector<double> fixed{bottom, top};
  if (capped) fixed.push_back(SLOWING_DOWN_HIGH);
  for (std::size_t g = 0; g + 1 < groups; ++g) {
    if (steps(g) && bounds[g + 1] > bottom && bounds[g + 1] < top) fixed.push_back(bounds[g + 1]);
  }
  std::sort(fixed.begin(), fixed.end());
  std::vector<double> energies(fixed.begin(), fixed.end());
  double step = std::numeric_limits<double>::infinity();
  for (const auto& member : mixture) {
    if (member.scatters()) {
      const double alpha = alpha_of(*member.mass_number);
      const double range = alpha > 0.0 ? std::log(1.0 / alpha) : std::numeric_limits<double>::infinity();
      step = std::min(step, std::min(range, 1.0) / POINTS_PER_RANGE);
    }
    if (member.density * largest_total(member, bottom, top) * chord < TRACE_SIZE) continue;
    const auto grid = member.total->energy.values();
    const auto first = std::upper_bound(grid.begin(), grid.end(), bottom);
    const auto last = std::lower_bound(first, grid.end(), top);
    energies.insert(energies.end(), first, last);
  }
  std::sort(energies.begin(), energies.end(), std::greater<>());
  energies.erase(std::unique(energies.begin(), energies.end()), energies.end());
  {
    // Of the members' grid points, those where the material's total cross
    // section has changed, against itself and the escape from the lump
    // (1/chord), by more than NODE_TOLERANCE since the last point kept, and
    // the point before each of them: the flux between them moves by less.
    std::vector<FallingReader> totals;
    for (const auto& member : mixture) totals.emplace_back(member.total.get());
    std::vector<double> kept;
    kept.reserve(energies.size());
    double last = 0.0;
    for (std::size_t k = 0; k < energies.size(); ++k) {
      const double e = energies[k];
      double sigma = 0.0;
      for (std::size_t m = 0; m < mixture.size(); ++m) sigma += mixture[m].density * totals[m].at(e);
      const bool keep = k == 0 || std::binary_search(fixed.begin(), fixed.end(), e) ||
                        std::abs(sigma - last) > NODE_TOLERANCE * (sigma + 1.0 / chord);
      if (keep) {
        if (k > 0 && kept.back() != energies[k - 1]) kept.push_back(energies[k - 1]);
        kept.push_back(e);
        last = sigma;
      }
    }
    if (kept.back() != energies.back()) kept.push_back(energies.back());
    energies = std::move(kept);
  }
  if (std::isfinite(step)) {
    std::vector<double> refined;
    refined.reserve(energies.size());
    for (std::size_t k = 0; k < energies.size(); ++k) {
      if (k > 0) {
        // The slowing down, and where the field does not reach above it, the
        // points above that its kernel reaches.
        const double upper = std::min(energies[k - 1], capped ? SLOWING_DOWN_HIGH : top);
        const double lower = std::max(energies[k], SLOWING_DOWN_LOW);
        const double gap = std::log(energies[k - 1] / energies[k]);
        if (upper > lower && gap > step) {
          const auto pieces = static_cast<std::size_t>(std::ceil(gap / step));
          for (std::size_t i = 1; i < pieces; ++i) {
            refined.push_back(energies[k - 1] * std::exp(-gap * static_cast<double>(i) / static_cast<double>(pieces)));
          }
        }
      }
      refined.push_back(energies[k]);
    }
    energies = std::move(refined);
  }

  // The points, a bound between groups of different fluxes twice (the
  // group above first).
  std::vector<Point> points;
  points.reserve(energies.size() + groups);
  for (const double e : energies) {
    const double u = std::log(top / e);
    const auto at = std::lower_bound(bounds.begin(), bounds.end(), e);  // the first bound at or above e
    const bool bound = at != bounds.end() && *at == e;
    const auto below = static_cast<std::size_t>(at - bounds.begin()) - 1;  // the group [lo, hi] with lo < e <= hi
    const double field_below = below < groups ? field[below] : 0.0;
    if (bound && e < top) {
      const double field_above = below + 1 < groups ? field[below + 1] : 0.0;
      const bool twice = e > bottom && below + 1 < groups && steps(below);
      points.push_back({e, u, e * field_above, twice});
      if (twice) points.push_back({e, u, e * field_below});
    } else {
      points.push_back({e, u, e * field_below});
    }
  }

  // The solve, from the top down.  In zone a, at each point, the flux per
  // unit lethargy is
  //   phi_a = e_a F + (1 / Sigma_t) sum_b (V_b / V_a) P_ba Q_b,
  // e_a the escape probability of a neutron born in zone a, P_ba the chance
  // that one born in zone b first collides in zone a, F the field, and Q_b
  // the collision source in zone b: the elastic source from above (with the
  // point's own share) and the collisions that leave a neutron where it is.
  const LumpZones zones(shielding);
  const Escape escape_whole(shielding);
  const auto volume = zones.volumes();
  std::array<double, ZONES * ZONES> ratio{};  // V_b / V_a
  for (std::size_t a = 0; a < ZONES; ++a) {
    for (std::size_t b = 0; b < ZONES; ++b) ratio[a * ZONES + b] = volume[b] / volume[a];
  }
  struct Reader {
    const MixtureMember* member;
    FallingReader total, elastic, absorption;
    std::optional<std::size_t> scatterer;
  };
  std::vector<Reader> readers;
  std::vector<Scatterer> scatterers;
  for (const auto& member : mixture) {
    Reader r{&member, FallingReader(member.total.get()), FallingReader(member.elastic.get()),
             FallingReader(member.absorption.get()), std::nullopt};
    if (member.scatters()) {
      r.scatterer = scatterers.size();
      scatterers.emplace_back(*member.mass_number);
    }
    readers.push_back(std::move(r));
  }
  // Above the slowing down, where a collision leaves a neutron in place, the
  // field holds what the lump's scattering moves down from there: the
  // source it feeds below is that of the field as it stands just below (the
  // mean per unit lethargy of the group there), continued upwards.
  const double cap = std::log(top / SLOWING_DOWN_HIGH);
  double cap_field = 0.0;
  if (capped) {
    const auto g = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), SLOWING_DOWN_HIGH) -
                                            bounds.begin()) - 1;
    cap_field = masses[g] / std::log(bounds[g + 1] / bounds[g]);
  }
  std::vector<double> cap_density(scatterers.size(), 0.0);
  if (capped) {
    for (auto& sc : scatterers) sc.set_floor(cap);
  }
  std::vector<double> elastic(scatterers.size(), 0.0);
  std::array<double, ZONES * ZONES> collision{}, matrix{};
  Lanes escape{}, known{}, phi{}, previous{}, c{};
  shape.energies.resize(points.size());
  shape.log_energies.resize(points.size());
  shape.values.resize(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& point = points[k];
    double total = 0.0, removal = 0.0, moving = 0.0;
    for (auto& r : readers) {
      const double t = r.total.at(point.energy);
      const double el = r.elastic.at(point.energy);
      total += r.member->density * t;
      removal += r.member->density * r.member->removal(t, el, r.absorption.at(point.energy));
      if (r.scatterer) {
        elastic[*r.scatterer] = r.member->density * el;
        moving += elastic[*r.scatterer];
      }
    }
    const double in_place = std::max(total - moving - removal, 0.0);
    // A bound at the top of the slowing down belongs above it as the group
    // above's point.
    const bool above = point.energy > SLOWING_DOWN_HIGH || (point.energy == SLOWING_DOWN_HIGH && point.upper);
    const bool slowing = !above && point.energy >= SLOWING_DOWN_LOW;
    if (capped && point.energy == SLOWING_DOWN_HIGH && !above) {
      for (std::size_t i = 0; i < scatterers.size(); ++i) cap_density[i] = elastic[i] * cap_field;
    }
    known.fill(0.0);
    double own = 0.0;
    if (k > 0) {
      const double decay = std::exp(-(point.lethargy - points[k - 1].lethargy));
      for (std::size_t i = 0; i < scatterers.size(); ++i) {
        own += scatterers[i].source_at(k, points, decay, known) * elastic[i];
        if (capped && !above) {
          const double edge = scatterers[i].beyond(point.lethargy, cap, cap_density[i]);
          for (double& v : known) v += edge;
        }
      }
    }
    const double size = total * chord;
    if (total > 0.0 && size < THIN_SIZE) {
      // A lump this thin at this energy holds its flux nearly flat: the
      // flat-source balance of the whole lump, the same in every zone.
      const double collided = escape_whole.collision(size) / total;  // (1 - P) / Sigma_t
      double from_above = 0.0;
      for (std::size_t a = 0; a < ZONES; ++a) from_above += volume[a] * known[a];
      const double kept = in_place + (slowing ? own : moving);
      const double flux = ((1.0 - escape_whole.collision(size)) * point.field +
                           (slowing ? collided * from_above : 0.0)) /
                          (1.0 - collided * kept);
      phi.fill(flux);
    } else if (total > 0.0) {
      zones.at(size, collision, escape);
      // The collisions in place, and with slowing down the point's own
      // share of its elastic source, as a share of all collisions.
      const double kept = (in_place + (slowing ? own : moving)) / total;
      for (std::size_t a = 0; a < ZONES; ++a) {
        double from_above = 0.0;
        for (std::size_t b = 0; b < ZONES; ++b) {
          const double p = ratio[a * ZONES + b] * collision[b * ZONES + a];
          matrix[a * ZONES + b] = p;
          from_above += p * known[b];
        }
        phi[a] = escape[a] * point.field + (slowing ? from_above / total : 0.0);
      }
      // phi = b + kept P phi.  Where few collisions stay (below the
      // resonances' self-scatter, kept is a few hundredths), by the series
      // b + kept P b + ...; else by elimination.
      if (!(kept < SERIES_LIMIT && series_in_place(matrix, kept, phi))) {
        for (std::size_t a = 0; a < ZONES; ++a) {
          for (std::size_t b = 0; b < ZONES; ++b) {
            matrix[a * ZONES + b] = (a == b ? 1.0 : 0.0) - kept * matrix[a * ZONES + b];
          }
        }
        if (!solve_in_place(matrix, phi)) phi = previous;
      }
    } else {
      phi.fill(point.field);
    }
    previous = phi;
    double mean = 0.0;
    for (std::size_t a = 0; a < ZONES; ++a) mean += volume[a] * phi[a];
    if (!(total > 0.0)) mean = point.field;
    for (std::size_t i = 0; i < scatterers.size(); ++i) {
      for (std::size_t a = 0; a < ZONES; ++a) c[a] = above ? 0.0 : elastic[i] * phi[a];
      scatterers[i].push(k, c);
    }
    shape.energies[k] = point.energy;
    shape.log_energies[k] = std::log(point.energy);
    shape.values[k] = point.field > 0.0 ? mean / point.field : 1.0;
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

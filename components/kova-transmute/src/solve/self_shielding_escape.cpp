// The first-flight escape probability of a lump by its form: exact for a
// slab and a sphere, from the distribution of chord lengths for a long
// cylinder, a cube and a finite cylinder, integrated once into a table over
// the optical size and read by cubic interpolation in ln x.
//
// The tables are made on first use and shared between threads (a finite
// cylinder's per aspect, the first 64 kept); the collision probability stays
// within [0, 1] and is accurate where it is small.
#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "self_shielding_optics.hpp"

namespace kova_transmute::self_shielding {

using detail::composite_points;
using detail::PI;
using detail::second_order_tail;
using detail::slab_collision;

namespace {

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

}  // namespace kova_transmute::self_shielding

// A lump cut into zones by depth below its surface, and the first-flight
// collision probabilities between them: tracks through a slab, a sphere and
// a long cylinder integrated once into tables over the optical size, a cube
// or a finite cylinder taking the closest of these forms' zones scaled to
// its own escape probability.
//
// The tables are made on first use and shared between threads; every row of
// collision probabilities with its escape probability sums to 1.
#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "self_shielding_optics.hpp"

namespace kova_transmute::self_shielding {

using detail::composite_points;
using detail::exponential_integral_3;
using detail::PI;
using detail::second_order_tail;
using detail::slab_collision;
using detail::ZONE_DEPTHS;
using detail::ZONES;

namespace {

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

}  // namespace kova_transmute::self_shielding

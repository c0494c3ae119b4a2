// A lump cut into zones by depth below its surface, and the first-flight
// collision probabilities between them: tracks through a slab, a sphere and
// a long cylinder integrated once into tables over the optical size, a cube
// or a finite cylinder taking the closest of these forms' zones scaled to
// its own escape probability.
//
// The tables, one per form and cut, are made on first use and shared between
// threads; every row of collision probabilities with its escape probability
// sums to 1.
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
using detail::zone_depths;

namespace {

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
  std::size_t zones = 0;
  std::size_t pairs = 0;            // zones (zones + 1) / 2
  std::vector<double> volume;       // `zones` shares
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
std::shared_ptr<const LumpZones::Table> integrate_zones(const std::vector<Track>& tracks, Kernel kernel,
                                                        std::size_t zones) {
  auto table = std::make_shared<LumpZones::Table>();
  table->zones = zones;
  table->pairs = zones * (zones + 1) / 2;
  std::vector<double> born(zones, 0.0);
  for (const auto& t : tracks) {
    for (const auto& [zone, length] : t.segments) born[zone] += t.weight * 2.0 * length;
  }
  double all = 0.0;
  for (const double b : born) all += b;
  table->volume.resize(zones);
  for (std::size_t z = 0; z < zones; ++z) table->volume[z] = born[z] / all;
  table->shared.reserve(static_cast<std::size_t>(ZONE_SIZES) * table->pairs);
  std::vector<double> sum(zones * zones), tau, across;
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
        sum[zs * zones + zs] += t.weight * 2.0 * self;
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
          sum[zs * zones + zq] += t.weight * c;
          sum[zq * zones + zs] += t.weight * c;
          gap += tau[q];
          through *= 1.0 - across[q];
        }
      }
    }
    for (std::size_t a = 0; a < zones; ++a) {
      for (std::size_t b = a; b < zones; ++b) table->shared.push_back(sum[a * zones + b] / (x * all));
    }
  }
  return table;
}

// An infinite slab, its normal the one track: the layers from one face to
// the other (the middle zone one layer), in mean chords (the mean chord is
// twice the thickness, so the half thickness is a quarter).
std::shared_ptr<const LumpZones::Table> slab_zones(std::span<const double> depths) {
  const std::size_t zones = depths.size() - 1;
  Track t{1.0, {}};
  const double half = 0.25;
  for (std::size_t z = 0; z + 1 < zones; ++z) t.segments.emplace_back(z, (depths[z + 1] - depths[z]) * half);
  t.segments.emplace_back(zones - 1, 2.0 * (1.0 - depths[zones - 1]) * half);
  for (std::size_t z = zones - 1; z-- > 0;) t.segments.emplace_back(z, (depths[z + 1] - depths[z]) * half);
  return integrate_zones({t}, Kernel::Slab, zones);
}

// The segments of a line at distance b from the centre of a unit circle or
// sphere cut into rings by the zone bounds, in units of `unit`.
std::vector<std::pair<std::size_t, double>> ring_segments(double b, double unit, std::span<const double> depths) {
  std::vector<std::pair<std::size_t, double>> in, out;
  auto half = [&](double r) { return r > b ? std::sqrt(r * r - b * b) : 0.0; };
  for (std::size_t z = 0; z + 1 < depths.size(); ++z) {
    const double outer = 1.0 - depths[z], inner = 1.0 - depths[z + 1];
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
std::vector<std::pair<double, double>> ring_quadrature(const Density& density, std::span<const double> depths) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t z = 0; z + 1 < depths.size(); ++z) {
    for (const auto& [b, w] : composite_points(1.0 - depths[z + 1], 1.0 - depths[z], 1, 6)) {
      out.emplace_back(b, w * density(b));
    }
  }
  return out;
}

// A sphere of unit radius (mean chord 4/3): lines crossing its projection,
// a disk, uniformly (weight b db).
std::shared_ptr<const LumpZones::Table> sphere_zones(std::span<const double> depths) {
  std::vector<Track> tracks;
  for (const auto& [b, w] : ring_quadrature([](double b) { return b; }, depths)) {
    tracks.push_back({w, ring_segments(b, 4.0 / 3.0, depths)});
  }
  return integrate_zones(tracks, Kernel::Line, depths.size() - 1);
}

// An infinitely long cylinder of unit radius (mean chord 2): lines at
// distance b from the axis (uniform in b) and angle theta to it (weight
// sin^2 theta), each as long as its projection over sin theta.
std::shared_ptr<const LumpZones::Table> long_cylinder_zones(std::span<const double> depths) {
  std::vector<Track> tracks;
  const auto theta = composite_points(0.0, PI / 2.0, 2, 6);
  for (const auto& [b, w] : ring_quadrature([](double) { return 1.0; }, depths)) {
    const auto flat = ring_segments(b, 2.0, depths);
    for (const auto& [t, wt] : theta) {
      const double s = std::sin(t);
      Track track{w * wt * s * s, flat};
      for (auto& seg : track.segments) seg.second /= s;
      tracks.push_back(std::move(track));
    }
  }
  return integrate_zones(tracks, Kernel::Line, depths.size() - 1);
}

template <Cut CUT>
std::shared_ptr<const LumpZones::Table> canonical_zones(Lump lump) {
  switch (lump) {
    case Lump::Slab: {
      static const auto table = slab_zones(zone_depths(CUT));
      return table;
    }
    case Lump::Sphere: {
      static const auto table = sphere_zones(zone_depths(CUT));
      return table;
    }
    default: {
      static const auto table = long_cylinder_zones(zone_depths(CUT));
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

// The form whose zones a lump takes: its own for a slab, a sphere and a long
// cylinder (a lump of unknown form escaping as one), the closest of those for
// a cube or a finite cylinder.
Lump zone_form(const Escape& own) {
  const Lump lump = own.lump();
  return lump == Lump::Cube || lump == Lump::Cylinder ? closest_form(own) : lump;
}

}  // namespace

LumpZones::LumpZones(const Shielding& shielding, Cut cut) {
  const Escape own(shielding);
  const Lump lump = zone_form(own);
  if (lump != own.lump()) own_.emplace(own);
  table_ = cut == Cut::Thick ? canonical_zones<Cut::Thick>(lump) : canonical_zones<Cut::Thin>(lump);
}

double LumpZones::middle_depth_cm(const Shielding& shielding) {
  // In mean chords: a slab's half thickness is a quarter of its chord 2t, a
  // sphere's radius three quarters of 4R/3, a long cylinder's half of 2R.
  switch (zone_form(Escape(shielding))) {
    case Lump::Slab:
      return 0.25 * shielding.chord_cm;
    case Lump::Sphere:
      return 0.75 * shielding.chord_cm;
    default:
      return 0.5 * shielding.chord_cm;
  }
}

std::size_t LumpZones::size() const { return table_->zones; }

std::span<const double> LumpZones::volumes() const { return table_->volume; }

void LumpZones::at(double x, std::span<double> collision, std::span<double> escape) const {
  const std::size_t zones = table_->zones, pairs = table_->pairs;
  std::fill(collision.begin(), collision.begin() + static_cast<std::ptrdiff_t>(zones * zones), 0.0);
  for (std::size_t i = 0; i < zones; ++i) escape[i] = 1.0;
  if (!(x > 0.0)) return;
  const auto& c = table_->shared;
  const auto& v = table_->volume;
  const double t = std::log10(x / ZONE_LOW) * ZONE_PER_DECADE;
  const double last = static_cast<double>(ZONE_SIZES - 1);
  // V_a P_ab for a <= b at x, spread to both halves.
  auto spread = [&](auto shared_at) {
    std::size_t k = 0;
    for (std::size_t a = 0; a < zones; ++a) {
      for (std::size_t b = a; b < zones; ++b, ++k) {
        const double s = shared_at(k);
        collision[a * zones + b] = s / v[a];
        collision[b * zones + a] = s / v[b];
      }
    }
  };
  if (t <= 0.0) {
    // Below the table every probability grows as x.
    spread([&](std::size_t k) { return c[k] * (x / ZONE_LOW); });
  } else if (t >= last) {
    spread([&](std::size_t k) { return c[static_cast<std::size_t>(ZONE_SIZES - 1) * pairs + k]; });
  } else {
    // Cubic in ln x through the four table sizes around x.
    const auto i = std::min(static_cast<std::size_t>(t), static_cast<std::size_t>(ZONE_SIZES - 2));
    const double f = t - static_cast<double>(i);
    const double f2 = f * f, f3 = f2 * f;
    const double h00 = 2 * f3 - 3 * f2 + 1, h10 = f3 - 2 * f2 + f, h01 = -2 * f3 + 3 * f2, h11 = f3 - f2;
    const std::size_t below = i > 0 ? i - 1 : i, above = i + 2 < static_cast<std::size_t>(ZONE_SIZES) ? i + 2 : i + 1;
    spread([&](std::size_t k) {
      const double y1 = c[i * pairs + k], y2 = c[(i + 1) * pairs + k];
      const double y0 = below < i ? c[below * pairs + k] : 2.0 * y1 - y2;
      const double y3 = above > i + 1 ? c[above * pairs + k] : 2.0 * y2 - y1;
      return std::max(0.0, h00 * y1 + h10 * 0.5 * (y2 - y0) + h01 * y2 + h11 * 0.5 * (y3 - y1));
    });
  }
  for (std::size_t a = 0; a < zones; ++a) {
    double row = 0.0;
    for (std::size_t b = 0; b < zones; ++b) row += collision[a * zones + b];
    if (row > 1.0) {
      for (std::size_t b = 0; b < zones; ++b) collision[a * zones + b] /= row;
      row = 1.0;
    }
    escape[a] = 1.0 - row;
  }
  if (t >= last) {
    // Beyond the table the lump is opaque: what escapes falls as 1/x.
    const double scale = zone_size_at(ZONE_SIZES - 1) / x;
    for (std::size_t a = 0; a < zones; ++a) {
      const double kept = escape[a] * scale;
      for (std::size_t b = 0; b < zones; ++b) collision[a * zones + b] *= (1.0 - kept) / (1.0 - escape[a]);
      escape[a] = kept;
    }
  }
  if (own_) {
    // Zones of another form: each zone's escape scaled so that the lump as
    // a whole escapes as its own form does.
    double mean = 0.0;
    for (std::size_t a = 0; a < zones; ++a) mean += table_->volume[a] * escape[a];
    if (!(mean > 0.0)) return;
    const double scale = own_->escape(x) / mean;
    for (std::size_t a = 0; a < zones; ++a) {
      const double kept = std::min(1.0, escape[a] * scale);
      const double left = 1.0 - escape[a];
      for (std::size_t b = 0; b < zones; ++b) {
        collision[a * zones + b] = left > 0.0 ? collision[a * zones + b] * (1.0 - kept) / left : 0.0;
      }
      escape[a] = kept;
    }
  }
}

}  // namespace kova_transmute::self_shielding

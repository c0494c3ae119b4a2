// The collision-probability solve of a lump's shielded flux shape over the
// slowing down (flux_shape): the energy points of the solve, how finely the
// lump is cut into zones, the elastic source of each scattering nuclide
// carried down in lethargy zone by zone, and the balance of each point's
// zones.
//
// The points are solved from the top down, each from the ones above it; the
// shape is 1 where the material neither absorbs nor scatters and in groups
// without flux.
#include "kova_transmute/solve/self_shielding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "self_shielding_optics.hpp"

namespace kova_transmute::self_shielding {

using detail::THICK_ZONES;
using detail::THIN_ZONES;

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
// A lump whose middle lies deeper than this many mean free paths over at
// least half the solve's span in lethargy is cut into the thick zones: the
// ten zones of a thinner one would leave its flux changing inside them (the
// groups below the 132 eV resonance of a 10 cm cobalt foil came out 5-7 %
// high, of a sphere of radius 7.5 cm up to 9 %, against 2 % with the thick
// zones).  The middle lies half a slab's thickness, a sphere's radius, half
// a long cylinder's chord deep, and the span is that of the field's groups
// with flux, so where a lump switches depends on how far down and up the
// field reaches: in 1/E fields on the CCFE-709 groups cut at the field's
// ends, solid cobalt foils switch at 0.577 cm over 50-500 eV, 0.894 cm over
// 1e-5 eV-20 MeV, 1.364 cm over 9 eV-16 keV, 1.515 cm over 9 eV-1 MeV and
// 2.859 cm over 90 eV-20 MeV, spheres at half those radii (one of 1 cm3,
// radius 0.62 cm, is cut thick in the first two fields only).  Other group
// edges inside the same ends move the switch by at most 1 %; end groups
// reaching past them move it as the span they add does.
//
// The switch is a step.  The thick zones let fewer of the neutrons a strong
// scattering resonance slows down into the groups below it escape, so there
// the capture falls at once: in those fields cobalt's CCFE-709 group that
// falls most, between 95 and 110 eV below its 132 eV resonance, by 1.4-2.3 %,
// its groups from 70 to 132 eV together by 0.9-2.2 %, the field's whole
// capture by 0.04-1.09 % (least over 1e-5 eV-20 MeV, whose capture lies
// mostly below 4 eV, where nothing slows down).
// Blending the two cuts near the switch would smooth it, but would change
// the factors of lumps on either side that each cut gives today.
constexpr double THICK_DEPTH = 0.5;

template <std::size_t Z>
using Lanes = std::array<double, Z>;  // one value per zone, Z zones

// A queue of lanes in one buffer, reused as it turns over.
template <std::size_t Z>
class LaneQueue {
 public:
  std::size_t size() const { return size_; }
  const Lanes<Z>& operator[](std::size_t i) const { return buffer_[(head_ + i) & (buffer_.size() - 1)]; }
  void push_back(const Lanes<Z>& lanes) {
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
    std::vector<Lanes<Z>> bigger(std::max<std::size_t>(16, 2 * buffer_.size()));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    buffer_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<Lanes<Z>> buffer_;  // a power of two long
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
template <std::size_t Z>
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
  double source_at(std::size_t k, const std::vector<Point>& points, double decay, Lanes<Z>& known) {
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
    Lanes<Z> from;
    for (std::size_t z = 0; z < Z; ++z) from[z] = std::max(sum_[z], 0.0);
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
    const Lanes<Z>& before = density(k - 1);
    for (std::size_t z = 0; z < Z; ++z) known[z] += norm_ * (from[z] + self_.earlier * before[z]);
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
  void push(std::size_t k, const Lanes<Z>& c) {
    densities_.push_back(c);
    if (k == 0) return;
    if (full_) {
      const Lanes<Z>& before = density(k - 1);
      for (std::size_t z = 0; z < Z; ++z) sum_[z] += self_.later * c[z] + self_.earlier * before[z];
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
  const Lanes<Z>& density(std::size_t k) const { return densities_[k - base_]; }

  // Adds `factor` times the integral over the last `length` of segment j
  // (from point j - 1 to point j), at point j, to `into`.
  void add_segment(Lanes<Z>& into, std::size_t j, const std::vector<Point>& points, double length,
                   double factor) const {
    if (points[j - 1].lethargy < floor_) return;
    const auto w = segment_weights(points[j].lethargy - points[j - 1].lethargy, length);
    const Lanes<Z>& a = density(j);
    const Lanes<Z>& b = density(j - 1);
    for (std::size_t z = 0; z < Z; ++z) into[z] += factor * (w.later * a[z] + w.earlier * b[z]);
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
  Lanes<Z> sum_;              // the segments start_ .. k - 1, at point k
  std::size_t start_ = 1;     // the first segment wholly inside the range
  std::size_t base_ = 0;      // the point of densities_.front()
  std::size_t dropped_ = 0;
  LaneQueue<Z> densities_;  // collision densities of points base_ ..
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
template <std::size_t Z>
bool series_in_place(const std::array<double, Z * Z>& p, double g, Lanes<Z>& rhs) {
  Lanes<Z> term = rhs, next{};
  for (int n = 0; n < 200; ++n) {
    double largest = 0.0, total = 0.0;
    for (std::size_t a = 0; a < Z; ++a) {
      double v = 0.0;
      for (std::size_t b = 0; b < Z; ++b) v += p[a * Z + b] * term[b];
      next[a] = g * v;
      largest = std::max(largest, std::abs(next[a]));
    }
    for (std::size_t a = 0; a < Z; ++a) {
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
template <std::size_t Z>
bool solve_in_place(std::array<double, Z * Z>& m, Lanes<Z>& rhs) {
  constexpr std::size_t n = Z;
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

// The field the user gave, per unit energy in each group, and the span of
// the groups with flux.
struct GroupField {
  std::span<const double> bounds;  // groups + 1 of them
  std::vector<double> per_energy;  // one per group
  double bottom = 0.0, top = 0.0;
  // Whether the slowing down ends inside the span.
  bool capped = false;

  std::size_t groups() const { return per_energy.size(); }
  // Whether the field steps between group g and g + 1.  Only there is a
  // bound a point of its own: a group cut in two where the flux does not
  // change (to rounding) leaves the solve as it was.
  bool steps(std::size_t g) const {
    return std::abs(per_energy[g] - per_energy[g + 1]) > 1e-12 * std::max(per_energy[g], per_energy[g + 1]);
  }
};

std::optional<GroupField> group_field(std::span<const double> masses, std::span<const double> boundaries) {
  const std::size_t groups = boundaries.empty() ? 0 : std::min(masses.size(), boundaries.size() - 1);
  GroupField field;
  field.per_energy.assign(groups, 0.0);
  double top = 0.0, bottom = std::numeric_limits<double>::infinity();
  for (std::size_t g = 0; g < groups; ++g) {
    const double lo = boundaries[g], hi = boundaries[g + 1];
    if (!(masses[g] > 0.0 && lo < hi && std::isfinite(hi))) continue;
    field.per_energy[g] = masses[g] / (hi - lo);
    top = std::max(top, hi);
    bottom = std::min(bottom, lo);
  }
  bottom = std::max(bottom, LOWEST_ENERGY);
  if (!(top > bottom)) return std::nullopt;
  field.bounds = boundaries.first(groups + 1);
  field.bottom = bottom;
  field.top = top;
  field.capped = bottom < SLOWING_DOWN_HIGH && SLOWING_DOWN_HIGH < top;
  return field;
}

// The material's macroscopic total cross section, read along falling
// energies.  `mixture` must outlive it.
class FallingTotal {
 public:
  explicit FallingTotal(const MixtureTotal& mixture) : mixture_(mixture) {
    readers_.reserve(mixture.size());
    for (const auto& member : mixture) readers_.emplace_back(member.total.get());
  }
  double at(double energy) {
    double sigma = 0.0;
    for (std::size_t m = 0; m < mixture_.size(); ++m) sigma += mixture_[m].density * readers_[m].at(energy);
    return sigma;
  }

 private:
  const MixtureTotal& mixture_;
  std::vector<FallingReader> readers_;
};

// Of the energies (falling), those where the material's total cross section
// has changed, against itself and the escape from the lump (1/chord), by
// more than NODE_TOLERANCE since the last point kept, and the point before
// each of them: the flux between them moves by less.  The fixed energies
// (sorted) are always kept.
std::vector<double> where_the_total_moves(const std::vector<double>& energies, const std::vector<double>& fixed,
                                          const MixtureTotal& mixture, double chord) {
  FallingTotal total(mixture);
  std::vector<double> kept;
  kept.reserve(energies.size());
  double last = 0.0;
  for (std::size_t k = 0; k < energies.size(); ++k) {
    const double e = energies[k];
    const double sigma = total.at(e);
    const bool keep = k == 0 || std::binary_search(fixed.begin(), fixed.end(), e) ||
                      std::abs(sigma - last) > NODE_TOLERANCE * (sigma + 1.0 / chord);
    if (keep) {
      if (k > 0 && kept.back() != energies[k - 1]) kept.push_back(energies[k - 1]);
      kept.push_back(e);
      last = sigma;
    }
  }
  if (kept.back() != energies.back()) kept.push_back(energies.back());
  return kept;
}

// The energies (falling) with points added so that no two are more than
// `step` apart in lethargy over the slowing down, and, where the field does
// not reach above it, over the points above that its kernel reaches.
std::vector<double> refined(const std::vector<double>& energies, double step, const GroupField& field) {
  std::vector<double> out;
  out.reserve(energies.size());
  for (std::size_t k = 0; k < energies.size(); ++k) {
    if (k > 0) {
      const double upper = std::min(energies[k - 1], field.capped ? SLOWING_DOWN_HIGH : field.top);
      const double lower = std::max(energies[k], SLOWING_DOWN_LOW);
      const double gap = std::log(energies[k - 1] / energies[k]);
      if (upper > lower && gap > step) {
        const auto pieces = static_cast<std::size_t>(std::ceil(gap / step));
        for (std::size_t i = 1; i < pieces; ++i) {
          out.push_back(energies[k - 1] * std::exp(-gap * static_cast<double>(i) / static_cast<double>(pieces)));
        }
      }
    }
    out.push_back(energies[k]);
  }
  return out;
}

// The energies of the solve, falling: the group bounds where the field
// steps, the grid points of every member that can disturb the flux where
// the material's total moves, and points added where the slowing down (and
// the field above it, which feeds it) needs them.
std::vector<double> solve_energies(const GroupField& field, const MixtureTotal& mixture, double chord) {
  std::vector<double> fixed{field.bottom, field.top};
  if (field.capped) fixed.push_back(SLOWING_DOWN_HIGH);
  for (std::size_t g = 0; g + 1 < field.groups(); ++g) {
    const double bound = field.bounds[g + 1];
    if (field.steps(g) && bound > field.bottom && bound < field.top) fixed.push_back(bound);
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
    if (member.density * largest_total(member, field.bottom, field.top) * chord < TRACE_SIZE) continue;
    const auto grid = member.total->energy.values();
    const auto first = std::upper_bound(grid.begin(), grid.end(), field.bottom);
    const auto last = std::lower_bound(first, grid.end(), field.top);
    energies.insert(energies.end(), first, last);
  }
  std::sort(energies.begin(), energies.end(), std::greater<>());
  energies.erase(std::unique(energies.begin(), energies.end()), energies.end());
  energies = where_the_total_moves(energies, fixed, mixture, chord);
  if (std::isfinite(step)) energies = refined(energies, step, field);
  return energies;
}

// The points of the solve, a bound between groups of different fluxes twice
// (the group above first).
std::vector<Point> solve_points(const GroupField& field, const std::vector<double>& energies) {
  const auto& bounds = field.bounds;
  const std::size_t groups = field.groups();
  std::vector<Point> points;
  points.reserve(energies.size() + groups);
  for (const double e : energies) {
    const double u = std::log(field.top / e);
    const auto at = std::lower_bound(bounds.begin(), bounds.end(), e);  // the first bound at or above e
    const bool bound = at != bounds.end() && *at == e;
    const auto below = static_cast<std::size_t>(at - bounds.begin()) - 1;  // the group [lo, hi] with lo < e <= hi
    const double field_below = below < groups ? field.per_energy[below] : 0.0;
    if (bound && e < field.top) {
      const double field_above = below + 1 < groups ? field.per_energy[below + 1] : 0.0;
      const bool twice = e > field.bottom && below + 1 < groups && field.steps(below);
      points.push_back({e, u, e * field_above, twice});
      if (twice) points.push_back({e, u, e * field_below});
    } else {
      points.push_back({e, u, e * field_below});
    }
  }
  return points;
}

// The members' cross sections, read along the falling points, and the
// slowing-down source of each scattering member.
template <std::size_t Z>
struct Members {
  struct Reader {
    const MixtureMember* member;
    FallingReader total, elastic, absorption;
    std::optional<std::size_t> scatterer;
  };
  std::vector<Reader> readers;
  std::vector<Scatterer<Z>> scatterers;
  std::vector<double> elastic;  // each scatterer's macroscopic elastic cross section at the point

  explicit Members(const MixtureTotal& mixture) {
    for (const auto& member : mixture) {
      Reader r{&member, FallingReader(member.total.get()), FallingReader(member.elastic.get()),
               FallingReader(member.absorption.get()), std::nullopt};
      if (member.scatters()) {
        r.scatterer = scatterers.size();
        scatterers.emplace_back(*member.mass_number);
      }
      readers.push_back(std::move(r));
    }
    elastic.assign(scatterers.size(), 0.0);
  }

  // The macroscopic cross sections at an energy: the total, what removes a
  // neutron, and the elastic scattering that moves it down.
  struct At {
    double total = 0.0, removal = 0.0, moving = 0.0;
  };
  At at(double energy) {
    At out;
    for (auto& r : readers) {
      const double t = r.total.at(energy);
      const double el = r.elastic.at(energy);
      out.total += r.member->density * t;
      out.removal += r.member->density * r.member->removal(t, el, r.absorption.at(energy));
      if (r.scatterer) {
        elastic[*r.scatterer] = r.member->density * el;
        out.moving += elastic[*r.scatterer];
      }
    }
    return out;
  }
};

// The balance of a point's zones.  In zone a the flux per unit lethargy is
//   phi_a = e_a F + (1 / Sigma_t) sum_b (V_b / V_a) P_ba Q_b,
// e_a the escape probability of a neutron born in zone a, P_ba the chance
// that one born in zone b first collides in zone a, F the field, and Q_b
// the collision source in zone b: the elastic source from above (with the
// point's own share) and the collisions that leave a neutron where it is.
// The lump is cut into Z zones, as `cut` says.
template <std::size_t Z>
class ZoneBalance {
 public:
  ZoneBalance(const Shielding& shielding, Cut cut)
      : zones_(shielding, cut), whole_(shielding), volume_(zones_.volumes()), chord_(shielding.chord_cm) {
    for (std::size_t a = 0; a < Z; ++a) {
      for (std::size_t b = 0; b < Z; ++b) ratio_[a * Z + b] = volume_[b] / volume_[a];
    }
  }
  std::span<const double> volumes() const { return volume_; }

  // The zones' flux at a point of total cross section `total` (> 0) in a
  // field `field`: `kept` the cross section of the collisions that keep a
  // neutron at the point (in place, and its own share of the elastic
  // source), `known` the elastic source from the points above (counted only
  // where `slowing`); `previous` stands in where the elimination fails.
  Lanes<Z> solve(double total, double kept, bool slowing, double field, const Lanes<Z>& known,
                 const Lanes<Z>& previous) {
    Lanes<Z> phi;
    const double size = total * chord_;
    if (size < THIN_SIZE) {
      // A lump this thin at this energy holds its flux nearly flat: the
      // flat-source balance of the whole lump, the same in every zone.
      const double collided = whole_.collision(size) / total;  // (1 - P) / Sigma_t
      double from_above = 0.0;
      for (std::size_t a = 0; a < Z; ++a) from_above += volume_[a] * known[a];
      const double flux = ((1.0 - whole_.collision(size)) * field + (slowing ? collided * from_above : 0.0)) /
                          (1.0 - collided * kept);
      phi.fill(flux);
      return phi;
    }
    zones_.at(size, collision_, escape_);
    // The collisions kept as a share of all collisions.
    const double share = kept / total;
    for (std::size_t a = 0; a < Z; ++a) {
      double from_above = 0.0;
      for (std::size_t b = 0; b < Z; ++b) {
        const double p = ratio_[a * Z + b] * collision_[b * Z + a];
        matrix_[a * Z + b] = p;
        from_above += p * known[b];
      }
      phi[a] = escape_[a] * field + (slowing ? from_above / total : 0.0);
    }
    // phi = b + share P phi.  Where few collisions stay (below the
    // resonances' self-scatter, the share is a few hundredths), by the
    // series b + share P b + ...; else by elimination.
    if (!(share < SERIES_LIMIT && series_in_place(matrix_, share, phi))) {
      for (std::size_t a = 0; a < Z; ++a) {
        for (std::size_t b = 0; b < Z; ++b) {
          matrix_[a * Z + b] = (a == b ? 1.0 : 0.0) - share * matrix_[a * Z + b];
        }
      }
      if (!solve_in_place(matrix_, phi)) phi = previous;
    }
    return phi;
  }

 private:
  const LumpZones zones_;
  const Escape whole_;
  const std::span<const double> volume_;  // held by the zones' table
  const double chord_;
  std::array<double, Z * Z> ratio_{};  // V_b / V_a
  std::array<double, Z * Z> collision_{}, matrix_{};
  Lanes<Z> escape_{};
};

// The field per unit lethargy of the group just below the top of the
// slowing down: above it, where a collision leaves a neutron in place, the
// field holds what the lump's scattering moves down from there, so the
// source it feeds below is that of the field as it stands just below,
// continued upwards.
double field_below_the_cap(const GroupField& field, std::span<const double> masses) {
  const auto& bounds = field.bounds;
  const auto g = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), SLOWING_DOWN_HIGH) -
                                          bounds.begin()) - 1;
  return masses[g] / std::log(bounds[g + 1] / bounds[g]);
}

// The solve, from the top down: each point's zones from the elastic source
// of the points above it, the lump cut into Z zones as `cut` says.
template <std::size_t Z>
FluxShape solve_down(const std::vector<Point>& points, const GroupField& field, std::span<const double> masses,
                     const MixtureTotal& mixture, const Shielding& shielding, Cut cut) {
  ZoneBalance<Z> balance(shielding, cut);
  const auto& volume = balance.volumes();
  Members<Z> members(mixture);
  auto& scatterers = members.scatterers;
  const auto& elastic = members.elastic;
  const double cap = std::log(field.top / SLOWING_DOWN_HIGH);
  const double cap_field = field.capped ? field_below_the_cap(field, masses) : 0.0;
  std::vector<double> cap_density(scatterers.size(), 0.0);
  if (field.capped) {
    for (auto& sc : scatterers) sc.set_floor(cap);
  }
  Lanes<Z> known{}, phi{}, previous{}, c{};
  FluxShape shape;
  shape.energies.resize(points.size());
  shape.log_energies.resize(points.size());
  shape.values.resize(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& point = points[k];
    const auto xs = members.at(point.energy);
    const double in_place = std::max(xs.total - xs.moving - xs.removal, 0.0);
    // A bound at the top of the slowing down belongs above it as the group
    // above's point.
    const bool above = point.energy > SLOWING_DOWN_HIGH || (point.energy == SLOWING_DOWN_HIGH && point.upper);
    const bool slowing = !above && point.energy >= SLOWING_DOWN_LOW;
    if (field.capped && point.energy == SLOWING_DOWN_HIGH && !above) {
      for (std::size_t i = 0; i < scatterers.size(); ++i) cap_density[i] = elastic[i] * cap_field;
    }
    known.fill(0.0);
    double own = 0.0;
    if (k > 0) {
      const double decay = std::exp(-(point.lethargy - points[k - 1].lethargy));
      for (std::size_t i = 0; i < scatterers.size(); ++i) {
        own += scatterers[i].source_at(k, points, decay, known) * elastic[i];
        if (field.capped && !above) {
          const double edge = scatterers[i].beyond(point.lethargy, cap, cap_density[i]);
          for (double& v : known) v += edge;
        }
      }
    }
    if (xs.total > 0.0) {
      phi = balance.solve(xs.total, in_place + (slowing ? own : xs.moving), slowing, point.field, known, previous);
    } else {
      phi.fill(point.field);
    }
    previous = phi;
    double mean = 0.0;
    for (std::size_t a = 0; a < Z; ++a) mean += volume[a] * phi[a];
    if (!(xs.total > 0.0)) mean = point.field;
    for (std::size_t i = 0; i < scatterers.size(); ++i) {
      for (std::size_t a = 0; a < Z; ++a) c[a] = above ? 0.0 : elastic[i] * phi[a];
      scatterers[i].push(k, c);
    }
    shape.energies[k] = point.energy;
    shape.log_energies[k] = std::log(point.energy);
    shape.values[k] = point.field > 0.0 ? mean / point.field : 1.0;
  }
  return shape;
}

// How finely the lump is cut: into the thick zones where its middle
// (LumpZones::middle_depth_cm) lies deeper than THICK_DEPTH mean free paths
// over at least half the span of the points in lethargy (each span between
// two points taking the mean of the material's total cross section at its
// ends).
Cut cut_for(const std::vector<Point>& points, const MixtureTotal& mixture, const Shielding& shielding) {
  if (points.size() < 2) return Cut::Thin;
  const double thick_total = THICK_DEPTH / LumpZones::middle_depth_cm(shielding);
  FallingTotal total(mixture);
  double thick = 0.0;
  double before = total.at(points.front().energy);
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double here = total.at(points[k].energy);
    if (0.5 * (before + here) > thick_total) thick += points[k].lethargy - points[k - 1].lethargy;
    before = here;
  }
  return thick >= 0.5 * (points.back().lethargy - points.front().lethargy) ? Cut::Thick : Cut::Thin;
}

// The field and the points of the solve; none where there is nothing to
// solve (a chord that is not positive, a field without flux).
struct Solve {
  GroupField field;
  std::vector<Point> points;
};

std::optional<Solve> prepared(const MixtureTotal& mixture, const Shielding& shielding,
                              std::span<const double> masses, std::span<const double> boundaries) {
  const double chord = shielding.chord_cm;
  if (!(std::isfinite(chord) && chord > 0.0)) return std::nullopt;
  auto field = group_field(masses, boundaries);
  if (!field) return std::nullopt;
  auto points = solve_points(*field, solve_energies(*field, mixture, chord));
  return Solve{std::move(*field), std::move(points)};
}

}  // namespace

FluxShape flux_shape(const MixtureTotal& mixture, const Shielding& shielding, std::span<const double> masses,
                     std::span<const double> boundaries) {
  const auto solve = prepared(mixture, shielding, masses, boundaries);
  if (!solve) return {};
  const auto& [field, points] = *solve;
  if (cut_for(points, mixture, shielding) == Cut::Thick) {
    return solve_down<THICK_ZONES>(points, field, masses, mixture, shielding, Cut::Thick);
  }
  return solve_down<THIN_ZONES>(points, field, masses, mixture, shielding, Cut::Thin);
}

Cut depth_cut(const MixtureTotal& mixture, const Shielding& shielding, std::span<const double> masses,
              std::span<const double> boundaries) {
  const auto solve = prepared(mixture, shielding, masses, boundaries);
  return solve ? cut_for(solve->points, mixture, shielding) : Cut::Thin;
}

}  // namespace kova_transmute::self_shielding

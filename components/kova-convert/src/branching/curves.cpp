// Curves of the branching conversion: a tabulated function of any law made
// lin-lin by halving intervals until the chords lie within the tolerance (at
// most MAX_DEPTH halvings), rows of one branching summed on their union grid,
// and an MF=3 cross section evaluated on a row's grid.
#include "kova_convert/branching/curves.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace kova_convert::branching {

namespace {

using endf::function::Tabulated1D;

// Points both lists hold.
std::size_t point_count(const Tabulated1D& c) noexcept { return std::min(c.x.size(), c.y.size()); }

// Appends (a, b) unless it repeats the last point exactly.
void emit(Points& out, double a, double b) {
  if (!out.x.empty() && out.x.back() == a && out.y.back() == b) return;
  out.x.push_back(a);
  out.y.push_back(b);
}

// The exact curve of one interval under a log law (3, 4 or 5).
double law_value(int law, double x0, double y0, double x1, double y1, double x) {
  switch (law) {
    case 3: return y0 + (y1 - y0) * std::log(x / x0) / std::log(x1 / x0);
    case 4: return y0 * std::exp(std::log(y1 / y0) * (x - x0) / (x1 - x0));
    default: return y0 * std::exp(std::log(y1 / y0) * std::log(x / x0) / std::log(x1 / x0));
  }
}

// Whether the log law can be applied to the interval's end points.
bool law_applies(int law, double x0, double y0, double x1, double y1) {
  switch (law) {
    case 3: return x0 > 0 && x1 > 0;
    case 4: return y0 > 0 && y1 > 0;
    case 5: return x0 > 0 && x1 > 0 && y0 > 0 && y1 > 0;
    default: return false;
  }
}

constexpr int MAX_DEPTH = 24;

// Halves the interval until every midpoint of the chords lies within `tol`
// of the curve; emits the right end of every accepted chord.
void refine(Points& out, int law, double x0, double y0, double x1, double y1, double tol,
            std::size_t max_points) {
  struct Segment {
    double xa, ya, xb, yb;
    int depth;
  };
  std::vector<Segment> stack{{x0, y0, x1, y1, 0}};
  while (!stack.empty() && out.x.size() <= max_points) {
    const Segment s = stack.back();
    const double xm = (s.xa + s.xb) / 2;
    if (s.depth < MAX_DEPTH && s.xa < xm && xm < s.xb) {
      const double ym = law_value(law, x0, y0, x1, y1, xm);
      if (std::fabs(ym - (s.ya + s.yb) / 2) <= tol * std::fabs(ym)) {
        emit(out, s.xb, s.yb);
        stack.pop_back();
      } else {
        stack.back() = Segment{xm, ym, s.xb, s.yb, s.depth + 1};
        stack.push_back(Segment{s.xa, s.ya, xm, ym, s.depth + 1});
      }
    } else {
      emit(out, s.xb, s.yb);
      stack.pop_back();
    }
  }
}

// The law of the interval that ends at point `i` (0-based): the INT of the
// first region whose NBT exceeds i, the last region's when none does, 2
// without regions.
int law_ending_at(const Tabulated1D& c, std::size_t i) noexcept {
  const std::size_t regions = std::min(c.breakpoints.size(), c.interpolation.size());
  if (regions == 0) return 2;
  for (std::size_t r = 0; r < regions; ++r)
    if (c.breakpoints[r] > 0 && static_cast<std::size_t>(c.breakpoints[r]) > i) return c.interpolation[r];
  return c.interpolation[regions - 1];
}

struct Side {
  double left = 0.0;
  double right = 0.0;
  bool valid = false;
};

Side evaluate_node(const Tabulated1D& c, std::size_t n, double e) {
  const auto xs = c.x.begin();
  const auto last = xs + static_cast<std::ptrdiff_t>(n);
  if (!(e >= c.x[0] && e <= c.x[n - 1])) return {};
  const auto lo = static_cast<std::size_t>(std::lower_bound(xs, last, e) - xs);
  const auto hi = static_cast<std::size_t>(std::upper_bound(xs, last, e) - xs);
  if (lo < hi) {
    Side s;
    s.right = c.y[hi - 1];
    s.left = (lo > 0 && law_ending_at(c, lo) == 1) ? c.y[lo - 1] : c.y[lo];
    s.valid = true;
    return s;
  }
  if (lo == 0 || lo >= n) return {};  // only with x out of order
  const double x0 = c.x[lo - 1], x1 = c.x[lo], y0 = c.y[lo - 1], y1 = c.y[lo];
  const double t = (e - x0) / (x1 - x0);
  std::optional<double> v;
  switch (law_ending_at(c, lo)) {
    case 1: v = y0; break;
    case 3:
      if (x0 > 0 && x1 > 0) v = y0 + std::log(e / x0) / std::log(x1 / x0) * (y1 - y0);
      break;
    case 4:
      if (y0 == 0 && y1 == 0) v = 0.0;
      else if (y0 > 0 && y1 > 0) v = y0 * std::exp(t * std::log(y1 / y0));
      break;
    case 5:
      if (y0 == 0 && y1 == 0) v = 0.0;
      else if (x0 > 0 && x1 > 0 && y0 > 0 && y1 > 0)
        v = y0 * std::exp(std::log(e / x0) / std::log(x1 / x0) * std::log(y1 / y0));
      break;
    default: v = y0 + t * (y1 - y0); break;
  }
  if (!v || !std::isfinite(*v)) return {};
  return Side{*v, *v, true};
}

// Left and right value of one row's curve at E.
std::pair<double, double> row_sides(const std::vector<double>& x, const std::vector<double>& y,
                                    double e) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0 || e < x[0]) return {0.0, 0.0};
  if (e > x[n - 1]) return {y[n - 1], y[n - 1]};
  const auto first = x.begin(), last = x.begin() + static_cast<std::ptrdiff_t>(n);
  const auto lo = static_cast<std::size_t>(std::lower_bound(first, last, e) - first);
  const auto hi = static_cast<std::size_t>(std::upper_bound(first, last, e) - first);
  if (lo < hi) return {lo == 0 ? 0.0 : y[lo], y[hi - 1]};
  if (lo == 0 || lo >= n) return {0.0, 0.0};  // only with x out of order
  const double x0 = x[lo - 1], x1 = x[lo];
  const double v = y[lo - 1] + (e - x0) / (x1 - x0) * (y[lo] - y[lo - 1]);
  return {v, v};
}

BranchingRow merge_group(const std::vector<const BranchingRow*>& group) {
  std::vector<double> grid;
  for (const auto* r : group) grid.insert(grid.end(), r->energy.begin(), r->energy.end());
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());

  BranchingRow out;
  const BranchingRow& head = *group.front();
  out.nuclide = head.nuclide;
  out.reaction = head.reaction;
  out.target = head.target;
  out.quantity = head.quantity;
  out.normalisation = head.normalisation;
  for (const auto* r : group) out.states.insert(out.states.end(), r->states.begin(), r->states.end());

  for (std::size_t k = 0; k < grid.size(); ++k) {
    double left = 0.0, right = 0.0;
    for (const auto* r : group) {
      const auto [l, rv] = row_sides(r->energy, r->values, grid[k]);
      left += l;
      right += rv;
    }
    if (k > 0 && left != right) {
      out.energy.push_back(grid[k]);
      out.values.push_back(left);
    }
    out.energy.push_back(grid[k]);
    out.values.push_back(right);
  }
  return out;
}

}  // namespace

bool has_nonlinear_law(const Tabulated1D& curve) noexcept {
  return std::any_of(curve.interpolation.begin(), curve.interpolation.end(),
                     [](std::int32_t law) { return law != 2; });
}

Points linearize(const Tabulated1D& curve, double tol, std::size_t max_points) {
  const std::size_t n = point_count(curve);
  const std::size_t regions = std::min(curve.breakpoints.size(), curve.interpolation.size());
  if (!has_nonlinear_law(curve) || regions == 0)
    return Points{{curve.x.begin(), curve.x.begin() + static_cast<std::ptrdiff_t>(n)},
                  {curve.y.begin(), curve.y.begin() + static_cast<std::ptrdiff_t>(n)}};

  Points out;
  std::size_t lo = 0;
  for (std::size_t r = 0; r < regions; ++r) {
    if (r > 0) lo = static_cast<std::size_t>(std::max<std::int64_t>(curve.breakpoints[r - 1] - 1, 0));
    // A breakpoint beyond the last point ends the region at the last point;
    // one before the region's start gives the region no interval.
    const std::int64_t nbt = curve.breakpoints[r];
    if (n == 0 || nbt < 1) continue;
    const std::size_t hi = std::min(static_cast<std::size_t>(nbt - 1), n - 1);
    if (hi < lo) continue;
    const int law = curve.interpolation[r];
    for (std::size_t i = lo; i < hi; ++i) {
      if (out.x.size() > max_points) return out;
      const double x0 = curve.x[i], y0 = curve.y[i], x1 = curve.x[i + 1], y1 = curve.y[i + 1];
      emit(out, x0, y0);
      if (law == 2 || x0 >= x1) continue;
      if (law == 1) {
        emit(out, x1, y0);
        continue;
      }
      if (!law_applies(law, x0, y0, x1, y1)) continue;
      refine(out, law, x0, y0, x1, y1, tol, max_points);
    }
    emit(out, curve.x[hi], curve.y[hi]);
  }
  return out;
}

std::pair<std::vector<BranchingRow>, std::size_t> merge_duplicates(std::vector<BranchingRow> rows) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  std::map<Key, std::size_t> index;
  std::vector<std::vector<const BranchingRow*>> groups;
  for (const auto& r : rows) {
    auto [it, fresh] = index.try_emplace(Key{r.nuclide, r.reaction, r.target, r.quantity}, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&r);
  }
  std::vector<BranchingRow> out;
  out.reserve(groups.size());
  std::size_t merged = 0;
  for (const auto& g : groups) {
    if (g.size() == 1) {
      out.push_back(*g.front());
    } else {
      ++merged;
      out.push_back(merge_group(g));
    }
  }
  return {std::move(out), merged};
}

std::vector<std::optional<double>> values_on_grid(const Tabulated1D& curve,
                                                  const std::vector<double>& energy) {
  const std::size_t n = point_count(curve);
  const std::size_t m = energy.size();
  std::vector<std::optional<double>> out(m);
  if (n == 0) return out;
  for (std::size_t k = 0; k < m; ++k) {
    const Side s = evaluate_node(curve, n, energy[k]);
    if (!s.valid) continue;
    const bool prev_same = k > 0 && energy[k - 1] == energy[k];
    const bool next_same = k + 1 < m && energy[k + 1] == energy[k];
    if (next_same && !prev_same) out[k] = s.left;
    else if (prev_same && !next_same) out[k] = s.right;
    else if (s.left == s.right) out[k] = s.left;
  }
  return out;
}

}  // namespace kova_convert::branching

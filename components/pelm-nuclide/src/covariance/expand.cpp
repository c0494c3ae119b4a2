// Dense expansion of NI covariance blocks (LB 0 to 6) on their own grids.  A
// block whose lists do not fit its LB layout, or whose grids do not ascend,
// expands to nothing rather than reading out of range; every list comes from
// an Arrow cell, so products of two lengths fit in std::size_t.
#include "pelm_nuclide/covariance/expand.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelm_nuclide::covariance::expand {

namespace {

// Every list comes from an Arrow list cell (32-bit offsets), so it holds fewer
// than 2^31 values and products of two lengths fit in std::size_t.
using Expanded = std::expected<ExpandedBlock, Unsupported>;

std::unexpected<Unsupported> malformed() { return std::unexpected<Unsupported>(Malformed{}); }

// Number of intervals of a grid: points - 1, or 0 for a grid of 0 or 1 point.
std::size_t cells(const std::vector<double>& grid) { return grid.empty() ? 0 : grid.size() - 1; }

// LB 0 to 4 share the NP/LT layout: NP - LT points in the E_k/F_k table and LT
// points in the E_l/F_l table; LB 0-2 have no second table, LB 3-4 need one.
bool shape_ok(const Ni& ni) {
  const std::int64_t q = ni.np - ni.lt;
  if (ni.lt < 0 || q < 0) return false;
  const auto uq = static_cast<std::uint64_t>(q);
  const auto ult = static_cast<std::uint64_t>(ni.lt);
  if (ni.ek.size() != uq || ni.fk.size() != uq) return false;
  if (ni.el.size() != ult || ni.fl.size() != ult) return false;
  if (ni.lb <= 2) return ni.lt == 0;
  return ni.lt != 0;
}

// LB 2: F_k F_k' over the E_k grid (fully correlated within the table).
Expanded outer_self(const Ni& ni) {
  const std::size_t m = cells(ni.ek);
  ExpandedBlock out{ni.ek, ni.ek, std::vector<double>(m * m, 0.0), Scale::Relative};
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) out.values[i * m + j] = ni.fk[i] * ni.fk[j];
  return out;
}

// LB 3: F_k F_l with rows on E_k and columns on E_l.
Expanded outer_rect(const Ni& ni) {
  const std::size_t m = cells(ni.ek);
  const std::size_t n = cells(ni.el);
  ExpandedBlock out{ni.ek, ni.el, std::vector<double>(m * n, 0.0), Scale::Relative};
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) out.values[i * n + j] = ni.fk[i] * ni.fl[j];
  return out;
}

bool ascending(const std::vector<double>& v) {
  for (std::size_t i = 0; i + 1 < v.size(); ++i)
    if (!(v[i] <= v[i + 1])) return false;  // NaN fails too
  return true;
}

// Index of the last grid value <= e (the grid starts at or below e).
std::size_t last_at_or_below(const std::vector<double>& grid, double e) {
  const auto it = std::upper_bound(grid.begin(), grid.end(), e);
  return it == grid.begin() ? 0 : static_cast<std::size_t>(it - grid.begin()) - 1;
}

// LB 4: F_k F_l F_l' within each E_k interval, on the union of both grids
// over their common energy range.
Expanded union_grid(const Ni& ni) {
  if (ni.ek.size() < 2 || ni.el.size() < 2 || !ascending(ni.ek) || !ascending(ni.el)) return malformed();
  const double lo = std::fmax(ni.ek.front(), ni.el.front());
  const double hi = std::fmin(ni.ek.back(), ni.el.back());
  if (!(lo < hi)) return malformed();

  std::vector<double> u;
  u.reserve(ni.ek.size() + ni.el.size());
  for (const double e : ni.ek)
    if (lo <= e && e <= hi) u.push_back(e);
  for (const double e : ni.el)
    if (lo <= e && e <= hi) u.push_back(e);
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());

  const std::size_t n = cells(u);
  std::vector<std::size_t> k(n), l(n);
  for (std::size_t i = 0; i < n; ++i) {
    k[i] = last_at_or_below(ni.ek, u[i]);
    l[i] = last_at_or_below(ni.el, u[i]);
  }
  ExpandedBlock out{u, u, std::vector<double>(n * n, 0.0), Scale::Relative};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (k[i] == k[j]) out.values[i * n + j] = ni.fk[k[i]] * ni.fl[l[i]] * ni.fl[l[j]];
  return out;
}

// LB 5: the matrix given value by value, in full (LS = 0) or as the upper
// triangle of a symmetric matrix (LS != 0).
Expanded explicit_square(const Ni& ni) {
  const std::size_t m = cells(ni.ek);
  ExpandedBlock out{ni.ek, ni.ek, std::vector<double>(0), Scale::Relative};
  if (ni.ls == 0) {
    if (ni.fkk.size() < m * m) return malformed();
    out.values.assign(ni.fkk.begin(), ni.fkk.begin() + static_cast<std::ptrdiff_t>(m * m));
    return out;
  }
  if (ni.fkk.size() < m * (m + 1) / 2) return malformed();
  out.values.assign(m * m, 0.0);
  std::size_t next = 0;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i; j < m; ++j) {
      const double v = ni.fkk[next++];
      out.values[i * m + j] = v;
      out.values[j * m + i] = v;
    }
  return out;
}

// LB 6: a rectangular matrix with its own row and column grids.
Expanded explicit_rect(const Ni& ni) {
  const std::size_t rows = cells(ni.er);
  const std::size_t cols = cells(ni.ec);
  if (ni.fkl.size() < rows * cols) return malformed();
  ExpandedBlock out{ni.er, ni.ec, std::vector<double>(0), Scale::Relative};
  out.values.assign(ni.fkl.begin(), ni.fkl.begin() + static_cast<std::ptrdiff_t>(rows * cols));
  return out;
}

}  // namespace

std::expected<ExpandedBlock, Unsupported> diagonal(const Ni& ni, Scale scale) {
  const std::size_t m = cells(ni.ek);
  if (ni.fk.size() < m) return malformed();
  ExpandedBlock out{ni.ek, ni.ek, std::vector<double>(m * m, 0.0), scale};
  for (std::size_t i = 0; i < m; ++i) out.values[i * m + i] = ni.fk[i];
  return out;
}

std::expected<ExpandedBlock, Unsupported> expand_ni(const CovarianceBlock& block) {
  const Ni* ni = std::get_if<Ni>(&block.data);
  if (ni == nullptr) return malformed();
  if (ni->lb >= 0 && ni->lb <= 4 && !shape_ok(*ni)) return malformed();
  switch (ni->lb) {
    case 0: return diagonal(*ni, Scale::Absolute);
    case 1: return diagonal(*ni, Scale::Relative);
    case 2: return outer_self(*ni);
    case 3: return outer_rect(*ni);
    case 4: return union_grid(*ni);
    case 5: return explicit_square(*ni);
    case 6: return explicit_rect(*ni);
    case 8: return diagonal(*ni, Scale::ShortRange);
    default: return std::unexpected<Unsupported>(Layout{ni->lb});
  }
}

}  // namespace pelm_nuclide::covariance::expand

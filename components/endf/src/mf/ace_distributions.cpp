// Angle and energy distributions read from the XSS array of a
// continuous-energy ACE table.  ACE energies are in MeV and densities per MeV;
// the values returned here are in eV and per eV.
//
// Every count read from the array is checked against the array's length
// before anything is allocated: a count no array of this size could hold is
// a BadAceTable error.  Positions that fall outside the array read as 0.0,
// so a table cut short by a few values yields zeros, not an error.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"
#include "section_support.hpp"

namespace endf::mf {
namespace {

constexpr double EV_PER_MEV = 1.0e6;
// Locators and positions are kept well inside the 64-bit range so that sums
// of two of them cannot overflow.
constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 60;

std::int64_t clamp_position(std::int64_t p) noexcept {
  return std::clamp(p, -POSITION_LIMIT, POSITION_LIMIT);
}

std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
  return clamp_position(clamp_position(a) + clamp_position(b));
}

class Xss {
 public:
  explicit Xss(std::span<const double> xss) : xss_(xss) {}

  std::size_t size() const noexcept { return xss_.size(); }

  double at(std::int64_t i) const noexcept {
    if (i < 0 || static_cast<std::uint64_t>(i) >= xss_.size()) return 0.0;
    return xss_[static_cast<std::size_t>(i)];
  }

  // A locator or INTT: truncated toward zero, NaN as 0.
  std::int64_t integer(std::int64_t i) const noexcept {
    const double v = at(i);
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(POSITION_LIMIT)) return POSITION_LIMIT;
    if (v <= -static_cast<double>(POSITION_LIMIT)) return -POSITION_LIMIT;
    return static_cast<std::int64_t>(v);
  }

  // An interpolation code or breakpoint: truncated, saturating at 32 bits.
  std::int32_t int32(std::int64_t i) const noexcept { return support::truncate_to<std::int32_t>(at(i)); }

  // A count (NR, NE, NP): negative values and NaN are 0; a count larger
  // than the whole array is refused.
  Result<std::size_t> count(std::int64_t i, std::string_view name) const {
    const double v = at(i);
    if (!(v > 0.0)) return std::size_t{0};
    if (v >= static_cast<double>(xss_.size()) + 1.0)
      return error::fail(error::BadAceTable{
          fmt::format("{} = {} at position {} is larger than the XSS array of {} values", name,
                      v, i, xss_.size())});
    return static_cast<std::size_t>(v);
  }

  // `n` values from position `p`, each multiplied by `scale`.
  std::vector<double> run(std::int64_t p, std::size_t n, double scale = 1.0) const {
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = at(add(p, static_cast<std::int64_t>(k))) * scale;
    return out;
  }

 private:
  std::span<const double> xss_;
};

std::int64_t as_offset(std::size_t n) noexcept {
  return clamp_position(static_cast<std::int64_t>(std::min<std::size_t>(n, POSITION_LIMIT)));
}

// Tracks the values all subtables of one block read together; sound tables
// do not share their data, so together they cannot exceed the array.
struct Budget {
  std::size_t left;
  Result<void> take(std::size_t n, std::string_view what) {
    if (n > left)
      return error::fail(error::BadAceTable{
          fmt::format("the {} together hold more values than the XSS array", what)});
    left -= n;
    return {};
  }
};

// The ACE tabulated function at `p` as a table with energies in eV.
Result<function::Tabulated1D> ace_function(const Xss& xss, std::span<const double> raw,
                                           std::int64_t p, std::int64_t& next) {
  if (p < 0)
    return error::fail(error::BadAceTable{
        fmt::format("a tabulated function at the negative position {}", p)});
  KOVA_TRY(const std::size_t nr, xss.count(p, "NR"));
  const std::int64_t ne_at = add(p, add(2 * as_offset(nr), 1));
  KOVA_TRY(const std::size_t ne, xss.count(ne_at, "NE"));
  next = add(p, add(2 * as_offset(nr), add(2 * as_offset(ne), 2)));
  return function::Tabulated1D::from_ace(raw, static_cast<std::size_t>(p), true);
}

}  // namespace

Result<mf4::AngleDistribution> mf4::AngleDistribution::from_ace(std::span<const double> raw,
                                                                std::int64_t base,
                                                                std::int64_t locator) {
  const Xss xss(raw);
  const std::int64_t start = add(add(base, locator), -1);
  KOVA_TRY(const std::size_t ne, xss.count(start, "NE"));
  AngleDistribution out;
  out.energies = xss.run(add(start, 1), ne, EV_PER_MEV);
  const std::int64_t lc_at = add(start, add(1, as_offset(ne)));
  out.distributions.reserve(ne);
  Budget budget{raw.size()};
  for (std::size_t i = 0; i < ne; ++i) {
    const std::int64_t lc = xss.integer(add(lc_at, as_offset(i)));
    if (lc == 0) {
      out.distributions.emplace_back(AngleUniform{-1.0, 1.0});
    } else if (lc > 0) {
      // 32 equiprobable cosine bins: 33 boundaries, a histogram density.
      KOVA_TRY_VOID(budget.take(33, "angular distributions"));
      AngleTabular bins;
      bins.mu = xss.run(add(base, add(lc, -1)), 33);
      bins.pdf.resize(33);
      bins.cdf.resize(33);
      for (std::size_t k = 0; k < 32; ++k)
        bins.pdf[k] = 1.0 / (32.0 * (bins.mu[k + 1] - bins.mu[k]));
      bins.pdf[32] = 0.0;
      for (std::size_t k = 0; k < 33; ++k) bins.cdf[k] = static_cast<double>(k) / 32.0;
      bins.interpolation = univariate::Interpolation::Histogram;
      out.distributions.emplace_back(std::move(bins));
    } else {
      const std::int64_t a = add(base, -lc);
      const std::int32_t jj = xss.int32(add(a, -1));
      KOVA_TRY(const univariate::Interpolation law, univariate::from_endf_code(jj));
      KOVA_TRY(const std::size_t np, xss.count(a, "NP"));
      KOVA_TRY_VOID(budget.take(np, "angular distributions"));
      AngleTabular table;
      table.interpolation = law;
      table.mu = xss.run(add(a, 1), np);
      table.pdf = xss.run(add(a, add(1, as_offset(np))), np);
      table.cdf = xss.run(add(a, add(1, 2 * as_offset(np))), np);
      out.distributions.emplace_back(std::move(table));
    }
  }
  return out;
}

namespace mf5 {

Result<AceIncidentGrid> ace_incident_grid(std::span<const double> raw, std::int64_t p) {
  const Xss xss(raw);
  KOVA_TRY(const std::size_t nr, xss.count(p, "NR"));
  const std::int64_t ne_at = add(p, add(2 * as_offset(nr), 1));
  KOVA_TRY(const std::size_t ne, xss.count(ne_at, "NE"));
  AceIncidentGrid grid;
  if (nr > 0) {
    grid.breakpoints.resize(nr);
    grid.interpolation.resize(nr);
    for (std::size_t k = 0; k < nr; ++k) {
      grid.breakpoints[k] = xss.int32(add(p, add(1, as_offset(k))));
      grid.interpolation[k] = xss.int32(add(p, add(1, as_offset(nr + k))));
    }
  } else {
    // No regions given: one linear-linear region over the whole grid.
    grid.breakpoints = {static_cast<std::int32_t>(
        std::min<std::size_t>(ne, std::numeric_limits<std::int32_t>::max()))};
    grid.interpolation = {2};
  }
  grid.energies = xss.run(add(ne_at, 1), ne, EV_PER_MEV);
  grid.locators.resize(ne);
  for (std::size_t k = 0; k < ne; ++k)
    grid.locators[k] = xss.integer(add(ne_at, add(1, as_offset(ne + k))));
  return grid;
}

Result<AceOutgoingEnergy> ace_outgoing_energy(std::span<const double> raw, std::int64_t p,
                                              std::size_t k) {
  if (k < 3)
    return error::fail(
        error::BadAceTable{"an outgoing energy distribution needs at least three columns"});
  const Xss xss(raw);
  const std::int64_t intt = xss.integer(p);
  KOVA_TRY(const std::size_t np, xss.count(add(p, 1), "NP"));
  AceOutgoingEnergy out;
  out.columns.resize(k);
  for (std::size_t c = 0; c < k; ++c)
    out.columns[c] = xss.run(add(add(p, 2), as_offset(c * np)), np, c == 0 ? EV_PER_MEV : 1.0);

  // INTT = 10 ND + law: the first ND points are discrete lines, the rest a
  // continuum under the law (1 histogram, otherwise linear-linear).
  const std::int64_t law = ((intt % 10) + 10) % 10;
  const bool linear = law != 1;
  const std::size_t nd = intt < 0 ? 0 : static_cast<std::size_t>(intt / 10);
  const std::size_t n = std::min(nd, np);
  const auto& e = out.columns[0];
  const auto& pdf = out.columns[1];
  const auto& cdf = out.columns[2];

  auto continuum = [&](std::size_t from) {
    univariate::Tabular t;
    t.x = support::slice(e, from, np);
    for (std::size_t i = from; i < np; ++i) t.pdf.push_back(pdf[i] / EV_PER_MEV);
    t.cdf = support::slice(cdf, from, np);
    t.linear = linear;
    return t;
  };
  auto lines = [&]() {
    univariate::Discrete d;
    d.x.assign(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(n));
    d.p.assign(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(n));
    d.c.assign(cdf.begin(), cdf.begin() + static_cast<std::ptrdiff_t>(n));
    return d;
  };

  if (n == 0) {
    out.distribution = continuum(0);
  } else if (np <= nd) {
    out.distribution = lines();
  } else {
    double w = 0.0;
    for (std::size_t i = 0; i < n; ++i) w += pdf[i];
    w = std::min(w, 1.0);
    univariate::Mixture mix;
    mix.weights = {w, 1.0 - w};
    mix.components.emplace_back(lines());
    mix.components.emplace_back(continuum(n));
    out.distribution = std::move(mix);
  }
  return out;
}

Result<EnergyDistribution> EnergyDistribution::watt_from_ace(std::span<const double> raw,
                                                             std::int64_t p) {
  const Xss xss(raw);
  std::int64_t next = 0;
  KOVA_TRY(function::Tabulated1D a, ace_function(xss, raw, p, next));
  for (double& v : a.y) v *= EV_PER_MEV;
  p = next;
  KOVA_TRY(function::Tabulated1D b, ace_function(xss, raw, p, next));
  for (double& v : b.y) v /= EV_PER_MEV;
  const double u = xss.at(next) * EV_PER_MEV;
  return EnergyDistribution{Watt{u, std::move(a), std::move(b)}};
}

Result<EnergyDistribution> EnergyDistribution::continuous_tabular_from_ace(
    std::span<const double> raw, std::int64_t p, std::int64_t base) {
  KOVA_TRY(AceIncidentGrid grid, ace_incident_grid(raw, p));
  const Xss xss(raw);
  Budget budget{raw.size()};
  ContinuousTabular out;
  out.distributions.reserve(grid.locators.size());
  for (const std::int64_t locator : grid.locators) {
    const std::int64_t at = std::max<std::int64_t>(add(locator, add(base, -1)), 0);
    KOVA_TRY(const std::size_t np, xss.count(add(at, 1), "NP"));
    KOVA_TRY_VOID(budget.take(np, "outgoing energy tables"));
    KOVA_TRY(AceOutgoingEnergy table, ace_outgoing_energy(raw, at, 3));
    out.distributions.push_back(std::move(table.distribution));
  }
  out.interpolation = function::Tabulated2D{std::move(grid.breakpoints),
                                            std::move(grid.interpolation)};
  out.energies = std::move(grid.energies);
  return EnergyDistribution{std::move(out)};
}

}  // namespace mf5
}  // namespace endf::mf

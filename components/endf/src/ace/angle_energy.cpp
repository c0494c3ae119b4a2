// The angle-energy laws of the DLW, DNED and DLWP blocks (uncorrelated energy
// laws, Kalbach-Mann, correlated tables, N-body).  The incident grid of laws
// 44 and 61 is checked against a budget, so its tables cannot together ask for
// more values than XSS holds.  Energies are scaled from MeV to eV.
#include "endf/angle_energy.hpp"

#include <algorithm>

#include "xss.hpp"

namespace endf::angle_energy {
namespace {

using ace::detail::add;
using ace::detail::Xss;

// ACE stores every energy in MeV; each energy read from XSS below is multiplied by this factor to
// give eV.
constexpr double EV_PER_MEV = 1.0e6;

// The incident grid shared by laws 44 and 61, with a check that the grid's
// tables cannot together ask for more values than the array holds.
struct Budget {
  // How many XSS values the law's tables may still claim; it starts at the size of the whole
  // array.
  std::size_t left;
  // Charges n values against what is left and fails once a charge would exceed it, so all the
  // charges on one Budget together never pass its start. For example, with left = 10, take(6)
  // leaves 4 and a following take(5) fails.
  Result<void> take(std::size_t n) {
    if (n > left)
      return error::fail(error::BadAceTable{
          "the outgoing energy tables of one law together hold more values than the XSS array"});
    left -= n;
    return {};
  }
};

// Maxwell (law 7) and evaporation (law 9) spectra: theta(E) then U.
std::pair<double, function::Tabulated1D> temperature_law(std::span<const double> raw,
                                                         std::int64_t d) {
  // Layout at d: NR, 2 NR interpolation values, NE, 2 NE values of theta(E), then U. So NE sits at
  // d + 1 + 2 NR and U at d + 2 + 2 NR + 2 NE; with NR = 1 and NE = 3, U is at d + 10.
  const Xss xss(raw);
  function::Tabulated1D theta =
      function::Tabulated1D::from_ace(raw, static_cast<std::size_t>(std::max<std::int64_t>(d, 0)), true);
  // Only the theta values are scaled to eV here.
  for (double& v : theta.y) v *= EV_PER_MEV;
  // The counts go through clamp_position before they are doubled into offsets, so a count read
  // from the file cannot move the reads to a negative offset.
  const std::int64_t nr = xss.integer(d);
  const std::int64_t ne = xss.integer(add(d, add(1, 2 * ace::detail::clamp_position(nr))));
  const double u = xss.at(add(d, add(2, add(2 * ace::detail::clamp_position(nr),
                                            2 * ace::detail::clamp_position(ne))))) *
                   EV_PER_MEV;
  return {u, std::move(theta)};
}

}  // namespace

Result<KalbachMann> KalbachMann::from_ace(std::span<const double> raw, std::int64_t d,
                                          std::int64_t base) {
  // The incident grid supplies one locator per incident energy; each locator leads to one
  // outgoing-energy table with five columns.
  KOVA_TRY(mf::mf5::AceIncidentGrid grid, mf::mf5::ace_incident_grid(raw, d));
  const Xss xss(raw);
  // One budget per law, sized by the whole XSS array, so the tables of all incident energies
  // together cannot claim more values than the array holds.
  Budget budget{raw.size()};
  KalbachMann out;
  for (const std::int64_t l : grid.locators) {
    // Locators count from base and start at 1, so a locator l gives position l + base - 1 (base =
    // 100 and l = 5 give 104). The result is clamped at zero.
    const std::int64_t at = std::max<std::int64_t>(add(l, add(base, -1)), 0);
    // The value after `at` is taken as the table's point count and charged before the table is
    // read, so a lying count fails here instead of driving a large read.
    KOVA_TRY_VOID(budget.take(xss.count(add(at, 1))));
    KOVA_TRY(mf::mf5::AceOutgoingEnergy table, mf::mf5::ace_outgoing_energy(raw, at, 5));
    // Column 0 is the abscissa; columns 3 and 4 are tabulated against it as the precompound
    // fraction and the slope.
    out.precompound.push_back(function::Tabulated1D::new_(table.columns[0], table.columns[3]));
    out.slope.push_back(function::Tabulated1D::new_(table.columns[0], table.columns[4]));
    out.energy_out.push_back(std::move(table.distribution));
  }
  // The grid's vectors are moved only after the loop, because the loop walks grid.locators.
  out.breakpoints = std::move(grid.breakpoints);
  out.interpolation = std::move(grid.interpolation);
  out.energy = std::move(grid.energies);
  return out;
}

Result<CorrelatedAngleEnergy> CorrelatedAngleEnergy::from_ace(std::span<const double> raw,
                                                              std::int64_t d, std::int64_t base) {
  KOVA_TRY(mf::mf5::AceIncidentGrid grid, mf::mf5::ace_incident_grid(raw, d));
  const Xss xss(raw);
  Budget budget{raw.size()};
  CorrelatedAngleEnergy out;
  for (const std::int64_t l : grid.locators) {
    const std::int64_t at = std::max<std::int64_t>(add(l, add(base, -1)), 0);
    KOVA_TRY_VOID(budget.take(xss.count(add(at, 1))));
    // Four columns here; column 3 holds, for each outgoing energy, the locator of its cosine
    // table.
    KOVA_TRY(mf::mf5::AceOutgoingEnergy table, mf::mf5::ace_outgoing_energy(raw, at, 4));
    std::vector<univariate::Univariate> cosines;
    cosines.reserve(table.columns[3].size());
    for (const double lc_value : table.columns[3]) {
      // The locator is stored as a double and truncated to an integer; zero and negative values
      // both take the isotropic branch.
      const std::int64_t lc = ace::detail::truncate(lc_value);
      if (lc <= 0) {
        // No table: isotropic, uniform density 1/2 on [-1, 1].
        cosines.emplace_back(univariate::Tabular{{-1.0, 1.0}, {0.5, 0.5}, {0.0, 1.0}, false});
        continue;
      }
      const std::int64_t c = std::max<std::int64_t>(add(lc, add(base, -1)), 0);
      // Layout at c: the interpolation code JJ, NP, then NP cosines, NP densities and NP
      // cumulative values. With NP = 3, the cosines are at c+2..c+4, the densities at c+5..c+7 and
      // the cumulative values at c+8..c+10.
      const std::int64_t jj = xss.integer(c);
      const std::size_t np = xss.count(add(c, 1));
      // JJ is clamped into the int32 range so that the narrowing cast cannot wrap; an unknown code
      // comes back from from_endf_code as an error.
      KOVA_TRY(const univariate::Interpolation law,
               univariate::from_endf_code(static_cast<std::int32_t>(
                   std::clamp<std::int64_t>(jj, INT32_MIN, INT32_MAX))));
      // The cosine table is charged before the three vectors are resized, so a large NP fails
      // instead of allocating.
      KOVA_TRY_VOID(budget.take(np));
      univariate::Tabular t;
      // Every law except histogram is kept as linear-linear.
      t.linear = law != univariate::Interpolation::Histogram;
      t.x.resize(np);
      t.pdf.resize(np);
      t.cdf.resize(np);
      for (std::size_t j = 0; j < np; ++j) {
        const auto off = static_cast<std::int64_t>(j);
        const auto n = static_cast<std::int64_t>(np);
        t.x[j] = xss.at(add(c, 2 + off));
        t.pdf[j] = xss.at(add(c, add(2 + off, n)));
        t.cdf[j] = xss.at(add(c, add(2 + off, 2 * n)));
      }
      cosines.emplace_back(std::move(t));
    }
    out.mu.push_back(std::move(cosines));
    out.energy_out.push_back(std::move(table.distribution));
  }
  out.breakpoints = std::move(grid.breakpoints);
  out.interpolation = std::move(grid.interpolation);
  out.energy = std::move(grid.energies);
  return out;
}

Result<AngleEnergy> AngleEnergy::from_ace(const ace::Table& table, std::int64_t base,
                                          std::int64_t locator, std::optional<double> q_value) {
  const std::span<const double> raw = table.xss;
  const Xss xss(raw);
  // The law number sits at base + locator and IDAT at the next position; IDAT counts from base
  // like the other locators, giving d = base + IDAT - 1, clamped at zero.
  const std::int64_t law = xss.integer(add(base, locator));
  const std::int64_t idat = xss.integer(add(add(base, locator), 1));
  const std::int64_t d = std::max<std::int64_t>(add(base, add(idat, -1)), 0);
  using mf::mf5::EnergyDistribution;
  switch (law) {
    case 2:
      return AngleEnergy{Uncorrelated{
          EnergyDistribution{mf::mf5::DiscretePhoton{xss.integer(d), xss.at(add(d, 1)) * EV_PER_MEV,
                                                     table.atomic_weight_ratio}},
          std::nullopt}};
    case 3:
    case 33:
      return AngleEnergy{Uncorrelated{
          EnergyDistribution{mf::mf5::LevelInelastic{xss.at(d) * EV_PER_MEV, xss.at(add(d, 1))}},
          std::nullopt}};
    case 4: {
      KOVA_TRY(EnergyDistribution e, EnergyDistribution::continuous_tabular_from_ace(raw, d, base));
      return AngleEnergy{Uncorrelated{std::move(e), std::nullopt}};
    }
    case 7: {
      auto [u, theta] = temperature_law(raw, d);
      return AngleEnergy{
          Uncorrelated{EnergyDistribution{mf::mf5::MaxwellFission{u, std::move(theta)}}, std::nullopt}};
    }
    case 9: {
      auto [u, theta] = temperature_law(raw, d);
      return AngleEnergy{
          Uncorrelated{EnergyDistribution{mf::mf5::Evaporation{u, std::move(theta)}}, std::nullopt}};
    }
    case 11: {
      KOVA_TRY(EnergyDistribution e, EnergyDistribution::watt_from_ace(raw, d));
      return AngleEnergy{Uncorrelated{std::move(e), std::nullopt}};
    }
    case 44: {
      KOVA_TRY(KalbachMann km, KalbachMann::from_ace(raw, d, base));
      return AngleEnergy{std::move(km)};
    }
    case 61: {
      KOVA_TRY(CorrelatedAngleEnergy c, CorrelatedAngleEnergy::from_ace(raw, d, base));
      return AngleEnergy{std::move(c)};
    }
    case 66:
      // Law 66 needs the reaction's Q value, which only the caller can supply; without it the law
      // is refused.
      if (!q_value)
        return error::fail(Error::unsupported("ACE law 66 without the reaction it belongs to"));
      return AngleEnergy{
          NBody{xss.integer(d), xss.at(add(d, 1)), table.atomic_weight_ratio, *q_value}};
    case 5:
      // Law 5 gets an error message of its own; every other law not listed falls to the default
      // case.
      return error::fail(Error::unsupported("ACE law 5, the general evaporation spectrum"));
    default:
      return error::fail(Error::unsupported("this ACE secondary energy distribution law"));
  }
}

}  // namespace endf::angle_energy

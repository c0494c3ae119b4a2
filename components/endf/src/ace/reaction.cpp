// Reactions of a continuous-energy neutron ACE table (the MTR, LQR, TYR,
// LSIG/SIG, LAND/AND, LDLW/DLW, NU/DNU/BDD/DNEDL/DNED and GPD/MTRP/LSIGP/
// SIGP/LANDP/ANDP/LDLWP/DLWP blocks).  Energies leave in eV.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "endf/ace_reaction.hpp"
#include "kova/common/constants.hpp"
#include "xss.hpp"

namespace endf::reaction {
namespace {

using ace::detail::add;
using ace::detail::Xss;

// MeV-to-eV factor; every energy, Q value, temperature and polynomial coefficient read from the
// table in MeV passes through it.
constexpr double EV_PER_MEV = 1.0e6;
// Decay constants of delayed-neutron groups are given per shake (1e-8 s).
constexpr double PER_SHAKE = 1.0e8;

// Every failure in this file goes through this wrapper, so all of them surface as BadAceTable with
// the given text.
error::Error bad(std::string what) { return error::BadAceTable{std::move(what)}; }

// Tabulated1D::from_ace at a one-based position; a negative position reads
// like one past the end (no points).
function::Tabulated1D tab_at(std::span<const double> raw, std::int64_t p) {
  // A negative position can't be cast to size_t without wrapping to a huge index, so it is mapped
  // to raw.size() explicitly.
  const std::size_t start = p < 0 ? raw.size() : static_cast<std::size_t>(p);
  return function::Tabulated1D::from_ace(raw, start, true);
}

std::int32_t to_mt(std::int64_t v) noexcept {
  // MT words come from the array as truncated doubles, so an out-of-range value saturates instead
  // of wrapping in the narrowing cast: 3e9 gives INT32_MAX.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The common view of one table: its grid and label.
struct Grid {
  // Number of grid energies, NXS(3), taken as zero when that word is zero or negative.
  std::size_t nes = 0;
  // JXS(1), the one-based position of the first grid energy; the elastic cross section lies 3 *
  // nes words further on.
  std::int64_t esz = 0;
  // The grid in eV; positions past the array end read as 0 through Xss::at.
  std::vector<double> energy;
  // Text from temperature_label that keys each reaction's cross-section map.
  std::string label;
};

Result<Grid> grid_of(const ace::Table& table) {
  const Xss xss(table.xss);
  Grid g;
  const std::int64_t nes = table.nxs_at(3);
  // Rejecting an NES larger than the whole array keeps the resize below from allocating a count
  // taken from a corrupt word.
  if (nes > 0 && static_cast<std::uint64_t>(nes) > xss.size())
    return error::fail(bad(fmt::format("NXS(3) = {} energies do not fit the XSS array of {} values",
                                       nes, xss.size())));
  g.nes = nes > 0 ? static_cast<std::size_t>(nes) : 0;
  g.esz = table.jxs_at(1);
  g.energy.resize(g.nes);
  for (std::size_t k = 0; k < g.nes; ++k)
    g.energy[k] = xss.at(add(g.esz, static_cast<std::int64_t>(k))) * EV_PER_MEV;
  // The table's temperature is kT in MeV; temperature_label expects eV.
  g.label = temperature_label(table.temperature * EV_PER_MEV);
  return g;
}

// The angle of every uncorrelated distribution of `p` becomes `angle`.
void attach_angle(product::Product& p, const mf::mf4::AngleDistribution& angle) {
  // Only Uncorrelated distributions take the angle; other kinds of distribution are left as they
  // are.
  for (auto& d : p.distributions)
    if (auto* u = d.get<angle_energy::Uncorrelated>()) u->angle = angle;
}

bool all_equal(const std::vector<double>& v) {
  // True for an empty vector as well, since all_of of an empty range never calls the lambda, so
  // front() is not read then.
  return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

bool any_nan(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Prompt/total and delayed fission neutrons (TY = 19).  Returns the products
// and the derived total product (when both prompt and total nu are given).
Result<void> fission_products(const ace::Table& table, std::vector<product::Product>& products,
                              std::vector<product::Product>& derived) {
  const Xss xss(table.xss);
  // JXS(2) locates the NU block; the sign of its first word picks the layout, and a zero word adds
  // no neutron.
  const std::int64_t nu = table.jxs_at(2);
  if (nu != 0 && xss.contains(nu)) {
    const double v = xss.at(nu);
    // A negative word means prompt and total nu are both given: its magnitude is the prompt
    // array's length, so with v = -5 at nu = 100 the prompt array starts at 101 and the total at
    // 106. Only the prompt one becomes a product; the total goes to the derived list.
    if (v < 0) {
      product::Product prompt;
      prompt.yield = read_nu_ace(table.xss, add(nu, 1));
      products.push_back(std::move(prompt));
      product::Product total;
      total.emission_mode = product::EmissionMode::Total;
      total.yield = read_nu_ace(table.xss, add(nu, add(ace::detail::truncate(std::fabs(v)), 1)));
      derived.push_back(std::move(total));
    } else if (v > 0) {
      product::Product one;
      one.emission_mode =
          table.jxs_at(24) > 0 ? product::EmissionMode::Prompt : product::EmissionMode::Total;
      one.yield = read_nu_ace(table.xss, nu);
      products.push_back(std::move(one));
    }
  }

  const std::int64_t dnu = table.jxs_at(24);
  if (dnu > 0) {
    const function::Tabulated1D nu_d = tab_at(table.xss, add(dnu, 1));
    if (nu_d.x.empty()) return error::fail(bad("a delayed-neutron yield with no points"));
    if (any_nan(nu_d.x)) return error::fail(bad("a delayed-neutron yield with NaN energies"));
    // Precursor-group count NXS(8); the check below bounds the loop before any group is read.
    const std::int64_t npcr = table.nxs_at(8);
    // Each group takes at least three values of the array.
    if (npcr > 0 && static_cast<std::uint64_t>(npcr) > xss.size() / 3)
      return error::fail(bad(fmt::format("NXS(8) = {} precursor groups do not fit the XSS array",
                                         npcr)));
    // b walks through the precursor groups from JXS(25); each group is a decay constant followed
    // by a tabulated probability, and b is advanced past both at the end of the loop.
    std::int64_t b = table.jxs_at(25);
    double total = 0.0;
    for (std::int64_t g = 0; g < npcr; ++g) {
      // Constants per shake times 1e8 give per second.
      const double lambda = xss.at(b) * PER_SHAKE;
      const function::Tabulated1D prob = tab_at(table.xss, add(b, 1));
      if (prob.x.empty())
        return error::fail(
            bad(fmt::format("delayed-neutron group {} has a probability with no points", g + 1)));
      if (any_nan(prob.x))
        return error::fail(
            bad(fmt::format("delayed-neutron group {} has a probability with NaN energies", g + 1)));
      function::Tabulated1D yield;
      // A constant probability scales a copy of the total delayed yield, and only these constants
      // are summed into total for the normalisation below.
      if (all_equal(prob.y)) {
        const double p0 = prob.y.front();
        yield = nu_d;
        yield.grid_index.reset();
        for (double& y : yield.y) y *= p0;
        total += p0;
      } else {
        // An energy-dependent probability is multiplied pointwise on the union of both grids, cut
        // at the smaller of the two last energies: nu_d.x {1, 5, 10} and prob.x {2, 8} give {1, 2,
        // 5, 8}.
        std::vector<double> x = nu_d.x;
        x.insert(x.end(), prob.x.begin(), prob.x.end());
        std::sort(x.begin(), x.end());
        x.erase(std::unique(x.begin(), x.end()), x.end());
        const double top = std::min(nu_d.x.back(), prob.x.back());
        x.erase(std::remove_if(x.begin(), x.end(), [&](double e) { return e > top; }), x.end());
        std::vector<double> y(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) y[k] = nu_d.eval(x[k]) * prob.eval(x[k]);
        yield = function::Tabulated1D::new_(std::move(x), std::move(y));
      }
      // The group's energy-distribution locator comes from DNEDL (JXS(26)), read relative to DNED
      // at JXS(27).
      const std::int64_t locator = xss.integer(add(table.jxs_at(26), g));
      KOVA_TRY(angle_energy::AngleEnergy dist,
               angle_energy::AngleEnergy::from_ace(table, table.jxs_at(27), locator, std::nullopt));
      product::Product delayed;
      delayed.emission_mode = product::EmissionMode::Delayed;
      delayed.decay_rate = lambda;
      delayed.yield = std::move(yield);
      delayed.distributions.push_back(std::move(dist));
      products.push_back(std::move(delayed));
      // Group length is 3 + 2*NR + 2*NE words (decay constant, NR, interpolation pairs, NE,
      // energies and values); with NR = 0 and NE = 4, NE is read at b + 2 and the next group
      // starts at b + 11.
      const std::int64_t nr_p = xss.integer(add(b, 1));
      const std::int64_t ne_p = xss.integer(add(b, add(2, 2 * ace::detail::clamp_position(nr_p))));
      b = add(b, add(3, add(2 * ace::detail::clamp_position(nr_p),
                            2 * ace::detail::clamp_position(ne_p))));
    }
    // Tabulated yields of products from index 1 on are divided by the summed constant
    // probabilities; index 0 and polynomial yields are left unchanged.
    if (total > 0.0)
      for (std::size_t k = 1; k < products.size(); ++k)
        if (auto* t = std::get_if<function::Tabulated1D>(&products[k].yield))
          for (double& y : t->y) y /= total;
  }

  // A table whose neutrons are all delayed, or that has no NU block at all, is rejected here.
  const bool has_prompt_or_total = std::any_of(products.begin(), products.end(), [](const auto& p) {
    return p.emission_mode != product::EmissionMode::Delayed;
  });
  if (!has_prompt_or_total)
    return error::fail(bad("a fission reaction with no prompt or total neutron"));
  return {};
}

}  // namespace

std::string temperature_label(double kt_ev) {
  // kT in eV over the Boltzmann constant in eV/K gives kelvin: kT = 2.53e-8 MeV becomes 0.0253 eV,
  // about 293.6 K, labelled "294K".
  double t = kt_ev / kova::constants::BOLTZMANN_EV_PER_K;
  if (!(t > 0.0)) t = 0.0;  // negative and NaN temperatures are labelled 0 K
  // The cap keeps the cast to int64 within range, whose maximum is about 9.22e18.
  if (t > 9.2e18) t = 9.2e18;
  // nearbyint rounds halves to the even neighbour in the default mode.
  const auto k = static_cast<std::int64_t>(std::nearbyint(t));
  return fmt::format("{}K", k);
}

// Uniform in cosine over [-1, 1] at both ends of the energy range; callers pass (0, 0) when they
// have no grid.
mf::mf4::AngleDistribution isotropic_angle(double low, double high) {
  mf::mf4::AngleDistribution a;
  a.energies = {low, high};
  a.distributions = {mf::mf4::AngleUniform{-1.0, 1.0}, mf::mf4::AngleUniform{-1.0, 1.0}};
  return a;
}

// The word at q is LNU: 1 means polynomial, with the coefficient count at q+1 (capped at the array
// size) and the coefficients from q+2. Coefficient j is multiplied by 1e-6^j so the polynomial
// takes eV: 2.4 + 0.1 E(MeV) becomes 2.4 + 1e-7 E(eV). Any other LNU reads a table from q+1.
product::Yield read_nu_ace(std::span<const double> raw, std::int64_t q) {
  const Xss xss(raw);
  if (xss.integer(q) == 1) {
    const std::size_t nc = std::min(xss.count(add(q, 1)), xss.size());
    product::Polynomial p;
    p.coefficients.resize(nc);
    for (std::size_t j = 0; j < nc; ++j)
      p.coefficients[j] =
          xss.at(add(q, 2 + static_cast<std::int64_t>(j))) * std::pow(EV_PER_MEV, -static_cast<double>(j));
    return p;
  }
  return tab_at(raw, add(q, 1));
}

Result<std::vector<product::Product>> photon_products_ace(const ace::Table& table,
                                                           const Reaction& reaction) {
  const Xss xss(table.xss);
  std::vector<product::Product> out;
  const std::int64_t ntrp = table.nxs_at(6);
  // No photon-production entries means an empty list, not an error.
  if (ntrp <= 0) return out;
  if (static_cast<std::uint64_t>(ntrp) > xss.size())
    return error::fail(bad(fmt::format("NXS(6) = {} photon productions do not fit the XSS array", ntrp)));
  const std::int64_t sigp = table.jxs_at(15);
  for (std::int64_t k = 0; k < ntrp; ++k) {
    // MTRP entries (JXS(13)) are divided by 1000 to get the parent MT, so 102001 belongs to MT
    // 102; entries of other reactions are skipped.
    const std::int64_t parent = xss.integer(add(table.jxs_at(13), k)) / 1000;
    if (parent != reaction.mt) continue;
    const std::int64_t loc = xss.integer(add(table.jxs_at(14), k));
    // MFTYPE sits one word before the SIGP entry located by LSIGP (JXS(14)) relative to SIGP
    // (JXS(15)).
    const std::int64_t mftype = xss.integer(add(sigp, add(loc, -1)));
    function::Tabulated1D yield;
    // Types 12 and 16 already give a yield, tabulated from two words after the locator.
    if (mftype == 12 || mftype == 16) {
      yield = tab_at(table.xss, add(sigp, add(loc, 1)));
    } else if (mftype == 13) {
      // Type 13 gives a photon cross section on the grid from IE; the yield is its ratio to the
      // first cross section in reaction.xs at each energy, set to 0 where that cross section is
      // not positive.
      const std::int64_t ie = xss.integer(add(sigp, loc)) - 1;
      const std::size_t ne = std::min(xss.count(add(sigp, add(loc, 1))), xss.size());
      if (reaction.xs.empty())
        return error::fail(bad("a photon production cross section with no reaction to divide by"));
      const function::Tabulated1D& xs = reaction.xs.begin()->second;
      std::vector<double> x(ne);
      std::vector<double> y(ne);
      for (std::size_t j = 0; j < ne; ++j) {
        const auto jj = static_cast<std::int64_t>(j);
        x[j] = xss.at(add(table.jxs_at(1), add(ie, jj))) * EV_PER_MEV;
        const double sigma = xss.at(add(sigp, add(loc, 2 + jj)));
        const double denominator = xs.eval(x[j]);
        y[j] = denominator > 0.0 ? sigma / denominator : 0.0;
      }
      yield = function::Tabulated1D::new_(std::move(x), std::move(y));
    } else {
      return error::fail(
          bad(fmt::format("photon production MFTYPE {}, expected 12, 13 or 16", mftype)));
    }
    // The energy distribution comes from LDLWP (JXS(18)), read relative to DLWP at JXS(19).
    const std::int64_t locator = xss.integer(add(table.jxs_at(18), k));
    KOVA_TRY(angle_energy::AngleEnergy dist,
             angle_energy::AngleEnergy::from_ace(table, table.jxs_at(19), locator, std::nullopt));
    const std::int64_t a_at = add(table.jxs_at(16), k);
    mf::mf4::AngleDistribution angle;
    // A zero or absent LANDP word means isotropic emission over the yield's own energy range.
    if (!xss.contains(a_at) || xss.integer(a_at) == 0) {
      angle = yield.x.empty() ? isotropic_angle(0.0, 0.0)
                              : isotropic_angle(yield.x.front(), yield.x.back());
    } else {
      KOVA_TRY(angle, mf::mf4::AngleDistribution::from_ace(table.xss, table.jxs_at(17),
                                                           xss.integer(a_at)));
    }
    // Only an Uncorrelated distribution can take the separate angle read above.
    auto* u = dist.get<angle_energy::Uncorrelated>();
    if (u == nullptr) return error::fail(bad("a photon distribution that is not uncorrelated"));
    u->angle = std::move(angle);
    product::Product photon;
    photon.particle = "photon";
    photon.yield = std::move(yield);
    photon.distributions.push_back(std::move(dist));
    out.push_back(std::move(photon));
  }
  return out;
}

// Index 0 builds elastic scattering from the grid block; any other i is the one-based row of MTR,
// LQR, TYR, LSIG, LAND and LDLW. Rows past NXS(5) get a cross section and photons only.
Result<Reaction> Reaction::from_ace(const ace::Table& table, std::size_t i) {
  const Xss xss(table.xss);
  KOVA_TRY(Grid g, grid_of(table));
  // Clamping i keeps the int64 cast and the later position sums inside the range Xss expects.
  const auto ii = static_cast<std::int64_t>(std::min<std::size_t>(i, ace::detail::POSITION_LIMIT));
  const std::int64_t nr = table.nxs_at(5);
  Reaction r;
  std::size_t target = 0;

  if (i == 0) {
    r.mt = 2;
    r.center_of_mass = true;
    std::vector<double> sigma(g.nes);
    for (std::size_t k = 0; k < g.nes; ++k)
      sigma[k] = std::max(0.0, xss.at(add(g.esz, add(3 * static_cast<std::int64_t>(g.nes),
                                                     static_cast<std::int64_t>(k)))));
    auto xs = function::Tabulated1D::new_(g.energy, std::move(sigma));
    // Grid index 0: the elastic cross section spans the whole grid.
    xs.grid_index = 0;
    r.xs.emplace(g.label, std::move(xs));
    product::Product neutron;
    // An empty Uncorrelated distribution, which takes its angle from the LAND step below.
    neutron.distributions.push_back(angle_energy::AngleEnergy{angle_energy::Uncorrelated{}});
    r.products.push_back(std::move(neutron));
  } else {
    r.mt = to_mt(xss.integer(add(table.jxs_at(3), ii - 1)));
    r.q_value = xss.at(add(table.jxs_at(4), ii - 1)) * EV_PER_MEV;
    const std::int64_t loc = xss.integer(add(table.jxs_at(6), ii - 1));
    const std::int64_t sig = table.jxs_at(7);
    // IE (one-based, stored just before the values) becomes zero-based and is floored at 0; NE is
    // the next word.
    const std::int64_t ie = std::max<std::int64_t>(xss.integer(add(sig, add(loc, -1))) - 1, 0);
    const std::size_t ne = std::min(xss.count(add(sig, loc)), xss.size());
    const auto uie = static_cast<std::size_t>(ie);
    // The values run on the grid from IE on; more of them than the grid
    // holds past IE would leave a table whose energies and values differ in
    // length.
    if (uie > g.nes || ne > g.nes - uie)
      return error::fail(bad(fmt::format(
          "reaction MT {}: IE = {} and NE = {} run past the NES = {} energies of the grid", r.mt, ie + 1, ne,
          g.nes)));
    std::vector<double> x;
    const std::size_t end = uie + ne;
    if (uie < end) x.assign(g.energy.begin() + static_cast<std::ptrdiff_t>(uie),
                            g.energy.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<double> y(ne);
    for (std::size_t k = 0; k < ne; ++k) {
      double v = xss.at(add(sig, add(loc, 1 + static_cast<std::int64_t>(k))));
      // MT 444 values are scaled from MeV to eV like energies; every value is then floored at 0.
      if (r.mt == 444) v *= EV_PER_MEV;
      y[k] = std::max(0.0, v);
    }
    auto xs = function::Tabulated1D::new_(std::move(x), std::move(y));
    xs.grid_index = static_cast<std::uint64_t>(ie);
    r.xs.emplace(g.label, std::move(xs));

    const std::int64_t ty = xss.integer(add(table.jxs_at(5), ii - 1));
    // A negative TY marks centre-of-mass data; |TY| up to 100 is a constant yield, larger values
    // locate a tabulated yield at JED + |TY| - 101, and 19 is fission.
    r.center_of_mass = ty < 0;
    // These rows get no neutron product or LAND angle, only their photon products.
    if (ii > nr) {
      KOVA_TRY(auto photons, photon_products_ace(table, r));
      for (auto& p : photons) r.products.push_back(std::move(p));
      return r;
    }
    if (ty == 19) {
      KOVA_TRY_VOID(fission_products(table, r.products, r.derived_products));
      // Energy laws and the angle go to the first non-delayed neutron, the prompt or total one.
      for (std::size_t k = 0; k < r.products.size(); ++k)
        if (r.products[k].emission_mode != product::EmissionMode::Delayed) {
          target = k;
          break;
        }
    } else {
      product::Product neutron;
      const std::int64_t aty = ty < 0 ? -ty : ty;
      if (aty <= 100)
        neutron.yield = product::Polynomial{{static_cast<double>(aty)}};
      else
        neutron.yield = tab_at(table.xss, add(table.jxs_at(11), aty - 101));
      r.products.push_back(std::move(neutron));
    }
    // The law chain: each law's LNW word gives the locator of the next.
    const std::int64_t jed = table.jxs_at(11);
    std::int64_t locc = xss.integer(add(table.jxs_at(10), ii - 1));
    std::set<std::int64_t> seen;
    while (locc > 0) {
      // A locator met twice would loop forever, so a repeat fails the read.
      if (!seen.insert(locc).second)
        return error::fail(
            bad(fmt::format("the energy-law chain of MT {} returns to locator {}", r.mt, locc)));
      product::Product& p = r.products[target];
      // Each law's applicability table starts three words after its LNW word; LNW is read at locc
      // - 1 and a zero or negative value ends the chain.
      p.applicability.push_back(tab_at(table.xss, add(jed, add(locc, 2))));
      KOVA_TRY(angle_energy::AngleEnergy dist,
               angle_energy::AngleEnergy::from_ace(table, jed, locc, r.q_value));
      p.distributions.push_back(std::move(dist));
      locc = xss.integer(add(jed, add(locc, -1)));
    }
  }

  // Angular distribution of the target product.
  const std::int64_t a_at = add(table.jxs_at(8), ii);
  const std::int64_t a = xss.integer(a_at);
  // Zero or absent means isotropic from 0 to the top grid energy; a negative word leaves the angle
  // to the energy laws.
  if (a == 0 || !xss.contains(a_at)) {
    attach_angle(r.products[target], g.nes == 0 ? isotropic_angle(0.0, 0.0)
                                                : isotropic_angle(0.0, g.energy.back()));
  } else if (a > 0) {
    KOVA_TRY(mf::mf4::AngleDistribution angle,
             mf::mf4::AngleDistribution::from_ace(table.xss, table.jxs_at(9), a));
    attach_angle(r.products[target], angle);
  }

  // Photon products are appended after every neutron product.
  KOVA_TRY(auto photons, photon_products_ace(table, r));
  for (auto& p : photons) r.products.push_back(std::move(p));
  return r;
}

}  // namespace endf::reaction

namespace endf::product {

const char* emission_mode_name(EmissionMode mode) noexcept {
  switch (mode) {
    case EmissionMode::Prompt:
      return "prompt";
    case EmissionMode::Delayed:
      return "delayed";
    case EmissionMode::Total:
      return "total";
  }
  // A value outside the enumerators falls back to "prompt".
  return "prompt";
}

}  // namespace endf::product

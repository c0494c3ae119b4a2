// The fission energy release of MF=1 MT=458: each component a polynomial or a
// table; with only the thermal point (NPLY = 0) the delayed parts fall
// linearly with energy and prompt neutrons follow Sher and Beck.  The index
// order of the components is the section's; a missing one is an error.
#include "endf/fission_energy.hpp"

#include <array>
#include <cmath>
#include <optional>

namespace endf::fission_energy {
namespace {

// Positions of the components in the section's component list. RECOVERABLE is 7, so loops bounded
// by it cover the first seven entries; RECOVERABLE and TOTAL themselves are never stored in the
// result.
enum Index { FRAGMENTS, PROMPT_NEUTRONS, DELAYED_NEUTRONS, PROMPT_PHOTONS, DELAYED_PHOTONS, BETAS,
             NEUTRINOS, RECOVERABLE, TOTAL };

// ENP(E) = c0 + 1.307 E - 8.07e6 (nu(E) - nu(0)) (Sher and Beck).
Result<Component> sher_beck(double c0, const mf::mf1::Mf1Mt452* nubar) {
  if (nubar != nullptr) {
    if (const auto* p = std::get_if<mf::mf1::NuPolynomial>(&nubar->nu)) {
      // Without a linear nu-bar coefficient, nu(E) − nu(0) is taken as zero and only the 1.307 E
      // term remains.
      if (p->coefficients.size() < 2) return Polynomial{{c0, 1.307}};
      // The constant term of nu-bar cancels in nu(E) − nu(0), so each higher coefficient is scaled
      // by −8.07e6. For example, nu = 2.43 + 1.4e-7 E gives a slope of 1.307 − 1.1298 = 0.1772.
      Polynomial out{{c0, 1.307 - 8.07e6 * p->coefficients[1]}};
      for (std::size_t k = 2; k < p->coefficients.size(); ++k)
        out.coefficients.push_back(-8.07e6 * p->coefficients[k]);
      return out;
    }
    if (const auto* t = std::get_if<function::Tabulated1D>(&nubar->nu)) {
      function::Tabulated1D out;
      out.breakpoints = t->breakpoints;
      out.interpolation = t->interpolation;
      const std::size_t n = std::min(t->x.size(), t->y.size());
      // nu(0) is read as the table's first ordinate, that is, nu at the table's lowest energy.
      const double first = t->y.empty() ? 0.0 : t->y.front();
      for (std::size_t j = 0; j < n; ++j) {
        out.x.push_back(t->x[j]);
        // The release is tabulated on nu-bar's own grid and breakpoints, one point per pair; extra
        // x or y values beyond the shorter array are dropped.
        out.y.push_back(c0 + 1.307 * t->x[j] - 8.07e6 * (t->y[j] - first));
      }
      return out;
    }
  }
  // Reached when nu-bar is absent or holds neither a polynomial nor a table.
  return error::fail(Error::unsupported("the Sher-Beck fission energy release without a nu-bar to build it from"));
}

}  // namespace

double evaluate(const Component& component, double e) {
  if (const auto* p = std::get_if<Polynomial>(&component)) {
    double v = 0.0;
    // Horner's rule over coefficients in ascending order. For example, {c0, −0.075} at e = 1e6
    // gives c0 − 75000.
    for (auto it = p->coefficients.rbegin(); it != p->coefficients.rend(); ++it) v = v * e + *it;
    return v;
  }
  return std::get<function::Tabulated1D>(component).eval(e);
}

Result<FissionEnergyRelease> FissionEnergyRelease::from_material(const material::Material& material,
                                                                 const mf::mf1::Mf1Mt452* nubar) {
  const auto* info = material.mf1_mt451();
  if (info == nullptr) return error::fail(Error::unsupported("an evaluation with no MF=1 MT=451 section"));
  // LFI = 1 in MF=1 MT=451 is the only case accepted as fissionable here.
  if (info->lfi != 1)
    return error::fail(Error::unsupported("fission energy release from a non-fissionable evaluation"));
  const auto* mt458 = material.get<mf::mf1::Mf1Mt458>(1, 458);
  if (mt458 == nullptr) return error::fail(Error::unsupported("an evaluation with no MF=1 MT=458 section"));

  // One slot per index of the enum. A slot left empty means no value was built for that component.
  std::array<std::optional<Component>, 9> parts;
  for (int k = 0; k < RECOVERABLE; ++k) {
    const auto* poly = std::get_if<mf::mf1::EnergyReleasePolynomial>(&mt458->components[k]);
    if (poly == nullptr) continue;
    std::vector<double> c;
    // Only the values are kept; the uncertainties are dropped.
    for (const auto& [value, uncertainty] : poly->terms) c.push_back(value);
    const double c0 = c.empty() ? 0.0 : c.front();
    // The test multiplies by 2.5e13, which is (5e6 eV)². A quadratic term whose contribution at 5
    // MeV would exceed 1e8 eV is taken to be given per MeV² and is divided by 1e6.
    if (mt458->nply == 2 && c.size() >= 3) {
      // A quadratic term above 1e8 eV at 5 MeV is given per MeV^2: rescale.
      if (std::fabs(c[2]) * 2.5e13 > 1e8) c[2] /= 1e6;
      parts[k] = Polynomial{c};
    } else if (mt458->nply >= 1) {
      parts[k] = Polynomial{c};
    } else if (k == BETAS || k == DELAYED_PHOTONS) {
      parts[k] = Polynomial{{c0, -0.075}};
    } else if (k == NEUTRINOS) {
      parts[k] = Polynomial{{c0, -0.105}};
    } else if (k == PROMPT_NEUTRONS) {
      // Prompt neutrons are built from nu-bar, and any failure in sher_beck fails the whole
      // release.
      KOVA_TRY(parts[k], sher_beck(c0, nubar));
    } else {
      // Fragments, delayed neutrons and prompt photons keep their given terms unchanged when NPLY
      // = 0.
      parts[k] = Polynomial{c};
    }
  }
  // A tabulated form of a component, including the two indices past the first seven, replaces
  // whatever polynomial was built above.
  for (int k = 0; k < 9; ++k)
    if (const auto* t = std::get_if<mf::mf1::EnergyReleaseTable>(&mt458->components[k])) parts[k] = t->table;
  // Only the seven stored components are required.
  for (int k = 0; k < RECOVERABLE; ++k)
    if (!parts[k]) return error::fail(Error::unsupported("an MF=1 MT=458 section missing a required component"));
  return FissionEnergyRelease{*parts[FRAGMENTS],     *parts[PROMPT_NEUTRONS], *parts[DELAYED_NEUTRONS],
                              *parts[PROMPT_PHOTONS], *parts[DELAYED_PHOTONS], *parts[BETAS],
                              *parts[NEUTRINOS]};
}

}  // namespace endf::fission_energy

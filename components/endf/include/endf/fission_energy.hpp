#pragma once
// The energy released in fission (ENDF-6 MF=1 MT=458) as seven functions of
// the incident energy: fragments, prompt and delayed neutrons, prompt and
// delayed photons, betas and neutrinos.  Polynomial components are in eV
// (c0 + c1 E + ...); the thermal-point form (NPLY = 0) gets the Sher-Beck
// energy dependence.
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/material.hpp"

namespace endf::fission_energy {

struct Polynomial {
  std::vector<double> coefficients;
  friend bool operator==(const Polynomial&, const Polynomial&) = default;
};

using Component = std::variant<Polynomial, function::Tabulated1D>;

// The value at incident energy `e` (eV): Horner's rule, 0 for no
// coefficients; the table's value for a tabulated component.
double evaluate(const Component& component, double e);

struct FissionEnergyRelease {
  Component fragments;
  Component prompt_neutrons;
  Component delayed_neutrons;
  Component prompt_photons;
  Component delayed_photons;
  Component betas;
  Component neutrinos;
  friend bool operator==(const FissionEnergyRelease&, const FissionEnergyRelease&) = default;

  // From MF=1 MT=458 of `material`; `nubar` (MF=1 MT=452) builds the
  // Sher-Beck prompt-neutron term when the release is given at one point.
  static Result<FissionEnergyRelease> from_material(const material::Material& material,
                                                    const mf::mf1::Mf1Mt452* nubar);
};

}  // namespace endf::fission_energy

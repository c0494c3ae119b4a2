#pragma once
// Self-shielding of resonance cross sections inside a lump of material.
//
// Within an energy group the flux dips where the material's total cross
// section peaks, so group averages taken with a flat in-group flux overstate
// resonance reaction rates.  A shielded collapse weights each nuclide's cross
// sections with an in-group flux shape from a slowing-down solve on a
// lethargy mesh (20 MeV down to 1e-5 eV): elastic scattering of the nuclide
// feeds each point from the 24 points above it (one collision range), and the
// lump's escape probability enters as a background 1/l, l = 4V/S the mean
// chord.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_transmute/driver/material_access.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_transmute::self_shielding {

// The self-shielding request of one material: the lump's mean chord 4V/S, cm.
struct Shielding {
  double chord_cm = 0.0;
  friend bool operator==(const Shielding&, const Shielding&) = default;
};

// The form of a lump.
struct Shape {
  struct Sphere {};
  struct Cube {};
  struct Foil {
    double thickness_cm = 0.0;
  };
  struct Cylinder {
    double radius_cm = 0.0;
  };
  struct Wire {
    double radius_cm = 0.0;
  };
  std::variant<Sphere, Cube, Foil, Cylinder, Wire> kind;

  // The mean chord 4V/S in cm; spheres, cubes and cylinders are sized by the
  // material's volume (cm^3).
  kova::Result<double> chord_cm(std::optional<double> volume) const;
};

// The members of the mixture total cross section: (atoms per barn-cm, MT 1).
using MixtureTotal = std::vector<std::pair<double, pelm_nuclide::reaction::ReactionPtr>>;

// Chooses the reaction map of a nuclide at the collapse temperature.
using LabelChooser =
    std::function<const pelm_nuclide::reaction::ReactionMap*(const pelm_nuclide::nuclide::Nuclide&)>;

// The mixture total of the material's loaded nuclides with a positive
// density, in ascending name order; members without MT 1 are left out.
MixtureTotal mixture_total(const material_access::Material& material,
                           const material_access::Densities& densities, const LabelChooser& choose);

// Sum over the members of density x sigma(E), in member order (a missing
// value counts 0).
double mixture_total_at(const MixtureTotal& mixture, double energy);

// The in-group flux shape of one nuclide: energies strictly descending from
// 2e7 eV, values relative to 1 at the top.
struct FluxShape {
  std::vector<double> energies;
  std::vector<double> values;

  // Linear in ln E between mesh points, held constant beyond the ends; 1 for
  // an empty shape.
  double at(double energy) const;
};

// The slowing-down shape for a nuclide of atom density `n` and mass number
// `a` in the given mixture, with elastic scattering (null: no scattering
// source) and mean chord `chord` (cm).
FluxShape flux_shape(const MixtureTotal& mixture, const pelm_nuclide::reaction::Reaction* elastic,
                     double chord, double n, double a);

// What self-shielding did for one material.
struct ShieldingInfo {
  std::optional<double> chord_cm;
  std::optional<double> strongest_factor;
  std::vector<std::string> shielded;
  std::optional<std::string> method;
  std::map<std::string, std::string> not_shielded;
  std::map<std::string, double> would_shield;

  // Folds `other` into this report (see the field rules in the source).
  void merge(ShieldingInfo other);
};

}  // namespace kova_transmute::self_shielding

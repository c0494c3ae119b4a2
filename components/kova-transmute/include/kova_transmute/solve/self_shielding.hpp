#pragma once
// Self-shielding of resonance cross sections inside a lump of material.
//
// Within an energy group the flux dips where the material's total cross
// section peaks, so group averages taken with a flat in-group flux overstate
// resonance reaction rates.  A shielded collapse multiplies each nuclide's
// cross sections inside each group by the shielded flux relative to the flux
// the spectrum gives, from a slowing-down solve on a lethargy mesh (20 MeV
// down to 1e-5 eV): the elastic scattering of every nuclide of the material
// feeds each point from the points above it within that nuclide's collision
// range, absorption removes neutrons, and the lump's escape probability
// enters as a background 1/l, l = 4V/S the mean chord (rational
// approximation), through which neutrons of the unshielded flux come in.
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_transmute/solve/material_access.hpp"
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

// Reads a cross section at falling energies, as cross_section_at gives it
// (0 where it gives none), moving a cursor down the grid instead of
// bisecting it at every energy. A grid that does not ascend, an energy that
// is not positive and one above the energy read before are read by
// cross_section_at itself.
class FallingReader {
 public:
  explicit FallingReader(const pelm_nuclide::reaction::Reaction* reaction);
  double at(double energy);

 private:
  const pelm_nuclide::reaction::Reaction* reaction_ = nullptr;
  const double* energies_ = nullptr;
  const double* values_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cursor_ = 0;
  double last_ = std::numeric_limits<double>::infinity();
  bool ascending_ = false;
};

// One nuclide of the material as the slowing-down solve sees it.
struct MixtureMember {
  double density = 0.0;                            // atoms per barn-cm
  pelm_nuclide::reaction::ReactionPtr total;       // MT 1
  pelm_nuclide::reaction::ReactionPtr elastic;     // MT 2; null when not loaded
  pelm_nuclide::reaction::ReactionPtr absorption;  // MT 27; null when not loaded
  std::optional<double> mass_number;               // A (a natural element's: its mean); none when unknown

  // Elastic scattering moves neutrons down in lethargy within the member's
  // collision range; a member without elastic data or mass number only
  // removes them.
  bool scatters() const { return elastic != nullptr && mass_number.has_value(); }
  // Its cross section for taking a neutron out of the flux where it is, per
  // atom, from its total, elastic and absorption cross sections there:
  // elastic scattering and absorption (MT 27; without it, everything that is
  // not elastic).  A member that does not scatter removes with its total.
  // The other reactions (inelastic scattering, (n,2n), ...) emit neutrons
  // again and are left out: in the resonance range they are closed, and
  // above it they would otherwise take the neutrons they only move down out
  // of the flux.
  double collision(double total_xs, double elastic_xs, double absorption_xs) const;
};

// The members with a positive density and a total cross section.
using MixtureTotal = std::vector<MixtureMember>;

// Chooses the reaction map of a nuclide at the collapse temperature.
using LabelChooser =
    std::function<const pelm_nuclide::reaction::ReactionMap*(const pelm_nuclide::nuclide::Nuclide&)>;

// The mixture of the material's loaded nuclides with a positive density and
// MT 1, in ascending name order.
MixtureTotal mixture_total(const material_access::Material& material,
                           const material_access::Densities& densities, const LabelChooser& choose);

// The in-group flux shape of one nuclide: energies strictly descending from
// 2e7 eV, values the shielded flux relative to the unshielded one (1 at the
// top, and wherever the material neither absorbs nor has resonances).
struct FluxShape {
  std::vector<double> energies;
  std::vector<double> values;

  // Linear in ln E between mesh points, held constant beyond the ends; 1 for
  // an empty shape.
  double at(double energy) const;
};

// The slowing-down shape in the given mixture for a nuclide of mass number
// `a` (which sets the mesh: 24 points per collision range of that nuclide),
// in a lump of mean chord `chord` (cm).
FluxShape flux_shape(const MixtureTotal& mixture, double chord, double a);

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

#pragma once
// Self-shielding of resonance cross sections inside a lump of material.
//
// Within an energy group the flux dips where the material's total cross
// section peaks, so group averages taken with a flat in-group flux overstate
// resonance reaction rates.  A shielded collapse multiplies each nuclide's
// cross sections by the shielded flux relative to the flux the spectrum
// gives (the field the lump sits in).  That ratio comes from a
// collision-probability solve of the lump, energy point by energy point on
// the material's own cross-section grid (every grid point of the total cross
// section of every member that can disturb the flux, the group bounds, and
// points added so that every collision range of the slowing down spans
// several): the flux inside is the field's neutrons that reach the point
// without a collision (the lump's first-flight escape probability, for its
// own form), plus those scattered into the point from higher energies by the
// elastic collisions of every nuclide of the material, the field itself
// feeding the scattering from above, minus what absorption takes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_transmute::self_shielding {

// The ENDF-6 MT number of elastic scattering: a nuclide without it has no
// share of the slowing down that shapes the shielded flux.
inline constexpr std::int32_t ELASTIC_MT = 2;

// How neutrons escape a lump: its form.  A lump known only by its chord
// (`Unknown`) escapes as a long cylinder does, between a slab and a sphere.
enum class Lump : std::uint8_t { Unknown, Slab, Sphere, Cube, Cylinder, LongCylinder };

// The self-shielding request of one material: the lump's mean chord 4V/S in
// cm, its form, and for a cylinder of finite height its height over its
// diameter.
struct Shielding {
  double chord_cm = 0.0;
  Lump lump = Lump::Unknown;
  double aspect = 0.0;

  constexpr Shielding() = default;
  // A chord alone, or a chord with the lump's form.
  constexpr Shielding(double chord, Lump form = Lump::Unknown, double height_over_diameter = 0.0)
      : chord_cm(chord), lump(form), aspect(height_over_diameter) {}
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
  // The request for this lump: its chord, with the form that sets how
  // neutrons escape it (a foil escapes as an infinite slab, a wire as an
  // infinitely long cylinder).  Fails as chord_cm does.
  kova::Result<Shielding> shielding(std::optional<double> volume) const;
};

// The first-flight escape probability of a lump: the chance that a neutron
// born uniformly and isotropically inside it leaves without a collision,
// against the lump's optical size x = Sigma_t * (mean chord).  Exact for a
// slab and a sphere; for a cylinder or a cube from the lump's distribution
// of chord lengths, integrated once and tabulated over x.
class Escape {
 public:
  explicit Escape(const Shielding& shielding);
  // 1 - P_esc(x), the chance of a first collision inside, for x >= 0; kept
  // apart from the escape probability so that it stays accurate where it is
  // small.
  double collision(double x) const;
  double escape(double x) const { return 1.0 - collision(x); }

  struct Table;  // collision probabilities on a logarithmic grid of x
  Lump lump() const { return lump_; }

 private:
  Lump lump_ = Lump::Unknown;
  std::shared_ptr<const Table> table_;
};

// How finely a lump is cut into zones by depth: `Thin` in ten, for a lump
// whose middle lies within half a mean free path of its surface over most
// of the field's span; `Thick` in twenty-three, for a deeper one, whose flux
// still changes inside a zone of the ten (the solve chooses, see depth_cut).
enum class Cut : std::uint8_t { Thin, Thick };

// A lump cut into zones by depth below its surface (thin ones near the
// surface, where a strongly absorbing or scattering energy keeps its
// collisions), with the first-flight collision probabilities between them:
// a neutron scattered near the surface escapes more easily than one
// scattered deep inside, which a flux taken as flat over the lump would
// miss.  Slabs, spheres and long cylinders are cut into layers, shells and
// annuli and their probabilities integrated along lines through them; a
// cube or a cylinder of finite height takes the zones of the closest of
// these forms, its zones' escape scaled to its own escape probability.
class LumpZones {
 public:
  explicit LumpZones(const Shielding& shielding, Cut cut = Cut::Thin);

  // The depth of the lump's middle below its surface in cm, which the zones
  // divide: half a slab's thickness, a sphere's or a long cylinder's radius
  // (a cube's or a finite cylinder's, that of the form whose zones it takes,
  // at its own chord).
  static double middle_depth_cm(const Shielding& shielding);

  std::size_t size() const;
  // Each zone's share of the lump's volume, the surface zone first.
  std::span<const double> volumes() const;
  // At optical size x = Sigma_t * (mean chord): collision[i * size() + j]
  // the chance that a neutron born uniformly and isotropically in zone i
  // has its first collision in zone j, escape[i] the chance it leaves the
  // lump first.
  void at(double x, std::span<double> collision, std::span<double> escape) const;

  struct Table;  // the probabilities on a logarithmic grid of x

 private:
  std::shared_ptr<const Table> table_;
  std::optional<Escape> own_;  // the lump's own escape, where the zones are another form's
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
  // collision range; a member without elastic data or mass number does not
  // scatter them.
  bool scatters() const { return elastic != nullptr && mass_number.has_value(); }
  // Its cross section for taking a neutron out of the flux for good, per
  // atom, from its total, elastic and absorption cross sections there: its
  // absorption (MT 27; without it, everything that is not elastic); a member
  // that does not scatter takes neutrons out with its total.  Its other
  // reactions (inelastic scattering, (n,2n), ...) emit neutrons again and are
  // taken as collisions that leave a neutron where it was: in the resonance
  // range they are closed, and above it the field the user gives holds the
  // neutrons they move down.
  double removal(double total_xs, double elastic_xs, double absorption_xs) const;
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

// The shielded flux relative to the flux the spectrum gives, over the
// energies of the groups with flux: energies strictly descending but where a
// group bound holds two values (the groups on either side carry different
// fluxes), values the ratio there (1 where the material neither absorbs nor
// has resonances, and in groups without flux).
struct FluxShape {
  std::vector<double> energies;
  std::vector<double> values;
  std::vector<double> log_energies;  // ln of `energies` where given (the solve gives them); else computed

  // Linear in ln E between points, held constant beyond the ends; 1 for an
  // empty shape.  At a bound with two values, the one of the group above.
  double at(double energy) const;
  // The same seen from inside the interval [lo, hi] (within one group): at
  // a bound with two values, the one on the interval's side.
  double inside(double energy, double lo, double hi) const;
  // inside() for energies that rise from one call to the next: `hint`
  // carries the position along the points (start it at 0).  The same
  // values, found without a search.
  double inside(double energy, double lo, double hi, std::size_t& hint) const;
  // The energies of the points strictly between a and b, ascending, each
  // once.
  std::vector<double> points_between(double a, double b) const;
};

// The shielded flux of the material `mixture` in a lump as `shielding`
// describes it, under the group flux `masses` on `boundaries` (flat in
// energy inside each group, nothing outside the groups with flux), the lump
// cut into zones as depth_cut says.
FluxShape flux_shape(const MixtureTotal& mixture, const Shielding& shielding, std::span<const double> masses,
                     std::span<const double> boundaries);

// How finely flux_shape cuts the lump into zones by depth: Thick where the
// lump's middle lies deeper than half a mean free path (of the material's
// total cross section, averaged over each span between two points of the
// solve) over at least half the solve's span in lethargy, Thin otherwise
// (and where there is no solve: a chord that is not positive, a field
// without flux).  The span runs over the groups with flux, from 1e-5 eV at
// the lowest, so the same lump can be cut differently in different fields:
// a solid cobalt foil is cut thick from 0.577 cm over 50-500 eV but from
// 2.859 cm over 90 eV-20 MeV (1/E fields on the CCFE-709 groups cut at the
// field's ends).
Cut depth_cut(const MixtureTotal& mixture, const Shielding& shielding, std::span<const double> masses,
              std::span<const double> boundaries);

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

#pragma once
// A parametric model of the neutron emission of a fusing tokamak plasma:
// nested flux surfaces shaped by elongation, triangularity and a Shafranov
// shift, ion density and temperature profiles for L, H and A confinement
// modes, the D/T fuel mix, and the Bosch-Hale fusion reactivity.  The model
// follows Fausser et al., "Tokamak D-T neutron source models for different
// plasma physics confinement modes", Fus. Eng. Des. 87 (2012) 787.
//
// Lengths in cm, densities in ions per m^3, temperatures in eV, angles in
// radians.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_source/distribution/energy.hpp"
#include "pelm_source/source.hpp"

namespace pelm_source::tokamak {

using distribution::energy::FusionReactants;

// L has no pedestal; H and A share the pedestal profiles.
enum class ConfinementMode { L, H, A };

enum class FuelIon { Deuterium, Tritium };

// "Deuterium" or "Tritium".
std::string_view fuel_ion_name(FuelIon ion) noexcept;

struct TokamakPlasma {
  double major_radius = 0.0;  // R0
  double minor_radius = 0.0;  // a
  double elongation = 0.0;    // kappa
  double triangularity = 0.0; // delta
  ConfinementMode mode = ConfinementMode::L;
  double ion_density_centre = 0.0;
  double ion_density_peaking_factor = 0.0;
  double ion_density_pedestal = 0.0;
  double ion_density_separatrix = 0.0;
  double ion_temperature_centre = 0.0;
  double ion_temperature_peaking_factor = 0.0;
  double ion_temperature_beta = 0.0;
  double ion_temperature_pedestal = 0.0;
  double ion_temperature_separatrix = 0.0;
  double pedestal_radius = 0.0;
  double shafranov_factor = 0.0;  // outward shift of the magnetic axis, cm
  double start_angle = 0.0;
  double rotation_angle = 0.0;  // signed toroidal extent
  std::pair<std::uint64_t, std::uint64_t> mesh_resolution{0, 0};  // (n_R, n_Z)
  std::uint64_t grid_density = 0;  // points per dimension of the (a, alpha) grid
  std::vector<std::pair<FuelIon, double>> fuel;

  // Success, or the message of the first parameter out of range.
  kova::Result<void> validate() const;

  // The neutron-producing reactions of the fuel with their pair weights:
  // pair density = weight * n^2 (n_D n_T for D-T, n_D^2 / 2 for D-D).
  kova::Result<std::vector<std::pair<FusionReactants, double>>> reactions() const;

  // Profiles at minor radius r, 0 <= r <= minor_radius.
  kova::Result<double> ion_density(double r) const;
  kova::Result<double> ion_temperature(double r) const;

  // One ring source per emitting (R, Z) mesh cell and reaction, D-T first,
  // strengths summing to 1.
  kova::Result<std::vector<source::Source>> sources() const;
};

struct RZ {
  double r;
  double z;
};

// The point of the poloidal plane on flux surface a_prime at poloidal angle
// alpha.  Checks nothing.
RZ convert_a_alpha_to_r_z(double a_prime, double alpha, double shafranov_factor, double minor_radius,
                          double major_radius, double triangularity, double elongation);

// Maxwellian-averaged reactivity <sigma v> in m^3/s at ion temperature T
// (eV), by the fit of Bosch and Hale, Nucl. Fusion 32 (1992) 611 (D-D: the
// D(d,n)3He branch only).  Zero for T <= 0.
double fusion_reactivity(FusionReactants reaction, double ion_temperature);

}  // namespace pelm_source::tokamak

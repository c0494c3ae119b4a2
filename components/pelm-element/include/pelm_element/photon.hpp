#pragma once
// An element's photoatomic data as photon transport consumes it, the grids
// every element shares, and the two computations behind the element reader:
// finalising Compton profiles (normalisation and exponential tail) and the
// mean radiative energy released by a vacancy in each subshell.
//
// Energies are in eV; Compton momenta pz in atomic units, where the electron
// rest momentum m_e c is 137.035999084 (the inverse fine-structure constant).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/reaction_product/tabulated.hpp"

namespace pelm_element::photon {

// The largest physical momentum (m_e c in atomic units).
inline constexpr double PZ_MAX = 137.035999084;
// The cumulative profile from pz = 0 upward holds at most half of the
// normalised (symmetric) profile.
inline constexpr double CDF_CAP = 0.5;

// ---- shared grids ----------------------------------------------------------
// Installed by the first element read that publishes them and never replaced;
// a later, different grid is discarded without a word.  Each accessor returns
// a snapshot of the installed grid (nothing while none is installed).
void set_ttb_e_grid(std::vector<double> grid);
void set_ttb_k_grid(std::vector<double> grid);
void set_compton_profile_pz(std::vector<double> grid);
std::optional<std::vector<double>> ttb_e_grid();
std::optional<std::vector<double>> ttb_k_grid();
std::shared_ptr<const std::vector<double>> compton_profile_pz();

// Per-thread switch: while set, publications made on this thread are
// discarded.  False in every new thread.
bool shared_grids_suppressed() noexcept;
void set_shared_grids_suppressed(bool suppressed) noexcept;

// Suppresses publication on this thread for the guard's lifetime and then
// restores the previous setting, whatever way the scope is left.
class SuppressSharedGrids {
 public:
  SuppressSharedGrids() noexcept : saved_(shared_grids_suppressed()) { set_shared_grids_suppressed(true); }
  ~SuppressSharedGrids() { set_shared_grids_suppressed(saved_); }
  SuppressSharedGrids(const SuppressSharedGrids&) = delete;
  SuppressSharedGrids& operator=(const SuppressSharedGrids&) = delete;

 private:
  bool saved_;
};

// ---- subshells and relaxation ----------------------------------------------

// One relaxation transition filling a vacancy.
struct AtomicTransition {
  double energy = 0.0;                  // photon (radiative) or Auger electron energy, eV
  double cumulative_probability = 0.0;  // running sum up to and including this transition
  std::int32_t secondary = -1;          // subshell index that fills the vacancy, -1 none
  std::int32_t tertiary = -1;           // subshell index emitting the Auger electron, -1 radiative
  friend bool operator==(const AtomicTransition&, const AtomicTransition&) = default;
};

// One photoelectric subshell of an element.
struct ElectronSubshell {
  std::vector<double> ln_xs;  // ln of the cross section from threshold_idx on
  std::vector<AtomicTransition> transitions;
  double binding_energy = 0.0;
  double num_electrons = 0.0;
  std::size_t threshold_idx = 0;
  std::int32_t designator = 0;  // ENDF-6 subshell number, 1 (K) to 39 (Q3); 0 unknown
  friend bool operator==(const ElectronSubshell&, const ElectronSubshell&) = default;
};

// A photoelectric subshell among which a Compton shell's vacancy is shared.
struct ComptonRelaxTarget {
  std::size_t subshell = 0;
  double weight = 0.0;
  friend bool operator==(const ComptonRelaxTarget&, const ComptonRelaxTarget&) = default;
};

// Finalises Compton profiles against their momentum grid, shell by shell for
// the shells that have both a profile and a cumulative row: the profile is
// continued beyond its last point by the exponential through the last two
// points, both rows are divided by twice the integral from 0 to infinity, and
// the cumulative value at PZ_MAX (capped at 0.5) is computed.  Returns the
// tail slopes and the caps; an error text names the first shell that cannot
// be finalised (earlier shells stay normalised).
kova::Result<std::pair<std::vector<double>, std::vector<double>>> finalize_compton_profiles(
    std::vector<std::vector<double>>& profiles, std::vector<std::vector<double>>& cdfs,
    std::span<const double> pz);

// The mean energy released as photons by a vacancy in each subshell,
// following the cascade: a radiative transition emits its photon and leaves a
// vacancy in the secondary subshell; an Auger transition leaves vacancies in
// the secondary and the tertiary subshells; a subshell without transitions
// releases its whole binding energy.  Cycles in the data count 0.
std::vector<double> compute_subshell_radiative_energy(std::span<const ElectronSubshell> subshells);

// ---- the element ---------------------------------------------------------

using pelm_nuclide::reaction_product::tabulated::Tabulated1D;

struct PhotonInteraction {
  std::string name;
  std::uint32_t atomic_number = 0;
  std::vector<double> ln_energy;
  std::vector<double> ln_coherent_xs;
  std::vector<double> ln_incoherent_xs;
  std::vector<double> ln_photoelectric_xs;
  std::vector<double> ln_pair_production_xs;
  std::vector<double> ln_pair_production_nuclear_xs;
  std::vector<double> ln_pair_production_electron_xs;
  Tabulated1D coherent_int_ff;
  Tabulated1D incoherent_ff;
  std::vector<double> compton_electron_fraction;
  std::vector<double> compton_binding_energy;
  std::vector<std::vector<double>> compton_profile;
  std::vector<std::vector<double>> compton_profile_cdf;
  std::vector<double> compton_tail_slope;
  std::vector<double> compton_cdf_at_max;
  std::vector<ElectronSubshell> subshells;
  std::vector<std::vector<double>> subshell_ln_xs;  // [energy point][subshell]
  std::vector<double> subshell_radiative_energy;
  std::vector<std::vector<ComptonRelaxTarget>> compton_subshell_map;
  double compton_relaxation_energy = 0.0;
  std::vector<std::vector<double>> bremsstrahlung_dcs;
  std::vector<double> bremsstrahlung_radiative_loss;
  std::vector<double> bremsstrahlung_ionization_energy;
  std::vector<double> bremsstrahlung_num_electrons;
  std::vector<double> bremsstrahlung_electron_energy;
  std::vector<double> bremsstrahlung_photon_energy;
  double bremsstrahlung_i = 0.0;
  bool has_atomic_relaxation = false;
};

}  // namespace pelm_element::photon

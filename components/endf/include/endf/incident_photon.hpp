#pragma once
// The photoatomic data of one element as the photon converter needs it:
// MF=23 interaction cross sections, MF=27 form factors, scattering function
// and anomalous scattering factors, MF=28 atomic relaxation (from the
// photoatomic material itself or from a separate relaxation evaluation), and
// the auxiliary Compton-profile and bremsstrahlung tabulations.
//
// Units follow ENDF-6: energies in eV, cross sections in barns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/material.hpp"
#include "endf/photon_data.hpp"

namespace endf::incident_photon {

// ENDF-6 subshell designators by subshell number (SUBI, SUBJ, SUBK); index 0
// is the empty designator.  The subshell photoelectric MT 534 + k belongs to
// designator k + 1.
inline constexpr std::array<std::string_view, 40> SUBSHELL_DESIGNATORS = {
    "",   "K",  "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5",  "N1",  "N2", "N3", "N4",
    "N5", "N6", "N7", "O1", "O2", "O3", "O4", "O5", "O6", "O7",  "O8",  "O9", "P1", "P2",
    "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "Q1", "Q2", "Q3"};

// The subshell number of a designator: its index in SUBSHELL_DESIGNATORS, 0
// for the empty designator and for a text the table does not hold.
std::int32_t designator_number(std::string_view designator);

// Library name of a photoatomic MT: "total" (501), "coherent" (502),
// "incoherent" (504), "pair_production_electron" (515), "pair_production_total"
// (516), "pair_production_nuclear" (517), "photoelectric" (522), "heating"
// (525), "electro_atomic_scat" / "_brem" / "_excit" (526-528), and the
// subshell designator for MT 534-572; nothing for any other MT.
std::optional<std::string_view> reaction_name(std::int32_t mt);

struct PhotonReaction {
  std::optional<function::Tabulated1D> xs;                 // MF=23, barns against eV
  std::optional<function::Tabulated1D> scattering_factor;  // MF=27 MT=502 / MT=504
  std::optional<function::Tabulated1D> anomalous_real;       // MF=27 MT=506 (MT 502 only)
  std::optional<function::Tabulated1D> anomalous_imaginary;  // MF=27 MT=505 (MT 502 only)
  std::int32_t mt = 0;
  friend bool operator==(const PhotonReaction&, const PhotonReaction&) = default;
};

// The transitions that fill a vacancy in one subshell: the subshell the
// filling electron comes from (SUBJ), the subshell that emits the Auger
// electron (SUBK; the empty designator for a radiative transition), the
// transition energy (eV) and its probability.
struct Transitions {
  std::vector<std::string> secondary;
  std::vector<std::string> tertiary;
  std::vector<double> energy;
  std::vector<double> probability;
  friend bool operator==(const Transitions&, const Transitions&) = default;
};

struct AtomicRelaxation {
  std::map<std::string, double> binding_energy;  // EBI (eV) by designator
  std::map<std::string, double> num_electrons;   // ELN by designator
  std::map<std::string, Transitions> transitions;  // only subshells with NTR > 0

  // From the material's MF=28 MT=533 section.
  static Result<AtomicRelaxation> from_endf(const material::Material& material);
  friend bool operator==(const AtomicRelaxation&, const AtomicRelaxation&) = default;
};

// Compton profiles of the element's Compton subshells; every profile has the
// shared momentum grid as abscissae and one linear-linear region.
struct ComptonProfiles {
  std::vector<double> num_electrons;
  std::vector<double> binding_energy;
  std::vector<function::Tabulated1D> profiles;
  friend bool operator==(const ComptonProfiles&, const ComptonProfiles&) = default;
};

struct Bremsstrahlung {
  std::vector<double> num_electrons;      // per density-effect shell
  std::vector<double> ionization_energy;  // per density-effect shell
  std::vector<double> electron_energy;    // eV
  std::vector<double> photon_energy;      // reduced, k / T
  std::vector<std::vector<double>> dcs;   // one row per electron energy
  double I = 0.0;                         // mean excitation energy (eV)
  friend bool operator==(const Bremsstrahlung&, const Bremsstrahlung&) = default;
};

struct IncidentPhoton {
  std::optional<AtomicRelaxation> relaxation;
  std::optional<ComptonProfiles> compton;
  std::optional<Bremsstrahlung> bremsstrahlung;
  std::int64_t z = 0;
  std::map<std::int32_t, PhotonReaction> reactions;

  // Every MF=23 cross section, the MF=27 functions of MT 502 and 504 (and the
  // anomalous factors of MT 502), and the relaxation data: the material's own
  // MF=28 MT=533 when present, replaced by that of `relaxation` when given.
  static Result<IncidentPhoton> from_endf(const material::Material& photoatomic,
                                          const material::Material* relaxation = nullptr);

  // Attaches the element's Compton profiles and bremsstrahlung data, when the
  // tabulations hold them for this Z.
  void add_photon_data(const photon_data::PhotonData& data);

  friend bool operator==(const IncidentPhoton&, const IncidentPhoton&) = default;
};

// The running trapezoid integral of each profile over pz (not normalised):
// one list per profile, as long as the profile; entries beyond the shorter of
// the profile and the grid stay 0.
std::vector<std::vector<double>> compton_profile_cdfs(std::span<const std::vector<double>> j,
                                                      std::span<const double> pz);

// Which evaluation subshell rows share the vacancy of each Compton subshell:
// Compton subshell p maps to rows indices[offsets[p]] .. indices[offsets[p+1]-1]
// with weights (row electrons / Compton-subshell electrons).
struct SubshellMap {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> indices;
  std::vector<double> weights;
  friend bool operator==(const SubshellMap&, const SubshellMap&) = default;
};

// Pairs each Compton subshell, in order, with the next run of consecutive rows
// whose electron counts add up to its own (within 0.1 %).  The rows must be in
// most-bound-first order.  Once a subshell cannot be matched, it and every
// later one map to no rows.
SubshellMap compton_subshell_map(std::span<const double> compton_electrons,
                                 std::span<const double> row_electrons);

}  // namespace endf::incident_photon

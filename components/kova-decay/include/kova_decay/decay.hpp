#pragma once
// Decay quantities of an inventory: activity, decay heat (total or one
// component of the decay energy), the decay-photon line spectrum and the
// decay-photon continua.
//
// An inventory is a map nuclide name -> number density (atoms per barn-cm)
// together with a volume in cm3; a nuclide holds volume * (N * 1e24) atoms.
// Pass a volume of 1 for values per cm3.  Decay-source intensities of the
// chain are emission rates per atom, so photon rates of an inventory are
// atoms * intensity; only activity and decay heat use the half-life.
//
// A nuclide the chain does not hold counts as stable; `unknown_nuclides`
// names those of an inventory.
//
// Every function here is pure: it reads the inventory and the chain, builds
// new values and caches nothing, so any number of threads may call them at
// once on the same chain.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/constants.hpp"
#include "kova/common/error.hpp"

namespace kova_decay::decay {

// Nuclide name -> number density (atoms per barn-cm).
using Densities = std::unordered_map<std::string, double>;
// Nuclide name -> a per-nuclide quantity (Bq, W, Gy/h, ...).
using NuclideValues = std::unordered_map<std::string, double>;

using kova::constants::LN2;
using kova::constants::JOULES_PER_EV;

// Index of a decay-energy component (the order of
// `kova::chain::ChainNuclide::decay_energy_components`).
inline constexpr std::size_t BETA = 0;
inline constexpr std::size_t GAMMA = 1;
inline constexpr std::size_t ALPHA = 2;

// One tabulated decay-photon continuum of one nuclide in an inventory.  The
// lists are copied as the chain holds them (nothing is validated here); the
// emission rate is taken through `kova::continuum::Continuum` by whoever needs
// it.
struct PhotonContinuum {
  std::string nuclide;
  std::vector<double> energies;  // eV
  std::vector<double> rates;     // photons / s / eV: intensity * number of atoms
  // 0 histogram, 1 linear-linear, 2 linear-log, 3 log-linear, 4 log-log,
  // 255 when the source states no law.
  std::uint8_t interpolation = kova::chain::NO_INTERPOLATION_LAW;

  friend bool operator==(const PhotonContinuum&, const PhotonContinuum&) = default;
};

// The atoms of `density` atoms/barn-cm in `volume` cm3.
inline double atoms_of(double volume, double density) { return volume * (density * kova::constants::BARN_PER_CM2); }

// The activity (Bq) of `density` atoms/barn-cm of a nuclide of half-life
// `half_life` (s) in `volume` cm3: A = N_atoms * lambda, multiplied and
// divided in this order so that every caller's value is the same to the
// last bit.
inline double activity(double volume, double density, double half_life) {
  return (atoms_of(volume, density) * LN2) / half_life;
}

// The heat (W) of `activity` Bq releasing `energy` eV per decay.
inline double heat(double activity, double energy) { return (activity * energy) * JOULES_PER_EV; }

// Activity (Bq) of every nuclide of the inventory that the chain holds with a
// half-life above 0; only positive activities enter the map.
NuclideValues activity_by_nuclide(const Densities& densities, const kova::chain::ChainMap& chain,
                                  double volume);

// Decay heat (W): activity * decay energy * 1.602176634e-19; only positive
// values enter the map.
NuclideValues decay_heat_by_nuclide(const Densities& densities,
                                    const kova::chain::ChainMap& chain, double volume);

// The nuclides that have an activity and a positive decay energy but no value
// for the asked component of the decay energy, ascending by name.
struct MissingComponent {
  std::size_t component = BETA;
  std::vector<std::string> nuclides;

  // "no decay-energy split for 2 nuclide(s) that make decay heat (Xc3, Ya1);
  // the transmutation data was converted before the split was carried, so
  // their gamma heat is unknown" (at most eight names, then ", ...").
  std::string message() const;
  friend bool operator==(const MissingComponent&, const MissingComponent&) = default;
};

// The message as the common error.
inline kova::Error to_error(const MissingComponent& e) { return kova::Error(e.message()); }

// Decay heat (W) from one component of the decay energy (BETA, GAMMA, ALPHA).
// Fails with the nuclides that lack the component.  An index beyond ALPHA
// names no component, so every such nuclide lacks it.
std::expected<NuclideValues, MissingComponent> decay_heat_component_by_nuclide(
    const Densities& densities, const kova::chain::ChainMap& chain, double volume,
    std::size_t component);

// Sum of the values in ascending byte-wise order of the names, starting from
// +0.0: equal maps give bit-identical sums whatever their iteration order, and
// an empty map gives +0.0.
double total(const NuclideValues& values);

// The discrete decay-photon lines of the inventory as (energy eV, photons/s),
// ascending in energy; lines of different nuclides merge only when their
// energies are bit-for-bit equal.
std::vector<std::pair<double, double>> decay_photon_lines(const Densities& densities,
                                                          const kova::chain::ChainMap& chain,
                                                          double volume);

// One entry per tabulated photon source of every nuclide of the inventory
// with a positive number of atoms, nuclides in ascending name order, sources
// in stored order.
std::vector<PhotonContinuum> decay_photon_continua(const Densities& densities,
                                                   const kova::chain::ChainMap& chain,
                                                   double volume);

// The names of `densities` sorted ascending by bytes.
std::vector<const std::string*> sorted_names(const Densities& densities);

// The nuclides of the inventory with a positive amount that the chain does
// not hold at all, ascending by name.  Every quantity above takes them as
// stable (no activity, heat or photons), which the caller should say.
std::vector<std::string> unknown_nuclides(const Densities& densities, const kova::chain::ChainMap& chain);

// The discrete photon lines of a list of nuclides as
// `kova::chain::ChainNuclide::photon_lines` gives them, kept so that a
// nuclide's lines can be read with its emission rates scaled: line by line,
// the intensities merged into it in the order they are summed.  An intensity
// read with a scale s is, to the last bit, the one photon_lines gives the
// nuclide once its sources were scaled by `DecaySource::scale_rates(s)` (as
// a drawn half-life scales them); a scale of 1 reads the chain's own.
class PhotonLineTable {
 public:
  PhotonLineTable() = default;
  // Nuclide i of the table is `nuclides[i]`; null for one without lines.
  explicit PhotonLineTable(std::span<const kova::chain::ChainNuclide* const> nuclides);

  // The lines of nuclide i: first(i) up to (not including) last(i).
  std::size_t first(std::size_t i) const { return first_[i]; }
  std::size_t last(std::size_t i) const { return first_[i + 1]; }
  std::size_t lines() const { return energy_.size(); }
  double energy(std::size_t line) const { return energy_[line]; }
  const std::vector<double>& energies() const { return energy_; }
  double intensity(std::size_t line, double scale = 1.0) const {
    if (scale == 1.0) return intensity_[line];
    double sum = raw_[raw_start_[line]] * scale;
    for (std::size_t k = raw_start_[line] + 1; k < raw_start_[line + 1]; ++k) sum += raw_[k] * scale;
    return sum;
  }

 private:
  std::vector<std::size_t> first_{0};
  std::vector<double> energy_, intensity_;
  std::vector<std::size_t> raw_start_{0};
  std::vector<double> raw_;
};

}  // namespace kova_decay::decay

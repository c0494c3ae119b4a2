#pragma once
// Decay-data perturbations of a replica: half-lives (lognormal, one draw per
// nuclide), two-mode decay branchings (one normal draw per parent moving one
// mode up and the other down), and the test whether a nuclide's decay energy
// states a sigma a draw can carry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <kova/chain.hpp>

namespace kova_transmute::decay_branching_uncertainty {

// One nuclide whose half-life is drawn.
struct HalfLifeCandidate {
  std::string name;
  double half_life = 0.0;  // s
  double sigma = 0.0;      // s, one standard deviation
  friend bool operator==(const HalfLifeCandidate&, const HalfLifeCandidate&) = default;
};

// The half-life candidates of one chain (`HalfLifeSampling`).
struct HalfLifeSampling {
  std::vector<HalfLifeCandidate> half_lives_perturbed;  // sorted by name
  std::set<std::string> no_half_life_uncertainty;
  std::set<std::string> half_life_uncertainty_not_carried;
};

// Unstable nuclides of the chain sorted by how their half-life uncertainty
// can be sampled.
HalfLifeSampling half_life_candidates(const kova::chain::ChainMap& chain);

// name -> T x lognormal multiplier with relative sigma sigma / T, one normal
// from each nuclide's half-life stream.
std::map<std::string, double> sample_half_lives(const std::vector<HalfLifeCandidate>& candidates,
                                                std::uint64_t seed, std::uint64_t replica);

// True when the nuclide states a decay-energy sigma a draw can carry (a
// component's when any component states one, else the total's).
bool has_decay_energy_sigma(const kova::chain::ChainNuclide& nuclide);

// One parent whose two-mode branching is drawn.
struct TwoModes {
  std::string parent;
  std::size_t first = 0;   // position of the mode whose stated sigma is used
  std::size_t second = 1;  // position of the other mode
  double ratio = 0.0;      // the first mode's branching ratio
  double total = 0.0;      // both modes' ratios summed
  double sigma = 0.0;      // the shared sigma
  friend bool operator==(const TwoModes&, const TwoModes&) = default;
};

// The decay-branching candidates of one case.
struct Candidates {
  std::vector<TwoModes> two_modes;  // sorted by parent name
  std::set<std::string> no_decay_branching_uncertainty;
  std::set<std::string> decay_branchings_three_or_more_modes;
  std::set<std::string> decay_branchings_unequal_sigmas;
  std::set<std::string> decay_branchings_too_wide;
};

Candidates candidates(const kova::chain::ChainMap& chain);

// parent -> branching ratios of its modes 0 and 1 for one replica; draws
// outside [0, total] are clamped and counted in `floored`.
std::map<std::string, std::vector<double>> sample(const std::vector<TwoModes>& two_modes,
                                                  std::uint64_t seed, std::uint64_t replica,
                                                  std::uint64_t& floored);

// The decay data one replica (or one attribution solve) drew.
struct ChainEdits {
  // nuclide -> half-life (s) to give it
  std::map<std::string, double> half_lives;
  // parent -> new branching ratios of its decay modes, by position
  std::map<std::string, std::vector<double>> branching;

  // An edited copy of `chain` (which is never modified).  A new half-life T'
  // scales the nuclide's decay sources by T / T' when both are positive, so
  // emission rates per atom follow the new decay constant; branching edits
  // leave the sources alone.  Names the chain lacks are ignored.
  static kova::chain::ChainMap apply(const ChainEdits& edits, const kova::chain::ChainMap& chain);
};

// The decay energy a replica draws for a nuclide with a decay-energy sigma
// (`has_decay_energy_sigma`) from its decay-energy stream of (seed,
// replica): each component drawn when it carries a sigma a lognormal can
// carry, and the total their sum (or the total drawn, without components).
struct DrawnDecayEnergy {
  std::array<std::optional<kova::chain::DecayEnergyComponent>, 3> components;
  double total = 0.0;
};
DrawnDecayEnergy draw_decay_energy(const kova::chain::ChainNuclide& nuclide, std::uint64_t seed,
                                   std::uint32_t replica);

// One replica's decay data for its derived quantities: a copy of every chain
// entry named in `densities`, with the replica's drawn half-lives applied
// and, when (seed, replica) is given, its decay energy redrawn from the
// nuclide's decay-energy stream.  Names the chain lacks are skipped.
kova::chain::ChainMap replica_chain(
    const kova::chain::ChainMap& chain, const std::map<std::string, double>& densities,
    const std::map<std::string, double>& half_lives,
    std::optional<std::pair<std::uint64_t, std::uint32_t>> seed_and_replica);

}  // namespace kova_transmute::decay_branching_uncertainty

// The chain edits of a replica are part of what the transmutation driver
// offers, and a replica's chain is a derived chain.
namespace kova_transmute::material_transmute {
using decay_branching_uncertainty::ChainEdits;
}  // namespace kova_transmute::material_transmute
namespace kova_transmute::derived {
using decay_branching_uncertainty::replica_chain;
}  // namespace kova_transmute::derived

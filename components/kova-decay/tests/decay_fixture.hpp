/*
 * Builds small in-memory decay chains for the decay tests. add stores a fresh nuclide under its
 * name and returns a reference to the stored copy. The other helpers take that reference and
 * append to it a discrete spectrum or a tabular continuum (photon by default), a decay mode with a
 * given branching ratio (beta- by default), or a reaction with ratio 1 ((n,gamma) by default).
 */
#pragma once
// Small hand-made chains for the decay-quantity tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/chain.hpp"

namespace kova_decay::fixture {

using kova::chain::ChainMap;
using kova::chain::ChainNuclide;

inline ChainNuclide& add(ChainMap& chain, const std::string& name,
                         std::optional<double> half_life, double decay_energy = 0.0) {
  ChainNuclide n(name);
  n.half_life = half_life;
  n.decay_energy = decay_energy;
  // insert_or_assign replaces any nuclide already held under that name, so calling add twice for
  // one name discards the first one's sources and modes; the returned reference is the stored
  // element, so later edits reach the chain.
  return chain.insert_or_assign(name, std::move(n)).first->second;
}

inline void lines(ChainNuclide& n, std::vector<double> energies, std::vector<double> intensities,
                  std::string particle = "photon") {
  kova::chain::DecaySource s;
  s.particle = std::move(particle);
  s.distribution = kova::chain::DiscreteSpectrum{std::move(energies), std::move(intensities)};
  n.sources.push_back(std::move(s));
}

inline void continuum(ChainNuclide& n, std::vector<double> energies,
                      std::vector<double> intensities, std::uint8_t law,
                      std::string particle = "photon") {
  kova::chain::DecaySource s;
  s.particle = std::move(particle);
  s.distribution =
      kova::chain::TabularSpectrum{std::move(energies), std::move(intensities), law};
  n.sources.push_back(std::move(s));
}

inline void decays_to(ChainNuclide& n, const std::string& target, double ratio,
                      std::string type = "beta-") {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = target;
  r.branching_ratio = ratio;
  n.decay_modes.push_back(std::move(r));
}

inline void reacts_to(ChainNuclide& n, const std::string& target,
                      std::string type = "(n,gamma)") {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = target;
  r.branching_ratio = 1.0;
  n.reactions.push_back(std::move(r));
}

}  // namespace kova_decay::fixture

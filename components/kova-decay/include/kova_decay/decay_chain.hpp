#pragma once
// Decay paths from the products of neutron reactions to photon emitters, and
// the activity of the last nuclide of such a path while its first nuclide is
// produced at a constant rate within each step of a schedule.
//
// A path x0 -> x1 -> ... -> xn-1 has dN0/dt = S - l0 N0 and
// dNi+1/dt = bi li Ni - li+1 Ni+1, a lower-bidiagonal system whose propagator
// exp(A dt) is taken by scaling and squaring a degree-18 Taylor series.  The
// series needs no special case for equal decay constants (where the closed
// Bateman solution divides by zero) and serves half-lives far shorter or far
// longer than the steps alike.
//
// A half-life that is absent, not positive or not finite counts as stable
// here, so no infinite decay constant reaches the exponential.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kova/chain.hpp"

namespace kova_decay::decay_chain {

// Dense square matrix as a list of rows (at most 25 x 25 here).
using Matrix = std::vector<std::vector<double>>;

// One decay path from a radioactive parent to a photon emitter.
struct DecayChainPath {
  std::string emitter;
  // Decay constant (1/s) of every nuclide on the path, parent first, emitter
  // last; 1 to 25 entries (one entry: a parent that emits itself).
  std::vector<double> decay_constants;
  // Branching ratio of each decay step, one fewer than `decay_constants`.
  std::vector<double> branching_ratios;

  friend bool operator==(const DecayChainPath&, const DecayChainPath&) = default;
};

// Emitter name -> one of its shortest paths from a reaction product.
using EmitterPaths = std::map<std::string, DecayChainPath>;

// Longest path followed, in nuclides.
inline constexpr std::size_t MAX_PATH_NUCLIDES = 25;

// True when the nuclide has a decay source of particle "photon".
bool is_photon_emitter(const kova::chain::ChainNuclide& nuclide);

// Every path (depth-first pre-order) from `start` down its decay modes to a
// photon emitter, `start` itself included when it emits.  Empty when `start`
// is missing from the chain or stable.  A nuclide already on the current path
// is not entered again, so cycles in the data end there.
std::vector<DecayChainPath> descendant_paths(const kova::chain::ChainMap& chain,
                                             std::string_view start);

// The recursive step of `descendant_paths`: records `nuclide` (named `name`,
// which is on `on_path` and whose decay constant tops `decay_constants`) when
// it emits, then follows its decay modes.
void walk(const kova::chain::ChainMap& chain, const std::string& name,
          const kova::chain::ChainNuclide& nuclide, std::vector<double>& decay_constants,
          std::vector<double>& branching_ratios, std::unordered_set<std::string_view>& on_path,
          std::vector<DecayChainPath>& out);

// For every photon emitter reachable from a nuclide that a neutron reaction
// produces, one of its shortest paths; among equally short paths the first
// found (parents in ascending name order, then depth-first order).
EmitterPaths build_emitter_paths(const kova::chain::ChainMap& chain);

// Activity of the last nuclide of the path at the start (always 0) and at the
// end of each step while the first nuclide is fed at `source_rates[k]` during
// step k of length `time_steps[k]` (s).  min(steps, rates) steps are taken.
// A missing branching ratio counts as 0.
std::vector<double> evolve_chain_activity(const std::vector<double>& decay_constants,
                                          const std::vector<double>& branching_ratios,
                                          const std::vector<double>& time_steps,
                                          const std::vector<double>& source_rates);

// Product of two square matrices of equal size.
Matrix matmul(const Matrix& a, const Matrix& b);
// The n x n identity.
Matrix identity(std::size_t n);

}  // namespace kova_decay::decay_chain

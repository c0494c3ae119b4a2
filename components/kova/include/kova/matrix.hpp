#pragma once
// The burn-up matrix A of dN/dt = A N for one step, in coordinate form.
//
// Column c of A holds what one atom of nuclide c does per second: it decays
// with lambda = ln 2 / T_1/2 into its decay daughters (and the light nuclides
// a decay releases, e.g. He4 from alpha decay), it reacts with the step's
// one-group rates into reaction products, light particles and, for fission,
// the weight-averaged fission products, and it is lost at the sum of all of
// these rates (the diagonal).  Pure functions: no state, no locks.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kova/chain.hpp>
#include <kova/common/error.hpp>
#include <kova/triplet.hpp>

namespace kova::matrix {

// nuclide -> reaction type ("(n,gamma)", ...) -> rate per atom per second.
using RateMap = std::unordered_map<std::string, std::unordered_map<std::string, double>>;
// nuclide -> one spectrum weight per tabulated fission-yield energy, in the
// order of its `FissionYieldSet`.
using WeightMap = std::unordered_map<std::string, std::vector<double>>;

struct MatrixTriplets {
  std::vector<Triplet> triplets;  // in emission order, not merged
  std::size_t n = 0;              // the length of the nuclide order
};

// A light nuclide released by one decay or reaction, with its multiplicity.
struct LightNuclide {
  std::string_view name;  // "H1", "H2", "H3", "He3" or "He4"
  double count = 0.0;

  friend bool operator==(const LightNuclide&, const LightNuclide&) = default;
};

// One target's share of a reaction rate (per atom per second).
struct EdgeRate {
  std::optional<std::string> target;
  double rate = 0.0;

  friend bool operator==(const EdgeRate&, const EdgeRate&) = default;
};
// nuclide -> reaction type -> entries in order of first appearance.
using PerEdgeRates =
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<EdgeRate>>>;

// The triplets of A over `order` (position i is row and column i).  Names the
// chain lacks get an empty column; products outside the order are dropped
// (their atoms leave through the loss term).  Fails when a non-zero rate
// needs a subsection that was not loaded, or when a fission edge lacks its
// spectrum weights.
Result<MatrixTriplets> build_matrix_triplets(const chain::ChainMap& nuclides,
                                             std::span<const std::string> order,
                                             const RateMap& rates, const WeightMap& weights,
                                             bool reactions_loaded, bool fission_yields_loaded);

// The rate of every reaction edge with a non-zero rate, split by target
// (rate x branching ratio, summed over edges of one type and target).
PerEdgeRates per_edge_rates(const chain::ChainMap& nuclides, const RateMap& rates);

// Light nuclides released by one decay of the given mode ("alpha", "p", ...);
// empty for every mode that releases none, or that is not in the table.
// Names are matched in their canonical form: "ec/beta+,p,p" is "ec/beta+,2p".
std::span<const LightNuclide> decay_particle_products(std::string_view decay_type);

// The canonical spelling of a decay-mode name: its comma-separated steps,
// each run of one step written once with its count ("p,p" -> "2p",
// "ec/beta+,p,p" -> "ec/beta+,2p", "beta-,alpha,alpha" -> "beta-,2alpha").
std::string canonical_decay_mode(std::string_view type);

// Light nuclides released by one reaction of the given type, read from the
// outgoing particles of the reaction-name table ("(n,2p)" -> H1 x2); empty for
// names outside that table.
std::span<const LightNuclide> light_particle_products(std::string_view reaction_type);

}  // namespace kova::matrix

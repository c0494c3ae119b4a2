#pragma once
// Population screening: which chain nuclides the irradiation of a material
// can actually populate above the share of the material's atoms at which the
// transmutation drops a nuclide (1e-29), so that the uncertainty propagation
// perturbs only data that can matter.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kova/chain.hpp"
#include "kova/chain_traversal.hpp"

namespace kova::chain {

// The reaction rate per atom (1/s) of (nuclide, reaction type, u); 0 when the
// caller knows none.  Fission is asked for as "fission".
using RateLookup = std::function<double(std::string_view nuclide, std::string_view reaction, double u)>;

// Share of the initial total below which a nuclide counts as not populated:
// the transmutation's density floor, which is a share of the material's atoms
// at the start of each step.  Decays, captures and fissions turn one atom
// into one or more, so a step's total is hardly ever below the initial one,
// and a nuclide the screening leaves out stays below the floor of the steps.
inline constexpr double POPULATED_SHARE = 1e-29;

// The nuclides whose amount, starting from `initial` (any one unit), can
// reach POPULATED_SHARE of the initial total within `t` seconds (so the
// answer is the same whatever the unit or the amount of material) through
// reactions at the looked-up rates,
// decay and fission.  Each edge carries at most the fraction of its source
// that can move along it within t (1 − exp(−λt) for decay, min(t × rate, 1)
// for reactions and fission, widened by the isomeric branching bounds of
// `branching`); the bound of every nuclide is the fixed point of bound =
// initial + Σ bound[source] × weight, capped at 8 × the initial total, found
// by at most 500 substitution passes.  `u` is handed unchanged to `rate`.
NameSet populated_nuclides(const ChainMap& chain, const BranchTable& branching,
                           const std::unordered_map<std::string, double>& initial, const RateLookup& rate,
                           double t, double u);

}  // namespace kova::chain

#pragma once
// Operations over the chain map that only read it: which nuclides the
// irradiation and decay of a set of nuclides can reach, the light nuclides a
// reaction emits besides its product, the reduction of a chain to what a set
// of nuclides reaches, and the bounds that energy-dependent branching curves
// put on a reaction's split among its targets.
#include <cstddef>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kova/chain.hpp"

namespace kova::chain {

using NameSet = std::unordered_set<std::string>;

// A generation limit that never stops a walk.
inline constexpr std::size_t NO_GENERATION_LIMIT = std::numeric_limits<std::size_t>::max();

// Every name reachable from `start` through reactions and decay modes (each
// with the light nuclides it emits) and fission products within `generations`
// steps, the start names included.  Reaction and decay targets are reached
// whether or not they have a record; light nuclides and fission products only
// when they have one.  The walk visits each name once, so it ends on any
// chain, cycles included, whatever the limit.
NameSet walk(const ChainMap& chain, std::span<const std::string> start, std::size_t generations);

// Records one reached name: added to `reached` and appended to `next` when it
// was not reached before.
void discover(std::string_view name, NameSet& reached, std::vector<std::string>& next);

// The light nuclides ("H1", "H2", "H3", "He3", "He4") an edge of this
// reaction or decay-mode type emits besides its target, in the order the type
// names them.  Multiplicities are not counted: "(n,2a)" gives one "He4".
std::vector<std::string> ejectile_nuclides(std::string_view type);

// The sub-chain that `names` reach within `generations`: copies of the
// reached records, with the targets of edges leading past the limit removed
// (the edges themselves stay).  Fission-yield sets stay whole.
ChainMap reduce_chain(const ChainMap& chain, std::span<const std::string> names, std::size_t generations);

// An upper bound, over incident energy, on the share of reaction `reaction`
// of `parent` that each target receives, from the parent's branching curves
// of that reaction.  For "(n,n')" the bound is the largest fraction of the
// target's cross section in all inelastic cross sections to other nuclides;
// otherwise it is the sum of the branching ratios of the chain edges the
// curves cover times the largest fraction of the target's curves among the
// covered ones.  Negative curve values make the bounds uninformative (1.0 for
// "(n,n')", +infinity otherwise).
std::map<std::string, double> overlay_branching_bounds(std::string_view parent, const ChainNuclide& record,
                                                       std::string_view reaction,
                                                       std::span<const BranchCurve> curves);

// The largest ratio of the part's summed curve value to the whole's, over the
// energies of the whole's curves (both one-sided limits at each energy, and
// the midpoints between neighbours); 0.0 where the whole is never positive.
double largest_share(std::span<const BranchCurve* const> part, std::span<const BranchCurve* const> whole);

}  // namespace kova::chain

#pragma once
// Small makers shared by the tests of the chain walks and the population
// screening: a reaction edge, and a name set in sorted order for comparison.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kova/chain.hpp"
#include "kova/chain_traversal.hpp"

namespace chain_test {

inline kova::chain::ChainReaction edge(std::string type, std::optional<std::string> target, double ratio = 1.0) {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = std::move(target);
  r.branching_ratio = ratio;
  return r;
}

inline std::set<std::string> sorted(const kova::chain::NameSet& names) { return {names.begin(), names.end()}; }

}  // namespace chain_test

#pragma once
// The plan of one many-material call of transmute_materials, made before
// anything is solved: each material's activation data loaded into it, its
// sum-mode start, which spectra and which collapses are alike, and the
// isomeric branching rules.  As a sparse solver analyses a matrix once and
// then factorises it, the plan is made once by the planning phases and is
// read-only afterwards: the run (material_run) reads it and changes nothing
// of it.  Holds: the call passed validate_request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_transmute/run/material_transmute.hpp"
#include "kova_transmute/solve/branching_rule.hpp"

namespace kova_transmute::material_plan {

using request::BranchTablePtr;
using request::ChainFlags;
using request::ChainPtr;
using request::Material;
using request::MultigroupSpectrum;
using request::TransmuteCase;

// What one call is asked.
struct Call {
  const std::vector<TransmuteCase>& cases;
  ChainPtr chain;  // never null: an empty chain stands for none
  const BranchTablePtr& branching;
  ChainFlags flags;
  const std::optional<uncertainty::UncertaintyRequest>& uncertainty;
};

// The first (case, spectrum) that uses a collapse.
struct FirstUse {
  std::size_t position;
  std::size_t spectrum;
};

// What the planning phases decided.
struct MaterialPlan {
  branching_rule::RulesByParent rules;
  std::vector<FirstUse> distinct;           // per collapse, in the order first used
  std::vector<std::size_t> first_spectrum;  // flat index of each case's first spectrum, then the count
  std::vector<std::size_t> collapse_of;     // per flat spectrum: its collapse
  std::uint64_t requested = 0;              // collapses asked for, one per (case, spectrum)
  std::uint64_t reported = 0;               // the distinct ones, composition included

  // The collapse of each spectrum of case `p`.
  std::span<const std::size_t> collapses_of(std::size_t p) const {
    return std::span<const std::size_t>(collapse_of).subspan(first_spectrum[p],
                                                             first_spectrum[p + 1] - first_spectrum[p]);
  }
};

// Each case's sum-mode copy of its material, made where its data was
// loaded: what the run steps, and moves into the stored history when done.
using Starts = std::vector<std::unique_ptr<Material>>;

struct Planned {
  MaterialPlan plan;
  Starts starts;
};

// The planning phases (plan_loads, load_cases, the branching rules,
// number_collapses).  Loads nuclear data into the callers' materials.
// Fails with the first failing case in position order.
kova::Result<Planned> plan_materials(const Call& call);

// "material {} (position {}): {}" when the request holds several cases.
inline kova::Error in_case(const kova::Error& e, const std::vector<TransmuteCase>& cases, std::size_t position) {
  if (cases.size() <= 1) return e;
  return e.wrap("material {} (position {}): {}", material_access::id_of(*cases[position].material), position);
}

}  // namespace kova_transmute::material_plan

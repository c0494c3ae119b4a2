#pragma once
// The clearance index: each radionuclide's activity in the set's units divided
// by its limit, summed, and compared with the set's threshold, with the rules
// that decide which limit a nuclide gets and which activity is charged to it.

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brelic/error.hpp"
#include "brelic/limits.hpp"
#include "brelic/material.hpp"

namespace brelic::index {

struct Options {
  bool metal = false;               // the material is activated metal
  bool apply_default_limit = true;  // unlisted nuclides take the set's catch-all limit
  bool exclude_daughters = true;    // daughters covered by their parent's limit are left out or credited
};

using Pairs = std::vector<std::pair<std::string, double>>;

// The limit lookup of one assessment.
struct EffectiveLimits {
  std::shared_ptr<const limits::LimitSet> set;
  std::unordered_map<std::string, double> overrides;
  std::unordered_map<std::string, double> dynamic;
  double per_gram_factor = 0;  // nCi/g -> the set's volumetric units
  bool metal = false;

  std::optional<double> get(const std::string& name) const;
};

struct ClearanceResult {
  std::string limit_set;
  double index = 0;
  double threshold = 1;
  material::ActivityUnit units = material::ActivityUnit::BqPerG;
  bool out_of_scope = false;
  Pairs by_nuclide;   // contribution (charged activity / limit), largest first
  Pairs activities;   // every nuclide of the inventory, largest first
  Pairs limits_used;  // name order
  std::vector<std::string> defaulted;                          // name order
  std::vector<std::pair<std::string, std::string>> excluded;   // order of first exclusion
  Pairs credited;                                              // largest first
  Pairs uncovered;                                             // largest first
  std::vector<std::string> unlimited;                          // name order
  // Nuclides assessed without the activated-metal limit the set has for them
  // (`metal` was off); name order.
  std::vector<std::string> metal_limit_unused;
  std::string material_name;

  bool clearable() const { return out_of_scope || index < threshold; }
  double uncovered_activity() const;
  double uncovered_fraction() const;
};

// Stable sort by the number, descending; NaN entries go last.
Pairs largest_first(Pairs items);

Result<ClearanceResult> clearance_index(const material::Material& inventory,
                                        const std::shared_ptr<const limits::LimitSet>& set, const Options& options);

// Every registered set (name order) or the named ones (given order); a set the
// inventory cannot be expressed in (an Inventory failure) is skipped.
Result<std::vector<ClearanceResult>> clearance_indices(const material::Material& inventory,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       const Options& options);

// The text report: a status line, the ten largest contributions and the share
// of activity without a limit, with what that leaves to other means. No
// trailing newline.
std::ostream& operator<<(std::ostream& os, const ClearanceResult& r);
std::string to_string(const ClearanceResult& r);

// What the indices of `results` leave out: for the results (out-of-scope
// ones aside) that hold activity no limit of their set covers, the nuclides
// and their share of the activity, and that the material clears only if
// they are cleared by other means; one line per distinct text, naming the
// sets it concerns.  None when no result leaves anything out.
std::optional<std::string> uncovered_warning(std::span<const ClearanceResult> results);

// What the indices of `results` assessed without `metal`: for the results
// whose set has an activated-metal limit for a nuclide present, the nuclides
// and that `metal=True` applies those limits; one line per distinct list of
// nuclides, naming the sets it concerns.  None when no result has any.
std::optional<std::string> metal_warning(std::span<const ClearanceResult> results);

}  // namespace brelic::index

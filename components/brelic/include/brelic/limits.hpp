#pragma once
// Regulatory limit sets: one table of per-nuclide activity limits with the
// rules that say how it is applied (units, threshold, catch-all limit,
// unlimited nuclides, or every unlisted one in a waste-class table, secular
// equilibrium of daughters, activated-metal and per-gram limits, a computed
// rule and a half-life scope test).

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelic/error.hpp"
#include "brelic/material.hpp"

namespace brelic::limits {

using LimitMap = std::map<std::string, double>;
using DaughterMap = std::map<std::string, std::vector<std::string>>;

// One set object of an embedded file, exactly as read.
struct LimitSetData {
  std::string name;
  std::string label;
  std::string units;
  LimitMap limits;
  std::string jurisdiction;
  std::optional<double> default_limit;
  std::vector<std::string> unlimited;
  DaughterMap secular_equilibrium;
  DaughterMap secular_equilibrium_sec;
  LimitMap limits_secular_equilibrium;
  LimitMap metal_overrides;
  LimitMap limits_per_gram;
  LimitMap limits_upper;
  std::optional<std::string> dynamic_rule;
  std::optional<double> min_half_life_scope;
  double threshold = 1.0;
  std::string source;
  std::string url;
  std::string retrieved;
  std::string notes;
  // How much of the regulation's own table is embedded: the number of entries
  // the table has when `limits` holds fewer (none: the whole table), and
  // whether the set has a table of its own here at all.
  std::optional<double> entries_in_source;
  bool table_available = true;
  // 10 CFR 61.55 style: a per-gram limit (nCi/g) for every transuranic nuclide
  // with an alpha branch and a half-life above 5 years not in limits_per_gram.
  std::optional<double> alpha_transuranic_per_gram;
  // A waste-class table (10 CFR 61.55): a nuclide it gives no limit is not
  // limited by it, so it is reported unlimited rather than uncovered.
  bool unlisted_unlimited = false;
};

// A computed limit: 10 CFR 61.55 Table 2 column 1 limits the total of all
// nuclides with half-lives below 5 years to 700 Ci/m3.
enum class DynamicRule { NrcShortLivedClassA };

std::string_view to_string(DynamicRule r);
Result<DynamicRule> dynamic_rule_from_str(std::string_view text);

// The validated, canonical limit set, shared read-only once registered.
struct LimitSet {
  std::string name;
  std::string label;
  std::string jurisdiction;
  material::ActivityUnit units = material::ActivityUnit::BqPerG;
  LimitMap limits;
  LimitMap limits_secular_equilibrium;
  LimitMap metal_overrides;
  LimitMap limits_per_gram;  // nCi/g
  LimitMap limits_upper;
  DaughterMap secular_equilibrium;
  DaughterMap secular_equilibrium_sec;
  std::vector<std::string> unlimited;
  std::optional<double> default_limit;
  std::optional<double> min_half_life_scope;  // seconds
  double threshold = 1.0;
  std::optional<DynamicRule> dynamic_rule;
  std::string source;
  std::string url;
  std::string retrieved;
  std::string notes;
  std::optional<std::size_t> entries_in_source;  // entries of the regulation's table, when more than embedded
  std::size_t entries_embedded = 0;              // entries of `limits` as written
  bool table_available = true;                   // false: no table of its own here; it cannot be assessed
  std::optional<double> alpha_transuranic_per_gram;  // nCi/g
  bool unlisted_unlimited = false;                    // a nuclide without a limit is unlimited, not uncovered

  // The regulation's table has entries that are not embedded.
  bool incomplete() const { return entries_in_source && *entries_in_source > entries_embedded; }

  static Result<LimitSet> create(LimitSetData data);
};

// The sets of one file, in file order, or the first error.
Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text);

// Canonical keys ("_sec" kept); `context` is "{set}.{member}".
Result<LimitMap> canonical_limits(const LimitMap& raw, std::string_view context);
Result<DaughterMap> canonical_daughters(const DaughterMap& raw);

// The registry of built-in sets, ordered by name.
using Registry = std::map<std::string, std::shared_ptr<const LimitSet>>;

// One built-in set by its exact name; UnknownLimitSet otherwise.
Result<std::shared_ptr<const LimitSet>> get_limit_set(std::string_view name);

// Names of the built-in sets in registry order; with a jurisdiction, only the
// sets whose jurisdiction equals it ignoring ASCII case.
std::vector<std::string> limit_sets(std::optional<std::string_view> jurisdiction = std::nullopt);

}  // namespace brelic::limits

// The clearance index: which limit each nuclide gets (overrides, per-gram and
// activated-metal limits, the set's table, computed rules such as the NRC
// short-lived class A sum; none in a waste-class table for a nuclide it does
// not list), which daughters in secular equilibrium are charged to a parent
// (up to EQUILIBRIUM_EXCESS), and the sum against the threshold.
// Rankings sort largest first, stably, so equal shares keep their order.
#include "brelic/index.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <kova/common/text.hpp>

#include "brelic/nuclide.hpp"
#include "kova/common/elements.hpp"

namespace brelic::index {

namespace {

// 10 CFR 61.55 (a)(4)(iii): nuclides with half-lives below 5 years (of 365.25
// days) are limited together to 700 Ci/m3 in Class A waste.
constexpr double NRC_SHORT_LIVED_HALF_LIFE = 157788000.0;
constexpr double NRC_SHORT_LIVED_LIMIT = 700.0;

// 10 CFR 61.55 Table 1: alpha-emitting transuranic nuclides with half-lives
// above 5 years.
constexpr std::size_t TRANSURANIC_Z = 92;
constexpr double TRANSURANIC_HALF_LIFE = 157788000.0;

// A daughter in secular equilibrium carries slightly more activity than its
// parent (A_d / A_p = T_p / (T_p - T_d)); up to this ratio its parent's limit
// still covers it.
constexpr double EQUILIBRIUM_EXCESS = 1.0 + 1e-3;

std::size_t proton_number(const std::string& name) {
  auto p = nuclide::parse(name);
  if (!p) return 0;
  for (std::size_t z = 1; z < kova::elements::SYMBOLS.size(); ++z)
    if (kova::elements::SYMBOLS[z] == p->symbol) return z;
  return 0;
}

}  // namespace

std::optional<double> EffectiveLimits::get(const std::string& name) const {
  if (auto it = overrides.find(name); it != overrides.end()) return it->second;
  if (auto it = set->limits_per_gram.find(name); it != set->limits_per_gram.end()) return it->second * per_gram_factor;
  if (metal)
    if (auto it = set->metal_overrides.find(name); it != set->metal_overrides.end()) return it->second;
  if (auto it = set->limits.find(name); it != set->limits.end()) return it->second;
  if (auto it = dynamic.find(name); it != dynamic.end()) return it->second;
  return std::nullopt;
}

Pairs largest_first(Pairs items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.second)) return false;
    return std::isnan(b.second) || a.second > b.second;
  });
  return items;
}

double ClearanceResult::uncovered_activity() const {
  double sum = 0;
  for (const auto& [_, v] : uncovered) sum += v;
  return sum;
}

double ClearanceResult::uncovered_fraction() const {
  double total = 0;
  for (const auto& [_, v] : activities) total += v;
  if (!(total > 0)) return 0;
  return uncovered_activity() / total;
}

namespace {

std::optional<double> activity_of(const material::NuclideMap& activity, const std::string& n) {
  if (auto it = activity.find(n); it != activity.end()) return it->second;
  return std::nullopt;
}

// The activities of the inventory in the set's units.  A NaN or infinite
// activity would be skipped or swamp the sum without a trace; it is refused
// so a broken inventory is never reported clearable.
Result<material::NuclideMap> finite_activities(const material::Material& inventory, const limits::LimitSet& ls) {
  auto act = material::activities(inventory, ls.units);
  if (!act) return std::unexpected(act.error());
  for (const auto& [name, a] : *act)
    if (!std::isfinite(a))
      return std::unexpected(error::Error::invalid_data(::fmt::format(
          "the activity of {} is {} {}, which cannot be compared with a limit; check the amounts of the "
          "inventory",
          name, kova::text::debug(a), material::to_string(ls.units))));
  return act;
}

// The limits a set computes for an inventory: the short-lived limit of
// 10 CFR 61 Class A, the factor that turns per-gram limits into the set's
// units, and the per-gram limit of the alpha-emitting transuranics the
// table does not name (Am242_m1, Cm250, Np236, ...), from the inventory's
// decay data.
Result<void> add_computed_limits(const material::Material& inventory, const limits::LimitSet& ls,
                                 EffectiveLimits& eff) {
  if (ls.dynamic_rule == limits::DynamicRule::NrcShortLivedClassA) {
    for (const auto& [name, _] : inventory.amounts) {
      auto hl = inventory.decay->half_life_canonical(name);
      if (!hl) return std::unexpected(hl.error());
      if (*hl && **hl < NRC_SHORT_LIVED_HALF_LIFE) eff.dynamic[name] = NRC_SHORT_LIVED_LIMIT;
    }
  }

  // Per-gram limits: nCi/g times g/cm3 gives nCi/cm3; 1e-9 Ci/nCi and 1e6 cm3/m3.
  if (!ls.limits_per_gram.empty() || ls.alpha_transuranic_per_gram) {
    auto rho = material::mass_density(inventory);
    if (!rho) return std::unexpected(rho.error());
    eff.per_gram_factor = *rho * 1e-9 * 1e6;
  }

  if (ls.alpha_transuranic_per_gram) {
    const auto& alpha = inventory.decay->alpha_fraction;
    for (const auto& [name, _] : inventory.amounts) {
      if (!alpha || ls.limits_per_gram.contains(name) || proton_number(name) <= TRANSURANIC_Z) continue;
      const auto a = alpha->find(name);
      if (a == alpha->end() || !(a->second > 0)) continue;
      auto hl = inventory.decay->half_life_canonical(name);
      if (!hl) return std::unexpected(hl.error());
      if (*hl && **hl > TRANSURANIC_HALF_LIFE)
        eff.dynamic[name] = *ls.alpha_transuranic_per_gram * eff.per_gram_factor;
    }
  }
  return {};
}

// Which daughters a parent's limit covers: those left out of the assessment
// (with the reason) and those charged less the parent's activity.  The
// parents' limits are chosen the same way whether or not the daughters are
// then left out, so charging the daughters in full never lowers the index.
struct DaughterCover {
  std::vector<std::pair<std::string, std::string>> excluded;
  std::unordered_map<std::string, double> credited;

  std::pair<std::string, std::string>* excluded_at(const std::string& n) {
    for (auto& e : excluded)
      if (e.first == n) return &e;
    return nullptr;
  }
  bool excludes(const std::string& n) const {
    return std::any_of(excluded.begin(), excluded.end(), [&](const auto& e) { return e.first == n; });
  }
};

// The daughters the set lists with parent `p`.  Where daughters beyond the
// short list are present and the set has a limit for the whole chain
// ("<parent>_sec"), that limit becomes the parent's and the daughters are
// the whole chain's.
const std::vector<std::string>& listed_daughters(const limits::LimitSet& ls, const std::string& p,
                                                 const material::NuclideMap& activity, EffectiveLimits& eff) {
  static const std::vector<std::string> NONE;
  const auto se_it = ls.secular_equilibrium.find(p);
  const std::vector<std::string>& se = se_it != ls.secular_equilibrium.end() ? se_it->second : NONE;
  if (auto sec_it = ls.secular_equilibrium_sec.find(p); sec_it != ls.secular_equilibrium_sec.end()) {
    const bool beyond = std::any_of(sec_it->second.begin(), sec_it->second.end(), [&](const std::string& d) {
      auto a = activity_of(activity, d);
      return a && *a > 0 && std::find(se.begin(), se.end(), d) == se.end();
    });
    if (beyond)
      if (auto whole = ls.limits.find(p + "_sec"); whole != ls.limits.end()) {
        eff.overrides[p] = whole->second;  // the whole chain is present: its limit applies
        return sec_it->second;
      }
  }
  return se;
}

// The daughters of parent `p` (of activity `ap`) its limit covers, with the
// limit the parent takes for them: a daughter whose activity is at most its
// parent's (up to the equilibrium excess) is left out, a larger one is
// credited with the parent's activity.  Nothing is covered when the parent
// would have no limit or no daughter is present, or when the set's laxer
// equilibrium limit applies only to daughters that have grown in.
void cover_daughters(const limits::LimitSet& ls, const std::string& p, double ap,
                     const material::NuclideMap& activity, bool catch_all, EffectiveLimits& eff,
                     DaughterCover& cover) {
  const std::vector<std::string>& daughters = listed_daughters(ls, p, activity, eff);

  const auto lse = ls.limits_secular_equilibrium.find(p);
  const bool has_lse = lse != ls.limits_secular_equilibrium.end();
  if (!eff.get(p) && !has_lse && !catch_all) {
    eff.overrides.erase(p);
    return;
  }

  std::vector<std::pair<std::string, double>> present;
  for (const auto& d : daughters) {
    if (d == p) continue;
    auto a = activity_of(activity, d);
    if (a && *a > 0) present.emplace_back(d, *a);
  }
  if (present.empty()) {
    eff.overrides.erase(p);
    return;
  }

  if (!eff.overrides.contains(p) && has_lse) {
    const double L = lse->second;
    const auto ordinary = eff.get(p);
    if (!ordinary || L <= *ordinary) {
      eff.overrides[p] = L;
    } else {
      // A laxer equilibrium limit holds only when the daughters have grown in.
      const bool grown_in =
          std::all_of(present.begin(), present.end(), [&](const auto& d) { return d.second >= 0.1 * ap; });
      if (!grown_in) return;
      eff.overrides[p] = L;
    }
  }

  for (const auto& [d, ad] : present) {
    if (ad <= ap * EQUILIBRIUM_EXCESS) {
      std::string reason = ::fmt::format("in secular equilibrium with {}, whose limit already accounts for it", p);
      if (auto* e = cover.excluded_at(d)) e->second = std::move(reason);
      else cover.excluded.emplace_back(d, std::move(reason));
    } else {
      auto& c = cover.credited[d];
      c = std::max(c, ap);
    }
  }
}

// The daughters covered by the limits of the parents the set lists, parents
// in name order; a parent without activity, or itself left out, covers none.
DaughterCover secular_equilibrium(const limits::LimitSet& ls, const material::NuclideMap& activity, bool catch_all,
                                  EffectiveLimits& eff) {
  DaughterCover cover;
  std::set<std::string> parents;
  for (const auto& [p, _] : ls.secular_equilibrium) parents.insert(p);
  for (const auto& [p, _] : ls.secular_equilibrium_sec) parents.insert(p);
  for (const auto& p : parents) {
    const auto ap = activity_of(activity, p);
    if (!ap || !(*ap > 0)) continue;
    if (cover.excludes(p)) continue;
    cover_daughters(ls, p, *ap, activity, catch_all, eff, cover);
  }
  return cover;
}

// True when the set's activated-metal limit for `name` would be the one
// looked up, were `metal` on: no override or per-gram limit comes first.
bool metal_limit_would_apply(const limits::LimitSet& ls, const EffectiveLimits& eff, const std::string& name) {
  return !eff.metal && ls.metal_overrides.contains(name) && !eff.overrides.contains(name) &&
         !ls.limits_per_gram.contains(name);
}

// Each nuclide's charged activity (less its credit) divided by its limit, in
// name order; a nuclide the set leaves unlimited, or without a limit (the
// catch-all aside), is listed as such instead.  In a waste-class table a
// nuclide without a limit is not limited by it: unlimited, not uncovered.
void assess(const material::NuclideMap& activity, const limits::LimitSet& ls, const EffectiveLimits& eff,
            bool catch_all, const DaughterCover& cover, ClearanceResult& res) {
  for (const auto& [name, a] : activity) {
    if (!(a > 0) || cover.excludes(name)) continue;
    double r = a;
    if (auto it = cover.credited.find(name); it != cover.credited.end()) r -= it->second;
    if (!(r > 0)) continue;
    if (std::find(ls.unlimited.begin(), ls.unlimited.end(), name) != ls.unlimited.end()) {
      res.unlimited.push_back(name);
      continue;
    }
    if (metal_limit_would_apply(ls, eff, name)) res.metal_limit_unused.push_back(name);
    auto limit = eff.get(name);
    if (!limit) {
      if (ls.unlisted_unlimited) {
        res.unlimited.push_back(name);
        continue;
      }
      if (!catch_all) {
        res.uncovered.emplace_back(name, r);
        continue;
      }
      res.defaulted.push_back(name);
      limit = *ls.default_limit;
    }
    if (*limit > 0) {
      res.by_nuclide.emplace_back(name, r / *limit);
      res.limits_used.emplace_back(name, *limit);
    } else {
      res.uncovered.emplace_back(name, r);
    }
  }
}

// The result's lists in the orders they are reported in: contributions,
// activities, credits and uncovered activities largest first.
void order_largest_first(const material::NuclideMap& activity,
                         const std::unordered_map<std::string, double>& credited, ClearanceResult& res) {
  res.activities.assign(activity.begin(), activity.end());
  res.by_nuclide = largest_first(std::move(res.by_nuclide));
  res.activities = largest_first(std::move(res.activities));
  Pairs cred(credited.begin(), credited.end());
  std::sort(cred.begin(), cred.end());  // deterministic order among equal amounts
  res.credited = largest_first(std::move(cred));
  res.uncovered = largest_first(std::move(res.uncovered));
}

// True when the inventory holds a radionuclide and every one has a
// half-life of at most `scope`.
Result<bool> all_short_lived(const material::Material& inventory, double scope) {
  bool any = false;
  bool all_short = true;
  for (const auto& [name, _] : inventory.amounts) {
    auto hl = inventory.decay->half_life_canonical(name);
    if (!hl) return std::unexpected(hl.error());
    if (!*hl) continue;
    any = true;
    if (!(**hl <= scope)) all_short = false;
  }
  return any && all_short;
}

}  // namespace

Result<ClearanceResult> clearance_index(const material::Material& inventory,
                                        const std::shared_ptr<const limits::LimitSet>& set, const Options& options) {
  if (!set) return std::unexpected(error::Error::invalid_data("no limit set given"));
  if (!inventory.decay) return std::unexpected(error::Error::invalid_data("the inventory carries no decay data"));
  const limits::LimitSet& ls = *set;
  if (!ls.table_available)
    return std::unexpected(error::Error::invalid_data(::fmt::format(
        "limit set {} cannot be assessed: its own table is not available in this build. {}", ls.name, ls.notes)));

  // 1. Activities in the set's units.
  auto activity = finite_activities(inventory, ls);
  if (!activity) return std::unexpected(activity.error());

  // 2-3. The set's limits, with those it computes for this inventory.
  EffectiveLimits eff;
  eff.set = set;
  eff.metal = options.metal;
  if (auto computed = add_computed_limits(inventory, ls, eff); !computed) return std::unexpected(computed.error());

  // 4. The catch-all.
  const bool catch_all = ls.default_limit.has_value() && options.apply_default_limit;

  // 5. Secular equilibrium.
  DaughterCover cover = secular_equilibrium(ls, *activity, catch_all, eff);
  if (!options.exclude_daughters) {
    cover.excluded.clear();  // the daughters are charged in full
    cover.credited.clear();
  }

  // 6. Assessment in name order.
  ClearanceResult res;
  assess(*activity, ls, eff, catch_all, cover, res);
  res.excluded = std::move(cover.excluded);

  // 7. The index, summed in name order.
  for (const auto& [_, c] : res.by_nuclide) res.index += c;

  // 8. Orders.
  order_largest_first(*activity, cover.credited, res);

  // 9. Scope: outside the regulation when every radionuclide is short-lived.
  if (ls.min_half_life_scope) {
    auto outside = all_short_lived(inventory, *ls.min_half_life_scope);
    if (!outside) return std::unexpected(outside.error());
    res.out_of_scope = *outside;
  }

  // 10.
  res.limit_set = ls.name;
  res.threshold = ls.threshold;
  res.units = ls.units;
  res.material_name = inventory.name;
  return res;
}

Result<std::vector<ClearanceResult>> clearance_indices(const material::Material& inventory,
                                                       const std::optional<std::vector<std::string>>& names,
                                                       const Options& options) {
  const std::vector<std::string> list = names ? *names : limits::limit_sets();
  std::vector<ClearanceResult> out;
  for (const auto& n : list) {
    auto set = limits::get_limit_set(n);
    if (!set) return std::unexpected(set.error());
    // Without a list, the sets that have no table of their own here are left out.
    if (!names && !(*set)->table_available) continue;
    auto r = clearance_index(inventory, *set, options);
    if (!r) {
      if (r.error().kind() == error::Kind::Inventory) continue;
      return std::unexpected(r.error());
    }
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace brelic::index

// Union and cover of load scopes.  An absent set means everything, so the union
// with an absent set is absent and only an absent set covers one; labels are
// compared as exact text.
#include "pelm_nuclide/load_scope.hpp"

#include <algorithm>

namespace pelm_nuclide::load_scope {

namespace {

template <typename Set>
std::optional<Set> unite(const std::optional<Set>& a, const std::optional<Set>& b) {
  if (!a || !b) return std::nullopt;
  Set out = *a;
  out.insert(b->begin(), b->end());
  return out;
}

}  // namespace

LoadScope LoadScope::union_(const LoadScope& a, const LoadScope& b) {
  LoadScope out;
  out.mts = unite(a.mts, b.mts);
  out.temperatures = unite(a.temperatures, b.temperatures);
  out.cross_sections_only = a.cross_sections_only && b.cross_sections_only;
  out.covariance = a.covariance || b.covariance;
  return out;
}

bool LoadScope::covers(const LoadScope& asked) const {
  if (cross_sections_only && !asked.cross_sections_only) return false;
  if (asked.covariance && !covariance) return false;
  if (mts) {
    if (!asked.mts || asked.mts->size() > mts->size()) return false;
    if (!std::all_of(asked.mts->begin(), asked.mts->end(), [this](std::int32_t mt) { return mts->contains(mt); }))
      return false;
  }
  if (!temperatures) return true;
  if (!asked.temperatures || asked.temperatures->size() > temperatures->size()) return false;
  return std::all_of(asked.temperatures->begin(), asked.temperatures->end(),
                     [this](const std::string& t) { return temperatures->contains(t); });
}

bool LoadScope::wants_mt(std::int32_t mt) const { return !mts || mts->contains(mt); }

}  // namespace pelm_nuclide::load_scope

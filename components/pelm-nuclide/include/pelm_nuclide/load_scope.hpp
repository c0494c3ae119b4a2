#pragma once
// How much of a nuclide library directory a load reads: which reactions, which
// temperatures, whether the transport sections are skipped and whether the
// covariances are read.  Every nuclide keeps the scope it was loaded with; the
// nuclide cache widens a cached nuclide by reloading with the union of scopes.
//
// Temperature labels are compared as exact text here ("294" is not "294K").
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace pelm_nuclide::load_scope {

struct LoadScope {
  // MT filter; none = every reaction.
  std::optional<std::set<std::int32_t>> mts;
  // Temperature-label filter; none = every temperature the directory offers.
  std::optional<std::set<std::string>> temperatures;
  // Skip products, distributions and the other transport sections.
  bool cross_sections_only = false;
  // Also read the covariance section.
  bool covariance = false;

  // The smallest scope covering both (`union` is a C++ keyword, hence the
  // trailing underscore): sets united (absent when either is absent),
  // cross-sections-only when both are, covariance when either has it.
  static LoadScope union_(const LoadScope& a, const LoadScope& b);

  // True when everything `asked` wants is already in this (loaded) scope.
  bool covers(const LoadScope& asked) const;

  // True when no MT filter is set, or the filter holds `mt`.
  bool wants_mt(std::int32_t mt) const;

  // A deep copy (scopes are plain values).
  LoadScope clone() const { return *this; }

  friend bool operator==(const LoadScope&, const LoadScope&) = default;
};

}  // namespace pelm_nuclide::load_scope

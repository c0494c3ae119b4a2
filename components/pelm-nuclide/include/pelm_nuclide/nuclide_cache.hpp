#pragma once
// The process-wide nuclide cache and the loads that go around it.
//
// get_or_load_nuclide is how materials and the transmutation driver obtain a
// shared nuclide: the source is resolved to a local directory (downloading
// into the cache when it is a keyword or address), a cached nuclide loaded
// with a wide enough scope is handed out, and otherwise the directory is read
// with the union of the cached and the requested scope.  The cache holds weak
// references only, so a nuclide lives as long as someone holds it.
//
// Temperature labels are compared in canonical form ("294K" and "294" are
// one temperature).  The cache mutex is held only for lookups and stores;
// resolution, downloads and reading run without it, and no other lock is
// taken while it is held.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace pelm_nuclide::nuclide {

// "{name}@{real path of the library directory}" -> weak reference.
struct NuclideCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const Nuclide>> entries;
};
// Created empty on first use, never destroyed.
NuclideCache& GLOBAL_NUCLIDE_CACHE();

// Nuclide name -> source (keyword, http(s) address or local path).
using SourceMap = std::map<std::string, std::string, std::less<>>;

kova::Result<NuclidePtr> get_or_load_nuclide(std::string_view name, const SourceMap& sources,
                                             const load_scope::LoadScope& scope);

// The uncached load of the Python Nuclide class: `source`, else the configured
// source of `name`.  Full transport scope, the given temperatures.
kova::Result<Nuclide> load_nuclide_for_python(std::optional<std::string_view> source,
                                              std::optional<std::string_view> name,
                                              const std::optional<std::set<std::string>>& temperatures);

// Forgets every entry; nuclides held elsewhere stay usable.
void clear_nuclide_cache();

// Loads a nuclide made from a name alone from the configured source and
// replaces it in place (left unchanged on failure).
kova::Result<void> auto_load_from_config(Nuclide& nuclide, std::string_view name,
                                         std::optional<std::string_view> temperature);
// Reloads with the loaded temperatures plus `temperature` (canonical form).
kova::Result<void> auto_load_additional_temperature(Nuclide& nuclide, std::string_view name,
                                                    std::string_view temperature);

// Identity accessors: when the field is unset (the list empty) and the
// nuclide has a name, auto-load from the configuration first; a failed
// auto-load is dropped and the field returned as it stands.
std::optional<std::string> get_element(Nuclide& nuclide);
std::optional<std::uint32_t> get_mass_number(Nuclide& nuclide);
std::optional<std::uint32_t> get_atomic_number(Nuclide& nuclide);
std::vector<std::string> get_available_temperatures(Nuclide& nuclide);

}  // namespace pelm_nuclide::nuclide

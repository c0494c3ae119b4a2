// Attaching continuous-energy nuclide data to a material.  Every load goes
// through the process-wide nuclide cache, which resolves keywords and
// directories, downloads when needed and shares one nuclide among all the
// materials that ask for the same data.
//
// Lock discipline: the configuration mutex is held only to copy sources, and
// released before anything is loaded, except in ensure_nuclides_loaded, which
// holds it across its loads (nothing reached from get_or_load_nuclide takes
// it, so this cannot deadlock).
#include <algorithm>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "kova/common/text.hpp"
#include "pelm_element/element.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_materials::material {

namespace {

using pelm_nuclide::load_scope::LoadScope;
using pelm_nuclide::nuclide::get_or_load_nuclide;
using pelm_nuclide::nuclide::SourceMap;

// The library photon data defaults to when a material is given a keyword.
constexpr std::string_view DEFAULT_PHOTON_LIBRARY = "endf-b8.1";

bool is_existing_directory(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> configured_source(std::string_view nuclide) {
  return pelm_nuclide::config::with_config([&](pelm_nuclide::config::Config& c) { return c.get_cross_section(nuclide); });
}

// Whether the nuclide has loaded the data `label` names ("600.0000000000001"
// names the data loaded as "600").
bool has_loaded_label(const pelm_nuclide::nuclide::Nuclide& n, std::string_view label) {
  return pelm_nuclide::temperature::find_label(label, n.loaded_temperatures).has_value();
}

// Drops the caches when the loaded nuclide set changed, also on a failure
// (a cached grid must never outlive the data it was built from).
struct InvalidateIfChanged {
  Material& material;
  bool changed = false;
  ~InvalidateIfChanged() {
    if (changed) material.invalidate_xs_cache();
  }
};

}  // namespace

kova::Result<void> Material::load_nuclear_data_from_input(
    const std::optional<std::map<std::string, std::string>>& path_map, std::optional<std::string_view> source,
    const std::optional<std::map<std::string, std::string>>& photon) {
  if (path_map) return read_nuclear_data(*path_map, photon);
  if (source) {
    if (photon) photon_data = *photon;
    return read_nuclear_data_or_keyword(*source);
  }
  return read_nuclear_data({}, photon);
}

kova::Result<void> Material::read_nuclear_data_or_keyword(std::string_view source) {
  const bool keyword = pelm_nuclide::storage::url_cache::is_keyword(source);
  if (!keyword && !is_existing_directory(source))
    return kova::fail(
        "'{}' is neither a registered data keyword nor a directory. Pass a dict mapping nuclide names to file paths, "
        "or use a keyword (e.g. 'endf-b8.1') or a directory containing per-nuclide files.",
        source);

  std::map<std::string, std::string> paths;
  for (const auto& [nuclide, amount] : composition) paths.emplace(nuclide, std::string(source));

  if (keyword) {
    for (const auto& [nuclide, amount] : composition) {
      const std::string symbol = pelm_element::element::element_symbol_from_nuclide(nuclide);
      if (symbol.empty()) continue;
      photon_data.try_emplace(symbol, std::string(DEFAULT_PHOTON_LIBRARY));
    }
  }

  pelm_nuclide::config::with_config([&](pelm_nuclide::config::Config& c) {
    if (!c.default_cross_section) c.default_cross_section = std::string(source);
  });

  return read_nuclear_data(paths, std::nullopt);
}

kova::Result<void> Material::read_nuclear_data(const std::map<std::string, std::string>& paths,
                                               const std::optional<std::map<std::string, std::string>>& photon) {
  if (photon) photon_data = *photon;

  std::vector<std::string> names;
  for (const auto& [nuclide, amount] : composition) names.push_back(nuclide);
  std::sort(names.begin(), names.end());

  SourceMap sources;
  pelm_nuclide::config::with_config([&](pelm_nuclide::config::Config& c) {
    for (const auto& n : names)
      if (auto s = c.get_cross_section(n)) sources.emplace(n, std::move(*s));
  });
  for (const auto& [nuclide, source] : paths) sources.insert_or_assign(nuclide, source);

  // Photon-only: the caller gave element data and no nuclide has a source.
  const bool photon_only = photon.has_value() && sources.empty();

  InvalidateIfChanged guard{*this};
  if (!photon_only) {
    LoadScope scope;
    if (!temperature.empty()) scope.temperatures = std::set<std::string>{temperature};
    for (const auto& n : names) {
      KOVA_TRY(auto nuclide, get_or_load_nuclide(n, sources, scope));
      nuclides.insert_or_assign(n, std::move(nuclide));
      guard.changed = true;
    }
  }

  // A failed check leaves the nuclides attached; the guard still drops any
  // cache built from the earlier data.
  KOVA_TRY_VOID(validate_temperature_consistency());
  guard.changed = false;
  invalidate_xs_cache();
  return {};
}

kova::Result<void> Material::ensure_nuclides_loaded() {
  std::vector<std::string> wanted;
  for (const auto& [nuclide, amount] : composition) {
    auto it = nuclides.find(nuclide);
    if (it == nuclides.end() || !it->second || it->second->load_scope.mts) wanted.push_back(nuclide);
  }
  if (wanted.empty()) return {};

  auto& cell = pelm_nuclide::config::CONFIG();
  std::unique_lock lock(cell.mutex);
  const bool photon_only = !photon_data.empty() && nuclides.empty();

  InvalidateIfChanged guard{*this};
  for (const auto& n : wanted) {
    SourceMap sources;
    auto it = nuclides.find(n);
    if (it != nuclides.end() && it->second && it->second->data_path) {
      sources.emplace(n, *it->second->data_path);
    } else if (auto s = cell.value.get_cross_section(n)) {
      sources.emplace(n, std::move(*s));
    }
    if (sources.empty() && photon_only) continue;
    auto loaded = get_or_load_nuclide(n, sources, LoadScope{});
    if (!loaded) {
      lock.unlock();
      return kova::fail("Failed to load nuclide '{}': {}", n, loaded.error().message());
    }
    nuclides.insert_or_assign(n, std::move(*loaded));
    guard.changed = true;
  }
  // Dropped after every pass that had anything to load, as a bulk load does.
  guard.changed = true;
  lock.unlock();
  return {};
}

kova::Result<void> Material::ensure_temperature_loaded(std::string_view temperature_label) {
  const std::string label(pelm_nuclide::temperature::strip_k(temperature_label));
  if (label.empty()) return {};

  std::vector<std::string> candidates;
  for (const auto& [n, nuclide] : nuclides) {
    if (!nuclide || has_loaded_label(*nuclide, label)) continue;
    if (pelm_nuclide::temperature::resolve(label, nuclide->available_temperatures)) candidates.push_back(n);
  }

  for (const auto& n : candidates) {
    const auto& nuclide = nuclides.at(n);
    std::optional<std::string> source = nuclide->data_path;
    if (!source) source = configured_source(n);
    if (!source)
      return kova::fail(
          "nuclide '{}' offers temperature '{}' but only has {} loaded, and there is no path to load it from: no "
          "`data_path` was recorded and no cross section is configured for it",
          n, label, kova::text::quoted_list(nuclide->loaded_temperatures));
    LoadScope scope = nuclide->load_scope.clone();
    std::set<std::string> temps(nuclide->loaded_temperatures.begin(), nuclide->loaded_temperatures.end());
    temps.insert(label);
    scope.temperatures = std::move(temps);
    KOVA_TRY(auto wider, get_or_load_nuclide(n, SourceMap{{n, *source}}, scope));
    nuclides.insert_or_assign(n, std::move(wider));
  }
  return {};
}

kova::Result<void> Material::ensure_covariance_loaded() {
  std::vector<std::string> candidates;
  for (const auto& [n, nuclide] : nuclides)
    if (nuclide && !nuclide->load_scope.covariance) candidates.push_back(n);

  for (const auto& n : candidates) {
    const auto& nuclide = nuclides.at(n);
    std::optional<std::string> source = nuclide->data_path;
    if (!source) source = configured_source(n);
    if (!source) continue;
    LoadScope scope = nuclide->load_scope.clone();
    scope.covariance = true;
    KOVA_TRY(auto wider, get_or_load_nuclide(n, SourceMap{{n, *source}}, scope));
    nuclides.insert_or_assign(n, std::move(wider));
  }
  return {};
}

}  // namespace pelm_materials::material

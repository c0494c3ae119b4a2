// The process-wide nuclide cache: weak references keyed by name and directory,
// scopes compared with canonical labels, and the loads around it.  Its mutex is
// held only to look up and store; resolving, downloading and reading run
// outside it, and a downloaded copy that fails to load and its checks is
// evicted.
#include "pelm_nuclide/nuclide_cache.hpp"

#include <algorithm>
#include <system_error>

#include "pelm_nuclide/arrow/nuclide_arrow.hpp"
#include "pelm_nuclide/blend.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/nuclide_loader.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_nuclide::nuclide {

namespace fs = std::filesystem;
namespace url_cache = storage::url_cache;
using load_scope::LoadScope;

namespace {

std::string cache_key(std::string_view name, const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  return std::string(name) + "@" + url_cache::path_text(ec ? dir : real);
}

// The scope with every temperature label in canonical form.
LoadScope canonical_scope(const LoadScope& scope) {
  LoadScope out = scope;
  if (scope.temperatures) {
    out.temperatures.emplace();
    for (const auto& t : *scope.temperatures) out.temperatures->insert(std::string(canonical_label(t)));
  }
  return out;
}

// Whether the data `label` names is loaded: the same label in canonical form,
// or one the label resolves to exactly ("600.0000000000001" is "600").
bool is_loaded(const Nuclide& n, std::string_view label) {
  return temperature::find_label(label, n.loaded_temperatures).has_value();
}

bool serves(const Nuclide& n, const LoadScope& asked) {
  if (!canonical_scope(n.load_scope).covers(canonical_scope(asked))) return false;
  if (asked.temperatures) {
    for (const auto& t : *asked.temperatures)
      if (!is_loaded(n, t)) return false;
  }
  return true;
}

std::optional<std::string> configured_source(std::string_view name) {
  return config::with_config([&](config::Config& c) { return c.get_cross_section(name); });
}

// Reads a resolved directory.  A downloaded copy that fails to load and fails
// its file checks is evicted, so that the next call fetches it again instead
// of serving the same damaged copy.
kova::Result<Nuclide> load_from(std::string_view source, const fs::path& dir, const LoadScope& scope) {
  auto loaded = storage::nuclide_loader::load_nuclide(dir, scope);
  if (loaded) return loaded;
  if (url_cache::is_keyword(source) || source.starts_with("http://") || source.starts_with("https://")) {
    if (auto note = url_cache::evict_if_damaged(dir); note && !note->empty())
      return kova::fail("{}{}", loaded.error().message(), *note);
  }
  return loaded;
}

}  // namespace

NuclideCache& GLOBAL_NUCLIDE_CACHE() {
  static NuclideCache* cache = new NuclideCache;
  return *cache;
}

kova::Result<NuclidePtr> get_or_load_nuclide(std::string_view name, const SourceMap& sources,
                                             const LoadScope& scope) {
  auto it = sources.find(name);
  if (it == sources.end())
    return kova::fail("No data file provided for nuclide '{}'. Please supply a path for all nuclides.", name);
  const std::string& source = it->second;

  KOVA_TRY(const fs::path dir, url_cache::resolve_path_or_url(source, name, false, scope));
  const std::string key = cache_key(name, dir);
  auto& cache = GLOBAL_NUCLIDE_CACHE();
  // What a read of this directory would answer for: a full request of a
  // cross-sections-only conversion can get no more than the cross sections,
  // so a nuclide already loaded from it serves the request (compared with the
  // request as given, such a nuclide would be reloaded on every call and
  // never shared).  A half-converted directory is left to the reader to refuse.
  const LoadScope answerable = arrow::nuclide_arrow::effective_scope(dir, scope).value_or(scope);

  std::optional<LoadScope> remembered;
  {
    std::lock_guard lock(cache.mutex);
    if (auto e = cache.entries.find(key); e != cache.entries.end()) {
      if (auto live = e->second.lock()) {
        if (serves(*live, answerable)) return live;
        remembered = live->load_scope;
      }
    }
  }
  {
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.entries, [](const auto& entry) { return entry.second.expired(); });
  }

  const LoadScope load = remembered ? LoadScope::union_(*remembered, scope) : scope.clone();
  if (!scope.covers(load)) {
    // The wider scope may need sections the first resolution did not fetch.
    KOVA_TRY_VOID(url_cache::resolve_path_or_url(source, name, false, load));
  }
  KOVA_TRY(Nuclide nuclide, load_from(source, dir, load));
  nuclide.data_path = url_cache::path_text(dir);
  KOVA_TRY_VOID(storage::nuclide_loader::check_identity(nuclide, name));

  if (scope.temperatures) {
    std::vector<std::string> missing;
    for (const auto& t : *scope.temperatures)
      if (!is_loaded(nuclide, t)) missing.push_back(t);
    std::sort(missing.begin(), missing.end());
    for (const auto& label : missing) {
      auto r = blend::synthesise_temperature(nuclide, label);
      if (!r) return std::unexpected(r.error().wrap("{}: {}", name));
    }
  }

  auto shared = std::make_shared<const Nuclide>(std::move(nuclide));
  {
    std::lock_guard lock(cache.mutex);
    cache.entries[key] = shared;
  }
  return shared;
}

kova::Result<Nuclide> load_nuclide_for_python(std::optional<std::string_view> source,
                                              std::optional<std::string_view> name,
                                              const std::optional<std::set<std::string>>& temperatures) {
  std::string chosen;
  if (source) {
    chosen = std::string(*source);
  } else if (!name) {
    return kova::fail("Either path or nuclide name is required");
  } else {
    auto configured = configured_source(*name);
    if (!configured) {
      return kova::fail(
          "No path provided and nuclide '{}' not found in Config. Call kova.set_cross_section_data first or provide a "
          "path.",
          *name);
    }
    chosen = std::move(*configured);
  }
  LoadScope scope;
  scope.temperatures = temperatures;
  KOVA_TRY(const std::string dir, url_cache::resolve_data_path(chosen, name, false, scope));
  KOVA_TRY(Nuclide nuclide, load_from(chosen, dir, scope));
  if (name) KOVA_TRY_VOID(storage::nuclide_loader::check_identity(nuclide, *name));
  return nuclide;
}

void clear_nuclide_cache() {
  auto& cache = GLOBAL_NUCLIDE_CACHE();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

kova::Result<void> auto_load_from_config(Nuclide& nuclide, std::string_view name,
                                         std::optional<std::string_view> temperature) {
  auto source = configured_source(name);
  if (!source)
    return kova::fail("No configuration found for nuclide '{}'. Call kova.set_cross_section_data to configure data sources.",
                      name);
  std::optional<std::set<std::string>> filter;
  if (temperature) filter = std::set<std::string>{std::string(*temperature)};
  KOVA_TRY(Nuclide loaded, load_nuclide_for_python(*source, name, filter));
  nuclide = std::move(loaded);
  return {};
}

kova::Result<void> auto_load_additional_temperature(Nuclide& nuclide, std::string_view name,
                                                    std::string_view temperature) {
  auto source = configured_source(name);
  if (!source) return kova::fail("No configuration found for nuclide '{}' to load additional temperature", name);
  std::set<std::string> filter(nuclide.loaded_temperatures.begin(), nuclide.loaded_temperatures.end());
  filter.insert(std::string(canonical_label(temperature)));
  KOVA_TRY(Nuclide loaded, load_nuclide_for_python(*source, name, filter));
  nuclide = std::move(loaded);
  return {};
}

namespace {

template <typename Missing>
void auto_load_if(Nuclide& nuclide, Missing missing) {
  if (missing() && nuclide.name) {
    const std::string name = *nuclide.name;
    (void)auto_load_from_config(nuclide, name, std::nullopt);
  }
}

}  // namespace

std::optional<std::string> get_element(Nuclide& nuclide) {
  auto_load_if(nuclide, [&] { return !nuclide.element; });
  return nuclide.element;
}

std::optional<std::uint32_t> get_mass_number(Nuclide& nuclide) {
  auto_load_if(nuclide, [&] { return !nuclide.mass_number; });
  return nuclide.mass_number;
}

std::optional<std::uint32_t> get_atomic_number(Nuclide& nuclide) {
  auto_load_if(nuclide, [&] { return !nuclide.atomic_number; });
  return nuclide.atomic_number;
}

std::vector<std::string> get_available_temperatures(Nuclide& nuclide) {
  auto_load_if(nuclide, [&] { return nuclide.available_temperatures.empty(); });
  return nuclide.available_temperatures;
}

// The members of Nuclide that forward to the functions above (qualified:
// inside the class the unqualified names are the members themselves).
kova::Result<void> Nuclide::auto_load_from_config(std::string_view name, std::optional<std::string_view> temperature) {
  return pelm_nuclide::nuclide::auto_load_from_config(*this, name, temperature);
}

kova::Result<void> Nuclide::auto_load_additional_temperature(std::string_view name, std::string_view temperature) {
  return pelm_nuclide::nuclide::auto_load_additional_temperature(*this, name, temperature);
}

std::optional<std::string> Nuclide::get_element() { return pelm_nuclide::nuclide::get_element(*this); }
std::optional<std::uint32_t> Nuclide::get_mass_number() { return pelm_nuclide::nuclide::get_mass_number(*this); }
std::optional<std::uint32_t> Nuclide::get_atomic_number() { return pelm_nuclide::nuclide::get_atomic_number(*this); }
std::vector<std::string> Nuclide::get_available_temperatures() { return pelm_nuclide::nuclide::get_available_temperatures(*this); }

}  // namespace pelm_nuclide::nuclide

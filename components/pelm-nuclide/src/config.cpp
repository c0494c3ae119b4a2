// The process's data-source record: cross-section entries kept under canonical
// nuclide names, the global default (a keyword, or a directory that exists),
// and the transmutation subsections.  A refused default says why when the text
// tells it.  Callers hold the configuration mutex, taken before the cache and
// download locks.
#include "pelm_nuclide/config.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "kova/common/refusal.hpp"
#include "pelm_nuclide/nuclide_name.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace pelm_nuclide::config {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Metadata query succeeds (following links) and reports a directory.
bool is_existing_directory(std::string_view path) {
  if (path.empty() || has_nul(path)) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Metadata query succeeds, whatever the path names.
bool is_existing_path(std::string_view path) {
  if (path.empty() || has_nul(path)) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

// Why a default source that is no keyword was refused, when the text says
// it: a file where a directory belongs, or a path (it holds a separator) to
// nothing.  A bare word may be a misspelt keyword, so nothing is added there.
std::string default_refusal_reason(std::string_view source) {
  if (is_existing_path(source))
    return fmt::format(
        " '{}' is a file, not a directory: a file serves one nuclide, as in set_cross_section_data({{'Fe56': "
        "path}}).",
        source);
  if (!has_nul(source) && source.find('/') != std::string_view::npos)
    return fmt::format(" The directory '{}' does not exist.", source);
  return "";
}

[[noreturn]] void refuse_default(std::string_view source) {
  kova::refuse(
      kova::Refusal::Kind::value,
      "Invalid cross section source: '{}'. Must be a keyword (tendl-2025, fendl-3.2d, endf-b8.1) or a "
      "directory path.{}",
      source, default_refusal_reason(source));
}

[[noreturn]] void refuse_entry(std::string_view nuclide, std::string_view path) {
  kova::refuse(kova::Refusal::Kind::missing_path, "Cross section file for '{}' does not exist at path: {}", nuclide,
               path);
}

// The key an entry is kept under: the canonical name of a nuclide, so that
// "Co58m" and "Co58_m1" are one entry; a text that names no nuclide as given.
std::string entry_key(std::string_view nuclide) {
  if (auto canonical = nuclide_name::canonical(nuclide)) return std::move(*canonical);
  return std::string(nuclide);
}

bool acceptable_default(std::string_view source) {
  return storage::url_cache::is_keyword(source) || is_existing_directory(source);
}

}  // namespace

std::optional<std::string> SubsectionSource::effective() const {
  if (is_default()) return std::string(DEFAULT_TRANSMUTATION_LIBRARY);
  if (is_off()) return std::nullopt;
  return std::get<Source>(kind).value;
}

std::optional<std::string> Config::get_cross_section(std::string_view nuclide) const {
  if (auto it = nuclide_cross_sections.find(entry_key(nuclide)); it != nuclide_cross_sections.end()) return it->second;
  return default_cross_section;
}

void Config::set_cross_section(std::string_view nuclide_or_keyword, std::optional<std::string_view> path) {
  if (!path) {
    if (!acceptable_default(nuclide_or_keyword)) refuse_default(nuclide_or_keyword);
    default_cross_section = std::string(nuclide_or_keyword);
    return;
  }
  if (!storage::url_cache::is_keyword(*path) && !is_existing_directory(*path) && !is_existing_path(*path)) {
    refuse_entry(nuclide_or_keyword, *path);
  }
  nuclide_cross_sections.insert_or_assign(entry_key(nuclide_or_keyword), std::string(*path));
}

std::optional<std::string> Config::effective_decay_data() const {
  if (decay_data) return decay_data;
  return std::string(DEFAULT_TRANSMUTATION_LIBRARY);
}

void IntoCrossSectionsInput::apply(Config& config) && {
  if (auto* s = std::get_if<std::string>(&value)) {
    if (!acceptable_default(*s)) refuse_default(*s);
    config.default_cross_section = std::move(*s);
    return;
  }
  auto& entries = std::get<std::map<std::string, std::string>>(value);
  // Check everything first, so a refused map changes nothing.
  for (const auto& [nuclide, source] : entries) {
    if (storage::url_cache::is_keyword(source)) continue;
    if (has_nul(source) || !storage::backend::exists(source)) refuse_entry(nuclide, source);
  }
  for (auto& [nuclide, source] : entries) {
    if (storage::url_cache::is_keyword(source)) config.default_cross_section = source;
    config.nuclide_cross_sections.insert_or_assign(entry_key(nuclide), std::move(source));
  }
}

ConfigCell& CONFIG() {
  // Never destroyed: other threads may still use it while the process exits.
  static ConfigCell* cell = new ConfigCell;
  return *cell;
}

}  // namespace pelm_nuclide::config

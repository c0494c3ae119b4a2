// Turning a data source (keyword, address, directory or path) into a local path.
#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "url_cache_entry.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

// The final name component ends in ".arrow" (not a dot-file, ".", ".." or a
// root; trailing separators are ignored).
bool has_arrow_extension(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Trailing slashes are dropped first but a lone "/" is kept, so "Fe56.arrow/" gives ".arrow"
  // while ".arrow", ".." and "/" give an empty extension.
  return fs::path(p).extension() == ".arrow";
}

}  // namespace

// Sources are tried in a fixed order: keyword, then an existing directory, then an http(s)
// address; anything else is returned unchanged as a path, whether or not it exists.
kova::Result<fs::path> resolve_path_or_url(std::string_view source, std::string_view nuclide, bool photon,
                                           const LoadScope& scope) {
  if (is_keyword(source)) {
    // The data-server root is required before the keyword is expanded; if expansion gives no
    // address, the error returned comes from that requirement's second call.
    KOVA_TRY_VOID(require_data_server_root(source));
    auto address = expand_keyword_to_url(source, nuclide, photon);
    if (!address) return std::unexpected(require_data_server_root(source).error());
    return download_and_cache(*address, source, nuclide, photon, scope);
  }
  if (is_existing_directory(source)) {
    // A directory already named like "Fe56.arrow" is the nuclide's own data and is used as is,
    // whatever nuclide was asked for.
    if (has_arrow_extension(source)) return fs::path(source);
    // The name may come from a data file (a reaction product, a chain
    // member): it becomes a path only as one entry of the directory.
    if (auto plain = kova::files::check_plain_name(nuclide); !plain)
      return kova::fail("Invalid nuclide name {}: {}", kova::text::quoted(nuclide), plain.error().message());
    // Otherwise the directory is a library, e.g. source "/data" and nuclide "Fe56" give
    // "/data/Fe56.arrow".
    return fs::path(source) / fmt::format("{}.arrow", nuclide);
  }
  if (is_address(source)) return download_and_cache(source, source, nuclide, photon, scope);
  return fs::path(source);
}

kova::Result<std::string> resolve_data_path(std::string_view source, std::optional<std::string_view> nuclide,
                                            bool photon, const LoadScope& scope) {
  const bool directory = is_existing_directory(source);
  // A ".arrow" directory needs no nuclide name, so it is accepted before the name is required.
  if (directory && has_arrow_extension(source)) return std::string(source);
  if (is_keyword(source) || is_address(source) || directory) {
    if (!nuclide) return kova::fail("Nuclide name is required for keyword/URL/directory resolution");
    KOVA_TRY(auto path, resolve_path_or_url(source, *nuclide, photon, scope));
    // path_text replaces each byte that is not valid UTF-8 with U+FFFD, so the text may not reopen
    // a path with such bytes.
    return path_text(path);
  }
  return std::string(source);
}

kova::Result<fs::path> resolve_subsection(std::string_view source, std::string_view name) {
  // A local source uses its named subdirectory when it exists ("/lib" and "decay" give
  // "/lib/decay"), else the source itself.
  if (!is_keyword(source)) {
    const fs::path joined = fs::path(source) / name;
    if (is_existing_directory(joined.native())) return joined;
    return fs::path(source);
  }
  const auto provided = provided_subsections(source);
  bool known = false;
  for (auto s : SUBSECTIONS) known = known || s == name;
  bool offered = false;
  for (auto s : provided) offered = offered || s == name;
  // The name must be both a known subsection and one this library provides; otherwise the error
  // lists what the library does provide.
  if (!known || !offered) {
    std::string list;
    for (auto s : provided) {
      if (!list.empty()) list += ", ";
      list += s;
    }
    if (list.empty()) list = "no transmutation subsections";
    return kova::fail(
        "Library '{}' does not provide a '{}' transmutation subsection (it provides: {}). Point this transmutation "
        "part at a library that provides '{}' (endf-b8.1 provides all parts) or at a local path.",
        source, name, list, name);
  }
  KOVA_TRY_VOID(require_data_server_root(source));
  auto address = expand_keyword_to_subsection_url(source, name);
  if (!address) return std::unexpected(require_data_server_root(source).error());
  KOVA_TRY(auto root, get_cache_dir());
  // Each subsection gets its own cache directory under the cache root, holding only that
  // subsection's files.
  return cached_subsection(*address, source, root / subsection_dir_name(source, name), subsection_sections(name));
}

}  // namespace pelm_nuclide::storage::url_cache

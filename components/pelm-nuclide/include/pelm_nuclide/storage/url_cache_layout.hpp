#pragma once
// Library keywords, the data server's addresses, the expected data releases
// and the layout of the download cache.  Tables are immutable; the name lists
// are parsed once, on first use.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kova/common/error.hpp"

namespace pelm_nuclide::storage::url_cache {

// No data server is built in.  Library keywords resolve against a server root
// the user configures: the data-source setting (set_data_server_root), else
// the environment variable DATA_SERVER_VARIABLE.  A root is an http(s)
// address or a file:// address (a local mirror: a directory tree that holds
// "{keyword}/neutron/{name}.arrow/..." as the converters write it); a plain
// absolute directory path is taken as its file:// address.  Every library
// lives under root + keyword + "/".
inline constexpr std::string_view DATA_SERVER_VARIABLE = "KOVA_DATA_SERVER";

// The setting (none: fall back to the environment).  Its own small lock, held
// only for the copy, so it may be read while the configuration lock or a
// download lock is held.
void set_data_server_root(std::optional<std::string> root);
std::optional<std::string> get_data_server_root_setting();

// The effective root, ending in "/": the setting, else the environment
// variable when set and not empty.  None when neither is configured.
std::optional<std::string> data_server_root();

// The root, or the error for keyword `keyword` that names the setting and the
// local-directory alternative.
kova::Result<std::string> require_data_server_root(std::string_view keyword);

// The six library keywords, compared byte for byte.
inline constexpr std::string_view KEYWORDS[] = {"tendl-2025", "tendl-2017", "fendl-3.2d",
                                                "endf-b8.1",  "jeff-4.0",   "jendl-5.0"};

// The transmutation subsection names.
inline constexpr std::string_view SUBSECTIONS[] = {"decay", "reactions", "fission_yields", "branching"};

struct KeywordInfo {
  std::string base_url;              // data_server_root() + keyword + "/", empty with no root
  std::string neutron_subdirectory;  // "neutron/"
  std::string photon_subdirectory;   // "photon/" or empty
};

bool is_keyword(std::string_view s);

// The six records, built anew on each call.
std::map<std::string, KeywordInfo> get_keyword_info_mapping();

// The transmutation subsections `keyword` provides, in table order (empty for
// fendl-3.2d and for non-keywords).
std::span<const std::string_view> provided_subsections(std::string_view keyword);

// Data-version stamps a cached directory must carry, by exact keyword.
// Nuclide and element directories:
std::optional<std::string_view> EXPECTED_DATA_VERSION(std::string_view source);
// Transmutation subsections (fendl-3.2d has none):
std::optional<std::string_view> EXPECTED_TRANSMUTATION_DATA_VERSION(std::string_view source);

// keyword -> the names its library publishes ("Fe56", "Ag110_m1", "Fe"); only
// endf-b8.1 and fendl-3.2d have a list.
using NameSet = std::set<std::string, std::less<>>;
const std::unordered_map<std::string, NameSet>& EMBEDDED_INDEX();
// The list of `source`, or null.
const NameSet* embedded_index_for(std::string_view source);
// Comma-separated names; pieces trimmed, empty pieces skipped.
NameSet parse_embedded_index(std::string_view text);

// "{base}{neutron or photon subdirectory}{name}.arrow"; none for a non-keyword
// or when no server root is configured.
std::optional<std::string> expand_keyword_to_url(std::string_view keyword, std::string_view name, bool photon);
// "{base}transmutation/{name}.arrow"; none for a non-keyword or without a root.
std::optional<std::string> expand_keyword_to_subsection_url(std::string_view keyword, std::string_view name);
// "{directory address}/{file}".
std::string file_url(std::string_view directory_address, std::string_view file);

// One file of a cached directory, in download order.
struct SectionFile {
  std::string_view name;
  bool required;
};
using SectionList = std::vector<SectionFile>;

SectionList element_sections();
SectionList nuclide_sections(bool cross_sections_only, bool covariance);
// The files of a transmutation subsection; empty for an unknown name.
SectionList subsection_sections(std::string_view name);

// $PELM_CACHE_DIR when set and not empty (unchanged, untested); else
// $HOME/.cache/pelm (or the password database's home); none when neither.
std::optional<std::filesystem::path> cache_root();
// The cache root, created with its parents when its metadata cannot be read.
// Read afresh on every call.
kova::Result<std::filesystem::path> get_cache_dir();

// The file exists in `dir` (any kind of entry), or its ".absent" marker does.
bool section_is_resolved(const std::filesystem::path& dir, std::string_view file);

// Cache directory names.
std::string keyword_dir_name(std::string_view keyword, std::string_view name);  // "{}-{}.arrow"
std::string address_dir_name(std::string_view name);                            // "{}.arrow"
std::string subsection_dir_name(std::string_view keyword, std::string_view name);  // "{}-transmutation-{}.arrow"

}  // namespace pelm_nuclide::storage::url_cache

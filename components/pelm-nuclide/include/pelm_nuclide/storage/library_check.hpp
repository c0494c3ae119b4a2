#pragma once
// Checks of a transmutation subsection directory before it is read: it
// exists and holds the subsection's files, and its files are those of one
// conversion (the SHA-256 digests its provenance.json records, tied to the
// library's manifest.json by the digest of that provenance.json).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kova/common/error.hpp"

namespace pelm_nuclide::storage::library_check {

// A directory configured for subsection `name` ("decay", "reactions",
// "fission_yields", "branching") must exist and hold at least one of the
// subsection's data files; otherwise the error names the path and the
// subsection.
kova::Result<void> check_configured_subsection(const std::filesystem::path& dir, std::string_view name);

// The files of subsection `name` at `dir` come from the conversion its
// provenance.json records, and that provenance.json is the one the library's
// manifest.json (in the parent directory) names.  A directory without these
// records (an exported chain, an older conversion) passes.  Digests of files
// that did not change since an earlier check in this process are not
// computed again.
kova::Result<void> check_subsection_files(const std::filesystem::path& dir, std::string_view name);

// The file name -> SHA-256 map a converter recorded under "files" in a
// library record (version.json, provenance.json); nothing when the record is
// missing, unreadable or carries no such map.
std::optional<std::map<std::string, std::string>> recorded_digests(const std::filesystem::path& record);

}  // namespace pelm_nuclide::storage::library_check

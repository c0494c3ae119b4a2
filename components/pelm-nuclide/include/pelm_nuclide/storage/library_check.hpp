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
#include "kova/common/library_dir.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace pelm_nuclide::storage::library_check {

// A directory configured for subsection `name` ("decay", "reactions",
// "fission_yields", "branching") must exist and hold at least one of the
// subsection's data files; otherwise the error names the path and the
// subsection.
kova::Result<void> check_configured_subsection(const std::filesystem::path& dir, std::string_view name);

// The files of subsection `name` at `dir` come from the conversion its
// provenance.json records, and that provenance.json is the one the library's
// manifest.json (in the parent directory) names.  A directory without these
// records (an exported chain, an older conversion) passes.  A file whose
// record gives no size is held to the ceiling of a library file.  Digests of
// files that did not change since an earlier check in this process are not
// computed again.  With `contents` Contents::sized, the data files are
// checked by their sizes alone: for a caller that goes on to read them with
// library_record::read_file, which compares the bytes it reads with their
// digests, so each file is read and hashed once.
kova::Result<void> check_subsection_files(
    const std::filesystem::path& dir, std::string_view name,
    kova::library_dir::Contents contents = kova::library_dir::Contents::hashed);

// The files the library record `record` (version.json, provenance.json)
// lists, with their digests and sizes (library_record::files).  None when
// the record is absent or lists no files (written before digests); an error
// naming the record when it is there but is not one: not a regular file,
// larger than a record may be, not JSON, an object naming a member twice, or
// sizes that are not byte counts.
kova::Result<std::optional<nuclear_data_schema::library_record::Files>> recorded_files(
    const std::filesystem::path& record);

// The file name -> SHA-256 map of recorded_files; nothing when the record is
// missing, unreadable or carries no such map.
std::optional<std::map<std::string, std::string>> recorded_digests(const std::filesystem::path& record);

}  // namespace pelm_nuclide::storage::library_check

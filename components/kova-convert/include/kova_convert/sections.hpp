#pragma once
// What every writer of a transmutation library shares: the section file
// writer, removal of section files a run no longer produces, and the two
// JSON files (`provenance.json` per subsection and the
// merged `manifest.json` at the library root).
//
// Every file is written under a temporary name beside its target and moved
// into place, so a reader never sees a half-written file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <nlohmann/json.hpp>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/converter_revision.hpp"

namespace kova_convert {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using kova::Result;

inline constexpr std::string_view CONVERTER_VERSION = "kova-convert 0.1.0";
// Recorded as "converter_revision" in every provenance.json and the manifest.
// Raised (in nuclear_data_schema/converter_revision.hpp, with the list of
// what each revision changed) whenever what this converter writes changes.
inline constexpr std::int64_t CONVERTER_REVISION = nuclear_data_schema::converter_revision::KOVA_CONVERT;

// The texts the caller hands in unchanged; `created_utc` is empty when no
// timestamp was given (no clock is read).
struct Provenance {
  std::string library;
  std::string decay_library;
  std::string data_version;
  std::string created_utc;
};

// ---- files ------------------------------------------------------------------

// Writes `columns` as one record batch of the declared section `section`
// ("decay/nuclides.arrow", ...) to `path`: Arrow IPC file, metadata V5,
// LZ4-frame compressed buffers, the declared schema with its metadata.  The
// batch is checked against the schema before anything is written.  An
// undeclared section is a programming error (panics).
Result<void> write_section(const std::filesystem::path& path, std::string_view section,
                           const std::vector<ArrayPtr>& columns);

// Removes a section file left by an earlier run; a missing file is fine.
Result<void> remove_stale(const std::filesystem::path& path);

// Pretty-printed JSON (two-space indent, keys in byte order, no final line
// break) written atomically to `path`.
Result<void> write_json(const std::filesystem::path& path, const nlohmann::json& value);

// `directory`/provenance.json for one subsection; `facts` (an object) adds
// keys, replacing standard keys of the same name.  The directory must exist.
// "files" records the SHA-256 of every other file of the directory.
Result<void> write_provenance(const std::filesystem::path& directory, std::string_view subsection,
                              const Provenance& provenance,
                              const std::optional<nlohmann::json>& facts = std::nullopt);

// The same with the four provenance texts given one by one.
Result<void> write_provenance(const std::filesystem::path& directory, std::string_view subsection,
                              std::string_view library, std::string_view decay_library,
                              std::string_view data_version, std::string_view created_utc,
                              const std::optional<nlohmann::json>& facts = std::nullopt);

// Merges `output`/manifest.json: entries of an earlier manifest of the same
// library are kept while their directories exist; `subsections` are (re)set
// to {"parents": parents, "path": name, "provenance_sha256": digest of the
// subsection's provenance.json}.
Result<void> merge_manifest(const std::filesystem::path& output, const Provenance& provenance,
                            const std::vector<std::string>& subsections,
                            const std::vector<std::string>& parents);

// Removes a subsection directory of an earlier conversion with everything in
// it, so that none of its files stays beside the new ones; a missing
// directory is fine.
Result<void> clear_subsection(const std::filesystem::path& directory);

// Creates a directory and its missing parents.
Result<void> make_directories(const std::filesystem::path& directory);

}  // namespace kova_convert

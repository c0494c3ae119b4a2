#pragma once
// What the sources of the download cache share about a cached entry (the
// directory of a nuclide, an element or a transmutation subsection below the
// cache root): whether it exists, the record that lists its files, the
// reaction subset it holds and the stamp it must carry.  Not part of the
// cache's interface (url_cache.hpp); defined in url_cache_entry.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace pelm_nuclide::storage::url_cache {

// The error of a failed file-system call: its text.
inline kova::Error os_error(const std::error_code& ec) { return kova::Error(ec.message()); }

// A directory (links followed), or any entry at all (links not followed); a
// path holding a NUL is neither.
bool is_existing_directory(const std::filesystem::path& p);
bool entry_exists(const std::filesystem::path& p);

// An http or https address.
bool is_address(std::string_view s);

// The data_version a cached directory of `source` must carry, if any.
std::optional<std::string_view> expected_stamp(std::string_view source, bool transmutation);

// "subset/mts.json": a JSON array of 32-bit integers.
std::optional<std::set<std::int32_t>> cached_subset_mts(const std::filesystem::path& dir);

// Paths without a trailing separator, so "/cache/" and "/cache" compare equal.
std::filesystem::path without_trailing_separator(std::filesystem::path p);

// The library record of a directory: version.json of a nuclide or an element,
// provenance.json of a transmutation subsection.
bool is_record(std::string_view name);

// The record of the kind of directory `sections` makes up.
std::string_view record_of(const SectionList& sections);

// The files the record of `dir` lists (version.json of nuclides and
// elements, provenance.json of transmutation subsections); none when it has
// no record, or one that is damaged or lists no files.
std::optional<nuclear_data_schema::library_record::Files> listed_files(const std::filesystem::path& dir);

// Which files the record of one directory lists, read once and only when
// asked.
class ListedFiles {
 public:
  explicit ListedFiles(const std::filesystem::path& dir) : dir_(dir) {}
  bool contains(std::string_view file) {
    if (!read_) {
      files_ = listed_files(dir_);
      read_ = true;
    }
    return files_ && files_->contains(std::string(file));
  }

 private:
  const std::filesystem::path& dir_;
  bool read_ = false;
  std::optional<nuclear_data_schema::library_record::Files> files_;
};

// The file is in `dir`, or marked absent there while the directory's record
// does not list it: a record that lists a file says the server has it, so a
// marker (perhaps left by one failed answer) does not stand in for it.
bool resolved_in(const std::filesystem::path& dir, std::string_view file, ListedFiles& listed);

}  // namespace pelm_nuclide::storage::url_cache

// The entries of the download cache: the directories below the cache root,
// what their records list and stamp, whether they hold every file a load asks
// for, and the lock that serialises the work on each within the process.
#include "url_cache_entry.hpp"

#include <map>
#include <mutex>

#include <sys/stat.h>

#include "kova/common/files.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;
namespace library_record = nuclear_data_schema::library_record;

// stat follows symbolic links, so a link to a directory counts as one. A path holding a NUL byte
// is refused because c_str() would end at that byte and name a different path.
bool is_existing_directory(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link still counts as an entry. The NUL check
// has the same reason as above.
bool entry_exists(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_address(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

std::optional<std::string_view> expected_stamp(std::string_view source, bool transmutation) {
  return transmutation ? EXPECTED_TRANSMUTATION_DATA_VERSION(source) : EXPECTED_DATA_VERSION(source);
}

// A single bad element voids the whole list rather than being skipped. Unsigned values are bounded
// by INT32_MAX and signed ones by both limits, so [102, 2.5] or [4294967296] gives nullopt. An
// empty array gives an empty set.
std::optional<std::set<std::int32_t>> cached_subset_mts(const fs::path& dir) {
  auto value = backend::read_json(dir / "subset" / "mts.json");
  if (!value || !value->is_array()) return std::nullopt;
  std::set<std::int32_t> out;
  for (const auto& v : *value) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
      out.insert(static_cast<std::int32_t>(u));
    } else if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i < INT32_MIN || i > INT32_MAX) return std::nullopt;
      out.insert(static_cast<std::int32_t>(i));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// "/a/b/" has an empty filename and becomes "/a/b". The root "/" has no relative path, so it is
// returned unchanged.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool is_record(std::string_view name) { return name == "version.json" || name == "provenance.json"; }

// Returns the first record name in the section list, or version.json when the list names neither
// record.
std::string_view record_of(const SectionList& sections) {
  for (const auto& f : sections)
    if (is_record(f.name)) return f.name;
  return "version.json";
}

// version.json is tried first. A record that reads but yields no file list (an empty inner
// optional) falls through to provenance.json.
std::optional<library_record::Files> listed_files(const fs::path& dir) {
  for (const char* file : {"version.json", "provenance.json"}) {
    auto listed = library_check::recorded_files(dir / file);
    if (listed && *listed) return std::move(**listed);
  }
  return std::nullopt;
}

// A file without an entry counts as resolved only when section_is_resolved holds and the record
// does not list it. An absence marker therefore never stands in for a file the record lists.
bool resolved_in(const fs::path& dir, std::string_view file, ListedFiles& listed) {
  if (entry_exists(dir / file)) return true;
  return section_is_resolved(dir, file) && !listed.contains(file);
}

std::string path_text(const fs::path& path) {
  const std::string& s = path.native();
  if (kova::text::valid_utf8(s)) return s;
  // Replace each invalid byte by U+FFFD.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (c < 0x80 || (len > 1 && i + len <= s.size() && kova::text::valid_utf8(std::string_view(s).substr(i, len)))) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

std::shared_ptr<std::mutex> get_path_lock(const fs::path& target) {
  // The table is created once and never freed, and no entry is ever erased. Every caller for the
  // same path gets the same mutex for the life of the process. The mutex does not serialise work
  // across processes.
  static auto* locks = new std::pair<std::mutex, std::map<fs::path, std::shared_ptr<std::mutex>>>;
  std::lock_guard guard(locks->first);
  auto& slot = locks->second[target];  // fs::path orders component by component
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::optional<std::string> cached_data_version(const fs::path& dir) {
  for (const char* file : {"version.json", "provenance.json"}) {
    auto value = backend::read_json(dir / file);
    if (!value || !value->is_object()) continue;
    auto it = value->find("data_version");
    if (it == value->end() || !it->is_string()) continue;
    auto stamp = it->get<std::string>();
    // An empty stamp is skipped, so the other record can still supply one.
    if (!stamp.empty()) return stamp;
  }
  return std::nullopt;
}

std::optional<ReactionRanges> cached_index(const fs::path& dir) {
  // Only version.json is read for the index. provenance.json is never consulted here.
  auto value = backend::read_json(dir / "version.json");
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("reaction_ranges");
  if (it == value->end()) return std::nullopt;
  return ReactionRanges::from_json(*it);
}

std::optional<std::string> cached_address(const fs::path& dir) {
  auto text = kova::files::read_all(dir / ADDRESS_RECORD, library_record::MAX_BYTES);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool reactions_covered(const fs::path& dir, const LoadScope& scope) {
  // A whole reactions.arrow covers any scope. Otherwise each index MT that the scope asks for (all
  // of them when scope.mts is empty) must be in the cached list. MTs absent from the index are not
  // needed: with index {1,2,102}, scope {2,999} and list {2}, the result is true.
  if (entry_exists(dir / "reactions.arrow")) return true;
  auto listed = cached_subset_mts(dir);
  if (!listed) return false;
  auto index = cached_index(dir);
  if (!index) return false;
  for (const auto& [mt, spans] : index->mts) {
    (void)spans;
    bool asked = !scope.mts || scope.mts->contains(mt);
    if (asked && !listed->contains(mt)) return false;
  }
  return true;
}

bool have_all_sections(const fs::path& dir, const SectionList& sections, const std::optional<LoadScope>& subset) {
  if (!is_existing_directory(dir)) return false;
  ListedFiles listed(dir);
  for (const auto& f : sections) {
    bool ok = (f.name == "reactions.arrow" && subset) ? reactions_covered(dir, *subset)
                                                      : resolved_in(dir, f.name, listed);
    if (!ok) return false;
  }
  return true;
}

bool is_current(const fs::path& dir, std::string_view source, bool transmutation) {
  // An expected stamp takes precedence. Failing that, an address source must equal the saved
  // address text byte for byte. With neither, there is nothing to compare and the directory counts
  // as current.
  if (auto expected = expected_stamp(source, transmutation)) return cached_data_version(dir) == *expected;
  if (is_address(source)) return cached_address(dir) == source;
  return true;
}

}  // namespace pelm_nuclide::storage::url_cache

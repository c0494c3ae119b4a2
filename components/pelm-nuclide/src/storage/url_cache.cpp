// The download and cache protocol.
#include "pelm_nuclide/storage/url_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/storage/library_check.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

kova::Error os_error(const std::error_code& ec) { return kova::Error(ec.message()); }
kova::Error os_error_errno(int err) { return kova::Error(std::strerror(err)); }

bool is_existing_directory(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_address(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

std::optional<std::string_view> expected_stamp(std::string_view source, bool transmutation) {
  return transmutation ? EXPECTED_TRANSMUTATION_DATA_VERSION(source) : EXPECTED_DATA_VERSION(source);
}

std::string_view table_name(bool transmutation) {
  return transmutation ? "EXPECTED_TRANSMUTATION_DATA_VERSION" : "EXPECTED_DATA_VERSION";
}

std::string quoted_stamp(const std::optional<std::string>& stamp) {
  return stamp ? kova::text::quoted(*stamp) : std::string("no data_version");
}

// Writes `bytes` to a new file (mode 0666 before the umask).
kova::Result<void> write_file(const fs::path& path, std::string_view bytes) {
  if (path.native().find('\0') != std::string::npos) return kova::fail("{}", std::strerror(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_errno(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(os_error_errno(errno));
  return {};
}

// "subset/mts.json": a JSON array of 32-bit integers.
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

std::string mts_json(const std::set<std::int32_t>& mts) {
  std::string out = "[";
  bool first = true;
  for (auto mt : mts) {
    if (!first) out += ',';
    first = false;
    out += std::to_string(mt);
  }
  return out + "]";
}

// Paths without a trailing separator, so "/cache/" and "/cache" compare equal.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Removes `dir` on destruction unless dismissed.
struct StagingGuard {
  fs::path dir;
  bool active = true;
  ~StagingGuard() {
    if (active) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

// Staging directories of `name` left by processes that are gone (killed
// during a download) are removed; those of running processes are theirs.
void remove_dead_stagings(const fs::path& parent, const std::string& name) {
  const std::string prefix = fmt::format(".staging-{}-", name);
  std::error_code ec;
  std::vector<fs::path> dead;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.starts_with(prefix)) continue;
    long pid = 0;
    const char* first = leaf.data() + prefix.size();
    auto [end, err] = std::from_chars(first, leaf.data() + leaf.size(), pid);
    if (err != std::errc{} || end != leaf.data() + leaf.size()) continue;
    if (kova::library_dir::process_gone(pid)) dead.push_back(it->path());
  }
  for (const auto& p : dead) fs::remove_all(p, ec);
}

kova::Result<void> check_name(std::string_view name, bool photon) {
  if (endf::data::zam(name)) return {};
  if (photon) {
    for (auto s : kova::elements::SYMBOLS)
      if (s == name && s != "n") return {};
    return kova::fail("Invalid element name '{}': expected an element symbol such as Fe", name);
  }
  return kova::fail("Invalid nuclide name '{}': expected a name such as Fe56 or Ag110_m1", name);
}

std::string availability_list(const NameSet& names) {
  // The set is ordered by bytes already.
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The tail of the error of a download that failed its check.
std::string damaged(std::string_view fault) {
  return fmt::format("the download is damaged: {}. Nothing was cached from it; the next call fetches it again.",
                     fault);
}

// The library record of a directory: version.json of a nuclide or an element,
// provenance.json of a transmutation subsection.
bool is_record(std::string_view name) { return name == "version.json" || name == "provenance.json"; }

// The name -> SHA-256 map a converter recorded in version.json (nuclides,
// elements) or provenance.json (transmutation subsections) of `dir`.
std::optional<std::map<std::string, std::string>> recorded_digests(const fs::path& dir) {
  for (const char* file : {"version.json", "provenance.json"})
    if (auto out = library_check::recorded_digests(dir / file)) return out;
  return std::nullopt;
}

// The digests of a download: those of the record it fetched, else those of
// the directory it adds to.
std::optional<std::map<std::string, std::string>> download_digests(const fs::path& staging, const fs::path& target) {
  auto digests = recorded_digests(staging);
  if (!digests) digests = recorded_digests(target);
  return digests;
}

// Which files the record of one directory lists, read once and only when
// asked.
class ListedFiles {
 public:
  explicit ListedFiles(const fs::path& dir) : dir_(dir) {}
  bool contains(std::string_view file) {
    if (!read_) {
      digests_ = recorded_digests(dir_);
      read_ = true;
    }
    return digests_ && digests_->contains(std::string(file));
  }

 private:
  const fs::path& dir_;
  bool read_ = false;
  std::optional<std::map<std::string, std::string>> digests_;
};

// The file is in `dir`, or marked absent there while the directory's record
// does not list it: a record that lists a file says the server has it, so a
// marker (perhaps left by one failed answer) does not stand in for it.
bool resolved_in(const fs::path& dir, std::string_view file, ListedFiles& listed) {
  if (entry_exists(dir / file)) return true;
  return section_is_resolved(dir, file) && !listed.contains(file);
}

// The byte-range fetch of "reactions.arrow".  False when there is no usable
// index (the caller then fetches the whole file, which is checked against
// its recorded digest).  Every span is checked against the digest the index
// records for it before the spans are spliced and written, so a damaged or
// shifted answer is never cached; an index whose spans carry no digests is
// not used.
kova::Result<bool> fetch_reaction_subset(std::string_view address, const fs::path& target, const fs::path& staging,
                                         const LoadScope& subset, std::vector<std::string>& recorded) {
  auto index = cached_index(staging);
  if (!index) index = cached_index(target);
  if (!index) return false;

  // The MTs asked for and those already cached, so a subset only grows.
  std::set<std::int32_t> wanted;
  if (subset.mts) wanted = *subset.mts;
  if (is_existing_directory(target) && !entry_exists(target / "reactions.arrow")) {
    if (auto cached = cached_subset_mts(target)) wanted.insert(cached->begin(), cached->end());
  }
  std::set<std::int32_t> mts;
  for (const auto& [mt, by_label] : index->mts)
    if (wanted.contains(mt)) mts.insert(mt);

  const auto parts = nuclear_data_schema::reaction_ranges::subset_parts(*index, mts);
  for (const auto& p : parts) {
    // A broken index, or a span that could not be checked: fetch the whole file.
    if (p.length == 0 || p.offset > UINT64_MAX - p.length || !index->digests.contains(p)) return false;
  }
  const auto ranges = nuclear_data_schema::reaction_ranges::coalesce(
      parts.front(), std::vector<nuclear_data_schema::Span>(parts.begin() + 1, parts.end()));

  const auto file_address = file_url(address, "reactions.arrow");
  std::vector<std::string> bodies;
  for (const auto& r : ranges) {
    auto outcome = fetch(file_address, ByteRange{r.offset, r.length});
    if (std::holds_alternative<FetchOutcome::NotFound>(outcome.value))
      return kova::fail("{}: 404, but its version.json names byte ranges", file_address);
    if (auto* failed = std::get_if<FetchOutcome::Failed>(&outcome.value)) return std::unexpected(failed->error);
    auto& got = std::get<FetchOutcome::Fetched>(outcome.value);
    if (!got.partial) {
      // The server sent the whole file.
      KOVA_TRY_VOID(write_file(staging / "reactions.arrow", got.body));
      recorded.emplace_back("reactions.arrow");
      return true;
    }
    if (got.body.size() != r.length) {
      return kova::fail("{}: asked for {} bytes at {} and got {}", file_address, r.length, r.offset,
                        got.body.size());
    }
    bodies.push_back(std::move(got.body));
  }
  const std::string spliced = nuclear_data_schema::reaction_ranges::splice_spans(bodies);
  bodies.clear();
  if (auto fault = nuclear_data_schema::reaction_ranges::spliced_fault(*index, parts, spliced); !fault.empty())
    return kova::fail("{}: {}", file_address, damaged(fault));
  std::error_code ec;
  fs::create_directories(staging / "subset", ec);
  if (ec) return std::unexpected(os_error(ec));
  KOVA_TRY_VOID(write_file(staging / "subset" / "reactions.arrow", spliced));
  KOVA_TRY_VOID(write_file(staging / "subset" / "mts.json", mts_json(mts)));
  recorded.emplace_back("subset/reactions.arrow");
  recorded.emplace_back("subset/mts.json");
  return true;
}

kova::Result<void> fetch_whole(std::string_view address, const fs::path& staging, const fs::path& target,
                               const SectionFile& file, std::string_view source,
                               std::optional<std::string_view> nuclide, std::vector<std::string>& recorded) {
  const auto file_address = file_url(address, file.name);
  auto outcome = fetch(file_address);
  if (auto* got = std::get_if<FetchOutcome::Fetched>(&outcome.value)) {
    if (auto w = write_file(staging / file.name, got->body); !w)
      return kova::fail("{}: {}", path_text(staging / file.name), w.error().message());
    recorded.emplace_back(file.name);
    return {};
  }
  if (auto* failed = std::get_if<FetchOutcome::Failed>(&outcome.value)) return std::unexpected(failed->error);
  // Only a file the library's record does not list may be marked absent: a
  // listed one is missing from this answer, not from the library.
  const auto digests = download_digests(staging, target);
  const bool listed = digests && digests->contains(std::string(file.name));
  if (!file.required && !listed) {
    const std::string marker = std::string(file.name) + ".absent";
    KOVA_TRY_VOID(write_file(staging / marker, ""));
    recorded.push_back(marker);
    return {};
  }
  std::string message = fmt::format("Failed to download {}: 404 Not Found", file_address);
  if (listed) {
    message += fmt::format(
        ", though the library's {} lists {}: the server's copy of the library is incomplete. Nothing was cached "
        "from it; the next call fetches it again.",
        entry_exists(staging / "provenance.json") || entry_exists(target / "provenance.json") ? "provenance.json"
                                                                                                 : "version.json",
        file.name);
  } else if (nuclide) {
    if (const auto* names = embedded_index_for(source)) {
      if (names->contains(*nuclide)) {
        message += fmt::format("\n\nThe server holds '{}' of '{}' without its required file {}.", *nuclide, source,
                               file.name);
      } else {
        message += fmt::format("\n\nNuclide '{}' is not available in '{}'. Available nuclides/elements:\n{}",
                               *nuclide, source, availability_list(*names));
      }
    }
  }
  return kova::fail("{}", message);
}

// What is wrong with the form of one library file's bytes: an Arrow IPC file
// begins and ends with "ARROW1", a JSON file parses.  Empty when nothing is.
std::string form_fault(std::string_view name, std::string_view bytes) {
  constexpr std::string_view MAGIC = "ARROW1";
  if (name.ends_with(".arrow") && (bytes.size() < 2 * MAGIC.size() || !bytes.starts_with(MAGIC) ||
                                   !bytes.ends_with(MAGIC)))
    return fmt::format("{} bytes that do not form an Arrow IPC file (it begins and ends with ARROW1)", bytes.size());
  if (name.ends_with(".json") && nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false).is_discarded())
    return fmt::format("{} bytes that are not JSON", bytes.size());
  return {};
}

// Whether one library file has the digest the library records for it: every
// file but the record itself needs one.  Empty when it does.
std::string digest_fault(std::string_view name, std::string_view bytes,
                         const std::optional<std::map<std::string, std::string>>& digests) {
  if (is_record(name)) return {};
  const std::string* recorded = nullptr;
  if (digests)
    if (auto it = digests->find(std::string(name)); it != digests->end()) recorded = &it->second;
  if (recorded == nullptr)
    return fmt::format("{} bytes without a digest in the library's record to check them against", bytes.size());
  const std::string found = kova::sha256::hex(bytes);
  if (found != *recorded)
    return fmt::format("{} bytes with SHA-256 {}, where the library records {}", bytes.size(), found, *recorded);
  return {};
}

std::string file_fault(std::string_view name, std::string_view bytes,
                       const std::optional<std::map<std::string, std::string>>& digests) {
  if (auto fault = form_fault(name, bytes); !fault.empty()) return fault;
  return digest_fault(name, bytes, digests);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What is wrong with the reaction subset of `dir` ("subset/reactions.arrow"
// with "subset/mts.json"): it must be exactly the spans of the MTs it lists,
// each with the digest `index` records for it.  Empty when nothing is.
std::string subset_fault(const fs::path& dir, const std::optional<ReactionRanges>& index) {
  const auto mts = cached_subset_mts(dir);
  if (!mts) return "subset/mts.json is not a JSON array of MT numbers";
  if (!index) return "the library's version.json has no byte-range index to check it against";
  const auto parts = nuclear_data_schema::reaction_ranges::subset_parts(*index, *mts);
  return nuclear_data_schema::reaction_ranges::spliced_fault(*index, parts, read_all(dir / "subset" / "reactions.arrow"));
}

// The record a download is checked against, for messages.
std::string_view record_name(const fs::path& staging, const fs::path& target) {
  for (const auto* dir : {&staging, &target})
    for (std::string_view name : {"version.json", "provenance.json"})
      if (entry_exists(*dir / name)) return name;
  return "version.json";
}

// A staged download is committed only when every file it fetched is what it
// claims to be (see file_fault and subset_fault); a transfer cut short, a
// length the server got wrong or a flipped bit fails here and nothing is
// cached.  A download whose library records no digests cannot be checked and
// is refused.
kova::Result<void> check_download(std::string_view address, const fs::path& staging, const fs::path& target,
                                  const std::vector<std::string>& recorded) {
  const auto digests = download_digests(staging, target);
  // The record first (it must parse), then whether it gives anything to
  // check the other files against.
  for (const auto& rel : recorded) {
    if (!is_record(rel)) continue;
    if (auto fault = file_fault(rel, read_all(staging / rel), digests); !fault.empty())
      return kova::fail("{}: {}", file_url(address, rel), damaged(fault));
  }
  if (!digests) {
    return kova::fail(
        "{}: the download cannot be checked: the library's {} records no file digests (\"files\"), so a damaged "
        "file would go unnoticed. Nothing was cached from it.",
        address, record_name(staging, target));
  }
  // The record's names become paths when the library is read: a name that is
  // not one file of this directory ("../x", "/dev/zero") would send the
  // readers outside it, so such a record is not cached.
  for (const auto& [name, digest] : *digests) {
    if (auto plain = kova::files::check_plain_name(name); !plain) {
      return kova::fail("{}: the library's {} names a file outside its directory: {}. Nothing was cached from it.", address,
                        record_name(staging, target), plain.error().message());
    }
  }
  for (const auto& rel : recorded) {
    if (is_record(rel) || rel.ends_with(".absent") || rel == ADDRESS_RECORD || rel == "subset/mts.json") continue;
    std::string fault;
    if (rel == "subset/reactions.arrow") {
      auto index = cached_index(staging);
      if (!index) index = cached_index(target);
      fault = subset_fault(staging, index);
    } else {
      fault = file_fault(rel, read_all(staging / rel), digests);
    }
    if (!fault.empty())
      return kova::fail("{}: {}", file_url(address, rel == "subset/reactions.arrow" ? "reactions.arrow" : rel),
                        damaged(fault));
  }
  return {};
}

// Moves the recorded files of `staging` into the existing directory `target`;
// with `keep_existing`, files the target already resolves are left alone.
kova::Result<void> move_files_into(const fs::path& staging, const fs::path& target,
                                   const std::vector<std::string>& recorded, bool keep_existing) {
  bool whole_reactions = false;
  for (const auto& rel : recorded) {
    const fs::path to = target / rel;
    if (keep_existing && entry_exists(to)) continue;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(os_error(ec));
    fs::rename(staging / rel, to, ec);
    if (ec) return std::unexpected(os_error(ec));
    // A marker the file now replaces goes.
    fs::remove(fs::path(to.native() + ".absent"), ec);
    if (rel == "reactions.arrow") whole_reactions = true;
  }
  std::error_code ec;
  if (whole_reactions) fs::remove_all(target / "subset", ec);
  fs::remove_all(staging, ec);
  return {};
}

}  // namespace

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
    if (!stamp.empty()) return stamp;
  }
  return std::nullopt;
}

std::optional<ReactionRanges> cached_index(const fs::path& dir) {
  auto value = backend::read_json(dir / "version.json");
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("reaction_ranges");
  if (it == value->end()) return std::nullopt;
  return ReactionRanges::from_json(*it);
}

std::optional<std::string> cached_address(const fs::path& dir) {
  auto text = backend::read_to_string(dir / ADDRESS_RECORD);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool reactions_covered(const fs::path& dir, const LoadScope& scope) {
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
  if (auto expected = expected_stamp(source, transmutation)) return cached_data_version(dir) == *expected;
  if (is_address(source)) return cached_address(dir) == source;
  return true;
}

kova::Result<void> evict_if_stale(const fs::path& target, std::string_view source, bool transmutation) {
  if (!is_existing_directory(target)) return {};
  auto expected = expected_stamp(source, transmutation);
  if (!expected && !is_address(source)) return {};
  if (is_current(target, source, transmutation)) return {};
  KOVA_TRY(auto root, get_cache_dir());
  const auto name = target.filename();
  const bool plain_name = !name.empty() && name != "." && name != "..";
  if (!plain_name ||
      without_trailing_separator(target.parent_path()) != without_trailing_separator(root)) {
    return kova::fail("refusing to evict {}: not a direct child of the cache directory {}", path_text(target),
                      path_text(root));
  }
  if (expected) {
    fmt::print(stdout,
               "Cached '{}' data at {} is from a different release than this build of Kova expects (found {}, "
               "expected {}); re-downloading it.\n",
               source, path_text(target), quoted_stamp(cached_data_version(target)),
               kova::text::quoted(*expected));
  } else {
    auto recorded = cached_address(target);
    fmt::print(stdout, "Cached data at {} was fetched from {}, not from {}; re-downloading it.\n", path_text(target),
               recorded ? kova::text::quoted(*recorded) : std::string("an unrecorded address"),
               kova::text::quoted(source));
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

kova::Result<void> check_cached(const fs::path& dir) {
  const auto digests = recorded_digests(dir);
  // A file of the wrong form is named first; one whose digest differs (or
  // that has none to check) after every file's form was seen.
  std::optional<kova::Error> content;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "subset" && it->is_directory(ec)) {
      if (!entry_exists(it->path() / "reactions.arrow") && !entry_exists(it->path() / "mts.json")) continue;
      if (auto fault = subset_fault(dir, cached_index(dir)); !fault.empty() && !content)
        content = kova::Error(fmt::format("{}: {}", path_text(it->path() / "reactions.arrow"), fault));
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    if (name.starts_with(".") || name.ends_with(".absent")) continue;
    const std::string bytes = read_all(it->path());
    if (auto fault = form_fault(name, bytes); !fault.empty())
      return kova::fail("{}: {}", path_text(it->path()), fault);
    if (!digests || content) continue;
    if (auto fault = digest_fault(name, bytes, digests); !fault.empty())
      content = kova::Error(fmt::format("{}: {}", path_text(it->path()), fault));
  }
  if (ec) return kova::fail("{}: {}", path_text(dir), ec.message());
  if (!digests)
    return kova::fail("{}: no library record with file digests (\"files\" of version.json or provenance.json)",
                      path_text(dir));
  if (content) return std::unexpected(std::move(*content));
  return {};
}

kova::Result<std::string> evict_if_damaged(const fs::path& dir) {
  auto fault = check_cached(dir);
  if (fault) return std::string();
  KOVA_TRY(auto root, get_cache_dir());
  if (without_trailing_separator(dir.parent_path()) != without_trailing_separator(root)) return std::string();
  auto lock = get_path_lock(dir);
  std::lock_guard guard(*lock);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return kova::fail("{}: {}", path_text(dir), ec.message());
  return fmt::format(" The cached copy failed its check ({}) and was removed, so the next call downloads it again.",
                     fault.error().message());
}

kova::Error stale_after_download_error(std::string_view source, const fs::path& target, bool transmutation) {
  auto expected = expected_stamp(source, transmutation);
  return kova::Error(fmt::format(
      "'{}' was downloaded fresh and still reports data_version {}, but this build of Kova expects {}. The "
      "published data has not been stamped with the version this Kova release pins, so either the publish or {} "
      "in url_cache is wrong. Cached at {}.",
      source, quoted_stamp(cached_data_version(target)),
      expected ? kova::text::quoted(*expected) : std::string("no data_version"), table_name(transmutation),
      path_text(target)));
}

kova::Result<void> download_sections(std::string_view address, const fs::path& target, const SectionList& sections,
                                     std::string_view source, std::optional<std::string_view> nuclide,
                                     const std::optional<LoadScope>& subset) {
  const bool target_was_directory = is_existing_directory(target);
  std::vector<SectionFile> missing;
  ListedFiles listed(target);
  for (const auto& f : sections) {
    bool resolved = false;
    if (target_was_directory) {
      resolved = (f.name == "reactions.arrow" && subset) ? reactions_covered(target, *subset)
                                                         : resolved_in(target, f.name, listed);
    }
    if (!resolved) missing.push_back(f);
  }
  if (missing.empty()) return {};

  fmt::print(stdout, "Downloading {} section(s) to cache: {} -> {}\n", missing.size(), address,
             kova::text::quoted(path_text(target)));
  std::fflush(stdout);

  const fs::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return kova::fail("cache target has no parent directory");
  std::string final_name = target.filename().native();
  if (final_name.empty() || !kova::text::valid_utf8(final_name)) final_name = "nuc";
  const fs::path staging = parent / fmt::format(".staging-{}-{}", final_name, ::getpid());

  std::error_code ec;
  remove_dead_stagings(parent, final_name);
  if (entry_exists(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return kova::fail("{}: {}", path_text(staging), ec.message());
  }
  fs::create_directories(staging, ec);
  if (ec) return kova::fail("{}: {}", path_text(staging), ec.message());
  StagingGuard guard{staging};

  // The library's record first: which files it lists decides what a 404
  // means for the others.
  std::stable_partition(missing.begin(), missing.end(), [](const SectionFile& f) { return is_record(f.name); });
  std::vector<std::string> recorded;
  for (const auto& f : missing) {
    if (f.name == "reactions.arrow" && subset) {
      KOVA_TRY(bool done, fetch_reaction_subset(address, target, staging, *subset, recorded));
      if (done) continue;
    }
    KOVA_TRY_VOID(fetch_whole(address, staging, target, f, source, nuclide, recorded));
  }
  KOVA_TRY_VOID(check_download(address, staging, target, recorded));
  if (is_address(source) && !expected_stamp(source, false)) {
    KOVA_TRY_VOID(write_file(staging / ADDRESS_RECORD, source));
    recorded.emplace_back(ADDRESS_RECORD);
  }

  // From here on a failed move leaves the staging directory for the next
  // download of this target to clear.
  guard.active = false;
  if (!target_was_directory) {
    if (is_existing_directory(target)) {
      // Another process installed the target meanwhile: keep it, add only
      // what it lacks, and drop our staging directory.
      return move_files_into(staging, target, recorded, /*keep_existing=*/true);
    }
    fs::remove_all(target, ec);  // whatever is in the way; failures ignored
    ec.clear();
    fs::rename(staging, target, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
  }
  return move_files_into(staging, target, recorded, /*keep_existing=*/false);
}

namespace {

// A cached nuclide directory whose version.json records no file digests
// (written before downloads were checked) cannot take the files it lacks, as
// a download into it could not be checked: it is removed (only a direct child
// of the cache root) with a notice, and fetched again whole.
kova::Result<void> evict_if_unchecked(const fs::path& target) {
  if (!is_existing_directory(target) || !entry_exists(target / "version.json") || recorded_digests(target))
    return {};
  KOVA_TRY(auto root, get_cache_dir());
  if (without_trailing_separator(target.parent_path()) != without_trailing_separator(root)) return {};
  fmt::print(stdout, "Cached data at {} records no file digests, so it cannot be checked; re-downloading it.\n",
             path_text(target));
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

}  // namespace

kova::Result<fs::path> download_and_cache(std::string_view address, std::string_view source, std::string_view nuclide,
                                          bool photon, const LoadScope& scope) {
  KOVA_TRY_VOID(check_name(nuclide, photon));
  KOVA_TRY(auto root, get_cache_dir());
  const fs::path target = root / (is_keyword(source) ? keyword_dir_name(source, nuclide) : address_dir_name(nuclide));

  const SectionList sections =
      photon ? element_sections() : nuclide_sections(scope.cross_sections_only, scope.covariance);
  std::optional<LoadScope> subset;
  if (!photon && scope.cross_sections_only && scope.mts) subset = scope;

  auto ready = [&] { return have_all_sections(target, sections, subset) && is_current(target, source, false); };
  if (ready()) return target;

  auto lock = get_path_lock(target);
  std::lock_guard guard(*lock);
  if (ready()) return target;

  KOVA_TRY_VOID(evict_if_stale(target, source, false));
  KOVA_TRY_VOID(evict_if_unchecked(target));
  if (const auto* names = embedded_index_for(source); names != nullptr && !names->contains(nuclide)) {
    return kova::fail("Nuclide '{}' is not available in '{}'.\n\nAvailable nuclides/elements:\n{}", nuclide, source,
                      availability_list(*names));
  }
  KOVA_TRY_VOID(download_sections(address, target, sections, source, nuclide, subset));
  if (is_current(target, source, false)) return target;
  return std::unexpected(stale_after_download_error(source, target, false));
}

kova::Result<fs::path> cached_subsection(std::string_view address, std::string_view source, const fs::path& target,
                                         const SectionList& sections) {
  // A marker an earlier release left for a file the record lists does not
  // make the subsection ready: the file is fetched into it.
  auto ready = [&] {
    if (!entry_exists(target) || !is_current(target, source, true)) return false;
    ListedFiles listed(target);
    for (const auto& f : sections)
      if (!entry_exists(target / f.name) && section_is_resolved(target, f.name) && listed.contains(f.name))
        return false;
    return true;
  };
  if (ready()) return target;
  auto lock = get_path_lock(target);
  std::lock_guard guard(*lock);
  if (ready()) return target;
  KOVA_TRY_VOID(evict_if_stale(target, source, true));
  KOVA_TRY_VOID(download_sections(address, target, sections, source, std::nullopt, std::nullopt));
  if (is_current(target, source, true)) return target;
  return std::unexpected(stale_after_download_error(source, target, true));
}

}  // namespace pelm_nuclide::storage::url_cache

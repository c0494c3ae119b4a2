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
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;
namespace library_record = nuclear_data_schema::library_record;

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

// The record of the kind of directory `sections` makes up.
std::string_view record_of(const SectionList& sections) {
  for (const auto& f : sections)
    if (is_record(f.name)) return f.name;
  return "version.json";
}

// The files the record of `dir` lists (version.json of nuclides and
// elements, provenance.json of transmutation subsections); none when it has
// no record, or one that is damaged or lists no files.
std::optional<library_record::Files> listed_files(const fs::path& dir) {
  for (const char* file : {"version.json", "provenance.json"}) {
    auto listed = library_check::recorded_files(dir / file);
    if (listed && *listed) return std::move(**listed);
  }
  return std::nullopt;
}

// Which files the record of one directory lists, read once and only when
// asked.
class ListedFiles {
 public:
  explicit ListedFiles(const fs::path& dir) : dir_(dir) {}
  bool contains(std::string_view file) {
    if (!read_) {
      files_ = listed_files(dir_);
      read_ = true;
    }
    return files_ && files_->contains(std::string(file));
  }

 private:
  const fs::path& dir_;
  bool read_ = false;
  std::optional<library_record::Files> files_;
};

// The file is in `dir`, or marked absent there while the directory's record
// does not list it: a record that lists a file says the server has it, so a
// marker (perhaps left by one failed answer) does not stand in for it.
bool resolved_in(const fs::path& dir, std::string_view file, ListedFiles& listed) {
  if (entry_exists(dir / file)) return true;
  return section_is_resolved(dir, file) && !listed.contains(file);
}

// What one pass over a file gives the checks: its size, its SHA-256, its
// first and last bytes and, for a JSON file no larger than a record may be,
// its text.  A file that cannot be opened as a regular file (a pipe, a
// device, a directory in its place) gives `error` and nothing else.
struct Scan {
  std::string error;
  std::uint64_t size = 0;
  std::string sha256;
  std::string head, tail;  // at most 6 bytes each
  std::optional<std::string> text;
};

Scan scan(const fs::path& path) {
  Scan out;
  auto file = kova::files::RegularFile::open(path, /*bare=*/true);
  if (!file) {
    out.error = file.error().message();
    return out;
  }
  const bool json = path.filename().native().ends_with(".json");
  if (json && file->size() <= library_record::MAX_BYTES) out.text.emplace();
  kova::sha256::Hasher hasher;
  std::string chunk(std::size_t{1} << 16, '\0');
  while (true) {
    const ssize_t n = ::read(file->fd(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = std::strerror(errno);
      return out;
    }
    if (n == 0) break;
    kova::stop::check();  // a large file checked by a call asked to stop
    const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    hasher.update(got);
    if (out.head.size() < 6) out.head += got.substr(0, 6 - out.head.size());
    out.tail = std::string(out.tail) + std::string(got.substr(got.size() > 6 ? got.size() - 6 : 0));
    if (out.tail.size() > 6) out.tail.erase(0, out.tail.size() - 6);
    if (out.text) {
      if (out.text->size() + got.size() > library_record::MAX_BYTES) out.text.reset();
      else out.text->append(got);
    }
    out.size += static_cast<std::uint64_t>(n);
  }
  out.sha256 = hasher.hex();
  return out;
}

// What is wrong with the form of one library file: it is not a regular file;
// an Arrow IPC file begins and ends with "ARROW1"; a JSON file parses, and a
// record is no larger than a record may be, names no member twice and gives
// its sizes as byte counts.  Empty when nothing is.
std::string form_fault(std::string_view name, const Scan& s) {
  if (!s.error.empty()) return s.error;
  constexpr std::string_view MAGIC = "ARROW1";
  if (name.ends_with(".arrow") && (s.size < 2 * MAGIC.size() || s.head != MAGIC || s.tail != MAGIC))
    return fmt::format("{} bytes that do not form an Arrow IPC file (it begins and ends with ARROW1)", s.size);
  if (!name.ends_with(".json")) return {};
  if (!s.text)
    return fmt::format("{} bytes, more than the {} bytes a library record may hold", s.size,
                       library_record::MAX_BYTES);
  if (auto nesting = library_record::nesting_fault(*s.text); !nesting.empty())
    return fmt::format("{} bytes of JSON of which {}", s.size, nesting);
  if (nlohmann::json::parse(*s.text, nullptr, /*allow_exceptions=*/false).is_discarded())
    return fmt::format("{} bytes that are not JSON", s.size);
  if (!is_record(name)) return {};
  auto doc = library_record::parse(*s.text);
  if (!doc) return fmt::format("{} bytes of a record in which {}", s.size, doc.error().message());
  if (auto listed = library_record::files(*doc); !listed)
    return fmt::format("{} bytes of a record of which {}", s.size, listed.error().message());
  return {};
}

// What the library's record says of the file `name`; null when it lists none.
const library_record::Listed* listed_in(const std::optional<library_record::Files>& files, std::string_view name) {
  if (!files) return nullptr;
  auto it = files->find(std::string(name));
  return it == files->end() ? nullptr : &it->second;
}

// Whether a file of `size` bytes has the size the record gives it, where it
// gives one.  Empty when it does.
std::string size_fault(std::uint64_t size, const library_record::Listed* listed) {
  if (listed == nullptr || !listed->size || *listed->size == size) return {};
  return fmt::format("{} bytes, where the library records {} bytes for it", size, *listed->size);
}

// Whether one library file has the size and the digest the library records
// for it: every file but the record itself needs a digest; the size is
// compared where the record gives one.  Empty when it does.
std::string digest_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files) {
  if (is_record(name)) return {};
  const library_record::Listed* listed = listed_in(files, name);
  if (listed == nullptr || listed->sha256.empty())
    return fmt::format("{} bytes without a digest in the library's record to check them against", s.size);
  if (auto fault = size_fault(s.size, listed); !fault.empty()) return fault;
  if (s.sha256 != listed->sha256)
    return fmt::format("{} bytes with SHA-256 {}, where the library records {}", s.size, s.sha256, listed->sha256);
  return {};
}

std::string file_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files) {
  if (auto fault = form_fault(name, s); !fault.empty()) return fault;
  return digest_fault(name, s, files);
}

// The bytes of a small file of a cached or staged directory (the reaction
// subset, its MT list), read as a regular file; empty when it cannot be read
// (the checks then report it as what it is not).
std::string read_small(const fs::path& path, std::uint64_t limit) {
  auto bytes = kova::files::read_all(path, limit);
  return bytes ? std::move(*bytes) : std::string();
}

// What is wrong with the reaction subset of `dir` ("subset/reactions.arrow"
// with "subset/mts.json"): it must be exactly the spans of the MTs it lists,
// each with the digest `index` records for it.  Empty when nothing is.
std::string subset_fault(const fs::path& dir, const std::optional<ReactionRanges>& index) {
  for (const char* file : {"reactions.arrow", "mts.json"})
    if (auto why = kova::files::irregular_kind(dir / "subset" / file); !why.empty())
      return fmt::format("subset/{}: {}", file, why);
  const auto mts = cached_subset_mts(dir);
  if (!mts) return "subset/mts.json is not a JSON array of MT numbers";
  if (!index) return "the library's version.json has no byte-range index to check it against";
  const auto parts = nuclear_data_schema::reaction_ranges::subset_parts(*index, *mts);
  // The subset is no longer than the spans it is made of and the marker.
  std::uint64_t total = 8;
  for (const auto& part : parts) total = part.length > UINT64_MAX - total ? UINT64_MAX : total + part.length;
  return nuclear_data_schema::reaction_ranges::spliced_fault(
      *index, parts, read_small(dir / "subset" / "reactions.arrow", total));
}

// The record a download is checked against: the one it fetched, else the
// one of the directory it adds to.
struct Record {
  std::string name;  // "version.json" or "provenance.json"
  std::optional<library_record::Files> files;  // none: no record, or one without digests
  bool cached = false;  // the target's, fetched by an earlier download
};

// A download that failed because the server's files do not match the record
// cached by an earlier download: that record may be the damaged one.
struct Blame {
  bool cached_record = false;
};

kova::Result<Record> record_in_use(std::string_view address, const fs::path& staging, const fs::path& target,
                                   std::string_view name, Blame& blame) {
  Record out{std::string(name), std::nullopt, false};
  if (entry_exists(staging / name)) {
    const Scan s = scan(staging / name);
    if (auto fault = form_fault(name, s); !fault.empty())
      return kova::fail("{}: {}", file_url(address, name), damaged(fault));
    out.files = *library_record::files(*library_record::parse(*s.text));
    return out;
  }
  if (entry_exists(target / name)) {
    out.cached = true;
    auto listed = library_check::recorded_files(target / name);
    if (!listed) {
      blame.cached_record = true;
      return kova::fail("{}: the cached record is damaged: {}", path_text(target / name), listed.error().message());
    }
    out.files = std::move(*listed);
  }
  return out;
}

// The byte-range fetch of "reactions.arrow".  False when there is no usable
// index (the caller then fetches the whole file, which is checked against
// its recorded digest).  Every span is checked against the digest the index
// records for it before the spans are spliced and written, so a damaged or
// shifted answer is never cached; an index whose spans carry no digests is
// not used.
kova::Result<bool> fetch_reaction_subset(std::string_view address, const fs::path& target, const fs::path& staging,
                                         const LoadScope& subset, const Record& record,
                                         std::vector<std::string>& recorded, Blame& blame) {
  auto index = cached_index(staging);
  const bool cached_index_used = !index;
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
  // A server that ignores ranges sends the whole file: it is bounded as a
  // whole-file answer is, and streams to the staging file as one does.  A
  // range answer streams there too and is read back from it.
  FetchOptions options;
  options.into = staging / "reactions.arrow";
  if (record.files)
    if (auto it = record.files->find("reactions.arrow"); it != record.files->end() && it->second.size) {
      options.max_bytes = *it->second.size;
      options.bound = fmt::format("the library's {} records for it", record.name);
    }
  std::vector<std::string> bodies;
  for (const auto& r : ranges) {
    options.range = ByteRange{r.offset, r.length};
    auto outcome = fetch(file_address, options);
    if (std::holds_alternative<FetchOutcome::NotFound>(outcome.value))
      return kova::fail("{}: 404, but its version.json names byte ranges", file_address);
    if (auto* failed = std::get_if<FetchOutcome::Failed>(&outcome.value)) {
      if (failed->over_limit && (cached_index_used || record.cached)) blame.cached_record = true;
      return std::unexpected(failed->error);
    }
    const auto& got = std::get<FetchOutcome::Fetched>(outcome.value);
    if (!got.partial) {
      // The server sent the whole file, and it is in place.
      recorded.emplace_back("reactions.arrow");
      return true;
    }
    auto part = kova::files::read_all(*options.into, r.length);
    std::error_code ec;
    fs::remove(*options.into, ec);
    if (!part) return std::unexpected(part.error());
    if (part->size() != r.length)
      return kova::fail("{}: asked for {} bytes at {} and got {}", file_address, r.length, r.offset, part->size());
    bodies.push_back(std::move(*part));
  }
  const std::string spliced = nuclear_data_schema::reaction_ranges::splice_spans(bodies);
  bodies.clear();
  if (auto fault = nuclear_data_schema::reaction_ranges::spliced_fault(*index, parts, spliced); !fault.empty()) {
    if (cached_index_used) blame.cached_record = true;
    return kova::fail("{}: {}", file_address, damaged(fault));
  }
  std::error_code ec;
  fs::create_directories(staging / "subset", ec);
  if (ec) return std::unexpected(os_error(ec));
  KOVA_TRY_VOID(write_file(staging / "subset" / "reactions.arrow", spliced));
  KOVA_TRY_VOID(write_file(staging / "subset" / "mts.json", mts_json(mts)));
  recorded.emplace_back("subset/reactions.arrow");
  recorded.emplace_back("subset/mts.json");
  return true;
}

// Fetches one whole file into the staging directory, its body streamed to
// the file and bounded by the size the record gives it (a record itself by
// the largest a record may be).
kova::Result<void> fetch_whole(std::string_view address, const fs::path& staging, const SectionFile& file,
                               std::string_view source, std::optional<std::string_view> nuclide,
                               const Record* record, std::vector<std::string>& recorded, Blame& blame) {
  const auto file_address = file_url(address, file.name);
  FetchOptions options;
  options.into = staging / file.name;
  const library_record::Listed* listed = nullptr;
  if (record != nullptr && record->files)
    if (auto it = record->files->find(std::string(file.name)); it != record->files->end()) listed = &it->second;
  if (is_record(file.name)) {
    options.max_bytes = library_record::MAX_BYTES;
    options.bound = "a library record may hold";
  } else if (listed != nullptr && listed->size) {
    options.max_bytes = *listed->size;
    options.bound = fmt::format("the library's {} records for it", record->name);
  }
  auto outcome = fetch(file_address, options);
  if (std::holds_alternative<FetchOutcome::Fetched>(outcome.value)) {
    recorded.emplace_back(file.name);
    return {};
  }
  if (auto* failed = std::get_if<FetchOutcome::Failed>(&outcome.value)) {
    if (failed->over_limit && listed != nullptr && listed->size && record->cached) blame.cached_record = true;
    return std::unexpected(failed->error);
  }
  if (is_record(file.name) && !file.required) {
    // Without its record a directory cannot be checked, so it is not
    // downloaded at all.
    return kova::fail(
        "{}: the download cannot be checked: the server has no {} for it (404 Not Found), so a damaged file would "
        "go unnoticed. Nothing was cached from it.",
        address, file.name);
  }
  // Only a file the library's record does not list may be marked absent: a
  // listed one is missing from this answer, not from the library.
  if (!file.required && listed == nullptr) {
    const std::string marker = std::string(file.name) + ".absent";
    KOVA_TRY_VOID(write_file(staging / marker, ""));
    recorded.push_back(marker);
    return {};
  }
  std::string message = fmt::format("Failed to download {}: 404 Not Found", file_address);
  if (listed != nullptr) {
    if (record->cached) blame.cached_record = true;
    message += fmt::format(
        ", though the library's {} lists {}: the server's copy of the library is incomplete. Nothing was cached "
        "from it; the next call fetches it again.",
        record->name, file.name);
  } else if (nuclide) {
    if (const auto* names = embedded_index_for(source)) {
      if (!names->contains(*nuclide)) {
        message += fmt::format("\n\nNuclide '{}' is not available in '{}'. Available nuclides/elements:\n{}",
                               *nuclide, source, availability_list(*names));
      } else if (is_record(file.name)) {
        // No record: the server has no directory of this nuclide at all.
        message += fmt::format(
            "\n\nThe server has no '{}' of '{}' (no {} there), though this build's list of '{}' names it: the "
            "server's copy of the library is incomplete, or it serves another release.",
            *nuclide, source, file.name, source);
      } else {
        message += fmt::format("\n\nThe server holds '{}' of '{}' without its required file {}.", *nuclide, source,
                               file.name);
      }
    }
  }
  return kova::fail("{}", message);
}

// A staged download is committed only when every file it fetched is what it
// claims to be (see file_fault and subset_fault); a transfer cut short, a
// length the server got wrong or a flipped bit fails here and nothing is
// cached.
kova::Result<void> check_download(std::string_view address, const fs::path& staging, const fs::path& target,
                                  const Record& record, const std::vector<std::string>& recorded, Blame& blame) {
  for (const auto& rel : recorded) {
    if (is_record(rel) || rel.ends_with(".absent") || rel == ADDRESS_RECORD || rel == "subset/mts.json") continue;
    std::string fault;
    if (rel == "subset/reactions.arrow") {
      auto index = cached_index(staging);
      if (!index) index = cached_index(target);
      fault = subset_fault(staging, index);
    } else {
      fault = file_fault(rel, scan(staging / rel), record.files);
    }
    if (!fault.empty()) {
      if (record.cached) blame.cached_record = true;
      return kova::fail("{}: {}", file_url(address, rel == "subset/reactions.arrow" ? "reactions.arrow" : rel),
                        damaged(fault));
    }
  }
  return {};
}

// A record must give the files of its directory something to be checked
// against, and its names become paths when the library is read: a name that
// is not one file of this directory ("../x", "/dev/zero") would send the
// readers outside it, so such a record is not cached; nor one whose sizes,
// the bounds of the bodies, exceed what a library file may hold.
kova::Result<void> check_record(std::string_view address, const Record& record, Blame& blame) {
  if (!record.files) {
    if (record.cached) blame.cached_record = true;
    return kova::fail(
        "{}: the download cannot be checked: the library's {} records no file digests (\"files\"), so a damaged "
        "file would go unnoticed. Nothing was cached from it.",
        address, record.name);
  }
  for (const auto& [name, listed] : *record.files) {
    if (auto plain = kova::files::check_plain_name(name); !plain) {
      if (record.cached) blame.cached_record = true;
      return kova::fail("{}: the library's {} names a file outside its directory: {}. Nothing was cached from it.",
                        address, record.name, plain.error().message());
    }
  }
  if (auto fault = library_record::oversized(*record.files); !fault.empty()) {
    if (record.cached) blame.cached_record = true;
    return kova::fail("{}: the library's {} {}. Nothing was cached from it.", address, record.name, fault);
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
  auto text = kova::files::read_all(dir / ADDRESS_RECORD, library_record::MAX_BYTES);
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
  // The record: a damaged one fails here (the member named twice, sizes that
  // are not byte counts, a pipe in its place).
  std::optional<library_record::Files> files;
  for (const char* record : {"version.json", "provenance.json"}) {
    if (!entry_exists(dir / record)) continue;
    if (auto why = kova::files::irregular_kind(dir / record); !why.empty())
      return kova::fail("{}: {}", path_text(dir / record), why);
    auto listed = library_check::recorded_files(dir / record);
    if (!listed) return std::unexpected(listed.error());
    if (*listed && !files) files = std::move(**listed);
  }
  // An entry that is not a regular file (or a link to one) is named first;
  // then a file of the wrong form; one whose size or digest differs (or that
  // has none to check) after every file's form was seen.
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
    if (auto why = kova::files::irregular_kind(it->path()); !why.empty())
      return kova::fail("{}: {}", path_text(it->path()), why);
    if (name.starts_with(".") || name.ends_with(".absent")) continue;
    // A file of another size than the record gives is not read at all: one
    // swapped for a huge (or sparse) file is refused at once by its size.
    if (std::error_code size_ec; files && !is_record(name)) {
      const auto size = fs::file_size(it->path(), size_ec);
      const std::string fault = size_ec ? std::string() : size_fault(size, listed_in(files, name));
      if (!fault.empty()) {
        if (!content) content = kova::Error(fmt::format("{}: {}", path_text(it->path()), fault));
        continue;
      }
    }
    const Scan scanned = scan(it->path());
    if (auto fault = form_fault(name, scanned); !fault.empty())
      return kova::fail("{}: {}", path_text(it->path()), fault);
    if (!files || content) continue;
    if (auto fault = digest_fault(name, scanned, files); !fault.empty())
      content = kova::Error(fmt::format("{}: {}", path_text(it->path()), fault));
  }
  if (ec) return kova::fail("{}: {}", path_text(dir), ec.message());
  if (!files)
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

namespace {

// One download of the files `target` lacks.  With `fresh`, the target is
// taken as absent: every listed file is fetched, its record first, and the
// staged directory replaces the target whole.
kova::Result<void> download_once(std::string_view address, const fs::path& target, const SectionList& sections,
                                 std::string_view source, std::optional<std::string_view> nuclide,
                                 const std::optional<LoadScope>& subset, bool fresh, Blame& blame) {
  const bool target_was_directory = !fresh && is_existing_directory(target);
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
  // means for the others, and the size it gives each file bounds its body.
  std::stable_partition(missing.begin(), missing.end(), [](const SectionFile& f) { return is_record(f.name); });
  std::vector<std::string> recorded;
  for (const auto& f : missing)
    if (is_record(f.name)) KOVA_TRY_VOID(fetch_whole(address, staging, f, source, nuclide, nullptr, recorded, blame));
  // A fresh download reads nothing of the target, its record included.
  const fs::path no_target = staging / ".none";
  KOVA_TRY(const Record record,
           record_in_use(address, staging, fresh ? no_target : target, record_of(sections), blame));
  KOVA_TRY_VOID(check_record(address, record, blame));
  for (const auto& f : missing) {
    if (is_record(f.name)) continue;
    if (f.name == "reactions.arrow" && subset) {
      KOVA_TRY(bool done,
               fetch_reaction_subset(address, fresh ? no_target : target, staging, *subset, record, recorded, blame));
      if (done) continue;
    }
    KOVA_TRY_VOID(fetch_whole(address, staging, f, source, nuclide, &record, recorded, blame));
  }
  KOVA_TRY_VOID(check_download(address, staging, fresh ? no_target : target, record, recorded, blame));
  if (is_address(source) && !expected_stamp(source, false)) {
    KOVA_TRY_VOID(write_file(staging / ADDRESS_RECORD, source));
    recorded.emplace_back(ADDRESS_RECORD);
  }

  // From here on a failed move leaves the staging directory for the next
  // download of this target to clear.
  guard.active = false;
  if (!target_was_directory) {
    if (!fresh && is_existing_directory(target)) {
      // Another process installed the target meanwhile: keep it, add only
      // what it lacks, and drop our staging directory.
      return move_files_into(staging, target, recorded, /*keep_existing=*/true);
    }
    fs::remove_all(target, ec);  // whatever is in the way (a fresh download's old copy); failures ignored
    ec.clear();
    fs::rename(staging, target, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
  }
  return move_files_into(staging, target, recorded, /*keep_existing=*/false);
}

// Whether the server's record of `address` differs from the one cached in
// `target`: false when they are the same bytes, or when the server's cannot
// be had.
bool record_changed(std::string_view address, const fs::path& target, std::string_view name) {
  FetchOptions options;
  options.max_bytes = library_record::MAX_BYTES;
  options.bound = "a library record may hold";
  auto outcome = fetch(file_url(address, name), options);
  const auto* got = std::get_if<FetchOutcome::Fetched>(&outcome.value);
  if (got == nullptr) return false;
  auto cached = kova::files::read_all(target / name, library_record::MAX_BYTES);
  return !cached || *cached != got->body;
}

}  // namespace

kova::Result<void> download_sections(std::string_view address, const fs::path& target, const SectionList& sections,
                                     std::string_view source, std::optional<std::string_view> nuclide,
                                     const std::optional<LoadScope>& subset) {
  Blame blame;
  auto done = download_once(address, target, sections, source, nuclide, subset, /*fresh=*/false, blame);
  if (done || !blame.cached_record) return done;
  // The server's files fail against the record an earlier download cached.
  // When the server's record is not that one, the cached record is the one
  // at fault (damaged, or of an earlier publication): the directory is
  // fetched once more, whole, with the server's record, and replaces the
  // cached one.  When it is the same, the server is at fault, and the
  // cached directory is kept.
  const std::string_view name = record_of(sections);
  if (!record_changed(address, target, name)) return done;
  fmt::print(stdout,
             "The {} cached at {} does not describe the files the server holds ({}); re-downloading the directory "
             "with the server's record.\n",
             name, path_text(target), done.error().message());
  std::fflush(stdout);
  Blame again;
  return download_once(address, target, sections, source, nuclide, subset, /*fresh=*/true, again);
}

namespace {

// A cached nuclide directory whose version.json records no file digests
// (written before downloads were checked) cannot take the files it lacks, as
// a download into it could not be checked: it is removed (only a direct child
// of the cache root) with a notice, and fetched again whole.
kova::Result<void> evict_if_unchecked(const fs::path& target) {
  if (!is_existing_directory(target) || !entry_exists(target / "version.json") || listed_files(target))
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

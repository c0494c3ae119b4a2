// Downloading into the cache: the files a cached directory lacks fetched into
// a staging directory beside it, the library's record first, checked, then
// moved into place; a record cached by an earlier download that the server's
// files fail against is replaced by fetching the directory again whole.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "url_cache_check.hpp"
#include "url_cache_entry.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

kova::Error os_error_errno(int err) { return kova::Error(std::strerror(err)); }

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

kova::Result<Record> record_in_use(std::string_view address, const fs::path& staging, const fs::path& target,
                                   std::string_view name, Blame& blame) {
  Record out{std::string(name), std::nullopt, false};
  if (entry_exists(staging / name)) {
    const Scan s = scan(staging / name);
    if (auto fault = form_fault(name, s); !fault.empty())
      return kova::fail("{}: {}", file_url(address, name), damaged(fault));
    // The files of the record form_fault took; a record it could not take
    // would be refused here by name, as everywhere else.
    KOVA_TRY(const auto doc, library_record::parse(*s.text));
    auto listed = library_record::files(doc);
    if (!listed) return kova::fail("{}: {}", file_url(address, name), damaged(listed.error().message()));
    out.files = std::move(*listed);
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
  if (const auto* listed = library_record::listed_in(record.files, "reactions.arrow");
      listed != nullptr && listed->size) {
    options.max_bytes = *listed->size;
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
  const library_record::Listed* listed =
      record != nullptr ? library_record::listed_in(record->files, file.name) : nullptr;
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

// The checks of the download cache's files: a cached directory checked file
// by file against its record (check_cached), and a staged download checked
// before it is committed (check_download, check_record).
#include "url_cache_check.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/stop.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "url_cache_entry.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

// The bytes of a small file of a cached or staged directory (the reaction
// subset, its MT list), read as a regular file; empty when it cannot be read
// (the checks then report it as what it is not).
std::string read_small(const fs::path& path, std::uint64_t limit) {
  auto bytes = kova::files::read_all(path, limit);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

std::string damaged(std::string_view fault) {
  return fmt::format("the download is damaged: {}. Nothing was cached from it; the next call fetches it again.",
                     fault);
}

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

std::string form_fault(std::string_view name, const Scan& s) {
  if (!s.error.empty()) return s.error;
  constexpr std::string_view MAGIC = "ARROW1";
  if (name.ends_with(".arrow") && (s.size < 2 * MAGIC.size() || s.head != MAGIC || s.tail != MAGIC))
    return fmt::format("{} bytes that do not form an Arrow IPC file (it begins and ends with ARROW1)", s.size);
  if (!name.ends_with(".json")) return {};
  if (!s.text)
    return fmt::format("{} bytes, more than the {} bytes a library record may hold", s.size,
                       library_record::MAX_BYTES);
  // Every JSON file of the cache is read as a record is, within its bounds.
  const auto parsed = library_record::parse_text(*s.text);
  switch (parsed.fault) {
    case library_record::Fault::none:
      break;
    case library_record::Fault::syntax:
      return fmt::format("{} bytes that are not JSON", s.size);
    case library_record::Fault::nesting:
    case library_record::Fault::values:
      return fmt::format("{} bytes of JSON of which {}", s.size, parsed.message);
    case library_record::Fault::twice:
      return fmt::format("{} bytes of {} in which {}", s.size, is_record(name) ? "a record" : "JSON", parsed.message);
  }
  if (!is_record(name)) return {};
  if (auto listed = library_record::files(parsed.doc); !listed)
    return fmt::format("{} bytes of a record of which {}", s.size, listed.error().message());
  return {};
}

std::string digest_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files) {
  if (is_record(name)) return {};
  const library_record::Listed* listed = library_record::listed_in(files, name);
  if (listed == nullptr || listed->sha256.empty())
    return fmt::format("{} bytes without a digest in the library's record to check them against", s.size);
  if (auto fault = library_record::size_fault(s.size, listed); !fault.empty()) return fault;
  if (s.sha256 != listed->sha256)
    return fmt::format("{} bytes with SHA-256 {}, where the library records {}", s.size, s.sha256, listed->sha256);
  return {};
}

std::string file_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files) {
  if (auto fault = form_fault(name, s); !fault.empty()) return fault;
  return digest_fault(name, s, files);
}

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
    // A file of another size than the record gives (or beyond the ceiling of
    // a library file, where it gives none) is not read at all: one swapped
    // for a huge (or sparse) file is refused at once by its size.
    if (std::error_code size_ec; files && !is_record(name)) {
      const auto size = fs::file_size(it->path(), size_ec);
      const std::string fault =
          size_ec ? std::string() : library_record::size_fault(size, library_record::listed_in(files, name));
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

}  // namespace pelm_nuclide::storage::url_cache

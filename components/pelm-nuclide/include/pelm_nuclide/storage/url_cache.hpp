#pragma once
// The download cache: turns a library keyword or an http(s) address into a
// local directory, fetching from the data server when the cached copy is
// missing, incomplete or from another release.
//
// Downloads are staged in ".staging-{name}-{pid}" beside their target and
// renamed into place, so readers never see half a directory.  Within one
// process, all work on one target is serialised by its lock from
// DOWNLOAD_LOCKS; different targets download in parallel.  Nothing here takes
// the configuration lock.
//
// An address (http/https) source shares the cache directory "{name}.arrow"
// with every other address of that nuclide; the directory records the address
// it was fetched from (file ".address") and a different address evicts it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "nuclear_data_schema/ranges.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace pelm_nuclide::storage::url_cache {

using load_scope::LoadScope;
using nuclear_data_schema::reaction_ranges::ReactionRanges;

// Name of the file in which an address-sourced directory records its address.
inline constexpr std::string_view ADDRESS_RECORD = ".address";

// ---------------------------------------------------------------- fetching

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // > 0
};

struct FetchOutcome {
  struct Fetched {
    std::string body;        // empty when the body went to a file
    bool partial = false;    // the server answered 206
    std::uint64_t size = 0;  // bytes of the body
  };
  struct NotFound {};
  struct Failed {
    kova::Error error;
    // The last answer broke the bound its request set (a body or a
    // Content-Length above it): the server's file is not the one the bound
    // was taken from.
    bool over_limit = false;
  };
  std::variant<Fetched, NotFound, Failed> value;
};

// A whole-file body without a bound of its own (a record of an older
// converter revision records no sizes) is cut off here, at the most a
// library file may hold (a record that claims more is refused).
inline constexpr std::uint64_t UNSIZED_BODY_LIMIT = nuclear_data_schema::library_record::MAX_FILE_BYTES;

struct FetchOptions {
  std::optional<ByteRange> range;
  // The most bytes a whole-file answer may hold, and what says so (for the
  // message: "the library's version.json records for it").  An answer that
  // announces more is refused before its body is read; one that sends more
  // is cut off at the bound.
  std::uint64_t max_bytes = UNSIZED_BODY_LIMIT;
  std::string bound = "a file without a recorded size may hold";
  // When set, the body streams to this file (created or emptied at each
  // attempt) instead of being held in memory.
  std::optional<std::filesystem::path> into;
};

// One GET of `address` (with "Range: bytes=a-b" when a range is given), up to
// four attempts with waits of 200, 500 and 1000 ms; 404 is not retried.  A
// call asked to stop (kova/common/stop.hpp) ends its transfer within a few
// hundredths of a second, however slowly the server sends.  A
// body is read no further than the range asked for (when the server answers
// with part of the file), the bound of the options or the announced
// Content-Length, whichever is least: an attempt whose body runs past it is
// stopped and fails, and one that announces more than the bound is refused
// before its body is read.  Such an answer is not asked for again (the
// server's file is not the one the bound was taken from): the fetch fails at
// once with "Failed to download {address}: {why}", `over_limit` set.
FetchOutcome fetch(std::string_view address, const FetchOptions& options);
FetchOutcome fetch(std::string_view address, std::optional<ByteRange> range = std::nullopt);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// ------------------------------------------------------------- cache state

// The lock of `target` (paths compared component by component); inserted on
// first use, never removed.
std::shared_ptr<std::mutex> get_path_lock(const std::filesystem::path& target);

// "data_version" of version.json, else of provenance.json (non-empty string).
std::optional<std::string> cached_data_version(const std::filesystem::path& dir);
// "reaction_ranges" of version.json, when it has the index form.
std::optional<ReactionRanges> cached_index(const std::filesystem::path& dir);
// The address recorded by an address-sourced download.
std::optional<std::string> cached_address(const std::filesystem::path& dir);

// Every listed file is present or marked absent (a marker does not stand in
// for a file the directory's record lists); "reactions.arrow" with a subset
// scope counts as present when the cached subset covers it.
bool have_all_sections(const std::filesystem::path& dir, const SectionList& sections,
                       const std::optional<LoadScope>& subset);
bool reactions_covered(const std::filesystem::path& dir, const LoadScope& scope);

// Current: the stamp equals the expected one of `source` (no expectation: an
// address source must match the recorded address; anything else is current).
bool is_current(const std::filesystem::path& dir, std::string_view source, bool transmutation);

// Removes a cached directory that is not current (only a direct child of the
// cache root), printing a notice.
kova::Result<void> evict_if_stale(const std::filesystem::path& target, std::string_view source,
                                  bool transmutation);
// Every regular file of a cached directory is what it claims to be: Arrow
// files begin and end with the IPC magic, JSON files parse, and every file but
// the record itself has the digest version.json / provenance.json records for
// it ("files"; a directory without such a record fails).  A reaction subset
// ("subset/") must be exactly the spans its mts.json names, each with the
// digest the reactions index records.  The error names the first file that
// is not.
kova::Result<void> check_cached(const std::filesystem::path& dir);
// After a failed load of the cached directory `dir`: when it fails
// check_cached and is a direct child of the cache root, it is removed and the
// text to append to the load error says so; otherwise the text is empty.
kova::Result<std::string> evict_if_damaged(const std::filesystem::path& dir);
// A cached nuclide directory whose version.json records no file digests
// (written before downloads were checked), or is damaged (its "sizes" gives
// a file something that is no byte count), cannot take the files it lacks,
// as a download into it could not be checked: it is removed (only a direct
// child of the cache root) with a notice naming what is wrong, to be fetched
// again whole.
kova::Result<void> evict_if_unchecked(const std::filesystem::path& target);

kova::Error stale_after_download_error(std::string_view source, const std::filesystem::path& target,
                                       bool transmutation);

// ------------------------------------------------------------- downloading

// Fetches the listed files `target` lacks from `address` (a directory
// address) through a staging directory, the library's record first.  A 404
// marks a file absent only when it is optional and the record does not list
// it.  Nothing is committed unless every fetched file has the digest the
// record gives it (a record without digests is refused).  `nuclide` only feeds
// the hint of a refused required file; `subset` allows the byte-range fetch
// of "reactions.arrow", each span checked against the digest the reactions
// index records for it.
kova::Result<void> download_sections(std::string_view address, const std::filesystem::path& target,
                                     const SectionList& sections, std::string_view source,
                                     std::optional<std::string_view> nuclide,
                                     const std::optional<LoadScope>& subset);

// The cached directory of one nuclide (an element when `photon` is set) for
// `source` (a keyword, or the address itself), fetched from `address`.
kova::Result<std::filesystem::path> download_and_cache(std::string_view address, std::string_view source,
                                                       std::string_view nuclide, bool photon,
                                                       const LoadScope& scope);

// The cached copy of one transmutation subsection of keyword `source` at
// `target`, fetched from `address` when missing or stale.
kova::Result<std::filesystem::path> cached_subsection(std::string_view address, std::string_view source,
                                                      const std::filesystem::path& target,
                                                      const SectionList& sections);

// --------------------------------------------------------------- resolution

// A keyword, an address, a library directory (joined with "{nuclide}.arrow"
// unless it is itself a ".arrow" directory) or a path -> the local directory.
kova::Result<std::filesystem::path> resolve_path_or_url(std::string_view source, std::string_view nuclide,
                                                        bool photon, const LoadScope& scope);
// The same for the Python loader, which may lack a name and wants text.
kova::Result<std::string> resolve_data_path(std::string_view source, std::optional<std::string_view> nuclide,
                                            bool photon, const LoadScope& scope);
// The local directory of transmutation subsection `name` ("decay",
// "reactions", "fission_yields", "branching") of `source`.
kova::Result<std::filesystem::path> resolve_subsection(std::string_view source, std::string_view name);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace pelm_nuclide::storage::url_cache

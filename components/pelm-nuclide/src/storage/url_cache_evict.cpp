// Eviction from the download cache: a cached directory from another release
// or address (evict_if_stale), one that fails its check after a failed load
// (evict_if_damaged) and one whose record is damaged or gives no digests to
// check against (evict_if_unchecked) is removed, only as a direct child of
// the cache root and with a notice; and the error of a download that is
// still stale.
#include <cstdio>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/storage/library_check.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"
#include "url_cache_entry.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace fs = std::filesystem;

namespace {

// Names the expected-stamp table that the stale-download error blames: the transmutation table for
// transmutation subsections, the plain one otherwise.
std::string_view table_name(bool transmutation) {
  return transmutation ? "EXPECTED_TRANSMUTATION_DATA_VERSION" : "EXPECTED_DATA_VERSION";
}

// Renders a cached stamp for the notices: quoted when the directory carries a data_version, else
// the words "no data_version".
std::string quoted_stamp(const std::optional<std::string>& stamp) {
  return stamp ? kova::text::quoted(*stamp) : std::string("no data_version");
}

}  // namespace

kova::Result<void> evict_if_stale(const fs::path& target, std::string_view source, bool transmutation) {
  if (!is_existing_directory(target)) return {};
  auto expected = expected_stamp(source, transmutation);
  // A source that has no expected stamp and is not an http or https address gives nothing to
  // compare the cache against, so its directory is left as it is.
  if (!expected && !is_address(source)) return {};
  if (is_current(target, source, transmutation)) return {};
  KOVA_TRY(auto root, get_cache_dir());
  const auto name = target.filename();
  // An empty, "." or ".." final component is rejected because its parent_path is not the directory
  // remove_all would delete; for example "/cache/.." has parent "/cache", which matches the root,
  // yet the path names the root's own parent.
  const bool plain_name = !name.empty() && name != "." && name != "..";
  // Both sides drop any trailing separator, so only a target sitting directly under the cache root
  // passes; anything deeper or elsewhere is refused with an error rather than skipped.
  if (!plain_name ||
      without_trailing_separator(target.parent_path()) != without_trailing_separator(root)) {
    return kova::fail("refusing to evict {}: not a direct child of the cache directory {}", path_text(target),
                      path_text(root));
  }
  // A stamped source is stale by release, while an unstamped address source is stale because its
  // recorded address differs, so each gets its own notice.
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
  // Flushed so the notice is visible before the removal and the download that follows.
  std::fflush(stdout);
  std::error_code ec;
  // The error_code overload turns a failed removal into an error result instead of an exception.
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// Returns a sentence for the caller to append to its own load error, or an empty string when the
// directory passes check_cached or is not a direct child of the cache root; only an error from the
// removal itself fails.
kova::Result<std::string> evict_if_damaged(const fs::path& dir) {
  auto fault = check_cached(dir);
  if (fault) return std::string();
  KOVA_TRY(auto root, get_cache_dir());
  if (without_trailing_separator(dir.parent_path()) != without_trailing_separator(root)) return std::string();
  // The directory's path lock is held across the removal.
  auto lock = get_path_lock(dir);
  std::lock_guard guard(*lock);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return kova::fail("{}: {}", path_text(dir), ec.message());
  // The leading space lets this sentence follow the caller's message directly.
  return fmt::format(" The cached copy failed its check ({}) and was removed, so the next call downloads it again.",
                     fault.error().message());
}

// Applies only to directories that carry version.json, which means nuclides and elements. An error
// from recorded_files means a damaged record, and a value that tests false means no digests; both
// cases evict.
kova::Result<void> evict_if_unchecked(const fs::path& target) {
  if (!is_existing_directory(target) || !entry_exists(target / "version.json")) return {};
  const auto listed = library_check::recorded_files(target / "version.json");
  if (listed && *listed) return {};
  KOVA_TRY(auto root, get_cache_dir());
  // A directory outside the cache root is skipped silently here, whereas evict_if_stale refuses it
  // with an error.
  if (without_trailing_separator(target.parent_path()) != without_trailing_separator(root)) return {};
  if (listed) {
    fmt::print(stdout, "Cached data at {} records no file digests, so it cannot be checked; re-downloading it.\n",
               path_text(target));
  } else {
    fmt::print(stdout, "Cached data at {} has a damaged record ({}); re-downloading it.\n", path_text(target),
               listed.error().message());
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// Used when a freshly downloaded copy still fails the stamp check, so re-downloading cannot help;
// the message names both stamps and the table to correct.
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

}  // namespace pelm_nuclide::storage::url_cache

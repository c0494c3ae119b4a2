#pragma once
// The checks the download cache holds its files to, shared by the check of a
// cached directory and the check of a staged download before it is
// committed: one pass over each file (its size, digest and ends), what is
// wrong with its form, its size and digest against the library's record, and
// the reaction subset against the spans it is made of.  Not part of the
// cache's interface (url_cache.hpp); defined in url_cache_check.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "nuclear_data_schema/ranges.hpp"

namespace pelm_nuclide::storage::url_cache {

namespace library_record = nuclear_data_schema::library_record;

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

Scan scan(const std::filesystem::path& path);

// What is wrong with the form of one library file: it is not a regular file;
// an Arrow IPC file begins and ends with "ARROW1"; a JSON file parses, and a
// record is no larger than a record may be, names no member twice and gives
// its sizes as byte counts.  Empty when nothing is.
std::string form_fault(std::string_view name, const Scan& s);

// Whether one library file has the size and the digest the library records
// for it: every file but the record itself needs a digest; the size is
// compared where the record gives one, and held to the ceiling of a library
// file where it gives none (library_record::size_fault).  Empty when it does.
std::string digest_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files);

// form_fault, then digest_fault.
std::string file_fault(std::string_view name, const Scan& s, const std::optional<library_record::Files>& files);

// What is wrong with the reaction subset of `dir` ("subset/reactions.arrow"
// with "subset/mts.json"): it must be exactly the spans of the MTs it lists,
// each with the digest `index` records for it.  Empty when nothing is.
std::string subset_fault(const std::filesystem::path& dir,
                         const std::optional<nuclear_data_schema::reaction_ranges::ReactionRanges>& index);

// The tail of the error of a download that failed its check.
std::string damaged(std::string_view fault);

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

// A staged download is committed only when every file it fetched is what it
// claims to be (see file_fault and subset_fault); a transfer cut short, a
// length the server got wrong or a flipped bit fails here and nothing is
// cached.
kova::Result<void> check_download(std::string_view address, const std::filesystem::path& staging,
                                  const std::filesystem::path& target, const Record& record,
                                  const std::vector<std::string>& recorded, Blame& blame);

// A record must give the files of its directory something to be checked
// against, and its names become paths when the library is read: a name that
// is not one file of this directory ("../x", "/dev/zero") would send the
// readers outside it, so such a record is not cached; nor one whose sizes,
// the bounds of the bodies, exceed what a library file may hold.
kova::Result<void> check_record(std::string_view address, const Record& record, Blame& blame);

}  // namespace pelm_nuclide::storage::url_cache

#pragma once
// The record of a library directory: a nuclide's or element's version.json,
// a transmutation subsection's provenance.json.  A record lists every file of
// its directory with the SHA-256 of its bytes ("files") and, from the
// converter revisions that write them, the number of its bytes ("sizes"), so
// that a reader tells a damaged or foreign file from the one written, and a
// download never takes more of a file than the record says it holds.
//
//   "files": {"energy.arrow": "<64 lower-case hex digits>", ...},
//   "sizes": {"energy.arrow": 12345, ...}
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kova/common/error.hpp"
#include "kova/common/library_dir.hpp"

namespace nuclear_data_schema::library_record {

// A record is small (names, digests, sizes and the byte-range indexes): one
// larger than this is not a record, and is neither read nor downloaded.
inline constexpr std::uint64_t MAX_BYTES = std::uint64_t{16} << 20;

inline constexpr std::string_view FILES = "files";
inline constexpr std::string_view SIZES = "sizes";

// The text of a record as JSON.  An object that names one member twice is
// refused: a JSON reader keeps one of the two, so "files" naming a file twice
// (a wrong digest, then the right one) would pass for the right one.  The
// error is the JSON reader's, or says which member is named twice.
kova::Result<nlohmann::json> parse(std::string_view text);

// What a record says of one file.
struct Listed {
  std::string sha256;
  std::optional<std::uint64_t> size;  // none in a record of an older revision
};
using Files = std::map<std::string, Listed>;

// The files a record lists: none when `doc` is not an object or has no
// "files" object (a record written before digests).  A digest that is not a
// string is skipped (the file then has none to be checked against).  A
// "sizes" member that is not an object of non-negative integers is an error.
kova::Result<std::optional<Files>> files(const nlohmann::json& doc);

// Puts "files" and "sizes" of `records` into the record `doc`.
void put_files(nlohmann::json& doc, const std::map<std::string, kova::library_dir::FileRecord>& records);

}  // namespace nuclear_data_schema::library_record

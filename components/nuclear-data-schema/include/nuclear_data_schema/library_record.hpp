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
#include <filesystem>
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
// Nor does a record nest its arrays and objects deeper than this: text that
// does (megabytes of "[") is refused before a value is built from it.
inline constexpr std::size_t MAX_DEPTH = 64;
// Nor does a record hold more values (every array, object, string, number,
// true, false and null counts one) than this: the largest records written,
// the byte-range indexes of a nuclide at many temperatures, hold a few
// thousand.  Text that holds more (16 MiB of "{}," holds five million) is
// refused once the bound is passed, so no read takes the time or the memory
// of more values than this.
inline constexpr std::size_t MAX_VALUES = 1'000'000;
// The largest file a library download takes: a record that claims more for
// one of its files is refused, and a file without a recorded size is cut off
// here.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 30;

inline constexpr std::string_view FILES = "files";
inline constexpr std::string_view SIZES = "sizes";

// Why a text was not taken as a record.
enum class Fault {
  none,
  syntax,   // not JSON
  nesting,  // nested deeper than MAX_DEPTH
  values,   // more than MAX_VALUES values
  twice,    // an object names one member twice
};

// What becomes of an object that names one member twice: a record is
// refused (which one holds cannot be told); a table whose format says the
// last holds keeps the last.
enum class Twice { refused, last_holds };

// The value of a record's text, or why it was not taken (`fault`, and the
// message `parse` gives; `doc` is then null).
struct Parsed {
  nlohmann::json doc;
  Fault fault = Fault::none;
  std::string message;
};

// The text of a record as JSON, read in one pass (time and memory in
// proportion to its length).  An object that names one member twice is
// refused: a JSON reader keeps one of the two, so "files" naming a file twice
// (a wrong digest, then the right one) would pass for the right one.  Text
// nested deeper than MAX_DEPTH is refused before it is parsed, and text of
// more than MAX_VALUES values once the bound is passed.  The error is the
// JSON reader's, or says which member is named twice, how deep the text
// nests or how many values it holds.  Throws kova::stop::Stopped when the
// calling thread's call is asked to stop while it reads.  Other JSON files
// read by the library and its converters go through here too, so that each
// is read within the same bounds (`twice` for a format in which the last
// member named twice holds).
kova::Result<nlohmann::json> parse(std::string_view text, Twice twice = Twice::refused);

// As `parse`, saying which fault refused the text, for callers that word
// each their own way.
Parsed parse_text(std::string_view text, Twice twice = Twice::refused);

// What is wrong with the nesting of the JSON text `text`: empty when its
// arrays and objects nest no deeper than MAX_DEPTH (strings are skipped, so
// a "[" inside one does not count).  Reads the text once, allocating nothing.
std::string nesting_fault(std::string_view text);

// The record file at `path` (version.json, provenance.json, a library's
// manifest.json, a cached subset's mts.json: every JSON file a library or the
// download cache reads), parsed: opened as a regular file
// (kova::files::RegularFile), no larger than MAX_BYTES, and then as `parse`.
// Errors name the path.
kova::Result<nlohmann::json> read(const std::filesystem::path& path);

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

// What is wrong with the sizes of `files`: empty when none exceeds
// MAX_FILE_BYTES, else "records {n} bytes for {name}, more than the {max}
// bytes a library file may hold" of the first that does.
std::string oversized(const Files& files);

// What `files` says of the file `name`; null when there is no list or it
// lists no such file.
const Listed* listed_in(const std::optional<Files>& files, std::string_view name);

// What is wrong with the size of a library file of `size` bytes (the size
// of the descriptor it is read through), of which `listed` is the record's
// entry (null: the record lists none, or there is no record): a size other
// than the recorded one, "{size} bytes, where the library records {n} bytes
// for it"; where none is recorded, more than MAX_FILE_BYTES, "{size} bytes,
// more than the {max} bytes a library file may hold".  Empty when neither.
std::string size_fault(std::uint64_t size, const Listed* listed);

// A library file read within what its record says of it.
struct FileRead {
  std::string bytes;
  // How the file differs from the record's entry (its size or its digest),
  // in the words of size_fault or "SHA-256 {found} differs from the
  // {recorded} the library records for it"; `bytes` is then empty.
  std::string mismatch;
};

// The bytes of the library file at `path` of which `listed` is the record's
// entry (null: none), read through one descriptor: opened as a regular file
// (kova::files::RegularFile), its size taken from that descriptor and held
// to size_fault, then exactly that many bytes read and, where the entry
// records a digest, hashed as they are read, so the bytes checked are the
// bytes returned however the file is swapped or changed meanwhile.  A size
// beyond the ceiling of a file the record gives no size is an error; a size
// or digest other than the recorded one is a mismatch.  Errors name the
// path.
kova::Result<FileRead> read_file(const std::filesystem::path& path, const Listed* listed);

// What the reader of a library directory whose files differ from its record
// tells the user to do.
inline constexpr std::string_view MIXED_CONVERSIONS =
    "The library mixes files of different conversions (an interrupted conversion or copy leaves it so); convert it "
    "again.";

// Puts "files" and "sizes" of `records` into the record `doc`.
void put_files(nlohmann::json& doc, const std::map<std::string, kova::library_dir::FileRecord>& records);

}  // namespace nuclear_data_schema::library_record

#pragma once
// ENDF-6 tapes split into materials and sections.
//
// A tape is a TPID line, then materials; each material is a run of sections
// (each ended by a SEND line, MT = 0), files end with FEND (MF = 0), the
// material with MEND (MAT = 0) and the tape with TEND (MAT = -1).  Every
// section's text is kept; sections with a parser are also parsed into a
// typed `Section`, the rest are kept as `Other`.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endf/error.hpp"
#include "endf/records.hpp"
#include "endf/section.hpp"

namespace endf::material {

// (MF, MT), ordered by MF then MT.
using Key = std::pair<std::int32_t, std::int32_t>;

// The integer in columns [start, end) of a line (MAT 66-70, MF 70-72, MT
// 72-75, 0-based).  A blank field is 0; anything but an optionally signed
// 32-bit integer is BadControlField with the whole line.
Result<std::int32_t> control_field(std::string_view line, std::size_t start, std::size_t end);

// MAT, MF and MT of a line, as `control_field` reads them (the first error
// in that order).
struct ControlColumns {
  std::int32_t mat = 0, mf = 0, mt = 0;
};
Result<ControlColumns> control_columns(std::string_view line);

// The plain twin of `control_field` (trim, then the common integer parser),
// giving the same value or error for every line.
Result<std::int32_t> control_field_plain(std::string_view line, std::size_t start,
                                         std::size_t end);

class Material {
 public:
  // Each section's lines up to (not including) its SEND line, every line
  // followed by a line feed.
  std::map<Key, std::string> raw;
  // The parsed form of every section of `raw` (same keys).
  std::map<Key, Section> parsed;
  // MAT of the material's first line with MF not 0.
  std::int32_t mat = 0;

  // Parses the material that starts at or after `lines[cursor]`; on success
  // `cursor` is left on the line after its MEND line.
  // `fields` picks the field readers (see records::Fields).
  static Result<Material> parse(std::span<const std::string_view> lines, std::size_t& cursor,
                                records::Fields fields = records::Fields::fast);

  // The keys of all sections present, ascending.
  std::vector<Key> sections() const;

  // The payload of section (3, mt) / (1, 451) when it parsed as that kind.
  const Mf3* mf3(std::int32_t mt) const;
  const mf::mf1::Mf1Mt451* mf1_mt451() const;

  // The parsed payload of (mf, mt) when it is of kind T, else nullptr.
  template <typename T>
  const T* get(std::int32_t mf, std::int32_t mt) const {
    auto it = parsed.find(Key{mf, mt});
    return it == parsed.end() ? nullptr : std::get_if<T>(&it->second);
  }
};

// Where the first material search starts: 1, past the tape identification
// (TPID) line, or 0 for an empty text and for a tape that lacks the TPID line
// (its first line reads as a section line: MAT, MF and MT all positive), so
// that line is not lost.
std::size_t start_cursor(std::span<const std::string_view> lines);

// Every material of a tape, in tape order.  The first line (TPID) is
// skipped (see `start_cursor`); a MAT = -1 line ends the tape.  The first
// error ends everything.  `fields` picks the field readers (see records::Fields).
Result<std::vector<Material>> materials_from_str(std::string_view text,
                                                 records::Fields fields = records::Fields::fast);

// Reads the file as UTF-8 text and splits it; an unreadable file (missing,
// permission, not UTF-8) is an Io error.
Result<std::vector<Material>> get_materials(const std::filesystem::path& path);

// The whole file as text, checked to be UTF-8 (an Io error otherwise).  A
// file larger than the memory the process may still take
// (kova::machine::tightest_memory) is refused by its size before a byte of
// it is read: "{size} bytes, more than the {room} bytes of memory this
// process may still take ({bound})"; one that fits by that measure but whose
// bytes cannot be had when it is read is refused as well, never left to end
// the call with a failed allocation.  The caller puts the path first.
Result<std::string> read_text(const std::filesystem::path& path);

// Files no larger than this are read without asking the system how much
// memory is left (which takes longer than reading a small evaluation): the
// largest evaluations are tens of megabytes.
inline constexpr std::uint64_t READ_WITHOUT_ASKING = std::uint64_t{64} << 20;

}  // namespace endf::material

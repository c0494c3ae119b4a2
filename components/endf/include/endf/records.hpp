#pragma once
// ENDF-6 fields and standard records.
//
// An ENDF-6 line is 80 columns: six 11-column data fields, MAT in columns
// 67-70, MF in 71-72, MT in 73-75 and a sequence number in 76-80 (1-based).
// The field readers are forgiving: an unreadable real or integer data field
// reads as zero.  Only running out of lines (and an INTG record's NDIGIT
// outside 2..6) is an error of the record readers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"

namespace endf::records {

// Reads one real field: ENDF-6 writes 1.234567+5 for 1.234567e+5 and may
// put blanks inside; D and d exponents are accepted.  Never fails: a field
// that holds no number reads as 0.0.  The usual forms (blanks, a sign,
// digits around a point and an exponent, worth m x 10^k with |k| <= 22) are
// read where they stand; any other text goes through `float_endf_plain`, to
// the same bits.
double float_endf(std::string_view field) noexcept;

// The plain twin of `float_endf`, for every text: the first 11 bytes copied
// without blanks into a small buffer with the exponent marker written as 'e'
// (and an 'e' put before a bare exponent sign), then parsed by
// kova::parse::f64, falling back to the longest parsable prefix.
double float_endf_plain(std::string_view field) noexcept;

// Reads one integer field; anything but an optionally signed run of ASCII
// digits within the 64-bit range (after trimming white space) reads as 0.
// Blanks, a sign and up to 18 digits are read where they stand; any other
// text goes through `int_endf_plain`, to the same value.
std::int64_t int_endf(std::string_view field) noexcept;

// The plain twin of `int_endf`: trims Unicode white space, then reads the
// digits with a check of the 64-bit range.
std::int64_t int_endf_plain(std::string_view field) noexcept;

// Which field readers a record reader uses: `fast` (float_endf, int_endf)
// or their `plain` twins, which give the same values more slowly and stay
// selectable so that the two can be checked and timed against each other.
// Splitting a tape with `plain` also reads the control columns one by one
// with the plain reader and splits each section's kept text again.
enum class Fields { fast, plain };

// Whether `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s) noexcept;

// `s` without leading and trailing (Unicode) white space.
std::string_view trim(std::string_view s) noexcept;

// The columns [start, end) of a line, cut at its end; empty when the line is
// not longer than `start` or when a cut falls inside a UTF-8 character.
inline std::string_view cut(std::string_view line, std::size_t start, std::size_t end) noexcept {
  const std::size_t len = line.size();
  if (len <= start || end <= start) return {};
  const std::size_t stop = end < len ? end : len;
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if (continuation(line[start])) return {};
  if (stop < len && continuation(line[stop])) return {};
  return line.substr(start, stop - start);
}

// The data field 1..6 of a line (columns [11(k-1), 11k)).
inline std::string_view field(std::string_view line, int k) noexcept {
  const auto a = static_cast<std::size_t>(11 * (k - 1));
  return cut(line, a, a + 11);
}

// Splits a text into lines at line feeds, dropping a carriage return before
// each line feed; a final line feed makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// A CONT or HEAD record.
struct Cont {
  double c1 = 0.0;
  double c2 = 0.0;
  std::int64_t l1 = 0;
  std::int64_t l2 = 0;
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
  friend bool operator==(const Cont&, const Cont&) = default;
};

// A LIST record: its header (NPL in n1) and exactly max(NPL, 0) values.
struct List {
  Cont header;
  std::vector<double> values;
  // The value at `i`, or 0.0 past the end.
  double at(std::size_t i) const noexcept { return i < values.size() ? values[i] : 0.0; }
};

// A TAB1 record: the table and the header's C1, C2, L1, L2.
struct Tab1 {
  function::Tabulated1D table;
  double c1 = 0.0;
  double c2 = 0.0;
  std::int64_t l1 = 0;
  std::int64_t l2 = 0;
};

// One line of an INTG record.
struct IntgLine {
  std::int64_t ii = 0;
  std::int64_t jj = 0;
  std::vector<std::int64_t> values;  // always the full per-line count
};

// Interpolation pairs of a TAB record.
struct InterpolationPairs {
  std::vector<std::int32_t> breakpoints;
  std::vector<std::int32_t> codes;
};

// Reads the records of one section line by line.  `position` is the index
// of the next unread line; parsers may read `lines[position]` themselves
// (TEXT lines) and advance it.
class Reader {
 public:
  Reader() = default;
  // A reader that keeps `lines` itself.
  explicit Reader(std::vector<std::string_view> lines, Fields fields = Fields::fast)
      : lines(), fields(fields), owned_(std::move(lines)) {
    this->lines = owned_;
  }
  // A reader over lines kept by the caller, which must outlive it (the tape
  // splitter hands each section its run of the tape's lines this way).
  static Reader over(std::span<const std::string_view> lines, Fields fields = Fields::fast) {
    Reader r;
    r.lines = lines;
    r.fields = fields;
    return r;
  }
  // A reader over the lines of `text` (split by `split_lines`).
  // The reader refers to `text`, which must outlive it.
  static Reader from_text(std::string_view text, Fields fields = Fields::fast) {
    return Reader(split_lines(text), fields);
  }
  // A temporary text would dangle.
  static Reader from_text(std::string&& text, Fields fields = Fields::fast) = delete;

  Reader(const Reader& other)
      : position(other.position), fields(other.fields), owned_(other.owned_) {
    lines = other.owns_lines() ? std::span<const std::string_view>(owned_) : other.lines;
  }
  Reader(Reader&& other) noexcept
      : position(other.position), fields(other.fields) {
    const bool owns = other.owns_lines();
    owned_ = std::move(other.owned_);
    lines = owns ? std::span<const std::string_view>(owned_) : other.lines;
  }
  Reader& operator=(Reader other) noexcept {
    const bool owns = other.owns_lines();
    position = other.position;
    fields = other.fields;
    owned_ = std::move(other.owned_);
    lines = owns ? std::span<const std::string_view>(owned_) : other.lines;
    return *this;
  }

  std::span<const std::string_view> lines;
  std::size_t position = 0;
  Fields fields = Fields::fast;

  std::size_t remaining() const noexcept {
    return position < lines.size() ? lines.size() - position : 0;
  }

  Result<Cont> cont_record();
  Result<List> list_record();
  // A LIST record whose max(NPL, 0) values go to `values` (resized to fit,
  // its storage reused): for parsers that copy the values elsewhere, so that
  // a list read after list needs no new buffer.  Returns the header.
  Result<Cont> list_values(std::vector<double>& values);
  Result<Tab1> tab1_record();
  // `count` (NBT, INT) pairs, three per line.
  Result<InterpolationPairs> interpolation_pairs(std::size_t count);
  // A TAB2 header (NR in n1, NZ in n2) followed by its interpolation pairs.
  Result<std::pair<Cont, function::Tabulated2D>> tab2_record();
  Result<IntgLine> intg_line(std::int64_t ndigit);

 private:
  bool owns_lines() const noexcept {
    return !owned_.empty() && lines.data() == owned_.data();
  }
  std::vector<std::string_view> owned_;
};

}  // namespace endf::records

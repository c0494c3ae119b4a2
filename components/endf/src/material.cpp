// Splitting a tape into materials and sections by their control columns.
// The fast readers load MAT, MF and MT as words and reuse the last line's
// columns when its bytes repeat; whatever they cannot read with certainty
// goes to the plain readers, so both give the same sections for any input.
#include "endf/material.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "endf/records.hpp"
#include "fixed_digits.hpp"
#include "kova/common/files.hpp"
#include "kova/common/machine.hpp"
#include "kova/common/parse.hpp"

namespace endf::material {

Result<std::int32_t> control_field_plain(std::string_view line, std::size_t start,
                                         std::size_t end) {
  const std::string_view text = records::trim(records::cut(line, start, end));
  if (text.empty()) return 0;
  // An optional sign and ASCII digits only (the common parser also takes
  // neither blanks nor other signs).
  if (auto v = kova::parse::integer<std::int32_t>(text)) return *v;
  return error::fail(error::BadControlField{std::string(line)});
}

namespace {

// The usual control field read where it stands: the columns [start, end)
// cut at the line's end hold blanks, an optional sign, one to nine digits
// (always inside the 32-bit range) and blanks, all ASCII, and the column
// after them does not continue a multi-byte character.  Anything else
// answers false and is left to the plain reader.
bool control_fixed(std::string_view line, std::size_t start, std::size_t end,
                   std::int32_t& out) noexcept {
  const std::size_t len = line.size();
  if (len <= start || end <= start) {
    out = 0;
    return true;
  }
  const std::size_t stop = end < len ? end : len;
  if (stop < len && (static_cast<unsigned char>(line[stop]) & 0xC0) == 0x80) return false;
  const char* p = line.data() + start;
  const char* const last = line.data() + stop;
  while (p < last && *p == ' ') ++p;
  if (p == last) {
    out = 0;
    return true;
  }
  std::int64_t v = 0;
  if (!fixed_digits::signed_digits(p, last, 9, v)) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

Result<std::int32_t> control_field(std::string_view line, std::size_t start, std::size_t end) {
  std::int32_t v;
  if (control_fixed(line, start, end, v)) return v;
  return control_field_plain(line, start, end);
}

namespace {

// Per byte of `x`, 0x80 where the byte is not zero and 0 where it is, exactly
// (no carry crosses a byte).
constexpr std::uint32_t nonzero_bytes(std::uint32_t x) noexcept {
  return (((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
}

// A right-justified unsigned control field, loaded as four bytes (the first
// column lowest) with blanks put before a narrower field: blanks, then ASCII
// digits to the end.  Its value, or -1 for anything else (a sign, a blank
// after a digit, any other byte).
std::int32_t right_justified(std::uint32_t x) noexcept {
  const std::uint32_t not_space = nonzero_bytes(x ^ 0x20202020u);
  const std::uint32_t not_digit = nonzero_bytes(((x & 0xF0F0F0F0u) ^ 0x30303030u) |
                                                (((x + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u));
  const std::uint32_t space = not_space ^ 0x80808080u;
  // Every byte a blank or a digit, and no blank after a digit.
  if ((not_space & not_digit) != 0 ||
      (space & ((not_space << 8) | (not_space << 16) | (not_space << 24))) != 0)
    return -1;
  // Blanks become '0' (0x20 | 0x10), digits stay; then four digits in two
  // pairs.
  std::uint32_t v = (x | 0x10101010u) - 0x30303030u;
  v = v * 10 + (v >> 8);
  return static_cast<std::int32_t>((v & 0xFF) * 100 + ((v >> 16) & 0xFF));
}

}  // namespace

Result<ControlColumns> control_columns(std::string_view line) {
  // A full line with MAT, MF and MT right-justified and unsigned (all but the
  // TEND line) is read in three words.
  const std::size_t len = line.size();
  if (len >= 75 && (len == 75 || (static_cast<unsigned char>(line[75]) & 0xC0) != 0x80)) {
    std::uint32_t mat, mf, mt;
    std::memcpy(&mat, line.data() + 66, 4);
    std::memcpy(&mf, line.data() + 68, 4);  // columns 68, 69 made blank
    std::memcpy(&mt, line.data() + 71, 4);  // column 71 made blank
    mf = (mf & 0xFFFF0000u) | 0x2020u;
    mt = (mt & 0xFFFFFF00u) | 0x20u;
    const ControlColumns c{right_justified(mat), right_justified(mf), right_justified(mt)};
    if ((c.mat | c.mf | c.mt) >= 0) return c;
  }
  // Field by field, each read where it stands or else by the plain reader.
  ControlColumns c;
  KOVA_TRY(c.mat, control_field(line, 66, 70));
  KOVA_TRY(c.mf, control_field(line, 70, 72));
  KOVA_TRY(c.mt, control_field(line, 72, 75));
  return c;
}

namespace {

using Control = ControlColumns;

Result<Control> control_plain(std::string_view line) {
  KOVA_TRY(std::int32_t mat, control_field_plain(line, 66, 70));
  KOVA_TRY(std::int32_t mf, control_field_plain(line, 70, 72));
  KOVA_TRY(std::int32_t mt, control_field_plain(line, 72, 75));
  return Control{mat, mf, mt};
}

// The control columns of a tape's lines one after another.  The lines of a
// section repeat their MAT, MF and MT byte for byte, so the fast readers
// keep the last columns read: a line of at least 75 columns whose 76th does
// not continue a multi-byte character reads its control columns from the
// bytes of columns 66 to 74 alone (by the word reader and by every field
// reader after it), and a line whose nine bytes there equal those of the
// last such line read without error reads as that line did.  The plain
// readers read every line afresh.
class ControlReader {
  static bool whole(std::string_view line) noexcept {
    return line.size() >= 75 &&
           (line.size() == 75 || (static_cast<unsigned char>(line[75]) & 0xC0) != 0x80);
  }

 public:
  explicit ControlReader(records::Fields fields) : fields_(fields) {}

  // The columns of `line` when it repeats those of the last line read in
  // full; false otherwise (then the call operator reads it).
  bool repeated(std::string_view line, Control& c) const noexcept {
    if (!known_ || !whole(line)) return false;
    std::uint64_t head;
    std::memcpy(&head, line.data() + 66, 8);
    if (head != head_ || line[74] != tail_) return false;
    c = last_;
    return true;
  }

  Result<Control> operator()(std::string_view line) {
    if (fields_ == records::Fields::plain) return control_plain(line);
    Control c;
    if (repeated(line, c)) return c;
    KOVA_TRY(c, control_columns(line));
    if (whole(line)) {
      known_ = true;
      std::memcpy(&head_, line.data() + 66, 8);
      tail_ = line[74];
      last_ = c;
    }
    return c;
  }

 private:
  records::Fields fields_;
  bool known_ = false;
  std::uint64_t head_ = 0;
  char tail_ = 0;
  Control last_;
};

}  // namespace

Result<Material> Material::parse(std::span<const std::string_view> lines, std::size_t& cursor,
                                 records::Fields fields) {
  const std::size_t n = lines.size();
  Material material;
  ControlReader control(fields);

  // The first line with MF not 0 starts the material.
  for (;;) {
    if (cursor >= n) return error::fail(Error::eof("the start of a material"));
    KOVA_TRY(Control c, control(lines[cursor]));
    if (c.mf != 0) {
      material.mat = c.mat;
      break;
    }
    ++cursor;
  }

  // Where each section's lines stand, for parsing them where they are: the
  // lines `raw` splits back into, unless one of them ends in a carriage
  // return, which splitting the joined text would drop.  The plain readers
  // split the kept text again, as the reader always did before.
  struct Lines {
    std::size_t first, last;
    bool carriage_return;
  };
  std::map<Key, Lines> where;

  // Sections up to the MEND line (MAT = 0).
  for (;;) {
    if (cursor >= n) return error::fail(Error::eof("the next section"));
    KOVA_TRY(Control c, control(lines[cursor]));
    if (c.mat == 0) {
      ++cursor;
      break;
    }
    if (c.mt < 1) {
      ++cursor;
      continue;
    }
    const Key key{c.mf, c.mt};
    // Any line up to the next MT = 0 belongs to the section, whatever its
    // MAT and MF columns say.
    const std::size_t first = cursor;
    std::size_t bytes = 0;
    bool carriage_return = false;
    for (;;) {
      if (cursor >= n) return error::fail(Error::eof("the end of a section"));
      const std::string_view line = lines[cursor++];
      Control lc;
      if (!control.repeated(line, lc)) {
        KOVA_TRY(lc, control(line));
      }
      if (lc.mt == 0) break;
      bytes += line.size() + 1;
      carriage_return |= !line.empty() && line.back() == '\r';
    }
    where.insert_or_assign(key, Lines{first, cursor - 1, carriage_return});
    std::string text;
    text.resize_and_overwrite(bytes, [&](char* out, std::size_t) {
      for (std::size_t i = first; i + 1 < cursor; ++i) {
        if (!lines[i].empty()) std::memcpy(out, lines[i].data(), lines[i].size());
        out += lines[i].size();
        *out++ = '\n';
      }
      return bytes;
    });
    material.raw.insert_or_assign(key, std::move(text));
  }

  // Every section is parsed; any failure fails the material.
  auto parse_one = [&](const Key& key, const std::string& text) {
    const Lines& at = where.find(key)->second;  // recorded with every key of `raw`
    if (fields == records::Fields::plain || at.carriage_return ||
        !has_parser(key.first, key.second))
      return parse_section(key.first, key.second, text, fields);
    return parse_section(key.first, key.second,
                         records::Reader::over(lines.subspan(at.first, at.last - at.first), fields));
  };
  for (const auto& [key, text] : material.raw) {
    KOVA_TRY(Section s, parse_one(key, text));
    material.parsed.emplace(key, std::move(s));
  }
  return material;
}

std::vector<Key> Material::sections() const {
  std::vector<Key> keys;
  keys.reserve(raw.size());
  for (const auto& [key, text] : raw) keys.push_back(key);
  return keys;
}

const Mf3* Material::mf3(std::int32_t mt) const { return get<Mf3>(3, mt); }

const mf::mf1::Mf1Mt451* Material::mf1_mt451() const { return get<mf::mf1::Mf1Mt451>(1, 451); }

std::size_t start_cursor(std::span<const std::string_view> lines) {
  if (lines.empty()) return 0;
  // A TPID line has MF = MT = 0 (or free text in the control columns); a
  // first line whose columns read as a section line is the material's HEAD.
  auto c = control_columns(lines[0]);
  if (c && c->mat > 0 && c->mf > 0 && c->mt > 0) return 0;
  return 1;
}

Result<std::vector<Material>> materials_from_str(std::string_view text, records::Fields fields) {
  const std::vector<std::string_view> lines = records::split_lines(text);
  std::vector<Material> out;
  if (lines.size() <= 1) return out;
  std::size_t cursor = start_cursor(lines);
  while (cursor < lines.size()) {
    KOVA_TRY(std::int32_t mat, fields == records::Fields::fast
                                   ? control_field(lines[cursor], 66, 70)
                                   : control_field_plain(lines[cursor], 66, 70));
    if (mat == -1) break;
    KOVA_TRY(Material m, Material::parse(lines, cursor, fields));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  // Only a regular file (or a link to one) is read: a pipe or a device given
  // as an evaluation is refused at once, never waited on for a writer (the
  // open does not block) nor read without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error::fail(Error(std::error_code(errno, std::generic_category())));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return error::fail(Error(std::error_code(errno, std::generic_category())));
  if (S_ISDIR(st.st_mode))
    return error::fail(Error(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode)) {
    std::string kind = kova::files::irregular_kind(path);
    return error::fail(Error::io(std::make_error_code(std::errc::invalid_argument),
                                 kind.empty() ? std::string("not a regular file") : std::move(kind)));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  auto too_large = [&](const std::string& why) {
    return error::fail(Error::io(std::make_error_code(std::errc::file_too_large), why));
  };
  if (size > READ_WITHOUT_ASKING) {
    if (const auto room = kova::machine::tightest_memory(kova::machine::room()); room && size > room->bytes)
      return too_large(fmt::format("{} bytes, more than the {} bytes of memory this process may still take ({})",
                                   size, room->bytes, room->name));
  }
  auto unaffordable = [&] {
    return too_large(fmt::format("{} bytes, more than this process could take of memory to read them", size));
  };
  std::string data;
  if (size > data.max_size()) return unaffordable();
  try {
    data.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        return error::fail(Error(std::error_code(errno, std::generic_category())));
      }
      if (got == 0) break;
      data.append(buf, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return unaffordable();
  }
  if (!records::valid_utf8(data))
    return error::fail(Error::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                 "stream did not contain valid UTF-8"));
  return data;
}

Result<std::vector<Material>> get_materials(const std::filesystem::path& path) {
  KOVA_TRY(std::string text, read_text(path));
  return materials_from_str(text);
}

}  // namespace endf::material

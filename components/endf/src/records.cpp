// The field and record readers of ENDF-6 lines: the fixed-width fast readers
// and their plain twins, which must agree on every input (tests hold them to
// it).  An unreadable data field reads as zero; running out of lines, or an
// INTG NDIGIT outside 2 to 6, is the only error.
#include "endf/records.hpp"

#include <array>
#include <charconv>
#include <bit>
#include <cstring>
#include <limits>

#include "fixed_digits.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"

namespace endf::records {

// The word-at-a-time readers below load bytes into integers with the first
// byte lowest.
static_assert(std::endian::native == std::endian::little);

namespace {

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

bool valid_utf8(std::string_view s) noexcept { return kova::text::valid_utf8(s); }

namespace {

// Length of a UTF-8 encoded white-space character at the front of `s`
// (Unicode White_Space property), or 0.
std::size_t leading_space(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    const auto d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (c == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+1680
  if (c == 0xE2 && s.size() >= 3) {
    const auto d = static_cast<unsigned char>(s[1]);
    const auto e = static_cast<unsigned char>(s[2]);
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (d == 0x81 && e == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+3000
  return 0;
}

std::size_t trailing_space(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  for (std::size_t len = 2; len <= 3 && len <= s.size(); ++len)
    if (leading_space(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

// Trims Unicode white space from both ends.
std::string_view trim(std::string_view s) noexcept {
  while (std::size_t k = leading_space(s)) s.remove_prefix(k);
  while (std::size_t k = trailing_space(s)) s.remove_suffix(k);
  return s;
}

double float_endf_plain(std::string_view field) noexcept {
  // Normalise into a fixed buffer: blanks dropped, the exponent letter
  // written as 'e', and an 'e' inserted before a bare exponent sign.
  std::array<char, 13> buf{};
  std::size_t n = 0;
  const std::size_t len = field.size() < 11 ? field.size() : 11;
  bool number_started = false;
  bool exponent = false;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = field[i];
    if (c == ' ') continue;
    if (exponent) {
      buf[n++] = c;
    } else if (!number_started) {
      if ((c >= '0' && c <= '9') || c == '.') number_started = true;
      buf[n++] = c;
    } else if (c == 'D' || c == 'E' || c == 'd' || c == 'e') {
      buf[n++] = 'e';
      exponent = true;
    } else if (c == '+' || c == '-') {
      buf[n++] = 'e';
      buf[n++] = c;
      exponent = true;
    } else {
      buf[n++] = c;
    }
  }
  std::string_view text(buf.data(), n);
  if (text.empty()) return 0.0;
  if (auto v = kova::parse::f64(text)) return *v;
  if (!valid_utf8(text)) return 0.0;
  // The longest parsable prefix wins (1.25e reads 1.25, 7x reads 7); a
  // prefix never ends inside a multi-byte character.
  for (std::size_t k = n - 1; k >= 1; --k) {
    if (k < n && is_continuation(static_cast<unsigned char>(buf[k]))) continue;
    if (auto v = kova::parse::f64(text.substr(0, k))) return *v;
  }
  return 0.0;
}

namespace {

// 10^0 to 10^22: every power of ten a double holds exactly (5^22 < 2^53).
constexpr double EXACT_POWERS_OF_TEN[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The same decimal m x 10^k read by the correctly rounding parser from the
// text "<m>e<k>", for |k| beyond the exact powers of ten (ENDF-6 writes
// 1.00000-19 and the like); false when the value is out of the double's
// range, which the plain reader saturates as strtod does.
[[gnu::noinline]] bool scaled_by_parser(std::uint64_t m, int k, bool negative,
                                        double& out) noexcept {
  // At most 20 digits, the 'e' and a signed 10-digit exponent.
  char text[40];
  char* end = std::to_chars(text, text + 20, m).ptr;
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, k).ptr;
  double v = 0.0;
  const auto [stop, ec] = std::from_chars(text, end, v, std::chars_format::general);
  if (ec != std::errc() || stop != end) return false;
  out = negative ? -v : v;
  return true;
}

// m x 10^k with its sign, for m < 2^53.  When |k| <= 22, m and 10^|k| are
// exact doubles, and one correctly rounded multiplication or division gives
// m x 10^k correctly rounded (Clinger's fast path), the value a correct
// decimal parser gives for the same digits; a larger |k| goes to that
// parser.  False only for a value out of range.
inline bool scaled(std::uint64_t m, int k, bool negative, double& out) noexcept {
  if (k < -22 || k > 22) [[unlikely]] {
    if (m == 0) {
      out = negative ? -0.0 : 0.0;
      return true;
    }
    // The same decimal with the exponent brought within reach where m
    // allows it exactly: trailing zeros of m into the exponent (1.00000-19
    // is 1 x 10^-19), or powers of ten from the exponent into m while m stays
    // below 2^53 (1.23456+28 is 1234560 x 10^22).  What is still out of
    // reach goes to the parser.
    while (k < -22 && m % 10 == 0) {
      m /= 10;
      ++k;
    }
    while (k > 22 && m < (std::uint64_t{1} << 53) / 10) {
      m *= 10;
      --k;
    }
    if (k < -22 || k > 22) return scaled_by_parser(m, k, negative, out);
  }
  const double x = static_cast<double>(m);
  const double v = k >= 0 ? x * EXACT_POWERS_OF_TEN[k] : x / EXACT_POWERS_OF_TEN[-k];
  out = negative ? -v : v;
  return true;
}

// Whether the eight bytes of `w` are all ASCII digits.  A byte of 0xFA or
// above may carry into the next one, but then fails the test itself.
bool eight_digits(std::uint64_t w) noexcept {
  return ((w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ==
         0x3333333333333333u;
}

// The number written by eight ASCII digits loaded little-endian (the first
// digit in the lowest byte): pairs, then quadruples, then the whole.
std::uint32_t eight_digit_value(std::uint64_t w) noexcept {
  w -= 0x3030303030303030u;
  w = w * 10 + (w >> 8);  // byte 2i holds the pair i
  const std::uint64_t pairs = 0x000000FF000000FFu;
  w = ((w & pairs) * (100 + (1000000ull << 32)) + ((w >> 16) & pairs) * (1 + (10000ull << 32))) >>
      32;
  return static_cast<std::uint32_t>(w);
}

// The form nearly every real of an ENDF-6 file is written in: a blank or a
// sign, one digit, a point, and then either six digits and a signed one-digit
// exponent (" 1.234567+5") or five digits and a signed two-digit exponent
// (" 1.23456-12"), all eleven columns used.  Read at fixed offsets, eight
// bytes at a time; false for anything else.
[[gnu::always_inline]] inline bool float_standard(const char* p, double& out) noexcept {
  const char lead = p[0];
  const unsigned first = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  if ((lead != ' ' && lead != '-' && lead != '+') || first > 9 || p[2] != '.') return false;
  std::uint64_t w;
  std::memcpy(&w, p + 3, 8);  // columns 3 to 10
  // The exponent sign stands in column 9 or 8; a '0' in its place leaves
  // eight digits: the fraction, the zero and the exponent.
  int sign_at;
  if (p[9] == '+' || p[9] == '-') {
    sign_at = 6;
  } else if (p[8] == '+' || p[8] == '-') {
    sign_at = 5;
  } else {
    return false;
  }
  const bool down = p[3 + sign_at] == '-';
  w = (w & ~(0xFFull << (8 * sign_at))) | (std::uint64_t{'0'} << (8 * sign_at));
  if (!eight_digits(w)) return false;
  const std::uint32_t n = eight_digit_value(w);
  std::uint64_t mantissa;
  int exponent, fraction;
  if (sign_at == 6) {
    mantissa = first * 1000000ull + n / 100;
    exponent = static_cast<int>(n % 100);
    fraction = 6;
  } else {
    mantissa = first * 100000ull + n / 1000;
    exponent = static_cast<int>(n % 1000);
    fraction = 5;
  }
  return scaled(mantissa, (down ? -exponent : exponent) - fraction, lead == '-', out);
}

// The usual real field read where it stands, without normalising it: blanks
// anywhere, an optional sign, digits with at most one decimal point, then
// optionally an exponent (E, D, e or d with an optional sign, or a bare sign)
// and its digits.  The field then means m x 10^k with m the integer of the
// mantissa digits and k the exponent less the number of fractional digits.
// Eleven columns hold at most eleven digits, so m < 10^11 < 2^53 is an exact
// double; when 10^k or 10^-k is one too (|k| <= 22), a single correctly
// rounded multiplication or division gives m x 10^k correctly rounded, the
// value the normalised text parses to.  Anything else (letters, a second
// point or sign, a missing digit, a larger exponent) answers false and is
// left to the plain reader.
bool float_fixed(std::string_view field, double& out) noexcept {
  const char* p = field.data();
  const char* const end = p + (field.size() < 11 ? field.size() : 11);
  while (p < end && *p == ' ') ++p;
  if (p == end) {
    out = 0.0;
    return true;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  bool point = false;
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d < 10) {
      mantissa = mantissa * 10 + d;
      ++digits;
      fraction += point;
    } else if (*p == '.') {
      if (point) return false;
      point = true;
    } else if (*p != ' ') {
      break;
    }
  }
  if (digits == 0) return false;
  int exponent = 0;
  if (p < end) {
    bool down = false;
    const char marker = *p++;
    if (marker == '+' || marker == '-') {
      down = marker == '-';
    } else if (marker == 'E' || marker == 'e' || marker == 'D' || marker == 'd') {
      while (p < end && *p == ' ') ++p;
      if (p < end && (*p == '+' || *p == '-')) down = *p++ == '-';
    } else {
      return false;
    }
    // At most nine exponent digits fit beside a digit and a marker, so the
    // exponent cannot overflow.
    int exponent_digits = 0;
    for (; p < end; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d < 10) {
        exponent = exponent * 10 + static_cast<int>(d);
        ++exponent_digits;
      } else if (*p != ' ') {
        return false;
      }
    }
    if (exponent_digits == 0) return false;
    if (down) exponent = -exponent;
  }
  return scaled(mantissa, exponent - fraction, negative, out);
}

// The usual integer field read where it stands: blanks, an optional sign,
// one to eighteen digits (always inside the 64-bit range), blanks.  Anything
// else answers false and is left to the plain reader.
bool int_fixed(std::string_view field, std::int64_t& out) noexcept {
  const char* p = field.data();
  const char* const end = p + field.size();
  // Integer fields are mostly blanks: passed over eight at a time.
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (const std::uint64_t x = w ^ 0x2020202020202020u) {
      p += std::countr_zero(x) / 8;
      break;
    }
    p += 8;
  }
  while (p < end && *p == ' ') ++p;
  if (p == end) {
    out = 0;
    return true;
  }
  return fixed_digits::signed_digits(p, end, 18, out);
}

}  // namespace

double float_endf(std::string_view field) noexcept {
  double v;
  if (field.size() >= 11 && float_standard(field.data(), v)) return v;
  if (float_fixed(field, v)) return v;
  return float_endf_plain(field);
}

std::int64_t int_endf(std::string_view field) noexcept {
  std::int64_t v;
  if (int_fixed(field, v)) return v;
  return int_endf_plain(field);
}

std::int64_t int_endf_plain(std::string_view field) noexcept {
  std::string_view t = trim(field);
  if (t.empty()) return 0;
  bool negative = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
    if (t.size() == 1) return 0;
  }
  // Accumulate as a negative number so the most negative value fits.
  std::int64_t v = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    if (v < min / 10 || (v == min / 10 && d > -(min % 10))) return 0;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == min) return 0;
  return -v;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 76 + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

namespace {

// Data field k (0 to 5) of a line, columns [11k, 11k + 11), read with the
// fast readers.  The usual real form is read where it stands when the whole
// field is on the line and the column after it does not continue a
// multi-byte character (then `cut` gives the same eleven bytes); anything
// else goes through `cut` and `float_endf`.
inline double fast_real(std::string_view line, std::size_t k) noexcept {
  const std::size_t a = 11 * k;
  const std::size_t len = line.size();
  double v;
  if (len >= a + 11 && (len == a + 11 || !is_continuation(static_cast<unsigned char>(line[a + 11]))) &&
      float_standard(line.data() + a, v))
    return v;
  return float_endf(cut(line, a, a + 11));
}

// The six real fields of a line.  A line that holds all 66 columns, whose
// column 67 does not continue a multi-byte character and whose fields are
// all in the usual form is read without the checks per field: each field
// but the last is then followed by the next field's blank or sign.  Any
// other line is read field by field.
inline void fast_six_reals(std::string_view line, double* out) noexcept {
  const std::size_t len = line.size();
  if (len >= 66 && (len == 66 || !is_continuation(static_cast<unsigned char>(line[66])))) {
    const char* p = line.data();
    bool usual = true;
    for (std::size_t k = 0; k < 6; ++k) usual &= float_standard(p + 11 * k, out[k]);
    if (usual) return;
  }
  for (std::size_t k = 0; k < 6; ++k) out[k] = fast_real(line, k);
}

// The form nearly every integer field of an ENDF-6 file is written in:
// right-justified and unsigned, blanks and then one to eight digits ending in
// the last of the eleven columns.  Read at fixed offsets, columns 3 to 10 as
// one word; false for anything else.
inline bool int_standard(const char* p, std::int64_t& out) noexcept {
  if (p[0] != ' ' || p[1] != ' ' || p[2] != ' ') return false;
  std::uint64_t w;
  std::memcpy(&w, p + 3, 8);
  // 0x80 in each byte that is not a blank (exactly: no carry crosses a byte).
  const std::uint64_t x = w ^ 0x2020202020202020u;
  const std::uint64_t not_blank =
      (((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
  // Blanks first (the low bytes), then no blank up to the last column.
  if (not_blank == 0 ||
      not_blank != (0x8080808080808080u << (std::countr_zero(not_blank) & ~7)))
    return false;
  // The blanks as '0'; then every byte must be a digit.
  const std::uint64_t digits = w | ((not_blank ^ 0x8080808080808080u) >> 3);
  if (!eight_digits(digits)) return false;
  out = eight_digit_value(digits);
  return true;
}

inline std::int64_t fast_integer(std::string_view line, std::size_t k) noexcept {
  const std::size_t a = 11 * k;
  const std::size_t len = line.size();
  std::int64_t v;
  if (len >= a + 11 && (len == a + 11 || !is_continuation(static_cast<unsigned char>(line[a + 11]))) &&
      int_standard(line.data() + a, v))
    return v;
  return int_endf(cut(line, a, a + 11));
}

// The field readers a record reader uses, chosen once per record.
template <Fields F>
struct Read {
  static double real(std::string_view line, std::size_t k) noexcept {
    if constexpr (F == Fields::fast) {
      return fast_real(line, k);
    } else {
      return float_endf_plain(cut(line, 11 * k, 11 * k + 11));
    }
  }
  static void six_reals(std::string_view line, double* out) noexcept {
    if constexpr (F == Fields::fast) {
      fast_six_reals(line, out);
    } else {
      for (std::size_t k = 0; k < 6; ++k) out[k] = real(line, k);
    }
  }
  static std::int64_t integer(std::string_view text) noexcept {
    if constexpr (F == Fields::fast) {
      return int_endf(text);
    } else {
      return int_endf_plain(text);
    }
  }
  static std::int64_t integer(std::string_view line, std::size_t k) noexcept {
    if constexpr (F == Fields::fast) {
      return fast_integer(line, k);
    } else {
      return int_endf_plain(cut(line, 11 * k, 11 * k + 11));
    }
  }
  static Cont cont(std::string_view line) noexcept {
    return Cont{real(line, 0),    real(line, 1),    integer(line, 2),
                integer(line, 3), integer(line, 4), integer(line, 5)};
  }
};

// `needed` more lines, or the section ends: then `position` goes to the end.
bool take(Reader& r, std::uint64_t needed) noexcept {
  if (needed <= r.remaining()) return true;
  r.position = r.lines.size();
  return false;
}

template <Fields F>
Result<Cont> read_list(Reader& r, std::vector<double>& values) {
  if (r.position >= r.lines.size()) return error::fail(Error::eof("a CONT record"));
  const Cont header = Read<F>::cont(r.lines[r.position++]);
  const std::uint64_t npl = header.n1 > 0 ? static_cast<std::uint64_t>(header.n1) : 0;
  // The count comes from the file: check that the section can hold it
  // before anything is allocated.
  if (!take(r, npl / 6 + (npl % 6 != 0)))
    return error::fail(Error::eof("the values of a LIST record"));
  values.resize(npl);
  double* out = values.data();
  const std::string_view* line = r.lines.data() + r.position;
  r.position += npl / 6 + (npl % 6 != 0);
  std::uint64_t i = 0;
  for (; i + 6 <= npl; i += 6, ++line) Read<F>::six_reals(*line, out + i);
  for (std::size_t k = 0; i + k < npl; ++k) out[i + k] = Read<F>::real(*line, k);
  return header;
}

template <Fields F>
Result<InterpolationPairs> read_pairs(Reader& r, std::size_t count) {
  if (!take(r, count / 3 + (count % 3 != 0)))
    return error::fail(Error::eof("the interpolation regions of a TAB record"));
  InterpolationPairs out;
  out.breakpoints.resize(count);
  out.codes.resize(count);
  for (std::size_t i = 0; i < count; i += 3) {
    const std::string_view line = r.lines[r.position++];
    const std::size_t m = count - i < 3 ? count - i : 3;
    for (std::size_t k = 0; k < m; ++k) {
      // Kept as 32-bit integers: the low 32 bits of the value read.
      out.breakpoints[i + k] = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(Read<F>::integer(line, 2 * k))));
      out.codes[i + k] = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(Read<F>::integer(line, 2 * k + 1))));
    }
  }
  return out;
}

template <Fields F>
Result<Tab1> read_tab1(Reader& r) {
  if (r.position >= r.lines.size()) return error::fail(Error::eof("a TAB1 record"));
  const Cont head = Read<F>::cont(r.lines[r.position++]);
  const std::size_t nr = head.n1 > 0 ? static_cast<std::size_t>(head.n1) : 0;
  KOVA_TRY(InterpolationPairs regions, read_pairs<F>(r, nr));
  const std::uint64_t np = head.n2 > 0 ? static_cast<std::uint64_t>(head.n2) : 0;
  if (!take(r, np / 3 + (np % 3 != 0)))
    return error::fail(Error::eof("the (x, y) pairs of a TAB1 record"));
  std::vector<double> x(np), y(np);
  const std::string_view* line = r.lines.data() + r.position;
  r.position += np / 3 + (np % 3 != 0);
  std::uint64_t i = 0;
  for (; i + 3 <= np; i += 3, ++line) {
    double v[6];
    Read<F>::six_reals(*line, v);
    for (std::size_t k = 0; k < 3; ++k) {
      x[i + k] = v[2 * k];
      y[i + k] = v[2 * k + 1];
    }
  }
  for (std::size_t k = 0; i + k < np; ++k) {
    x[i + k] = Read<F>::real(*line, 2 * k);
    y[i + k] = Read<F>::real(*line, 2 * k + 1);
  }
  Tab1 out;
  if (!regions.breakpoints.empty() && !regions.codes.empty()) {
    out.table.x = std::move(x);
    out.table.y = std::move(y);
    out.table.breakpoints = std::move(regions.breakpoints);
    out.table.interpolation = std::move(regions.codes);
  } else {
    out.table = function::Tabulated1D::new_(std::move(x), std::move(y));
  }
  out.c1 = head.c1;
  out.c2 = head.c2;
  out.l1 = head.l1;
  out.l2 = head.l2;
  return out;
}

template <Fields F>
Result<IntgLine> read_intg_line(Reader& r, std::int64_t ndigit) {
  if (ndigit < 2 || ndigit > 6) return error::fail(error::BadNdigit{ndigit});
  if (r.position >= r.lines.size()) return error::fail(Error::eof("a line of an INTG record"));
  const std::string_view line = r.lines[r.position++];
  static constexpr std::array<std::size_t, 5> per_line{18, 13, 11, 9, 8};
  static constexpr std::array<std::size_t, 5> first{11, 11, 11, 11, 10};
  const auto k = static_cast<std::size_t>(ndigit - 2);
  const std::size_t width = static_cast<std::size_t>(ndigit) + 1;
  IntgLine out;
  out.ii = Read<F>::integer(cut(line, 0, 5));
  out.jj = Read<F>::integer(cut(line, 5, 10));
  out.values.resize(per_line[k]);
  for (std::size_t i = 0; i < per_line[k]; ++i) {
    const std::size_t a = first[k] + i * width;
    out.values[i] = Read<F>::integer(cut(line, a, a + width));
  }
  return out;
}

}  // namespace

Result<Cont> Reader::cont_record() {
  if (position >= lines.size()) return error::fail(Error::eof("a CONT record"));
  const std::string_view line = lines[position++];
  return fields == Fields::fast ? Read<Fields::fast>::cont(line) : Read<Fields::plain>::cont(line);
}

Result<Cont> Reader::list_values(std::vector<double>& values) {
  return fields == Fields::fast ? read_list<Fields::fast>(*this, values)
                                : read_list<Fields::plain>(*this, values);
}

Result<List> Reader::list_record() {
  List list;
  KOVA_TRY(list.header, list_values(list.values));
  return list;
}

Result<InterpolationPairs> Reader::interpolation_pairs(std::size_t count) {
  return fields == Fields::fast ? read_pairs<Fields::fast>(*this, count)
                                : read_pairs<Fields::plain>(*this, count);
}

Result<Tab1> Reader::tab1_record() {
  return fields == Fields::fast ? read_tab1<Fields::fast>(*this) : read_tab1<Fields::plain>(*this);
}

Result<std::pair<Cont, function::Tabulated2D>> Reader::tab2_record() {
  KOVA_TRY(Cont head, cont_record());
  const std::size_t nr = head.n1 > 0 ? static_cast<std::size_t>(head.n1) : 0;
  KOVA_TRY(InterpolationPairs regions, interpolation_pairs(nr));
  return std::pair{head, function::Tabulated2D{std::move(regions.breakpoints),
                                               std::move(regions.codes)}};
}

Result<IntgLine> Reader::intg_line(std::int64_t ndigit) {
  return fields == Fields::fast ? read_intg_line<Fields::fast>(*this, ndigit)
                                : read_intg_line<Fields::plain>(*this, ndigit);
}

}  // namespace endf::records

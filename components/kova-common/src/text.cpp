// The number and text forms of every message and repr: shortest round-trip
// digits from std::to_chars laid out as plain, debug or sci, fixed decimals,
// quoting with escapes.  Non-finite values are "inf", "-inf" and "NaN" in
// every form; nothing here reads the process locale.
#include "kova/common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace kova::text {
namespace {

// Non-finite spellings shared by every float form.
bool special(double x, std::string& out) {
  if (std::isnan(x)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out = x > 0 ? "inf" : "-inf";
    return true;
  }
  return false;
}

std::string to_chars(double x, std::chars_format f) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, f);
  return std::string(buf, r.ptr);
}

std::string to_chars(double x, std::chars_format f, int precision) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, f, precision);
  return std::string(buf, r.ptr);
}

// "1.5e+16" -> "1.5e16", "1e-05" -> "1e-5".
std::string bare_exponent(std::string s) {
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string_view exp(s.c_str() + e + 1);
  bool neg = false;
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    neg = exp.front() == '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  return mant + "e" + (neg ? "-" : "") + std::string(exp);
}

}  // namespace

std::string plain(double x) {
  std::string s;
  if (special(x, s)) return s;
  // Shortest round-trip digits, laid out positionally (padding with zeros
  // rather than printing the exact binary expansion of large values).
  std::string e = to_chars(x, std::chars_format::scientific);
  std::string out;
  std::size_t i = 0;
  if (e[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  auto epos = e.find('e');
  std::string digits;
  for (std::size_t k = i; k < epos; ++k)
    if (e[k] != '.') digits.push_back(e[k]);
  int exp = std::stoi(e.substr(epos + 1));
  // value = 0.d1d2d3... * 10^(exp+1); the decimal point goes after exp+1 digits.
  int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string debug(double x) {
  std::string s;
  if (special(x, s)) return s;
  double a = std::fabs(x);
  if (a != 0.0 && (a < 1e-4 || a >= 1e16)) return bare_exponent(to_chars(x, std::chars_format::scientific));
  s = to_chars(x, std::chars_format::fixed);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string sci(double x, int decimals) {
  std::string s;
  if (special(x, s)) return s;
  return bare_exponent(to_chars(x, std::chars_format::scientific, decimals));
}

std::string fixed(double x, int decimals) {
  std::string s;
  if (special(x, s)) return s;
  return to_chars(x, std::chars_format::fixed, decimals);
}

std::string prose_list(std::span<const std::string> items, std::size_t named) {
  const std::size_t shown = items.size() > named ? named : items.size();
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += i + 1 == shown && items.size() == shown ? " and " : ", ";
    out += items[i];
  }
  if (items.size() > shown) {
    if (shown > 0) out += " and ";
    out += fmt::format("{} more", items.size() - shown);
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The length of the well-formed character at s[i] (no overlong form, no
// surrogate, nothing above U+10FFFF), 0 when there is none.
std::size_t valid_character(std::string_view s, std::size_t i) noexcept {
  char32_t cp = 0;
  const std::size_t len = utf8_decode(s, i, cp);
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

bool valid_utf8_plain(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = valid_character(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool valid_utf8(std::string_view s) noexcept {
  // Text is mostly ASCII: whole words at a time while no byte has its top
  // bit set; a character that has one is checked alone.
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Thirty-two bytes at a time, then eight: the four words of a block are
    // tested together.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, data + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    if (i == n) break;
    const std::size_t len = valid_character(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace kova::text

#include "kova/common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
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

bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace kova::text

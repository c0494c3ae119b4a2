// Number parsing: the grammar checked without allocating, then strtod in a C
// locale of its own (made once, never freed), so the process locale never
// changes how a file's numbers read.
#include "kova/common/parse.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace kova::parse {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar without allocating.
bool well_formed(std::string_view t) {
  std::size_t i = 0, n = t.size();
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && digit(t[i])) ++i, ++int_digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

double c_strtod(const char* text, char** end) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c_locale == static_cast<locale_t>(nullptr)) return std::strtod(text, end);
  return strtod_l(text, end, c_locale);
}

std::optional<double> f64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double sign = negative ? -1.0 : 1.0;
  if (iequals(text, "inf") || iequals(text, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (iequals(text, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (!well_formed(text)) return std::nullopt;
  double v = 0.0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec == std::errc() && p == text.data() + text.size()) return sign * v;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; strtod
    // gives the saturated result (+-HUGE_VAL or the nearest to zero).
    std::string buf(text);
    errno = 0;
    v = c_strtod(buf.c_str());
    return sign * v;
  }
  return std::nullopt;
}

}  // namespace kova::parse

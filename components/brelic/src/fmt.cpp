// The %g form of the C formatted output, written from std::to_chars (correctly
// rounded, ties to even) rather than printf, so the text never depends on the
// process locale.
#include "brelic/fmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace brelic::fmt {

std::string strip_zeros(std::string_view s) {
  if (s.find('.') == std::string_view::npos) return std::string(s);
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

namespace {

// to_chars gives the correctly rounded decimal value of the double (ties to even).
std::string chars(double x, std::chars_format f, int precision) {
  std::vector<char> buf(static_cast<std::size_t>(precision) + 400);
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, f, precision);
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string g(unsigned precision, double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  const int p = precision == 0 ? 1 : static_cast<int>(precision);

  const std::string e = chars(x, std::chars_format::scientific, p - 1);
  const auto epos = e.find('e');
  const std::string mantissa = e.substr(0, epos);
  const int exponent = std::atoi(e.c_str() + epos + 1);

  if (exponent < -4 || exponent >= p) {
    std::string out = strip_zeros(mantissa);
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int a = exponent < 0 ? -exponent : exponent;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  return strip_zeros(chars(x, std::chars_format::fixed, p - 1 - exponent));
}

}  // namespace brelic::fmt

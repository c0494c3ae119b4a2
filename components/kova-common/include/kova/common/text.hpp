#pragma once
// The number and text forms used in every message and repr.
//
//   plain(x)    shortest decimal text that reads back to x, positional, no
//               exponent, no fractional part when whole: 1, 293.6, 0.0000001,
//               1000000000000000000000, inf, -inf, NaN.
//   debug(x)    shortest round-trip text that always shows a fractional part
//               or an exponent: 1.0, -0.5, 1e-5, 1.5e16 (exponent when the
//               magnitude is non-zero and below 1e-4 or at least 1e16).
//   sci(x, d)   one digit, a point, d digits, 'e' and the bare exponent:
//               sci(123456, 4) = 1.2346e5, sci(0.005, 4) = 5.0000e-3.
//   fixed(x, d) d decimals, as printf("%.*f").
//   quoted(s)   s between double quotes with backslash escapes for quotes,
//               backslashes and control characters.
//   list(xs, f) "[a, b, c]" with each element written by f.
//   prose_list(xs, n)  "a", "a and b", "a, b and c"; beyond n items the
//               first n and how many more: "a, b and 3 more".
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kova::text {

std::string plain(double x);
std::string debug(double x);
std::string sci(double x, int decimals);
std::string fixed(double x, int decimals);
std::string quoted(std::string_view s);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// Runs of ASCII are passed over eight bytes at a time.
bool valid_utf8(std::string_view s) noexcept;

// The plain twin of `valid_utf8`, one character at a time; the same answer
// for every text.
bool valid_utf8_plain(std::string_view s) noexcept;

// The UTF-8 character starting at s[i]: its length, with its code point in
// `cp`, or 0 when the bytes there do not make a complete character (a stray
// continuation byte, a bad lead byte or a cut-off sequence).  Overlong forms
// and surrogates are not refused here; valid_utf8 does that.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) noexcept;

// Appends the UTF-8 encoding of `cp` to `out`.
void utf8_append(std::string& out, char32_t cp);

// "[a, b]" with each element written by `f` (default: fmt's "{}").
template <typename Range, typename F>
std::string list(const Range& items, F&& f) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += f(item);
  }
  out += "]";
  return out;
}
template <typename Range>
std::string list(const Range& items) {
  return list(items, [](const auto& v) { return fmt::format("{}", v); });
}
template <typename Range>
std::string plain_list(const Range& items) {
  return list(items, [](double v) { return plain(v); });
}
template <typename Range>
std::string debug_list(const Range& items) {
  return list(items, [](double v) { return debug(v); });
}
template <typename Range>
std::string quoted_list(const Range& items) {
  return list(items, [](std::string_view v) { return quoted(v); });
}

// The items as a sentence lists them: "a", "a and b", "a, b and c"; beyond
// `named` items, the first `named` and a count of the rest: "a, b, c and 4
// more".  Empty for no items.
std::string prose_list(std::span<const std::string> items,
                       std::size_t named = std::numeric_limits<std::size_t>::max());

// Wrappers for use as fmt arguments: fmt::format("{} K", Plain{t}).
struct Plain { double value; };
struct Debug { double value; };
struct Quoted { std::string_view value; };

}  // namespace kova::text

template <>
struct fmt::formatter<kova::text::Plain> : fmt::formatter<std::string_view> {
  auto format(kova::text::Plain p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kova::text::plain(p.value), ctx);
  }
};
template <>
struct fmt::formatter<kova::text::Debug> : fmt::formatter<std::string_view> {
  auto format(kova::text::Debug p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kova::text::debug(p.value), ctx);
  }
};
template <>
struct fmt::formatter<kova::text::Quoted> : fmt::formatter<std::string_view> {
  auto format(kova::text::Quoted p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kova::text::quoted(p.value), ctx);
  }
};

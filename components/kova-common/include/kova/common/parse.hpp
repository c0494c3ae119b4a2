#pragma once
// Number parsing with the grammar our data files and labels were written for:
//   float:   [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
//            or [+-] (inf | infinity | nan), any letter case.
//            No surrounding white space; overflow gives +-inf, underflow +-0.
//   integer: [+-] digits, refused when out of range for T.
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>

namespace kova::parse {

std::optional<double> f64(std::string_view text);

// strtod in the C locale, whatever the process's LC_NUMERIC says: a host
// program (or a notebook) that switched to a decimal-comma locale would
// otherwise make "2.5" read as 2. `end`, when given, receives the first
// character not read, as with strtod.
double c_strtod(const char* text, char** end = nullptr);

template <std::integral T>
std::optional<T> integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  if (negative) {
    // Parse with the sign so the most negative value is representable.
    if constexpr (std::is_unsigned_v<T>) {
      for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
      for (char c : text)
        if (c != '0') return std::nullopt;  // "-0" is the only negative unsigned
      return T{0};
    } else {
      std::string buf;
      buf.reserve(text.size() + 1);
      buf.push_back('-');
      buf.append(text);
      T v{};
      auto [p, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
      if (ec != std::errc() || p != buf.data() + buf.size()) return std::nullopt;
      return v;
    }
  }
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace kova::parse

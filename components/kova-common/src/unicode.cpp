// Unicode character classes and white-space trimming of UTF-8 text.  White
// space is the fixed White_Space table; letters and case go through a C.UTF-8
// locale object of our own, so the process locale is never read or changed.
#include "kova/common/unicode.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "kova/common/text.hpp"

namespace kova::unicode {

namespace {

// The C.UTF-8 character classes, through a locale object of our own; null
// when the system has no such locale.
locale_t utf8_locale() noexcept {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool ascii_letter(char32_t cp) noexcept { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'); }

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_letter(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_letter(cp);
  const locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
}

bool is_letter_or_digit(char32_t cp) noexcept {
  if (cp < 0x80) return ascii_letter(cp) || (cp >= '0' && cp <= '9');
  const locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

char32_t to_lower(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  const locale_t loc = utf8_locale();
  return loc == static_cast<locale_t>(0) ? cp : static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return 0;
  char32_t cp = 0;
  const std::size_t n = text::utf8_decode(s, i, cp);
  return n != 0 && is_white_space(cp) ? n : 0;
}

std::size_t white_space_before(std::string_view s, std::size_t end) noexcept {
  // Step back over continuation bytes to the lead byte of the last character.
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    const auto b = static_cast<unsigned char>(s[end - n]);
    if ((b & 0xC0) == 0x80) continue;
    char32_t cp = 0;
    return text::utf8_decode(s, end - n, cp) == n && is_white_space(cp) ? n : 0;
  }
  return 0;
}

std::string_view trim_white_space_end(std::string_view s) noexcept {
  while (const std::size_t n = white_space_before(s, s.size())) s.remove_suffix(n);
  return s;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  while (const std::size_t n = white_space_at(s, 0)) s.remove_prefix(n);
  return trim_white_space_end(s);
}

}  // namespace kova::unicode

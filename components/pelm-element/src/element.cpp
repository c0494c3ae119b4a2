#include "pelm_element/element.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "pelm_nuclide/data.hpp"

namespace pelm_element::element {
namespace {

// Decodes one UTF-8 code point at s[i]; returns its length, 0 when the bytes
// are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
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

// Unicode letters: ASCII directly, everything else through the C.UTF-8
// character classes (a locale object of our own, so the process locale is
// never touched).
bool alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  return iswalpha_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

std::vector<std::string> Element::get_nuclides() const {
  const auto& table = *pelm_nuclide::data::ELEMENT_NUCLIDES;
  const auto it = table.find(name);
  if (it == table.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::string element_symbol_from_nuclide(std::string_view nuclide) {
  std::size_t end = 0;
  while (end < nuclide.size()) {
    char32_t cp = 0;
    const std::size_t len = decode(nuclide, end, cp);
    if (len == 0 || !alphabetic(cp)) break;
    end += len;
  }
  return std::string(nuclide.substr(0, end));
}

}  // namespace pelm_element::element

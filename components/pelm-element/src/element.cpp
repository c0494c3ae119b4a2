#include "pelm_element/element.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/data.hpp"

namespace pelm_element::element {
namespace {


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
    const std::size_t len = kova::text::utf8_decode(nuclide, end, cp);
    if (len == 0 || !alphabetic(cp)) break;
    end += len;
  }
  return std::string(nuclide.substr(0, end));
}

}  // namespace pelm_element::element

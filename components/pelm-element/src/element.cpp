// An element's natural nuclides from the abundance table (none for an unknown
// symbol), and the element symbol of a nuclide name: its leading letters,
// decoded as UTF-8 so a multi-byte character is never cut.
#include "pelm_element/element.hpp"

#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"
#include "pelm_nuclide/data.hpp"

namespace pelm_element::element {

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
    if (len == 0 || !kova::unicode::is_letter(cp)) break;
    end += len;
  }
  return std::string(nuclide.substr(0, end));
}

}  // namespace pelm_element::element

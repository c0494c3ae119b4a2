// GNDS names to (Z, A, m) and back, and the shortest decimal form of a double
// that NJOY decks and decay-mode labels use.  A name whose element or numbers
// do not parse is an error value; nothing here aborts.
#include "endf/data.hpp"

#include <fmt/format.h>

#include "kova/common/elements.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"

namespace endf::data {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Zam> zam(std::string_view name) {
  auto bad = [&] { return error::fail(error::BadNuclideName{std::string(name)}); };
  if (name.empty()) return bad();
  if (name[0] != 'n' && !is_upper(name[0])) return bad();

  // Symbol: the leading character and every lower-case letter after it.
  std::size_t pos = 1;
  while (pos < name.size() && is_lower(name[pos])) ++pos;
  const std::string_view symbol = name.substr(0, pos);
  if (pos == name.size()) return bad();

  // Mass number: leading zeros are allowed, the value must fit 32 bits.
  const std::size_t digits_begin = pos;
  while (pos < name.size() && is_digit(name[pos])) ++pos;
  const auto a = kova::parse::integer<std::uint32_t>(name.substr(digits_begin, pos - digits_begin));
  if (!a) return bad();

  std::uint32_t m = 0;
  if (pos < name.size()) {
    const std::string_view rest = name.substr(pos);
    if (rest.size() < 3 || rest[0] != '_' || (rest[1] != 'm' && rest[1] != 'e')) return bad();
    const std::string_view state = rest.substr(2);
    for (char c : state)
      if (!is_digit(c)) return bad();
    const auto parsed = kova::parse::integer<std::uint32_t>(state);
    if (!parsed) return bad();
    m = *parsed;
  }

  // Syntax first, then the table: a malformed name never reports its symbol.
  for (std::size_t z = 0; z < kova::elements::SYMBOLS.size(); ++z)
    if (kova::elements::SYMBOLS[z] == symbol) return Zam{static_cast<std::uint32_t>(z), *a, m};
  return error::fail(error::UnknownElement{std::string(symbol)});
}

std::string gnds_name(std::uint32_t z, std::uint32_t a, std::uint32_t m) {
  const std::string_view symbol = z < kova::elements::SYMBOLS.size() ? kova::elements::SYMBOLS[z] : "?";
  if (m == 0) return fmt::format("{}{}", symbol, a);
  return fmt::format("{}{}_m{}", symbol, a, m);
}

std::string python_float_str(double x) {
  std::string s = kova::text::plain(x);
  const bool marked = s.find_first_of(".eE") != std::string::npos ||
                      s.find("inf") != std::string::npos || s.find("NaN") != std::string::npos;
  if (!marked) s += ".0";
  return s;
}

}  // namespace endf::data

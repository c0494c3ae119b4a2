// Reading a nuclide name in every spelling the callers accept and writing its
// canonical GNDS form.  Numbers that do not fit 32 bits and unknown symbols or
// suffixes are refused, never wrapped or guessed.
#include "pelm_nuclide/nuclide_name.hpp"

#include <optional>

#include <fmt/format.h>

#include "kova/common/elements.hpp"

namespace pelm_nuclide::nuclide_name {

namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a number; none when it is empty or does not fit 32 bits.
std::optional<std::uint32_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The excited state a suffix names: "" the ground state, "m" / "_m" state 1,
// "m<k>" state k >= 1, "_m<k>" / "_e<k>" state k.  None for any other text.
std::optional<std::uint32_t> state_of(std::string_view suffix) {
  if (suffix.empty()) return 0;
  if (suffix.front() == 'm') {
    if (suffix.size() == 1) return 1;
    const auto k = number(suffix.substr(1));
    if (!k || *k == 0) return std::nullopt;
    return k;
  }
  if (suffix.size() < 2 || suffix.front() != '_') return std::nullopt;
  const char kind = suffix[1];
  if (kind != 'm' && kind != 'e') return std::nullopt;
  if (suffix.size() == 2) {
    if (kind == 'm') return 1;
    return std::nullopt;
  }
  return number(suffix.substr(2));
}

// The parts of a name spelled as a nuclide, before the symbol and the mass
// number are checked against the elements.
struct Spelling {
  std::string_view symbol;
  std::string_view mass_digits;
  std::optional<std::uint32_t> mass;  // none when it does not fit 32 bits
  std::uint32_t state = 0;
};

std::optional<Spelling> spelling_of(std::string_view text) {
  // The neutron, as GNDS names it.
  if (text == "n1") return Spelling{"n", "1", 1, 0};
  std::size_t i = 0;
  if (i >= text.size() || !upper(text[i])) return std::nullopt;
  ++i;
  if (i < text.size() && lower(text[i])) ++i;
  Spelling s;
  s.symbol = text.substr(0, i);
  const std::size_t first_digit = i;
  while (i < text.size() && digit(text[i])) ++i;
  if (i == first_digit) return std::nullopt;
  s.mass_digits = text.substr(first_digit, i - first_digit);
  s.mass = number(s.mass_digits);
  const auto state = state_of(text.substr(i));
  if (!state) return std::nullopt;
  s.state = *state;
  return s;
}

}  // namespace

bool spelled_as_nuclide(std::string_view text) { return spelling_of(text).has_value(); }

kova::Result<Nuclide> read(std::string_view text) {
  const auto s = spelling_of(text);
  if (!s) return kova::fail("cannot read '{}' as a nuclide name", text);
  if (s->symbol == "n") return Nuclide{0, 1, 0};
  std::uint32_t z = 0;
  for (std::size_t k = 1; k < kova::elements::SYMBOLS.size(); ++k)
    if (kova::elements::SYMBOLS[k] == s->symbol) {
      z = static_cast<std::uint32_t>(k);
      break;
    }
  if (z == 0) return kova::fail("unknown element symbol '{}' in '{}'", s->symbol, text);
  if (!s->mass || *s->mass > MAX_MASS_NUMBER)
    return kova::fail("'{}' has mass number {}, above the heaviest known nuclide", text, s->mass_digits);
  if (*s->mass < z)
    return kova::fail("'{}' has mass number {} below its proton number {}, which is not a real nuclide", text,
                      *s->mass, z);
  return Nuclide{z, *s->mass, s->state};
}

std::string canonical(const Nuclide& n) {
  const std::string_view symbol = n.z < kova::elements::SYMBOLS.size() ? kova::elements::SYMBOLS[n.z] : "?";
  if (n.state == 0) return fmt::format("{}{}", symbol, n.a);
  return fmt::format("{}{}_m{}", symbol, n.a, n.state);
}

kova::Result<std::string> canonical(std::string_view text) {
  KOVA_TRY(const Nuclide n, read(text));
  return canonical(n);
}

}  // namespace pelm_nuclide::nuclide_name

// Reading nuclide names as regulations and people write them into one
// canonical form.  The structured reading (symbol, separator, mass number,
// state) is tried first; mass numbers above MAX_MASS_NUMBER and unknown
// symbols are refused.
#include "brelic/nuclide.hpp"

#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "kova/common/elements.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"

namespace brelic::nuclide {

namespace {

// Heaviest mass number accepted; no known nuclide comes near it.
constexpr std::uint32_t MAX_MASS_NUMBER = 300;

using kova::unicode::trim_white_space;
using kova::unicode::trim_white_space_end;
using kova::unicode::white_space_at;

// These helpers test ASCII only and ignore the locale, so non-ASCII letters never count as part of
// a symbol.
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters view points into the trimmed input. State is 0 for the ground state, 1 for a bare m,
// 2 for a bare n, or the explicit digit.
struct Structured {
  std::string_view letters;
  std::uint32_t mass = 0;
  std::uint8_t state = 0;
};

// The structured reading of a trimmed name; nothing means "fall back".
std::optional<Structured> read_structured(std::string_view t) {
  // Accepted shape: one or two letters, an optional '-' or white space, one to three digits, then
  // optionally '_' or white space and m or n with at most one digit. "Co-60", "Tc99m" and "Ag 108
  // m2" read; "Co60_" does not.
  std::size_t i = 0;
  while (i < t.size() && ascii_letter(t[i])) ++i;
  // The letters must be followed by something, so a bare symbol like "Co" falls back to the
  // element hint.
  if (i < 1 || i > 2 || i == t.size()) return std::nullopt;
  Structured out;
  out.letters = t.substr(0, i);

  if (t[i] == '-') {
    ++i;
    if (i == t.size()) return std::nullopt;
  } else if (std::size_t n = white_space_at(t, i)) {
    i += n;
    if (i == t.size()) return std::nullopt;
  }

  const std::size_t d0 = i;
  while (i < t.size() && ascii_digit(t[i])) ++i;
  const std::size_t nd = i - d0;
  // Three digits at most keep the mass well inside uint32; anything up to 999 reaches the
  // MAX_MASS_NUMBER check in parse.
  if (nd < 1 || nd > 3) return std::nullopt;
  for (std::size_t k = d0; k < i; ++k) out.mass = out.mass * 10 + static_cast<std::uint32_t>(t[k] - '0');

  if (i == t.size()) return out;
  if (t[i] == '_') {
    ++i;
    if (i == t.size()) return std::nullopt;
  } else if (std::size_t n = white_space_at(t, i)) {
    i += n;
    if (i == t.size()) return std::nullopt;
  }
  const char s = lower(t[i]);
  if (s != 'm' && s != 'n') return std::nullopt;
  ++i;
  if (i == t.size()) {
    out.state = s == 'm' ? 1 : 2;
    return out;
  }
  // A digit after m or n must be the last character, so "Tc99m12" is refused.
  if (i + 1 != t.size() || !ascii_digit(t[i])) return std::nullopt;
  out.state = static_cast<std::uint8_t>(t[i] - '0');
  return out;
}

}  // namespace

// The symbol is matched case-insensitively against the element table from index 1, and that index
// is used as the proton number. The result takes the table's spelling, so "co60" becomes Co.
// Checks run in order: symbol, mass cap, then mass not below the proton number.
Result<ParsedNuclide> parse(std::string_view input) {
  const std::string_view t = trim_white_space(input);
  if (auto s = read_structured(t)) {
    std::size_t z = 0;
    for (std::size_t k = 1; k < kova::elements::SYMBOLS.size(); ++k) {
      const auto sym = kova::elements::SYMBOLS[k];
      if (sym.size() != s->letters.size()) continue;
      bool same = true;
      for (std::size_t c = 0; c < sym.size(); ++c) same = same && lower(sym[c]) == lower(s->letters[c]);
      if (same) {
        z = k;
        break;
      }
    }
    if (z == 0)
      return std::unexpected(error::Error::nuclide_name(
          ::fmt::format("unknown element symbol '{}' in '{}'", s->letters, input)));
    if (s->mass > MAX_MASS_NUMBER)
      return std::unexpected(error::Error::nuclide_name(
          ::fmt::format("'{}' has mass number {}, above the heaviest known nuclide", input, s->mass)));
    if (s->mass < z)
      return std::unexpected(error::Error::nuclide_name(::fmt::format(
          "'{}' has mass number {} below its proton number {}, which is not a real nuclide", input,
          s->mass, z)));
    return ParsedNuclide{kova::elements::SYMBOLS[z], s->mass, s->state};
  }

  // Fallback: explain the refusal as helpfully as the text allows.
  const std::string_view again = trim_white_space(input);
  // A bare one- or two-letter text gets the element hint with its case normalised ("CO" suggests
  // "Co56"), whether or not the letters name a real element.
  if ((again.size() == 1 || again.size() == 2) && ascii_letter(again[0]) &&
      (again.size() == 1 || ascii_letter(again[1]))) {
    std::string element(1, upper(again[0]));
    if (again.size() == 2) element += lower(again[1]);
    return std::unexpected(error::Error::nuclide_name(::fmt::format(
        "'{}' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, "
        "for example {}56.",
        input, element)));
  }
  return std::unexpected(
      error::Error::nuclide_name(::fmt::format("cannot read '{}' as a nuclide name", input)));
}

// Any nonzero state is written as "_m" plus its number, so a bare n state (2) reads "_m2", as in
// "Tc99_m1" or "Ag108_m2".
std::string canonical(const ParsedNuclide& p) {
  if (p.state == 0) return ::fmt::format("{}{}", p.symbol, p.mass_number);
  return ::fmt::format("{}{}_m{}", p.symbol, p.mass_number, p.state);
}

Result<std::string> normalise(std::string_view text) {
  // A trailing "+" marks a nuclide counted with its progeny (Sr90+); only one is dropped.
  std::string_view handed = text;
  const std::string_view stripped = trim_white_space_end(text);
  // White space before the '+' is trimmed too, so "Sr90 +" reads as Sr90; "Sr90++" keeps one '+'
  // and fails to parse.
  if (!stripped.empty() && stripped.back() == '+') handed = trim_white_space_end(stripped.substr(0, stripped.size() - 1));
  auto p = parse(handed);
  if (!p) return std::unexpected(std::move(p.error()));
  return canonical(*p);
}

std::string_view ground_state(std::string_view name) {
  // Cuts at the first "_m", so canonical "Tc99_m1" gives "Tc99"; a name without one is returned
  // whole.
  const auto pos = name.find("_m");
  return pos == std::string_view::npos ? name : name.substr(0, pos);
}

}  // namespace brelic::nuclide

// Parsing of composition tables, case-insensitive search over their names,
// lookup with suggestions, and conversion of a row into a material.
#include "pelm_materials/collections.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"
#include "pelm_nuclide/composition.hpp"

namespace pelm_materials::collections {

namespace {

// ------------------------------------------------------------- Unicode bits

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = kova::text::utf8_decode(s, i, cp);
    // A zero length means no valid UTF-8 sequence starts at i. Copying that single byte and
    // stepping by one keeps the loop moving and leaves bad input byte-for-byte, so search() can
    // still match it literally.
    if (len == 0) {  // not UTF-8: the byte stays as it is
      out += s[i];
      ++i;
      continue;
    }
    i += len;
    if (cp == 0x130) {
      // Capital I with dot above lower-cases to i + combining dot above.
      out += "i\xCC\x87";
    } else {
      kova::text::utf8_append(out, kova::unicode::to_lower(cp));
    }
  }
  return out;
}

// Maximal runs of letters and digits.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  // `start` holds the first byte of the open run, or npos outside a run. A run closes at the first
  // code point that is not a letter or digit, and a run still open at the end is pushed after the
  // loop. For example, "Lead (Pb)" gives "Lead" and "Pb".
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = kova::text::utf8_decode(s, i, cp);
    const bool inside = len != 0 && kova::unicode::is_letter_or_digit(cp);
    // An undecodable byte counts as a separator and is stepped over as one byte.
    if (len == 0) len = 1;
    if (inside && start == std::string_view::npos) start = i;
    if (!inside && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// ---------------------------------------------------------------- parsing

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned 32-bit decimal: optional '+', then digits only.
kova::Result<std::uint32_t> parse_u32(std::string_view text) {
  // A leading '+' is accepted, but '-' and blanks are not. Checking against 0xFFFFFFFF after every
  // digit keeps the value below 2^32 before the next multiply, so value * 10 + 9 always fits in
  // the 64-bit accumulator. "4294967296" fails on its last digit.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kova::fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kova::fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return kova::fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

kova::Result<double> parse_float(std::string_view text) {
  // Empty text gets its own message before the general float parser runs.
  if (text.empty()) return kova::fail("cannot parse float from empty string");
  auto v = kova::parse::f64(text);
  if (!v) return kova::fail("invalid float literal");
  return *v;
}

kova::Result<CollectionEntry> parse_row(std::string_view line) {
  static constexpr std::string_view FIELD_NAMES[] = {"number", "name", "density", "formula", "composition"};
  std::string_view fields[5];
  std::string_view rest = line;
  bool exhausted = false;
  // Takes up to five '|'-separated fields: number, name, density, formula, composition. Once the
  // bars run out, the next field fails with its name. For example, "a|b|c" fills number, name and
  // density, then fails with "missing formula".
  for (std::size_t k = 0; k < 5; ++k) {
    if (exhausted) return kova::fail("collection row missing {}: {}", FIELD_NAMES[k], line);
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      fields[k] = rest;
      exhausted = true;
    } else {
      fields[k] = rest.substr(0, bar);
      rest = rest.substr(bar + 1);
    }
  }

  CollectionEntry entry;
  // Fields are not trimmed. A blank around the number or density makes its parse fail, and blanks
  // in the name are kept, so material() must match them exactly.
  auto number = parse_u32(fields[0]);
  if (!number) return kova::fail("bad number in {}: {}", line, number.error().message());
  entry.number = *number;
  entry.name = fields[1];
  auto density = parse_float(fields[2]);
  if (!density) return kova::fail("bad density in {}: {}", line, density.error().message());
  entry.density = *density;
  // An empty formula field leaves `formula` unset rather than holding an empty string.
  if (!fields[3].empty()) entry.formula = fields[3];

  std::vector<std::string_view> tokens;
  std::string_view comp = fields[4];
  // Splits the composition field on runs of blanks into tokens that alternate between a name and
  // its fraction.
  while (true) {
    while (!comp.empty() && blank(comp.front())) comp.remove_prefix(1);
    if (comp.empty()) break;
    std::size_t end = 0;
    while (end < comp.size() && !blank(comp[end])) ++end;
    tokens.push_back(comp.substr(0, end));
    comp.remove_prefix(end);
  }
  // An odd token count means some name has no fraction.
  if (tokens.size() % 2 != 0) return kova::fail("odd composition field count in {}", line);
  for (std::size_t k = 0; k < tokens.size(); k += 2) {
    auto fraction = parse_float(tokens[k + 1]);
    if (!fraction) return kova::fail("bad fraction in {}: {}", line, fraction.error().message());
    // Pairs keep row order, and the same name can appear more than once here.
    entry.composition.emplace_back(tokens[k], *fraction);
  }
  return entry;
}

}  // namespace

kova::Result<std::vector<CollectionEntry>> parse_table(std::string_view table) {
  std::vector<CollectionEntry> entries;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view{} : table.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a '#' in the very first column marks a comment. Blank-only lines are skipped too, and a
    // trailing '\r' has already been dropped, so CRLF tables parse the same as LF tables.
    if (line.starts_with('#') || trim(line).empty()) continue;
    // The first bad row aborts the whole table.
    KOVA_TRY(auto entry, parse_row(line));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string_view> search(std::span<const CollectionEntry> entries, std::string_view query) {
  // Both the query and every name go through lower(), which makes this a case-insensitive
  // substring match. Hits stay in table order and borrow from the entries' names.
  const std::string needle = lower(query);
  std::vector<std::string_view> out;
  for (const auto& e : entries)
    if (lower(e.name).find(needle) != std::string::npos) out.push_back(e.name);
  return out;
}

kova::Result<material::Material> material(std::span<const CollectionEntry> entries, std::string_view name,
                                          std::string_view collection) {
  // The exact lookup is case-sensitive, and the first entry with the name wins.
  for (const auto& e : entries)
    if (e.name == name) return e.to_material();

  std::vector<std::string_view> suggestions = search(entries, name);
  if (suggestions.empty()) {
    std::string_view longest;
    // When the whole name matches nothing, the longest word of at least three characters is
    // searched instead; on a tie the later word wins because of >=. For example, "Steel, Stainless
    // 304" tries "Stainless".
    for (auto w : words(name))
      if (w.size() >= 3 && w.size() >= longest.size()) longest = w;
    if (!longest.empty()) suggestions = search(entries, longest);
  }
  if (suggestions.empty())
    return kova::fail("no material named '{}' in the {} collection ({} entries); use search() to find one", name,
                      collection, entries.size());
  // At most five suggestions are shown, in table order.
  if (suggestions.size() > 5) suggestions.resize(5);
  return kova::fail("no material named '{}' in the {} collection; did you mean: {}", name, collection,
                    fmt::join(suggestions, ", "));
}

kova::Result<material::Material> CollectionEntry::to_material() const {
  namespace nc = pelm_nuclide::composition;
  nc::CompositionMap merged;
  std::vector<std::string> order;
  for (const auto& [key, fraction] : composition) {
    nc::CompositionMap part;
    // A key holding any ASCII digit is taken as a nuclide and kept as written. Any other key is
    // treated as an element and expanded by expand_element, with the row amount read as an atom
    // fraction.
    const bool nuclide = std::any_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (nuclide) {
      part.emplace(std::string(key), fraction);
    } else {
      KOVA_TRY(part, nc::expand_element(key, fraction, "atom"));
    }
    std::vector<std::string> names;
    for (const auto& [n, f] : part) names.push_back(n);
    // Each part's names are sorted, then appended only on first appearance. So nuclide_order
    // follows the row order of each nuclide's first source, alphabetical within one element.
    std::sort(names.begin(), names.end());
    for (auto& n : names)
      if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(std::move(n));
    nc::merge_nuclides(merged, part);
  }
  material::Composition comp(merged.begin(), merged.end());
  // A collection row always becomes an atom-fraction material in g/cm3, using the row density.
  KOVA_TRY(material::Material m, material::Material::new_(std::move(comp), "atom", "g/cm3", density));
  m.name = std::string(name);
  m.nuclide_order = std::move(order);
  return m;
}

}  // namespace pelm_materials::collections

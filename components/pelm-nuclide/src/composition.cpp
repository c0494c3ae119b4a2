// Compositions as the user writes them, made nuclide fractions: element symbols
// and their other spellings resolved, natural elements spread by abundance,
// two-isotope elements enriched, chemical formulas parsed.  A fraction must be
// positive (which also refuses NaN); every failure is an error value naming the
// bad text.
#include "pelm_nuclide/composition.hpp"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/data.hpp"

namespace pelm_nuclide::composition {
namespace {

using kova::fail;
using kova::Result;

// Plain ASCII range tests. Unlike std::isdigit and its kin, they do not depend on the locale and
// accept a negative char without undefined behaviour.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Exact, case-sensitive match: "Atom" or "MASS" is refused.
bool valid_fraction_type(std::string_view t) { return t == "atom" || t == "mass"; }

// "Fraction must be positive" also catches NaN, which would otherwise pass a
// "<= 0" test and flow into every fraction.
bool positive(double x) { return x > 0.0 && std::isfinite(x); }

// The natural nuclides of a resolved symbol.
Result<const std::vector<std::string_view>*> natural_nuclides(std::string_view symbol) {
  // The pointer returned below points into this shared table, not into a copy, so callers read the
  // nuclide list in place.
  const auto& table = *data::ELEMENT_NUCLIDES;
  const auto it = table.find(symbol);
  if (it == table.end())
    return fail("Element '{}' not found in the natural abundance database", symbol);
  return &it->second;
}

}  // namespace

// An exact hit in the mass table wins. Only when that fails is a trailing metastable suffix
// stripped and the ground state tried.
Result<double> atomic_mass(std::string_view name) {
  const auto& table = *data::ATOMIC_MASS;
  if (auto it = table.find(name); it != table.end()) return it->second;
  // A metastable state has the mass of its ground state: "Ta180_m1" and
  // "Ta180_m" look up "Ta180".
  if (const auto us = name.rfind('_'); us != std::string_view::npos) {
    // The suffix is what follows the last underscore. It counts as metastable when it starts with
    // 'm' and everything after is digits: "m1" and "m" qualify, "g" or "m1a" do not, and those
    // fall through to the error.
    const std::string_view suffix = name.substr(us + 1);
    bool metastable = !suffix.empty() && suffix[0] == 'm';
    for (std::size_t i = 1; metastable && i < suffix.size(); ++i) metastable = is_digit(suffix[i]);
    if (metastable)
      if (auto it = table.find(name.substr(0, us)); it != table.end()) return it->second;
  }
  return fail("Nuclide '{}' not found in AME2020 atomic mass table", name);
}

// The proton number comes from the zam parse of the name. A name that parse rejects is an error,
// not zero.
Result<std::uint32_t> atomic_number(std::string_view name) {
  const auto parsed = endf::data::zam(name);
  if (!parsed)
    return fail("Nuclide '{}' is not a recognized nuclide name (e.g. 'Fe56', 'Ta180_m1')", name);
  return parsed->z;
}

// The only test is that some digit appears somewhere. "Fe56" and "U235m" pass, a bare "Fe" fails,
// and nothing else about the form is checked.
Result<void> validate_nuclide_name(std::string_view name) {
  for (char c : name)
    if (is_digit(c)) return {};
  return fail(
      "Invalid nuclide name '{}'. Nuclide names must include mass number (e.g., 'Fe56', "
      "'U235m'). Use expand_element() for natural element composition.",
      name);
}

// The element names' other spellings: the name table spells them "aluminum",
// "cesium" and "sulfur".
constexpr std::pair<std::string_view, std::string_view> OTHER_ELEMENT_SPELLINGS[] = {
    {"aluminium", "Al"}, {"caesium", "Cs"}, {"sulphur", "S"}};

// The input is trimmed of ASCII whitespace, then tried as a symbol key, then as a full name by a
// linear scan, then as one of the other spellings. The returned view always refers to the table or
// the constant array, never to the caller's text. The error message quotes the untrimmed text.
Result<std::string_view> resolve_element_symbol(std::string_view text) {
  std::string_view trimmed = text;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  const auto& names = *data::ELEMENT_NAMES;
  // Return the table's own key rather than the trimmed view, so the result outlives the caller's
  // string.
  if (auto it = names.find(trimmed); it != names.end()) return it->first;
  for (const auto& [symbol, name] : names)
    if (name == trimmed) return symbol;
  for (const auto& [spelling, symbol] : OTHER_ELEMENT_SPELLINGS)
    if (spelling == trimmed) return symbol;
  return fail(
      "Element '{}' is not a recognized element symbol or name (case-sensitive, must match "
      "exactly)",
      text);
}

// Checks run in a fixed order: fraction type, then fraction, then element, then its nuclide list.
// The first failure is the one reported.
Result<CompositionMap> expand_element(std::string_view element, double fraction,
                                      std::string_view fraction_type) {
  if (!valid_fraction_type(fraction_type))
    return fail("fraction must be 'atom' or 'mass', got '{}'", fraction_type);
  if (!positive(fraction)) return fail("Fraction must be positive");
  KOVA_TRY(const std::string_view symbol, resolve_element_symbol(element));
  KOVA_TRY(const auto* nuclides, natural_nuclides(symbol));

  const auto& abundance = *data::NATURAL_ABUNDANCE;
  // Pairs (nuclide, share before scaling) in list order.
  std::vector<std::pair<std::string_view, double>> shares;
  // Listed nuclides with no abundance entry are skipped silently, so they never appear in the
  // output.
  for (const std::string_view nuclide : *nuclides) {
    const auto it = abundance.find(nuclide);
    if (it == abundance.end()) continue;
    shares.emplace_back(nuclide, it->second);
  }
  // By mass, each atom share is weighted by its mass and the weights are normalised to sum to one.
  // Abundances 0.5 and 0.5 with masses 10 and 30 give 5 and 15 of 20, that is 0.25 and 0.75. By
  // atom the table's abundances are used unnormalised.
  if (fraction_type == "mass") {
    double sum = 0.0;
    for (auto& [nuclide, share] : shares) {
      const auto mass = atomic_mass(nuclide);
      if (!mass)
        return fail("Cannot convert to weight fractions for element '{}': {}", symbol,
                    mass.error().message());
      share *= *mass;
      sum += share;
    }
    for (auto& [nuclide, share] : shares) share /= sum;
  }

  CompositionMap out;
  for (const auto& [nuclide, share] : shares) {
    const double value = fraction * share;
    // A nuclide whose scaled share is zero, or not a number, is left out of the map.
    if (!(value > 0.0)) continue;
    KOVA_TRY_VOID(validate_nuclide_name(nuclide));
    out.emplace(std::string(nuclide), value);
  }
  return out;
}

Result<CompositionMap> expand_element_enriched(std::string_view element, std::string_view target,
                                               std::string_view percent_type,
                                               std::string_view fraction_type, double fraction,
                                               double percent) {
  if (!valid_fraction_type(percent_type))
    return fail("fraction must be 'atom' or 'mass', got '{}'", percent_type);
  if (!valid_fraction_type(fraction_type))
    return fail("fraction must be 'atom' or 'mass', got '{}'", fraction_type);
  if (!positive(fraction)) return fail("Fraction must be positive");
  // Percent is refused unless it lies in (0, 100]. The negated test also refuses NaN.
  if (!(percent > 0.0 && percent <= 100.0))
    return fail("Enrichment must be between 0 (exclusive) and 100 (inclusive), got {}",
                kova::text::Plain{percent});
  KOVA_TRY(const std::string_view symbol, resolve_element_symbol(element));
  KOVA_TRY(const auto* nuclides, natural_nuclides(symbol));
  // Enrichment fixes one isotope and gives the rest to the other, so exactly two natural isotopes
  // are required.
  if (nuclides->size() != 2)
    return fail(
        "Element '{}' has {} naturally-occurring isotopes. Enrichment is only supported for "
        "elements with exactly 2. Please enter isotopic composition manually.",
        symbol, nuclides->size());
  const std::string_view first = (*nuclides)[0], second = (*nuclides)[1];
  if (target != first && target != second)
    return fail("enrichment_target '{}' is not a naturally-occurring isotope of {} ({})", target,
                symbol, kova::text::quoted_list(*nuclides));
  const std::string_view other = target == first ? second : first;

  KOVA_TRY(const double mt, atomic_mass(target));
  KOVA_TRY(const double mo, atomic_mass(other));

  // A mass percent becomes atom fractions by dividing each part by its mass. With p = 0.2, mt = 10
  // and mo = 30: at = 0.02 and ao = 0.0267, so gt = 0.4286.
  const double p = percent / 100.0;
  double gt = p, go = 1.0 - p;
  if (percent_type == "mass") {
    const double at = p / mt, ao = (1.0 - p) / mo;
    gt = at / (at + ao);
    go = ao / (at + ao);
  }
  // Atom fractions become mass fractions by weighting with mass. Given mass in and mass out, the
  // example above returns to gt = 10 × 0.4286 / (4.286 + 17.14) = 0.2.
  if (fraction_type == "mass") {
    const double s = mt * gt + mo * go;
    gt = mt * gt / s;
    go = mo * go / s;
  }
  KOVA_TRY_VOID(validate_nuclide_name(target));
  KOVA_TRY_VOID(validate_nuclide_name(other));
  CompositionMap out;
  out.emplace(std::string(target), fraction * gt);
  out.emplace(std::string(other), fraction * go);
  return out;
}

Result<CompositionMap> expand_formula(std::string_view formula, std::string_view fraction_type,
                                      const std::optional<Enrichment>& enrichment) {
  // The '.' test runs before the empty test, so "." reports the multiplier message.
  if (formula.find('.') != std::string_view::npos)
    return fail("Formula cannot contain '.' (non-integer multipliers)");
  if (formula.empty()) return fail("Formula cannot be empty");

  // Tokens: element symbols, digit runs, "(" and ")".
  enum class Kind { Element, Number, Open, Close };
  struct Token {
    Kind kind;
    std::string_view text;
  };
  const auto& names = *data::ELEMENT_NAMES;
  std::vector<Token> tokens;
  // An element token is one uppercase letter followed by every lowercase letter after it. "Co" is
  // one symbol, "CO" is C then O, and "Xy" is refused unless the name table has it.
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (is_upper(c)) {
      std::size_t j = i + 1;
      while (j < formula.size() && is_lower(formula[j])) ++j;
      const std::string_view symbol = formula.substr(i, j - i);
      if (!names.contains(symbol)) return fail("Unknown element symbol '{}' in formula", symbol);
      tokens.push_back({Kind::Element, symbol});
      i = j;
    } else if (is_digit(c)) {
      std::size_t j = i + 1;
      while (j < formula.size() && is_digit(formula[j])) ++j;
      tokens.push_back({Kind::Number, formula.substr(i, j - i)});
      i = j;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? Kind::Open : Kind::Close, formula.substr(i, 1)});
      ++i;
    } else {
      // Report the whole (UTF-8) character, not one byte of it.
      std::size_t len = 1;
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0xF0) len = 4;
      else if (u >= 0xE0) len = 3;
      else if (u >= 0xC0) len = 2;
      return fail("Invalid character '{}' in formula '{}'", formula.substr(i, len), formula);
    }
  }

  // Evaluate with a stack of element counts; std::map keeps the expansion
  // order (and so the first failure reported) fixed.
  using Counts = std::map<std::string_view, double>;
  // The bottom entry holds the whole formula. Each "(" pushes a group that the matching ")" folds
  // back into its parent.
  std::vector<Counts> stack(1);
  // The multiplier after an element or ")": the next token if it is a number.
  auto multiplier = [&](std::size_t& k) {
    if (k + 1 < tokens.size() && tokens[k + 1].kind == Kind::Number) {
      ++k;
      return kova::parse::c_strtod(std::string(tokens[k].text).c_str());
    }
    return 1.0;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    switch (tokens[k].kind) {
      case Kind::Open:
        stack.emplace_back();
        break;
      // The closed group is multiplied into its parent. Ca(OH)2 leaves O 2 and H 2 beside Ca 1.
      case Kind::Close: {
        if (stack.size() < 2) return fail("Unbalanced parentheses in formula");
        Counts group = std::move(stack.back());
        stack.pop_back();
        const double m = multiplier(k);
        for (const auto& [symbol, count] : group) stack.back()[symbol] += m * count;
        break;
      }
      case Kind::Element: {
        const std::string_view symbol = tokens[k].text;
        stack.back()[symbol] += multiplier(k);
        break;
      }
      // A number the multiplier did not consume is an error: a leading "2H" or "((2".
      case Kind::Number:
        return fail("Unexpected token '{}' in formula", tokens[k].text);
    }
  }
  // More than one group left means an unclosed "(" such as "Ca(OH".
  if (stack.size() != 1) return fail("Unbalanced parentheses in formula");
  const Counts& counts = stack.front();

  double total = 0.0;
  for (const auto& [symbol, count] : counts) total += count;
  // A multiplier of hundreds of digits overflows to infinity.
  if (std::isinf(total)) return fail("Formula '{}' has a multiplier too large to use", formula);
  // A formula like "()" or "H0" counts nothing and is refused here.
  if (!(total > 0.0)) return fail("Formula produced no elements");

  // The enrichment applies to the element named by its target's leading letters.
  std::string_view enriched_symbol;
  // The enriched element is the run of letters at the start of the target, so "U235" enriches U. A
  // target starting with a digit yields an empty symbol that matches no element.
  if (enrichment) {
    const std::string_view t = enrichment->target;
    std::size_t n = 0;
    while (n < t.size() && (is_upper(t[n]) || is_lower(t[n]))) ++n;
    enriched_symbol = t.substr(0, n);
  }

  // Each element's share of the formula.  By atoms it is its count; by mass
  // it is its count times its mean atomic mass (of the enriched isotopics
  // where the enrichment applies), so H2O by mass gives H its 2 x 1.008 of
  // 18.015 parts and the element expansion then splits that mass.
  std::map<std::string_view, double> weight;
  // By mass, an element's weight is its count times the atom-averaged mass of its expansion with
  // fraction 1. The enriched element uses its enriched isotopics, always expanded by atom here.
  for (const auto& [symbol, count] : counts) {
    double w = count;
    if (fraction_type == "mass") {
      Result<CompositionMap> atoms =
          enrichment && symbol == enriched_symbol
              ? expand_element_enriched(symbol, enrichment->target, enrichment->percent_type.value_or("atom"),
                                        "atom", 1.0, enrichment->percent)
              : expand_element(symbol, 1.0, "atom");
      if (!atoms) return std::unexpected(std::move(atoms).error());
      double mass = 0.0, sum = 0.0;
      for (const auto& [nuclide, x] : *atoms) {
        KOVA_TRY(const double m, atomic_mass(nuclide));
        mass += x * m;
        sum += x;
      }
      if (!(sum > 0.0)) return fail("Element '{}' has no natural isotopes to weigh", symbol);
      w = count * (mass / sum);
    }
    weight.emplace(symbol, w);
  }
  double weight_total = 0.0;
  for (const auto& [symbol, w] : weight) weight_total += w;

  // Second pass: each element's normalised weight becomes the fraction handed to its expansion in
  // the requested fraction type, and nuclides shared between elements are summed by the merge.
  CompositionMap out;
  for (const auto& [symbol, count] : counts) {
    const double share = weight.at(symbol) / weight_total;
    Result<CompositionMap> part =
        enrichment && symbol == enriched_symbol
            ? expand_element_enriched(symbol, enrichment->target,
                                      enrichment->percent_type.value_or("atom"), fraction_type,
                                      share, enrichment->percent)
            : expand_element(symbol, share, fraction_type);
    if (!part) return std::unexpected(std::move(part).error());
    merge_nuclides(out, *part);
  }
  return out;
}

// A name already in the target gets the source value added. A new name is inserted as is.
void merge_nuclides(CompositionMap& target, const CompositionMap& source) {
  for (const auto& [name, value] : source) {
    auto it = target.find(name);
    if (it == target.end())
      target.emplace(name, value);
    else
      it->second += value;
  }
}

}  // namespace pelm_nuclide::composition

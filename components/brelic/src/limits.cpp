// Reading regulatory limit sets from JSON: every field of a set by name, an
// unknown field or rule refused with the expected ones listed, each value
// type-checked and the error naming what it should be, limits keyed by
// canonical nuclide names.
#include "brelic/limits.hpp"

#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <kova/common/text.hpp>

#include "brelic/nuclide.hpp"
#include "json_reader.hpp"

namespace brelic::limits {

namespace {

// The one accepted dynamic rule name. With a single entry, to_string returns it for every
// DynamicRule value.
constexpr std::array<std::string_view, 1> RULE_NAMES = {"nrc_short_lived_class_a"};

// Every member name read_set accepts, listed in this order in the unknown-field message. Each name
// also needs a branch in read_set's if-chain, which is where its value gets stored.
constexpr std::array<std::string_view, 24> SET_FIELDS = {
    "name",           "label",           "units",
    "limits",         "jurisdiction",    "default_limit",
    "unlimited",      "secular_equilibrium", "secular_equilibrium_sec",
    "limits_secular_equilibrium", "metal_overrides", "limits_per_gram",
    "limits_upper",   "dynamic_rule",    "min_half_life_scope",
    "threshold",      "source",          "url",
    "retrieved",      "notes",           "entries_in_source",
    "table_available", "alpha_transuranic_per_gram", "unlisted_unlimited"};

using Reading = kova::Result<void>;
using json::Value;

// Each reader writes out only when the type matches. Otherwise the error, built by invalid_type,
// names what was found, the expected type and the value's position.
Reading read_text(const Value& v, std::string& out) {
  if (v.type != Value::Type::String) return kova::fail(kova::Error(json::invalid_type(v, "a string")));
  out = v.text;
  return {};
}

Reading read_number(const Value& v, double& out) {
  if (v.type != Value::Type::Number) return kova::fail(kova::Error(json::invalid_type(v, "f64")));
  out = v.number;
  return {};
}

Reading read_bool(const Value& v, bool& out) {
  if (v.type != Value::Type::Bool) return kova::fail(kova::Error(json::invalid_type(v, "a boolean")));
  out = v.boolean;
  return {};
}

// JSON null clears the optional; any other non-number is a type error.
Reading read_optional_number(const Value& v, std::optional<double>& out) {
  if (v.type == Value::Type::Null) {
    out.reset();
    return {};
  }
  double x = 0;
  if (auto r = read_number(v, x); !r) return r;
  out = x;
  return {};
}

Reading read_optional_text(const Value& v, std::optional<std::string>& out) {
  if (v.type == Value::Type::Null) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = read_text(v, s); !r) return r;
  out = std::move(s);
  return {};
}

// out is cleared first, so when an item fails it holds the strings read before it.
Reading read_text_list(const Value& v, std::vector<std::string>& out) {
  if (v.type != Value::Type::Array) return kova::fail(kova::Error(json::invalid_type(v, "a sequence")));
  out.clear();
  for (const auto& item : v.items) {
    std::string s;
    if (auto r = read_text(item, s); !r) return r;
    out.push_back(std::move(s));
  }
  return {};
}

// Keys are kept raw here and normalised later by canonical_limits. A key repeated inside the JSON
// map overwrites the earlier value without error.
Reading read_limit_map(const Value& v, LimitMap& out) {
  if (v.type != Value::Type::Object) return kova::fail(kova::Error(json::invalid_type(v, "a map")));
  out.clear();
  for (const auto& [key, item] : v.members) {
    double x = 0;
    if (auto r = read_number(item, x); !r) return r;
    out[key] = x;
  }
  return {};
}

Reading read_daughter_map(const Value& v, DaughterMap& out) {
  if (v.type != Value::Type::Object) return kova::fail(kova::Error(json::invalid_type(v, "a map")));
  out.clear();
  for (const auto& [key, item] : v.members) {
    std::vector<std::string> list;
    if (auto r = read_text_list(item, list); !r) return r;
    out[key] = std::move(list);
  }
  return {};
}

// Accepts a member only if it is in SET_FIELDS and has not appeared before; seen holds views of
// the keys in v, which outlive the loop. The four required members are checked only after every
// member is read, so unknown, duplicate and type errors are reported first, and a missing-field
// error points at the set object itself. Members not given keep LimitSetData's defaults.
kova::Result<LimitSetData> read_set(const Value& v) {
  if (!v.is_object()) return kova::fail(kova::Error(json::invalid_type(v, "struct LimitSetData")));
  LimitSetData d;
  std::set<std::string_view> seen;
  for (const auto& [key, item] : v.members) {
    bool known = false;
    for (auto f : SET_FIELDS) known = known || f == key;
    if (!known)
      return kova::fail("unknown field `{}`, expected one of `{}`{}", key,
                        ::fmt::join(SET_FIELDS, "`, `"), json::at(item));
    // This runs after the unknown-field test, so a repeated unknown name is reported as unknown.
    if (!seen.insert(key).second) return kova::fail("duplicate field `{}`{}", key, json::at(item));
    Reading r;
    if (key == "name") r = read_text(item, d.name);
    else if (key == "label") r = read_text(item, d.label);
    else if (key == "units") r = read_text(item, d.units);
    else if (key == "limits") r = read_limit_map(item, d.limits);
    else if (key == "jurisdiction") r = read_text(item, d.jurisdiction);
    else if (key == "default_limit") r = read_optional_number(item, d.default_limit);
    else if (key == "unlimited") r = read_text_list(item, d.unlimited);
    else if (key == "secular_equilibrium") r = read_daughter_map(item, d.secular_equilibrium);
    else if (key == "secular_equilibrium_sec") r = read_daughter_map(item, d.secular_equilibrium_sec);
    else if (key == "limits_secular_equilibrium") r = read_limit_map(item, d.limits_secular_equilibrium);
    else if (key == "metal_overrides") r = read_limit_map(item, d.metal_overrides);
    else if (key == "limits_per_gram") r = read_limit_map(item, d.limits_per_gram);
    else if (key == "limits_upper") r = read_limit_map(item, d.limits_upper);
    else if (key == "dynamic_rule") r = read_optional_text(item, d.dynamic_rule);
    else if (key == "min_half_life_scope") r = read_optional_number(item, d.min_half_life_scope);
    else if (key == "threshold") r = read_number(item, d.threshold);
    else if (key == "source") r = read_text(item, d.source);
    else if (key == "url") r = read_text(item, d.url);
    else if (key == "retrieved") r = read_text(item, d.retrieved);
    else if (key == "notes") r = read_text(item, d.notes);
    else if (key == "entries_in_source") r = read_optional_number(item, d.entries_in_source);
    else if (key == "table_available") r = read_bool(item, d.table_available);
    else if (key == "alpha_transuranic_per_gram") r = read_optional_number(item, d.alpha_transuranic_per_gram);
    else if (key == "unlisted_unlimited") r = read_bool(item, d.unlisted_unlimited);
    if (!r) return std::unexpected(r.error());
  }
  for (auto required : {"name", "label", "units", "limits"})
    if (!seen.contains(required))
      return kova::fail("missing field `{}`{}", required, json::at(v));
  return d;
}

error::Error invalid(std::string m) { return error::Error::invalid_data(std::move(m)); }

// False for NaN, both infinities, zero and negatives.
bool positive_finite(double x) { return std::isfinite(x) && x > 0; }

}  // namespace

std::string_view to_string(DynamicRule) { return RULE_NAMES[0]; }

// Exact, case-sensitive match against RULE_NAMES.
Result<DynamicRule> dynamic_rule_from_str(std::string_view text) {
  if (text == RULE_NAMES[0]) return DynamicRule::NrcShortLivedClassA;
  return std::unexpected(invalid(
      ::fmt::format("unknown dynamic rule '{}', expected one of {}", text, ::fmt::join(RULE_NAMES, ", "))));
}

// Normalises each key; a key ending in "_sec" has only its stem normalised, and the suffix is put
// back. Keys that land on the same name are allowed only with equal values, so 5 and 5 merge into
// one entry while 5 and 6 are refused, with context as the message prefix.
Result<LimitMap> canonical_limits(const LimitMap& raw, std::string_view context) {
  LimitMap out;
  for (const auto& [key, value] : raw) {
    std::string canon;
    const std::string_view k = key;
    if (k.size() > 3 && k.ends_with("_sec")) {
      auto n = nuclide::normalise(k.substr(0, k.size() - 4));
      if (!n) return std::unexpected(n.error());
      canon = *n + "_sec";
    } else {
      auto n = nuclide::normalise(k);
      if (!n) return std::unexpected(n.error());
      canon = std::move(*n);
    }
    auto it = out.find(canon);
    // NaN differs from itself; two NaNs are still one conflicting value.
    if (it != out.end() && !(it->second == value) && !(std::isnan(it->second) && std::isnan(value)))
      return std::unexpected(invalid(::fmt::format(
          "{}: '{}' and an earlier key both normalise to '{}' but give different values, {} and {}. Whichever "
          "came last would silently win. Put the secular equilibrium variant in limits_secular_equilibrium, or "
          "under a _sec key.",
          context, key, canon, kova::text::debug(it->second), kova::text::debug(value))));
    out[canon] = value;
  }
  return out;
}

// Normalises each parent and every daughter in its list, keeping list order and any repeats.
Result<DaughterMap> canonical_daughters(const DaughterMap& raw) {
  DaughterMap out;
  for (const auto& [parent, daughters] : raw) {
    auto p = nuclide::normalise(parent);
    if (!p) return std::unexpected(p.error());
    std::vector<std::string> list;
    list.reserve(daughters.size());
    for (const auto& d : daughters) {
      auto n = nuclide::normalise(d);
      if (!n) return std::unexpected(n.error());
      list.push_back(std::move(*n));
    }
    out[*p] = std::move(list);  // a later raw key of the same parent wins
  }
  return out;
}

// Canonicalises every limit map first, so key conflicts are reported before range errors. It then
// derives plain keys, checks units, scalar settings and limit values, normalises the name lists
// and the rule, and copies the rest. Each error message starts with the set's name.
Result<LimitSet> LimitSet::create(LimitSetData d) {
  const std::string& n = d.name;
  LimitSet s;
  // Errors are labelled with the set name and the member joined by a dot.
  auto canon = [&](const LimitMap& raw, std::string_view member, LimitMap& out) -> Result<void> {
    auto r = canonical_limits(raw, ::fmt::format("{}.{}", n, member));
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  };
  if (auto r = canon(d.limits, "limits", s.limits); !r) return std::unexpected(r.error());
  if (auto r = canon(d.metal_overrides, "metal_overrides", s.metal_overrides); !r) return std::unexpected(r.error());
  if (auto r = canon(d.limits_per_gram, "limits_per_gram", s.limits_per_gram); !r) return std::unexpected(r.error());
  if (auto r = canon(d.limits_upper, "limits_upper", s.limits_upper); !r) return std::unexpected(r.error());
  if (auto r = canon(d.limits_secular_equilibrium, "limits_secular_equilibrium", s.limits_secular_equilibrium); !r)
    return std::unexpected(r.error());

  // A whole-chain key X_sec implies the plain key X with the same value unless X is given.
  LimitMap derived;
  // Plain keys are gathered in derived and merged afterwards, so the loop never walks over its own
  // additions, and an existing plain key keeps its own value. merge then moves every derived
  // entry, since none is already present.
  for (const auto& [key, value] : s.limits) {
    if (!key.ends_with("_sec")) continue;
    std::string plain = key.substr(0, key.size() - 4);
    if (!s.limits.contains(plain)) derived.emplace(std::move(plain), value);
  }
  s.limits.merge(derived);

  // Only these three units are accepted, even if activity_unit_from_str knows others. A unit it
  // cannot parse gets the same message.
  auto unit = material::activity_unit_from_str(d.units);
  if (!unit || (*unit != material::ActivityUnit::Bq && *unit != material::ActivityUnit::BqPerG &&
                *unit != material::ActivityUnit::CiPerM3))
    return std::unexpected(invalid(::fmt::format("{}: units '{}' is not one of Bq, Bq/g, Ci/m3", n, d.units)));
  s.units = *unit;

  if (!positive_finite(d.threshold))
    return std::unexpected(
        invalid(::fmt::format("{}: threshold must be positive, got {}", n, kova::text::debug(d.threshold))));
  if (d.min_half_life_scope && !positive_finite(*d.min_half_life_scope))
    return std::unexpected(invalid(::fmt::format(
        "{}: min_half_life_scope is {}, but it must be positive and finite. It is not a ratio, it decides "
        "whether the material is in scope at all, so an infinite value would put every material out of scope "
        "and report it clearable whatever its index.",
        n, kova::text::debug(*d.min_half_life_scope))));
  if (d.default_limit && !positive_finite(*d.default_limit))
    return std::unexpected(
        invalid(::fmt::format("{}: default_limit must be positive, got {}", n, kova::text::debug(*d.default_limit))));

  // Must be a whole number from 0 to 1e9. 12.5, -1 and NaN all fail the negated test, and the
  // upper bound keeps the cast to size_t in range.
  if (d.entries_in_source) {
    const double e = *d.entries_in_source;
    if (!(e >= 0 && e <= 1e9 && e == std::floor(e)))
      return std::unexpected(invalid(
          ::fmt::format("{}: entries_in_source must be a whole number of entries, got {}", n, kova::text::debug(e))));
    s.entries_in_source = static_cast<std::size_t>(e);
  }
  if (d.alpha_transuranic_per_gram && !positive_finite(*d.alpha_transuranic_per_gram))
    return std::unexpected(invalid(::fmt::format("{}: alpha_transuranic_per_gram must be positive, got {}", n,
                                                 kova::text::debug(*d.alpha_transuranic_per_gram))));

  // This runs after derivation, so plain keys copied from X_sec values are checked as well.
  const std::pair<std::string_view, const LimitMap*> checked[] = {
      {"limits", &s.limits},
      {"metal_overrides", &s.metal_overrides},
      {"limits_per_gram", &s.limits_per_gram},
      {"limits_secular_equilibrium", &s.limits_secular_equilibrium}};
  for (const auto& [member, map] : checked)
    for (const auto& [key, value] : *map)
      if (!positive_finite(value))
        return std::unexpected(invalid(::fmt::format(
            "{}: {}[{}] is {}, but a limit must be positive and finite. Zero cannot be expressed as a ratio, "
            "and an infinite limit divides every activity to nothing, so both would be read as no limit at all. "
            "A nuclide the source places no limit on belongs in unlimited.",
            n, member, key, kova::text::debug(value))));

  // Unlimited names are normalised one by one, keeping order and duplicates.
  for (const auto& u : d.unlimited) {
    auto c = nuclide::normalise(u);
    if (!c) return std::unexpected(c.error());
    s.unlimited.push_back(std::move(*c));
  }
  auto se = canonical_daughters(d.secular_equilibrium);
  if (!se) return std::unexpected(se.error());
  s.secular_equilibrium = std::move(*se);
  auto sec = canonical_daughters(d.secular_equilibrium_sec);
  if (!sec) return std::unexpected(sec.error());
  s.secular_equilibrium_sec = std::move(*sec);
  // An absent or null dynamic_rule leaves the set's default; a name that is present must be one
  // from RULE_NAMES.
  if (d.dynamic_rule) {
    auto rule = dynamic_rule_from_str(*d.dynamic_rule);
    if (!rule) return std::unexpected(rule.error());
    s.dynamic_rule = *rule;
  }

  s.name = std::move(d.name);
  s.label = std::move(d.label);
  s.jurisdiction = std::move(d.jurisdiction);
  s.default_limit = d.default_limit;
  s.min_half_life_scope = d.min_half_life_scope;
  s.threshold = d.threshold;
  s.source = std::move(d.source);
  s.url = std::move(d.url);
  s.retrieved = std::move(d.retrieved);
  s.notes = std::move(d.notes);
  // Counts the raw limits entries before canonicalisation and derivation. A set whose only key is
  // X_sec reports 1 here, while s.limits holds 2.
  s.entries_embedded = d.limits.size();
  s.table_available = d.table_available;
  s.alpha_transuranic_per_gram = d.alpha_transuranic_per_gram;
  s.unlisted_unlimited = d.unlisted_unlimited;
  return s;
}

// Only a top-level "sets" member is looked at. Other members are ignored, a repeated "sets" is
// refused, and an absent one yields an empty list. Every set is read before any is built, so a
// structural fault in a later set is reported ahead of a value fault in an earlier one.
Result<std::vector<LimitSet>> parse_limit_sets_json(std::string_view text) {
  // Only parsing and reading errors get the "limit set data is not valid: " prefix; errors from
  // LimitSet::create are returned as they are.
  auto fail = [](std::string_view reason) {
    return std::unexpected(invalid("limit set data is not valid: " + std::string(reason)));
  };
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error().message());
  if (!doc->is_object()) return fail(json::invalid_type(*doc, "struct File"));
  const Value* sets = nullptr;
  for (const auto& [key, v] : doc->members) {
    if (key != "sets") continue;
    if (sets) return fail(::fmt::format("duplicate field `sets`{}", json::at(v)));
    sets = &v;
  }
  std::vector<LimitSetData> raw;
  if (sets) {
    if (sets->type != Value::Type::Array) return fail(json::invalid_type(*sets, "a sequence"));
    for (const auto& item : sets->items) {
      auto d = read_set(item);
      if (!d) return fail(d.error().message());
      raw.push_back(std::move(*d));
    }
  }
  std::vector<LimitSet> out;
  out.reserve(raw.size());
  for (auto& d : raw) {
    auto s = LimitSet::create(std::move(d));
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace brelic::limits

// The embedded half-life, atomic-mass and alpha-fraction tables, read once
// into a shared DecayData.  Each table is an object with one "values" map of
// numbers; a broken embedded table is a broken build and aborts, while a name
// missing from a table is an error value naming it.
#include "brelic/decay.hpp"

#include <mutex>

#include <fmt/format.h>
#include <kova/common/panic.hpp>
#include <kova/embedded/brelic_alpha_fraction.hpp>
#include <kova/embedded/brelic_atomic_mass.hpp>
#include <kova/embedded/brelic_half_life.hpp>

#include "brelic/nuclide.hpp"
#include "json_reader.hpp"

namespace brelic::decay {

namespace {

std::string table_error(std::string_view file, std::string_view reason) {
  return ::fmt::format("embedded {} is not a valid table: {}", file, reason);
}

error::Error unknown(std::string_view what, std::string_view name) {
  return error::Error::unknown_nuclide(
      std::string(name),
      ::fmt::format("no {} for '{}'. It parses as a nuclide but is not in the vendored tables, so it is "
                    "neither known-stable nor known-radioactive. Check the spelling, or supply it through "
                    "the decay_data argument.",
                    what, name));
}

}  // namespace

Result<ValueMap> load_values(std::string_view text, std::string_view file) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(error::Error::invalid_data(table_error(file, doc.error().message())));
  if (!doc->is_object())
    return std::unexpected(error::Error::invalid_data(table_error(file, json::invalid_type(*doc, "struct Table"))));
  const json::Value* values = nullptr;
  for (const auto& [key, v] : doc->members) {
    if (key != "values") continue;
    if (values)
      return std::unexpected(error::Error::invalid_data(table_error(file, "duplicate field `values`" + json::at(v))));
    values = &v;
  }
  if (!values)
    return std::unexpected(error::Error::invalid_data(table_error(file, "missing field `values`" + json::at(*doc))));
  if (!values->is_object())
    return std::unexpected(error::Error::invalid_data(table_error(file, json::invalid_type(*values, "a map"))));
  ValueMap out;
  out.reserve(values->members.size());
  for (const auto& [name, v] : values->members) {
    if (v.type != json::Value::Type::Number)
      return std::unexpected(error::Error::invalid_data(table_error(file, json::invalid_type(v, "f64"))));
    out[name] = v.number;  // a repeated key keeps its last value
  }
  return out;
}

std::shared_ptr<const DecayData> DecayData::shared_default() {
  // Function-local static: exactly one caller builds it, the others wait.
  static const std::shared_ptr<const DecayData> DEFAULT = [] {
    auto load = [](std::string_view text, std::string_view file) {
      auto r = load_values(text, file);
      if (!r) kova::panic(r.error().message());  // a broken build, not a user error
      return std::move(*r);
    };
    auto half = load(kova::embedded::brelic_half_life(), "half_life.json");
    auto mass = load(kova::embedded::brelic_atomic_mass(), "atomic_mass.json");
    auto alpha = std::make_shared<const ValueMap>(load(kova::embedded::brelic_alpha_fraction(), "alpha_fraction.json"));
    return std::make_shared<const DecayData>(DecayData{std::move(half), std::move(mass), std::move(alpha)});
  }();
  return DEFAULT;
}

Result<std::optional<double>> DecayData::half_life_canonical(std::string_view name) const {
  const std::string key(name);
  if (auto it = half_life.find(key); it != half_life.end()) return std::optional<double>(it->second);
  if (atomic_mass.contains(key)) return std::optional<double>();
  if (atomic_mass.contains(std::string(nuclide::ground_state(name)))) return std::optional<double>();
  return std::unexpected(unknown("decay data", name));
}

Result<double> DecayData::atomic_mass_canonical(std::string_view name) const {
  if (auto it = atomic_mass.find(std::string(name)); it != atomic_mass.end()) return it->second;
  if (auto it = atomic_mass.find(std::string(nuclide::ground_state(name))); it != atomic_mass.end())
    return it->second;
  return std::unexpected(unknown("atomic mass", name));
}

}  // namespace brelic::decay

// The registry of the built-in limit sets: built once from the six embedded
// files on the first query, read-only afterwards.

#include <shared_mutex>

#include <fmt/format.h>
#include <kova/common/panic.hpp>
#include <kova/embedded/brelic_de_strlschv.hpp>
#include <kova/embedded/brelic_eu_bss.hpp>
#include <kova/embedded/brelic_iaea.hpp>
#include <kova/embedded/brelic_uk_epr16.hpp>
#include <kova/embedded/brelic_uk_irr17.hpp>
#include <kova/embedded/brelic_us.hpp>

#include "brelic/limits.hpp"

namespace brelic::limits {

namespace registry {

// The sets are never changed after construction; the lock is only ever taken shared.
struct Cell {
  mutable std::shared_mutex lock;  // taken only for reading once built
  Registry sets;
};

namespace {

// Every embedded file is parsed in list order, and one that fails to load goes to kova::panic.
// Because insert_or_assign is used, a set name repeated in a later file replaces the earlier one.
Registry build() {
  const std::pair<std::string_view, std::string_view (*)()> files[] = {
      {"de_strlschv.json", &kova::embedded::brelic_de_strlschv},
      {"eu_bss.json", &kova::embedded::brelic_eu_bss},
      {"iaea.json", &kova::embedded::brelic_iaea},
      {"uk_epr16.json", &kova::embedded::brelic_uk_epr16},
      {"uk_irr17.json", &kova::embedded::brelic_uk_irr17},
      {"us.json", &kova::embedded::brelic_us}};
  Registry sets_by_name;
  for (const auto& [file, text] : files) {
    auto sets = parse_limit_sets_json(text());
    if (!sets) kova::panic("embedded limits/{} does not load: {}", file, sets.error().message());
    for (auto& s : *sets) {
      std::string key = s.name;
      sets_by_name.insert_or_assign(std::move(key), std::make_shared<const LimitSet>(std::move(s)));
    }
  }
  return sets_by_name;
}

}  // namespace

// The process-wide registry, built by the first query; the others wait.
const Cell& REGISTRY() {
  // C++ initialises a function-local static once; concurrent first callers block until build
  // returns.
  static const Cell cell{.lock = {}, .sets = build()};
  return cell;
}

}  // namespace registry

Result<std::shared_ptr<const LimitSet>> get_limit_set(std::string_view name) {
  const auto& cell = registry::REGISTRY();
  std::shared_lock guard(cell.lock);
  // The returned shared_ptr keeps the set alive for the caller independently of the lock.
  if (auto it = cell.sets.find(std::string(name)); it != cell.sets.end()) return it->second;
  std::vector<std::string_view> names;
  // The error lists every known name in the registry's own iteration order.
  for (const auto& [n, _] : cell.sets) names.push_back(n);
  return std::unexpected(error::Error::unknown_limit_set(
      ::fmt::format("unknown limit set '{}'. Available: {}", name, ::fmt::join(names, ", "))));
}

std::vector<std::string> limit_sets(std::optional<std::string_view> jurisdiction) {
  // Jurisdictions are compared by ASCII case folding only; with no jurisdiction given, every set
  // name is returned.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      if (low(a[i]) != low(b[i])) return false;
    }
    return true;
  };
  const auto& cell = registry::REGISTRY();
  std::shared_lock guard(cell.lock);
  std::vector<std::string> out;
  for (const auto& [n, set] : cell.sets)
    if (!jurisdiction || same(set->jurisdiction, *jurisdiction)) out.push_back(n);
  return out;
}

}  // namespace brelic::limits

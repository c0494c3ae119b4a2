// The reader of a pickled TransmutationResults: the marker, the version (1,
// without a checksum, or a later one) and the checksum first, then every
// record as results_state_format.hpp lists it, the compact forms of version 2
// on, the named loaded data read again, and the checks the getters rely on
// (decode).
//
// A state is refused whole when anything is off: every count is checked
// against the bytes left before anything is allocated, every tag, variant
// index and integer against its range, every text against UTF-8 (Python
// reads each as a str), and duplicate keys, repeated elements and trailing
// bytes are refused.  A state that passes its checksum was still written by
// some writer, which may have been wrong: what it holds must also hang
// together as the getters need it (a rate table for every step, records of
// held materials only, counts that agree, nuclide names wherever a nuclide
// belongs, densities that are finite and not negative), or it is refused
// naming what does not.
#include "kova_transmute/run/results_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kova/chain.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/run/results_size.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/nuclide_name.hpp"
#include "results_state_format.hpp"

namespace kova_transmute::results_state {

using namespace detail;

namespace {

struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  std::uint64_t version = VERSION;  // of the state being read
  std::optional<std::string> error;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<const void>>> shared;

  bool ok() const { return !error; }
  void fail(std::string what) {
    if (!error) error = std::move(what) + " at byte " + std::to_string(pos);
  }
  std::size_t left() const { return in.size() - pos; }

  std::uint64_t u64() {
    if (error) return 0;
    if (left() < 8) {
      fail("the state ends inside a number");
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return v;
  }
  std::uint8_t u8() {
    if (error) return 0;
    if (left() < 1) {
      fail("the state ends inside a flag");
      return 0;
    }
    return static_cast<std::uint8_t>(in[pos++]);
  }
  // An element count: every element takes at least one byte, so a count
  // larger than what is left is refused before anything is allocated.
  std::size_t count() {
    const std::uint64_t n = u64();
    if (error) return 0;
    if (n > left()) {
      fail("a count of " + std::to_string(n) + " exceeds the " + std::to_string(left()) + " bytes left");
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  // A text's bytes as they are, its count checked against the bytes left.
  std::string_view text() {
    const std::size_t n = count();
    if (error) return {};
    const auto out = in.substr(pos, n);
    pos += n;
    return out;
  }
  // An array of plain numbers as `Writer::array` writes it, its count
  // checked against the bytes left before anything is allocated.
  template <typename T>
  std::vector<T> array() {
    const std::uint64_t n = u64();
    std::vector<T> out;
    if (error) return out;
    if (n > left() / sizeof(T)) {
      fail("an array of " + std::to_string(n) + " values exceeds the " + std::to_string(left()) + " bytes left");
      return out;
    }
    out.resize(static_cast<std::size_t>(n));
    if (n == 0) return out;  // memcpy must not see the null pointer of an empty vector
    std::memcpy(out.data(), in.data() + pos, out.size() * sizeof(T));
    pos += out.size() * sizeof(T);
    return out;
  }

  // The most steps a list or a history may have: the schedule's (read before them).
  std::size_t max_steps = 0;
  // Where the stepped compositions go.
  kova::float_block::Storage storage;
  // Step numberings read so far, in the order they were written.
  std::vector<step_list::StepIndexPtr> step_indices;
};

template <typename T>
void get(Reader& r, T& x);
template <typename T>
void get(Reader& r, std::optional<T>& x);
template <typename A, typename B>
void get(Reader& r, std::pair<A, B>& x);
template <typename... T>
void get(Reader& r, std::tuple<T...>& x);
template <typename... T>
void get(Reader& r, std::variant<T...>& x);
template <typename T, std::size_t N>
void get(Reader& r, std::array<T, N>& x);
template <typename T>
void get(Reader& r, std::vector<T>& x);
template <typename T, typename C>
void get(Reader& r, std::set<T, C>& x);
template <typename K, typename V, typename C>
void get(Reader& r, std::map<K, V, C>& x);
template <typename K, typename V>
void get(Reader& r, std::unordered_map<K, V>& x);
template <typename T>
void get(Reader& r, std::shared_ptr<T>& x);
template <>
void get(Reader& r, pm::Material& m);
template <typename T>
void get(Reader& r, step_list::StepList<T>& x);
void get(Reader& r, res::CollapseInputs& x);
void get(Reader& r, res::MaterialHistory& x);
void get(Reader& r, unc::ReplicaInventories& x);
void get(Reader& r, unc::ReplicaHalfLives& x);
void get(Reader& r, res::TransmutationResults& x);
void get(Reader& r, shield::Lump& x);
void get(Reader& r, LoadedData& x);

template <typename T>
void get_value(Reader& r, T& x) {
  if constexpr (std::is_same_v<T, bool>) {
    const auto b = r.u8();
    if (b > 1) r.fail("a flag is " + std::to_string(b) + ", not 0 or 1");
    x = b == 1;
  } else if constexpr (std::is_integral_v<T>) {
    const std::uint64_t v = r.u64();
    if constexpr (std::is_signed_v<T>) {
      const auto s = std::bit_cast<std::int64_t>(v);
      if (!std::in_range<T>(s)) r.fail("the integer " + std::to_string(s) + " is out of range");
      x = r.ok() ? static_cast<T>(s) : T{};
    } else {
      if (!std::in_range<T>(v)) r.fail("the integer " + std::to_string(v) + " is out of range");
      x = r.ok() ? static_cast<T>(v) : T{};
    }
  } else if constexpr (std::is_same_v<T, double>) {
    x = std::bit_cast<double>(r.u64());
  } else if constexpr (std::is_same_v<T, std::string>) {
    const auto text = r.text();
    if (!r.ok()) return;
    if (!kova::text::valid_utf8(text)) {
      r.pos -= text.size();  // where the text starts
      r.fail(fmt::format("a text of {} byte(s) is not UTF-8", text.size()));
      return;
    }
    x.assign(text);
  } else if constexpr (Record<T>) {
    std::apply([&](auto&... m) { (get(r, m), ...); }, Members<T>::of(x));
    for_each_added<T>(x, [&](std::uint64_t since, auto fields) {
      if (r.version >= since) std::apply([&](auto&... m) { (get(r, m), ...); }, fields);
    });
  } else {
    static_assert(sizeof(T) == 0, "no byte layout for this type");
  }
}

template <typename T>
void get(Reader& r, T& x) {
  get_value(r, x);
}
template <typename T>
void get(Reader& r, std::optional<T>& x) {
  bool present = false;
  get_value(r, present);
  x.reset();
  if (!present || !r.ok()) return;
  get(r, x.emplace());
}
template <typename A, typename B>
void get(Reader& r, std::pair<A, B>& x) {
  get(r, x.first);
  get(r, x.second);
}
template <typename... T>
void get(Reader& r, std::tuple<T...>& x) {
  std::apply([&](auto&... m) { (get(r, m), ...); }, x);
}
template <typename V, std::size_t... I>
void get_alternative(Reader& r, V& x, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? (get(r, x.template emplace<I>()), true) : false) || ...);
}
template <typename... T>
void get(Reader& r, std::variant<T...>& x) {
  const std::uint64_t index = r.u64();
  if (!r.ok()) return;
  if (index >= sizeof...(T)) {
    r.fail("a variant index " + std::to_string(index) + " is out of range");
    return;
  }
  get_alternative(r, x, static_cast<std::size_t>(index), std::index_sequence_for<T...>{});
}
template <typename T, std::size_t N>
void get(Reader& r, std::array<T, N>& x) {
  for (auto& v : x) get(r, v);
}
template <typename T>
void get(Reader& r, std::vector<T>& x) {
  const std::size_t n = r.count();
  x.clear();  // grown as elements arrive, never reserved from an unchecked count
  for (std::size_t i = 0; i < n && r.ok(); ++i) get(r, x.emplace_back());
}
template <typename T>
void get(Reader& r, step_list::StepList<T>& x) {
  x = {};
  if (r.version == 1) {
    // One value per step; a step's rate table by value.
    std::vector<T> values;
    if constexpr (std::is_same_v<T, res::StepRateTablePtr>) {
      const std::size_t n = r.count();
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        res::StepRateTable table;
        get(r, table);
        values.push_back(std::make_shared<const res::StepRateTable>(std::move(table)));
      }
    } else {
      get(r, values);
    }
    if (r.ok()) x = step_list::step_list_of<T>(values.size(), [&](std::size_t k) { return values[k]; });
    return;
  }
  std::vector<T> distinct;
  get(r, distinct);
  const std::uint64_t tag = r.u64();
  if (!r.ok()) return;
  step_list::StepIndexPtr steps;
  if (tag == 1) {
    auto fresh = std::make_shared<const step_list::StepIndex>(r.array<std::uint32_t>());
    if (!r.ok()) return;
    if (fresh->size() > r.max_steps) {
      r.fail("a list of " + std::to_string(fresh->size()) + " steps exceeds the schedule's " +
             std::to_string(r.max_steps));
      return;
    }
    r.step_indices.push_back(fresh);
    steps = std::move(fresh);
  } else if (tag == 2) {
    const std::uint64_t index = r.u64();
    if (!r.ok()) return;
    if (index >= r.step_indices.size()) {
      r.fail("a step numbering " + std::to_string(index) + " names none written before");
      return;
    }
    steps = r.step_indices[index];
  } else {
    r.fail("a step numbering tag is " + std::to_string(tag) + ", not 1 or 2");
    return;
  }
  const auto largest = std::max_element(steps->begin(), steps->end());
  if (largest != steps->end() && *largest >= distinct.size()) {
    r.fail("a step names value " + std::to_string(*largest) + " of " + std::to_string(distinct.size()));
    return;
  }
  x = step_list::StepList<T>(std::move(distinct), std::move(steps));
}

void get(Reader& r, res::CollapseInputs& x) {
  get(r, x.shielding);
  get(r, x.spectra);
  get(r, x.step_spectrum);
  x.shielding_superseded = false;
  if (r.version >= 3) get(r, x.shielding_superseded);
  if (x.shielding && r.version < SHIELDING_SINCE) x.shielding_superseded = true;
}

bool ascending_without_repeats(const res::NuclideIndex& index) {
  return std::adjacent_find(index.begin(), index.end(), std::greater_equal<>()) == index.end();
}

void get(Reader& r, unc::ReplicaInventories& x) {
  x = {};
  if (r.version == 1) {
    const std::size_t n = r.count();
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
      std::vector<unc::Inventory> replica;
      get(r, replica);
      if (r.ok()) x.push(replica);
    }
    return;
  }
  res::NuclideIndex index;
  get(r, index);
  if (!r.ok()) return;
  if (!ascending_without_repeats(index)) {
    r.fail("a replica index is not in ascending order without repeats");
    return;
  }
  x.use_index(std::make_shared<const res::NuclideIndex>(std::move(index)));
  const std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    kova::stop::check();
    const std::uint64_t steps = r.u64();
    if (r.ok() && steps > r.max_steps) {
      r.fail("a replica of " + std::to_string(steps) + " steps exceeds the schedule's " + std::to_string(r.max_steps));
    }
    const auto held = r.array<std::uint64_t>();
    const auto values = r.array<double>();
    if (r.ok() && !x.push_cells(static_cast<std::size_t>(steps), held, values)) {
      r.fail("a replica's densities do not agree with its bits");
    }
  }
}
void get(Reader& r, shield::Lump& x) {
  const std::uint64_t v = r.u64();
  if (v > static_cast<std::uint64_t>(shield::Lump::LongCylinder)) r.fail("a lump form is " + std::to_string(v));
  x = r.ok() ? static_cast<shield::Lump>(v) : shield::Lump::Unknown;
}

void get(Reader& r, unc::ReplicaHalfLives& x) {
  const std::size_t n = r.count();
  x = {};
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::map<std::string, double> replica;
    get(r, replica);
    if (r.ok()) x.push(replica);
  }
}

void get(Reader& r, res::MaterialHistory& x) {
  x = {};
  if (r.version == 1) {
    std::vector<pm::Material> list;
    get(r, list);
    if (!r.ok() || list.empty()) return;
    pm::Material start = std::move(list.front());
    list.erase(list.begin());
    x = res::MaterialHistory::pack(std::move(start), std::move(list), r.storage);
    return;
  }
  const std::uint64_t size = r.u64();
  if (!r.ok() || size == 0) return;
  pm::Material start;
  get(r, start);
  const std::uint64_t steps = size - 1;
  if (r.ok() && steps > r.max_steps) {
    r.fail("a history of " + std::to_string(steps) + " steps exceeds the schedule's " + std::to_string(r.max_steps));
  }
  res::NuclideIndex index;
  get(r, index);
  std::map<std::size_t, pm::Material> whole;
  get(r, whole);
  const auto held = r.array<std::uint64_t>();
  const auto values = r.array<double>();
  if (!r.ok()) return;
  if (!ascending_without_repeats(index)) {
    r.fail("a history's index is not in ascending order without repeats");
    return;
  }
  if (!whole.empty() && (whole.begin()->first == 0 || whole.rbegin()->first > steps)) {
    r.fail("a history keeps a composition outside its steps");
    return;
  }
  const std::size_t cells = static_cast<std::size_t>(steps) * index.size();
  std::size_t count = 0;
  for (const std::uint64_t word : held) count += static_cast<std::size_t>(std::popcount(word));
  const bool padded = cells % 64 == 0 || held.empty() || (held.back() >> (cells % 64)) == 0;
  if (held.size() != (cells + 63) / 64 || !padded || count != values.size()) {
    r.fail("a history's densities do not agree with its bits");
    return;
  }
  x = res::MaterialHistory::from_columns(std::move(start), std::make_shared<const res::NuclideIndex>(std::move(index)),
                                         static_cast<std::size_t>(steps), held, values, std::move(whole), r.storage);
}

template <typename T, typename C>
void get(Reader& r, std::set<T, C>& x) {
  const std::size_t n = r.count();
  x.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    T v{};
    get(r, v);
    if (r.ok() && !x.insert(std::move(v)).second) r.fail("an element is repeated");
  }
}
template <typename K, typename V, typename C>
void get(Reader& r, std::map<K, V, C>& x) {
  const std::size_t n = r.count();
  x.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    K k{};
    get(r, k);
    V v{};
    get(r, v);
    if (r.ok() && !x.emplace(std::move(k), std::move(v)).second) r.fail("a key is repeated");
  }
}
template <typename K, typename V>
void get(Reader& r, std::unordered_map<K, V>& x) {
  const std::uint64_t buckets = r.u64();
  const std::size_t n = r.count();
  x.clear();
  if (!r.ok()) return;
  std::vector<std::pair<K, V>> entries;
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    auto& [k, v] = entries.emplace_back();
    get(r, k);
    get(r, v);
  }
  if (!r.ok()) return;
  // With the bucket count it had, a map filled in reverse iteration order
  // iterates in the original order (each element goes to the front of its
  // bucket's run, a new bucket's run to the front of the list).  An
  // implausibly large count is not trusted: the order may then differ.
  const std::uint64_t sane = 2 * static_cast<std::uint64_t>(n) + 1024;
  if (n > 0) x.rehash(static_cast<std::size_t>(buckets < sane ? buckets : sane));
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!x.emplace(std::move(it->first), std::move(it->second)).second) {
      r.fail("a key is repeated");
      return;
    }
  }
}

template <typename T>
std::shared_ptr<T> make_pointee(Reader& r) {
  auto p = std::make_shared<std::remove_const_t<T>>();
  get(r, *p);
  return p;
}
template <>
std::shared_ptr<const chain::FissionYieldSet> make_pointee<const chain::FissionYieldSet>(Reader& r) {
  std::vector<chain::FissionYield> entries;
  get(r, entries);
  return chain::FissionYieldSet::create(std::move(entries));
}

template <typename T>
void get(Reader& r, std::shared_ptr<T>& x) {
  x.reset();
  const std::uint64_t tag = r.u64();
  if (!r.ok() || tag == 0) return;
  if (tag == 1) {
    auto p = make_pointee<T>(r);
    if (!r.ok()) return;
    r.shared.emplace_back(&typeid(std::remove_const_t<T>), std::shared_ptr<const void>(p));
    x = std::move(p);
    return;
  }
  if (tag != 2) {
    r.fail("a pointer tag is " + std::to_string(tag) + ", not 0, 1 or 2");
    return;
  }
  const std::uint64_t index = r.u64();
  if (!r.ok()) return;
  if (index >= r.shared.size() || *r.shared[index].first != typeid(std::remove_const_t<T>)) {
    r.fail("a shared reference " + std::to_string(index) + " names no earlier object of its type");
    return;
  }
  x = std::const_pointer_cast<T>(std::static_pointer_cast<const std::remove_const_t<T>>(r.shared[index].second));
}

template <>
void get(Reader& r, pm::Material& m) {
  kova::stop::check();  // as in writing
  get(r, m.name);
  get(r, m.id);
  get(r, m.transmutable);
  get(r, m.nuclide_order);
  get(r, m.composition);
  std::string fraction, units;
  get(r, fraction);
  get(r, m.density);
  get(r, units);
  get(r, m.temperature);
  get(r, m.temperature_kelvin);
  get(r, m.volume);
  get(r, m.photon_data);
  if (!r.ok()) return;
  if (fraction == pm::fraction_kind_text(pm::FractionKind::Atom)) {
    m.fraction_type = pm::FractionKind::Atom;
  } else if (fraction == pm::fraction_kind_text(pm::FractionKind::Mass)) {
    m.fraction_type = pm::FractionKind::Mass;
  } else {
    r.fail("unknown fraction type " + kova::text::quoted(fraction));
    return;
  }
  auto parsed = pm::DensityUnits::parse(units);
  if (!parsed) {
    r.fail("unknown density units " + kova::text::quoted(units));
    return;
  }
  m.density_units = *parsed;
  // The volume, refused where a Material refuses it.
  const auto volume = std::exchange(m.volume, std::nullopt);
  if (const auto taken = m.update_volume(volume); !taken)
    r.fail(fmt::format("a composition has a volume of {} cm3: {}", kova::text::debug(*volume),
                       taken.error().message()));
}

// The nuclear data named for reading again: the directory is a path as the
// file system spells it, bytes not read as text; the rest as everywhere.
void get(Reader& r, LoadedData& x) {
  auto& [name, path, mts, temperatures, cross_sections_only, covariance] = x;
  get(r, name);
  path.assign(r.text());
  get(r, mts);
  get(r, temperatures);
  get(r, cross_sections_only);
  get(r, covariance);
}

// Reads the named data again (the process's nuclide cache shares what is
// already loaded).  Data that cannot be read where the state is unpickled is
// left out: the compositions and every stored value stay complete, and only
// the reaction-rate spectrum of such a nuclide answers None.
void reload(res::TransmutationResults& results, const LoadedByMaterial& loaded) {
  for (const auto& [id, data] : loaded) {
    const auto it = results.inventories.find(id);
    if (it == results.inventories.end() || it->second.empty()) continue;
    auto& material = it->second.start();
    for (const auto& [name, path, mts, temperatures, cross_sections_only, covariance] : data) {
      pelm_nuclide::load_scope::LoadScope scope;
      scope.mts = mts;
      scope.temperatures = temperatures;
      scope.cross_sections_only = cross_sections_only;
      scope.covariance = covariance;
      auto nuclide =
          pelm_nuclide::nuclide::get_or_load_nuclide(name, pelm_nuclide::nuclide::SourceMap{{name, path}}, scope);
      if (nuclide) material.nuclides.insert_or_assign(name, std::move(*nuclide));
    }
  }
}

// ------------------------------------------------------------ consistency
// What the getters rely on beyond the layout.  Each check names the first
// material (by ascending id) and step where it fails, so that the message
// does not depend on the order the maps hash in.

using Problem = std::optional<std::string>;

// The ids a per-material map holds, ascending.
template <typename Map>
std::vector<std::uint32_t> ids_of(const Map& m) {
  std::vector<std::uint32_t> ids;
  ids.reserve(m.size());
  for (const auto& [id, _] : m) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// `check(id, value)` on every entry of `m` in ascending id order, up to the
// first problem.
template <typename Map, typename Check>
Problem each(const Map& m, Check&& check) {
  for (const std::uint32_t id : ids_of(m)) {
    if (auto problem = check(id, m.at(id))) return problem;
  }
  return std::nullopt;
}

// The first step of `list` whose value is one of the distinct values
// `bad(value)` picks, or none.
template <typename T, typename Bad>
std::optional<std::size_t> first_step(const step_list::StepList<T>& list, Bad&& bad) {
  if (std::none_of(list.distinct().begin(), list.distinct().end(), bad)) return std::nullopt;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (bad(list[k])) return k;
  }
  return std::nullopt;  // a value no step takes
}

// What material `id` holds of `count` steps (`what` says what, and how it
// holds them), where the schedule has fewer.
Problem beyond(std::uint32_t id, std::string_view what, std::size_t count, std::size_t steps) {
  if (count <= steps) return std::nullopt;
  return fmt::format("material {}: its {} {} step(s), beyond the schedule's {}", id, what, count, steps);
}

// One more time than schedule steps (the start, then the end of each), and
// no material or per-step list beyond them.
Problem schedule_problem(const res::TransmutationResults& results) {
  const std::size_t steps = results.timesteps.size();
  if (results.times.size() != steps + 1)
    return fmt::format("the schedule has {} step(s) and {} time(s), not {}", steps, results.times.size(), steps + 1);
  const auto beyond = [&](std::uint32_t id, std::string_view what, std::size_t count) {
    return results_state::beyond(id, what, count, steps);
  };
  if (auto p = each(results.inventories, [&](std::uint32_t id, const res::MaterialHistory& h) -> Problem {
        if (h.empty()) return fmt::format("material {} has no compositions", id);
        return beyond(id, "compositions cover", h.steps());
      }))
    return p;
  if (auto p = each(results.source_rates,
                    [&](auto id, const auto& l) { return beyond(id, "source rates cover", l.size()); }))
    return p;
  if (auto p = each(results.step_rates,
                    [&](auto id, const auto& l) { return beyond(id, "reaction rates cover", l.size()); }))
    return p;
  if (auto p = each(results.branching_reports,
                    [&](auto id, const auto& l) { return beyond(id, "branching reports cover", l.size()); }))
    return p;
  return each(results.collapse_inputs, [&](auto id, const res::CollapseInputs& c) {
    return beyond(id, "collapse spectra cover", c.step_spectrum.size());
  });
}

// Every per-material record belongs to a material the results hold.
Problem held_problem(const res::TransmutationResults& results) {
  Problem problem;
  const auto held = [&](const auto& m, std::string_view what) {
    if (problem) return;
    for (const std::uint32_t id : ids_of(m)) {
      if (!results.inventories.contains(id)) {
        problem = fmt::format("there {} of material {}, which the results hold no compositions of", what, id);
        return;
      }
    }
  };
  held(results.source_rates, "are source rates");
  held(results.step_rates, "are reaction rates");
  held(results.ensembles, "is a replica ensemble");
  held(results.uncertainty_info, "is a coverage report");
  held(results.shielding_info, "is a self-shielding report");
  held(results.collapse_inputs, "are collapse inputs");
  held(results.rate_covariances, "is a rate covariance");
  held(results.branching_reports, "are branching reports");
  return problem;
}

// A rate table for every step the rates cover.
Problem rates_problem(const res::TransmutationResults& results) {
  return each(results.step_rates, [](std::uint32_t id, const step_list::StepList<res::StepRateTablePtr>& l) -> Problem {
    const auto step = first_step(l, [](const res::StepRateTablePtr& t) { return t == nullptr; });
    if (!step) return std::nullopt;
    return fmt::format("material {}: schedule step {} has no reaction-rate table", id, *step);
  });
}

// A collapse spectrum has one more boundary than it has groups (or neither),
// ascending; every step names one that is stored; a lump's chord is a
// length.
Problem collapse_problem(const res::TransmutationResults& results) {
  return each(results.collapse_inputs, [](std::uint32_t id, const res::CollapseInputs& inputs) -> Problem {
    for (const auto& sp : inputs.spectra) {
      if (sp.masses.empty() && sp.boundaries.empty()) continue;
      if (sp.boundaries.size() != sp.masses.size() + 1)
        return fmt::format("material {} has a spectrum of {} group(s) with {} boundaries", id, sp.masses.size(),
                           sp.boundaries.size());
      for (std::size_t i = 0; i + 1 < sp.boundaries.size(); ++i) {
        if (!(sp.boundaries[i] < sp.boundaries[i + 1]))
          return fmt::format("material {} has a spectrum whose boundaries do not ascend", id);
      }
    }
    const std::size_t stored = inputs.spectra.size();
    const auto unstored = [&](const std::optional<std::size_t>& k) { return k && *k >= stored; };
    if (const auto step = first_step(inputs.step_spectrum, unstored))
      return fmt::format("material {}: schedule step {} names collapse spectrum {} of {}", id, *step,
                         *inputs.step_spectrum[*step], stored);
    if (inputs.shielding && !(std::isfinite(inputs.shielding->chord_cm) && inputs.shielding->chord_cm > 0.0))
      return fmt::format("material {}: its self-shielding chord of {} cm is not a positive length", id,
                         kova::text::plain(inputs.shielding->chord_cm));
    return std::nullopt;
  });
}

// A tallied rate covariance holds a mean rate per channel and the packed
// upper triangle of their covariance matrix.
Problem covariance_problem(const res::TransmutationResults& results) {
  return each(results.rate_covariances, [](std::uint32_t id, const hist::RateCovariance& c) -> Problem {
    const std::size_t n = c.channels.size();
    if (c.means.size() != n)
      return fmt::format("material {}: its rate covariance has {} channel(s) and {} mean rate(s)", id, n,
                         c.means.size());
    // n(n+1)/2 without overflow: n is bounded by the state's size.
    const std::size_t packed = n % 2 == 0 ? (n / 2) * (n + 1) : n * ((n + 1) / 2);
    if (c.covariance.size() != packed)
      return fmt::format("material {}: its rate covariance of {} channel(s) has {} value(s), not {}", id, n,
                         c.covariance.size(), packed);
    return std::nullopt;
  });
}

// A replica ensemble and its coverage report hold nothing beyond the
// schedule: moments and attributed variances per step, the covered shares
// per step and the compositions where the least covered shares hold.
Problem ensemble_problem(const res::TransmutationResults& results) {
  const std::size_t steps = results.timesteps.size();
  const auto beyond = [&](std::uint32_t id, std::string_view what, std::size_t count) {
    return results_state::beyond(id, what, count, steps);
  };
  if (auto p = each(results.ensembles, [&](std::uint32_t id, const unc::Ensemble& e) -> Problem {
        if (auto p = beyond(id, "replica ensemble has moments for", e.moments.size())) return p;
        if (!e.attribution) return std::nullopt;
        for (const auto& [source, lists] : e.attribution->by_source) {
          if (auto p = beyond(id, "variance attribution to " + source + " covers", lists.size())) return p;
        }
        for (const auto& c : e.attribution->contributors) {
          const std::string name = c.source + " of " + c.nuclide + (c.reaction ? " " + *c.reaction : "");
          if (auto p = beyond(id, "variance contributor " + name + " covers", c.variance.size())) return p;
        }
        return std::nullopt;
      }))
    return p;
  return each(results.uncertainty_info, [&](std::uint32_t id, const unc_info::Info& info) -> Problem {
    if (auto p = beyond(id, "coverage report has covered shares of", info.covered_fraction.size())) return p;
    std::uint64_t last = 0;
    for (const auto& [_, at] : info.uncovered_quantity_at) last = std::max(last, at);
    for (const auto& [_, least] : info.least_covered_quantity) last = std::max(last, least.second);
    if (last <= steps) return std::nullopt;
    return fmt::format("material {}: its coverage report names composition {}, beyond the schedule's {}", id, last,
                       steps);
  });
}

// ------------------------------------------------------- names and densities
// Every name a record holds where a nuclide belongs is a nuclide name, and
// every density a composition or a replica holds is finite and not
// negative.  The getters hand the names back as nuclides (a getter's nuclide
// argument reads them again; the contact dose takes each one's element and
// atomic mass, a composition given in g/cm3 its atomic mass) and compute
// with the densities (a composition in sum mode refuses one that is negative
// or not finite): a state holding anything else would load and then fail
// there.  Each check names the material, the composition or schedule step
// and the record where it fails first.

// Why `name` is not a nuclide name as the results hold one, or none: the
// canonical spelling of pelm_nuclide::nuclide_name ("Co60_m1", never
// "Co60m"), which a nuclide argument is read back in, of a nuclide the
// atomic-mass table holds, as every composition key is.
std::optional<std::string> not_a_nuclide_name(std::string_view name) {
  const auto canonical = pelm_nuclide::nuclide_name::canonical(name);
  if (!canonical) return "not a nuclide name";
  if (*canonical != name)
    return fmt::format("not a nuclide name as the results spell one ({})", kova::text::quoted(*canonical));
  if (!pelm_nuclide::composition::atomic_mass(name)) return "a nuclide the atomic-mass table does not hold";
  return std::nullopt;
}

// "\"{name}\"{role()}, which is not a nuclide name" where `name` is not one
// (`role` is only called then).
template <typename Role>
Problem not_nuclide(std::string_view name, Role&& role) {
  const auto why = not_a_nuclide_name(name);
  if (!why) return std::nullopt;
  return fmt::format("{}{}, which is {}", kova::text::quoted(name), role(), *why);
}
Problem not_nuclide(std::string_view name) {
  return not_nuclide(name, [] { return ""; });
}

// What is wrong with density `x`, "negative" or "not finite", or none
// (-0.0 is neither; a material of zero densities keeps them).
std::optional<std::string_view> density_fault(double x) {
  if (std::isfinite(x) && !(x < 0.0)) return std::nullopt;
  return std::isfinite(x) ? "negative" : "not finite";
}

// "{name} at a density of {x}, which is negative" where `x` is negative or
// not finite.
Problem bad_density(std::string_view name, double x) {
  const auto fault = density_fault(x);
  if (!fault) return std::nullopt;
  return fmt::format("{} at a density of {}, which is {}", name, kova::text::debug(x), *fault);
}

// Composition `k` of a material kept whole (the start, or a stepped
// composition described otherwise): its nuclides and their amounts, the
// order it lists them in, and its density.
Problem kept_composition_problem(std::uint32_t id, std::size_t k, const pm::Material& m) {
  for (const auto& [name, amount] : m.composition) {
    auto p = not_nuclide(name);
    if (!p) p = bad_density(name, amount);
    if (p) return fmt::format("material {}: composition {} holds {}", id, k, *p);
  }
  for (const auto& name : m.nuclide_order.value_or(std::vector<std::string>{})) {
    if (auto p = not_nuclide(name, [] { return " in the order it lists its nuclides"; }))
      return fmt::format("material {}: composition {} names {}", id, k, *p);
  }
  if (const auto fault = m.density ? density_fault(*m.density) : std::nullopt) {
    // A density given in sum mode restates the sum of the atom densities.
    const bool sum = m.density_units.kind == pm::DensityUnits::Sum;
    return fmt::format("material {}: composition {} has a density of {} {}, which is {}", id, k,
                       kova::text::debug(*m.density), sum ? "atom/barn-cm" : m.density_units.text(), *fault);
  }
  return std::nullopt;
}

// Every composition of every material, the first wrong one by ascending
// composition index.  The stepped densities are read column by column, as
// they are stored, each column up to its first problem or to the earliest
// composition found wrong so far.
Problem composition_problem(const res::TransmutationResults& results) {
  return each(results.inventories, [](std::uint32_t id, const res::MaterialHistory& h) -> Problem {
    if (auto p = kept_composition_problem(id, 0, h.start())) return p;
    Problem found;
    std::size_t found_at = h.size();  // the composition `found` names
    for (const auto& [k, m] : h.whole()) {
      if ((found = kept_composition_problem(id, k, m))) {
        found_at = k;
        break;
      }
    }
    const std::size_t columns = h.index() ? h.index()->size() : 0;
    for (std::size_t column = 0; column < columns; ++column) {
      kova::stop::check();
      const std::string& name = (*h.index())[column];
      bool named = false;  // the name is read at the first composition holding it
      for (std::size_t row = 0; row < h.steps() && row + 1 < found_at; ++row) {
        if (!h.held(row, column)) continue;
        auto p = named ? Problem{} : not_nuclide(name);
        named = true;
        if (!p) p = bad_density(name, h.cell(row, column));
        if (p) {
          found = fmt::format("material {}: composition {} holds {}", id, row + 1, *p);
          found_at = row + 1;
          break;
        }
      }
    }
    return found;
  });
}

// The names of a nuclide index, each read the first time a cell of its
// column is met.
class IndexNames {
 public:
  explicit IndexNames(const res::NuclideIndexPtr& index) : index_(index) {
    if (index_) read_.assign(index_->size(), 0);
  }
  std::size_t size() const { return read_.size(); }
  const std::string& operator[](std::size_t c) const { return (*index_)[c]; }
  // What is wrong with column `c`'s name, the first time it is met.
  Problem first_met(std::size_t c) {
    if (std::exchange(read_[c], 1)) return std::nullopt;
    return not_nuclide((*index_)[c]);
  }

 private:
  res::NuclideIndexPtr index_;
  std::vector<char> read_;
};

// Per step (composition i + 1 for entry i), nuclides with a value each.
template <typename Value>
std::optional<std::pair<std::size_t, std::string>> stepped_name_problem(
    const std::vector<std::map<std::string, Value>>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (const auto& [name, _] : steps[i]) {
      if (auto p = not_nuclide(name)) return std::make_pair(i + 1, *p);
    }
  }
  return std::nullopt;
}

// Every replica's compositions (replica r's row s is its composition
// s + 1), the half-lives each drew, the moments over them and the
// attribution of their variance.
Problem replica_problem(const res::TransmutationResults& results) {
  return each(results.ensembles, [](std::uint32_t id, const unc::Ensemble& e) -> Problem {
    const auto& replicas = e.inventories;
    IndexNames names(replicas.index());
    std::vector<double> densities;
    std::vector<char> held;
    for (std::size_t r = 0; r < replicas.size(); ++r) {
      kova::stop::check();
      for (std::size_t s = 0; s < replicas.steps(r); ++s) {
        replicas.row(r, s, densities, held);
        for (std::size_t c = 0; c < names.size(); ++c) {
          if (!held[c]) continue;
          auto p = names.first_met(c);
          if (!p) p = bad_density(names[c], densities[c]);
          if (p) return fmt::format("material {}: replica {} at composition {} holds {}", id, r, s + 1, *p);
        }
      }
    }
    IndexNames drawn(e.half_lives.index());
    for (std::size_t r = 0; r < e.half_lives.size(); ++r) {
      for (std::size_t c = 0; c < drawn.size(); ++c) {
        if (!e.half_lives.drawn(r, c)) continue;
        if (auto p = drawn.first_met(c))
          return fmt::format("material {}: replica {} drew a half-life of {}", id, r, *p);
      }
    }
    if (const auto p = stepped_name_problem(e.moments))
      return fmt::format("material {}: the replicas' moments at composition {} name {}", id, p->first, p->second);
    if (!e.attribution) return std::nullopt;
    for (const auto& [source, steps] : e.attribution->by_source) {
      if (const auto p = stepped_name_problem(steps))
        return fmt::format("material {}: the variance attribution to {} at composition {} names {}", id, source,
                           p->first, p->second);
    }
    for (const auto& c : e.attribution->contributors) {
      if (auto p = not_nuclide(c.nuclide))
        return fmt::format("material {}: a variance contributor of {} perturbs {}", id, c.source, *p);
      if (const auto p = stepped_name_problem(c.variance))
        return fmt::format("material {}: the variance contributor {} of {} at composition {} names {}", id, c.source,
                           c.nuclide, p->first, p->second);
    }
    return std::nullopt;
  });
}

// The first schedule step of `list` whose value `check` finds something
// wrong in, with what (`check` is asked once per distinct value), or none.
template <typename T, typename Check>
std::optional<std::pair<std::size_t, std::string>> first_step_problem(const step_list::StepList<T>& list,
                                                                     Check&& check) {
  std::vector<Problem> found;
  found.reserve(list.distinct().size());
  for (const auto& v : list.distinct()) found.push_back(check(v));
  if (std::none_of(found.begin(), found.end(), [](const Problem& p) { return p.has_value(); })) return std::nullopt;
  const auto& steps = *list.steps();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (const auto& p = found[steps[k]]) return std::make_pair(k, *p);
  }
  return std::nullopt;  // a value no step takes
}

// The parents and products of a rate table, by ascending parent and kind.
Problem rate_table_problem(const res::StepRateTable& table) {
  std::vector<const res::StepRateTable::value_type*> parents;
  parents.reserve(table.size());
  for (const auto& entry : table) parents.push_back(&entry);
  std::sort(parents.begin(), parents.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : parents) {
    const auto& [parent, kinds] = *entry;
    if (auto p = not_nuclide(parent, [] { return " as a parent"; })) return p;
    std::vector<const std::string*> sorted;
    sorted.reserve(kinds.size());
    for (const auto& [kind, _] : kinds) sorted.push_back(&kind);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a < *b; });
    for (const std::string* kind : sorted) {
      for (const auto& edge : kinds.at(*kind)) {
        if (!edge.target) continue;
        if (auto p = not_nuclide(*edge.target, [&] { return fmt::format(" as the product of {} {}", parent, *kind); }))
          return p;
      }
    }
  }
  return std::nullopt;
}

// The parents and products of a branching report.
Problem branching_report_problem(const branch::BranchingReport& report) {
  for (const auto& c : report.channels) {
    if (auto p = not_nuclide(c.parent, [] { return " as the parent of a channel"; })) return p;
    for (const auto& s : c.states) {
      if (auto p = not_nuclide(s.target, [&] { return fmt::format(" as a product of {} {}", c.parent, c.reaction); }))
        return p;
    }
  }
  for (const auto& d : report.dropped) {
    if (auto p = not_nuclide(d.parent, [] { return " as the parent of a dropped channel"; })) return p;
    if (!d.target) continue;
    if (auto p = not_nuclide(*d.target,
                             [&] { return fmt::format(" as the product of dropped {} {}", d.parent, d.reaction); }))
      return p;
  }
  for (const auto& u : report.unmodelled_mt5) {
    if (auto p = not_nuclide(u.nuclide, [] { return " as a nuclide of unmodelled rate"; })) return p;
  }
  return std::nullopt;
}

// The rate table and the branching report of every schedule step.
Problem step_record_problem(const res::TransmutationResults& results) {
  if (auto p = each(results.step_rates, [](std::uint32_t id, const auto& list) -> Problem {
        const auto found =
            first_step_problem(list, [](const res::StepRateTablePtr& t) { return rate_table_problem(*t); });
        if (!found) return std::nullopt;
        return fmt::format("material {}: the reaction rates of schedule step {} name {}", id, found->first,
                           found->second);
      }))
    return p;
  return each(results.branching_reports, [](std::uint32_t id, const auto& list) -> Problem {
    const auto found = first_step_problem(list, [](const std::shared_ptr<const branch::BranchingReport>& r) {
      return r ? branching_report_problem(*r) : Problem{};
    });
    if (!found) return std::nullopt;
    return fmt::format("material {}: the branching report of schedule step {} names {}", id, found->first,
                       found->second);
  });
}

// The first of `keys` that is not a nuclide name, in `field`: a set of
// nuclides, a map keyed by nuclide or a set or map of channels (nuclide,
// reaction).
template <typename Keys>
Problem keyed_problem(std::string_view field, const Keys& keys) {
  for (const auto& key : keys) {
    const std::string* name = nullptr;
    if constexpr (requires { key.first.first; }) {
      name = &key.first.first;  // a map keyed by channel
    } else if constexpr (requires { key.first; }) {
      name = &key.first;  // a set of channels, or a map keyed by nuclide
    } else {
      name = &key;
    }
    if (auto p = not_nuclide(*name, [&] { return fmt::format(" in {}", field); })) return p;
  }
  return std::nullopt;
}

// The nuclides of a coverage report: its covered shares per composition and
// every field that lists nuclides or channels.
Problem coverage_problem(std::uint32_t id, const unc_info::Info& info) {
  if (const auto p = stepped_name_problem(info.covered_fraction))
    return fmt::format("material {}: the covered shares of its coverage report at composition {} name {}", id,
                       p->first, p->second);
  Problem p;
  const auto field = [&](std::string_view key, const auto& keys) {
    if (!p) p = keyed_problem(key, keys);
  };
  field("perturbed", info.perturbed);
  field("no_covariance_data", info.no_covariance_data);
  field("channels_without_covariance", info.channels_without_covariance);
  field("uncovered_quantity_share", info.uncovered_quantity_share);
  field("skipped_cross_material", info.skipped_cross_material);
  field("skipped_other_file", info.skipped_other_file);
  for (const auto& [channel, _] : info.mirrored_disagree) {
    if (!p) p = not_nuclide(std::get<0>(channel), [] { return " in mirrored_disagree"; });
  }
  field("skipped_nc", info.skipped_nc);
  field("rate_fraction_covered", info.rate_fraction_covered);
  field("partials_above_rate", info.partials_above_rate);
  field("partials_below_rate", info.partials_below_rate);
  field("derived_opposing_uncorrelated", info.derived_opposing_uncorrelated);
  field("lumped_covariance_not_assignable", info.lumped_covariance_not_assignable);
  field("covariance_repaired", info.covariance_repaired);
  for (const auto& repair : info.covariance_repairs) {
    if (!p) p = not_nuclide(repair.nuclide, [] { return " in covariance_repairs"; });
  }
  field("covariance_repaired_outside_bound", info.covariance_repaired_outside_bound);
  field("sigma_at_least_one", info.sigma_at_least_one);
  field("sigma_at_least_ten", info.sigma_at_least_ten);
  field("sigma_at_least_one_outside_bound", info.sigma_at_least_one_outside_bound);
  field("half_lives_perturbed", info.half_lives_perturbed);
  field("no_half_life_uncertainty", info.no_half_life_uncertainty);
  field("half_life_uncertainty_not_carried", info.half_life_uncertainty_not_carried);
  field("decay_branchings_perturbed", info.decay_branchings_perturbed);
  field("no_decay_branching_uncertainty", info.no_decay_branching_uncertainty);
  field("decay_branchings_three_or_more_modes", info.decay_branchings_three_or_more_modes);
  field("decay_branchings_unequal_sigmas", info.decay_branchings_unequal_sigmas);
  field("decay_branchings_too_wide", info.decay_branchings_too_wide);
  field("decay_energies_perturbed", info.decay_energies_perturbed);
  field("no_decay_energy_uncertainty", info.no_decay_energy_uncertainty);
  field("decay_energy_uncertainty_not_carried", info.decay_energy_uncertainty_not_carried);
  field("uncovered_quantity_at", info.uncovered_quantity_at);
  if (!p) return std::nullopt;
  return fmt::format("material {}: its coverage report names {}", id, *p);
}

// The nuclides of a material's tallied rate covariance, its self-shielding
// report and its coverage report.
Problem report_problem(const res::TransmutationResults& results) {
  if (auto p = each(results.rate_covariances, [](std::uint32_t id, const hist::RateCovariance& c) -> Problem {
        for (const auto& ch : c.channels) {
          auto p = not_nuclide(ch.nuclide, [] { return " as a channel's nuclide"; });
          if (!p && ch.target) {
            p = not_nuclide(*ch.target,
                            [&] { return fmt::format(" as the product of {} {}", ch.nuclide, ch.reaction); });
          }
          if (p) return fmt::format("material {}: its rate covariance names {}", id, *p);
        }
        return std::nullopt;
      }))
    return p;
  if (auto p = each(results.shielding_info, [](std::uint32_t id, const shield::ShieldingInfo& info) -> Problem {
        Problem p = keyed_problem("shielded", info.shielded);
        if (!p) p = keyed_problem("not_shielded", info.not_shielded);
        if (!p) p = keyed_problem("would_shield", info.would_shield);
        if (!p) return std::nullopt;
        return fmt::format("material {}: its self-shielding report names {}", id, *p);
      }))
    return p;
  return each(results.uncertainty_info, coverage_problem);
}

// The chain the routes follow: its nuclides, by ascending name, and the
// products of their reactions, decays and fission.
Problem chain_problem(const res::TransmutationResults& results) {
  if (!results.chain) return std::nullopt;
  std::vector<const chain::ChainNuclide*> nuclides;
  nuclides.reserve(results.chain->size());
  for (const auto& [_, n] : *results.chain) nuclides.push_back(&n);
  std::sort(nuclides.begin(), nuclides.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const auto* n : nuclides) {
    auto p = not_nuclide(n->name, [] { return " as a nuclide"; });
    const auto product = [&](const std::string& name, std::string_view how) {
      if (!p) p = not_nuclide(name, [&] { return fmt::format(" as a product of {} {}", n->name, how); });
    };
    for (const auto* edges : {&n->reactions, &n->decay_modes}) {
      for (const auto& edge : *edges) {
        if (edge.target) product(*edge.target, edge.type);
      }
    }
    if (!p && n->fission_yield_parent)
      p = not_nuclide(*n->fission_yield_parent,
                      [&] { return fmt::format(" as the nuclide whose fission yields {} borrows", n->name); });
    if (n->fission_yields) {
      for (const auto& entry : n->fission_yields->entries()) {
        for (const auto& [name, _] : entry.yields) product(name, "fission");
        for (const auto* evaluated : {&entry.independent, &entry.cumulative}) {
          if (!*evaluated) continue;
          for (const auto& name : (*evaluated)->products) product(name, "fission");
        }
      }
    }
    if (p) return fmt::format("the chain names {}", *p);
  }
  return std::nullopt;
}

// What is off in `results` that the layout allows, or none.
Problem inconsistency(const res::TransmutationResults& results) {
  for (const auto check : {schedule_problem, held_problem, rates_problem, collapse_problem, covariance_problem,
                           ensemble_problem, composition_problem, replica_problem, step_record_problem,
                           report_problem, chain_problem}) {
    if (auto problem = check(results)) return problem;
  }
  return std::nullopt;
}

void get(Reader& r, res::TransmutationResults& x) {
  get(r, x.collapse_reuse);
  get(r, x.times);
  get(r, x.timesteps);
  r.max_steps = x.timesteps.size();
  get(r, x.inventories);
  get(r, x.source_rates);
  get(r, x.step_rates);
  get(r, x.ensembles);
  get(r, x.uncertainty_info);
  get(r, x.shielding_info);
  get(r, x.collapse_inputs);
  get(r, x.rate_covariances);
  get(r, x.branching_reports);
  if (r.version == 1) {
    get(r, x.chain);
    return;
  }
  bool present = false;
  get(r, present);
  x.chain.reset();
  if (!present || !r.ok()) return;
  std::vector<chain::ChainNuclide> nuclides;
  get(r, nuclides);
  if (!r.ok()) return;
  auto map = std::make_shared<chain::ChainMap>();
  map->reserve(nuclides.size());
  for (auto& n : nuclides) {
    std::string name = n.name;
    if (!map->emplace(std::move(name), std::move(n)).second) {
      r.fail("a chain nuclide is repeated");
      return;
    }
  }
  x.chain = std::move(map);
}

}  // namespace

kova::Result<res::TransmutationResults> decode(std::string_view state) {
  if (state.size() < sizeof MAGIC || std::memcmp(state.data(), MAGIC, sizeof MAGIC) != 0)
    return kova::fail("the state is not a pickled TransmutationResults (it does not start with its marker)");
  Reader r{state, sizeof MAGIC};
  const std::uint64_t version = r.u64();
  if (r.ok() && (version == 0 || version > VERSION))
    return kova::fail("the TransmutationResults state has format version {}; this Kova reads versions 1 to {}", version,
                      VERSION);
  if (r.ok() && version > LAST_WITHOUT_CHECKSUM) {
    // Checked before anything is read: a damaged state is refused whole,
    // never read into other values.
    const std::size_t body = state.size() - CHECKSUM_BYTES;
    if (state.size() < sizeof MAGIC + 8 + CHECKSUM_BYTES || trailer(crc32c(state.substr(0, body))) != state.substr(body))
      return kova::fail(
          "the TransmutationResults state fails its checksum: its bytes changed after they were written (a damaged "
          "or altered copy); pickle the results again from their source");
    r.in = state.substr(0, body);
  }
  r.version = version;
  // Stepped compositions larger than the memory budget go to temporary files.
  r.storage = results_size::storage_for(state.size());
  res::TransmutationResults results;
  get(r, results);
  LoadedByMaterial loaded;
  get(r, loaded);
  if (r.ok() && r.left() != 0) r.fail(std::to_string(r.left()) + " unread byte(s) follow the record");
  if (!r.ok()) return kova::fail("the TransmutationResults state is malformed: {}", *r.error);
  if (const auto what = inconsistency(results))
    return kova::fail("the TransmutationResults state is malformed: {}", *what);
  reload(results, loaded);
  if (version < DEPTH_CUT_SINCE) results.supersede_thin_cuts_of_thick_lumps();
  results.share_indices();
  results.share_steps();
  return results;
}

}  // namespace kova_transmute::results_state

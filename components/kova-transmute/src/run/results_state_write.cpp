// The writer of a pickled TransmutationResults: every record field by field
// as results_state_format.hpp lists them, the compact forms of format
// version 2 (compositions and replicas as held bits and densities, per-step
// lists as distinct values and shared numberings, the chain cut to what the
// production routes follow), the named loaded data, and the closing
// checksum (encode).
//
// Writes always the newest VERSION; every layout here has its mirror in
// results_state_read.cpp, which must read back exactly these bytes.
#include "kova_transmute/run/results_state.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/stop.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/run/results.hpp"
#include "pelm_materials/material.hpp"
#include "results_state_format.hpp"

namespace kova_transmute::results_state {

using namespace detail;

namespace {

struct Writer {
  std::string out;
  // (object, type) -> index in write order
  std::map<std::pair<const void*, std::type_index>, std::uint64_t> shared;

  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
    out.append(b, 8);
  }
  void bytes(std::string_view s) {
    u64(s.size());
    out.append(s);
  }
  // An array of plain numbers: its count, then its values as they lie.
  template <typename T>
  void array(std::span<const T> values) {
    u64(values.size());
    out.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
  }
  // Step numberings already written, by content.
  std::map<step_list::StepIndex, std::uint64_t> step_indices;
};

// Every overload is declared before any is defined, so that the calls inside
// the templates find them all.
template <typename T>
void put(Writer& w, const T& x);
template <typename T>
void put(Writer& w, const std::optional<T>& x);
template <typename A, typename B>
void put(Writer& w, const std::pair<A, B>& x);
template <typename... T>
void put(Writer& w, const std::tuple<T...>& x);
template <typename... T>
void put(Writer& w, const std::variant<T...>& x);
template <typename T, std::size_t N>
void put(Writer& w, const std::array<T, N>& x);
template <typename T>
void put(Writer& w, const std::vector<T>& x);
template <typename T, typename C>
void put(Writer& w, const std::set<T, C>& x);
template <typename K, typename V, typename C>
void put(Writer& w, const std::map<K, V, C>& x);
template <typename K, typename V>
void put(Writer& w, const std::unordered_map<K, V>& x);
template <typename T>
void put(Writer& w, const std::shared_ptr<T>& x);
template <>
void put(Writer& w, const pm::Material& m);
template <typename T>
void put(Writer& w, const step_list::StepList<T>& x);
void put(Writer& w, const res::CollapseInputs& x);
void put(Writer& w, const res::MaterialHistory& x);
void put(Writer& w, const unc::ReplicaInventories& x);
void put(Writer& w, const unc::ReplicaHalfLives& x);
void put(Writer& w, const res::TransmutationResults& x);
void put(Writer& w, const shield::Lump& x);

template <typename T>
void put_value(Writer& w, const T& x) {
  if constexpr (std::is_same_v<T, bool>) {
    w.out.push_back(x ? '\1' : '\0');
  } else if constexpr (std::is_integral_v<T>) {
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    w.u64(static_cast<std::uint64_t>(static_cast<Wide>(x)));
  } else if constexpr (std::is_same_v<T, double>) {
    w.u64(std::bit_cast<std::uint64_t>(x));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.bytes(x);
  } else if constexpr (Record<T>) {
    std::apply([&](const auto&... m) { (put(w, m), ...); }, Members<T>::of(x));
    for_each_added<T>(x, [&](std::uint64_t, auto fields) {
      std::apply([&](const auto&... m) { (put(w, m), ...); }, fields);
    });
  } else {
    static_assert(sizeof(T) == 0, "no byte layout for this type");
  }
}

template <typename T>
void put(Writer& w, const T& x) {
  put_value(w, x);
}
template <typename T>
void put(Writer& w, const std::optional<T>& x) {
  put_value(w, x.has_value());
  if (x) put(w, *x);
}
template <typename A, typename B>
void put(Writer& w, const std::pair<A, B>& x) {
  put(w, x.first);
  put(w, x.second);
}
template <typename... T>
void put(Writer& w, const std::tuple<T...>& x) {
  std::apply([&](const auto&... m) { (put(w, m), ...); }, x);
}
template <typename... T>
void put(Writer& w, const std::variant<T...>& x) {
  w.u64(x.index());
  std::visit([&](const auto& v) { put(w, v); }, x);
}
template <typename T, std::size_t N>
void put(Writer& w, const std::array<T, N>& x) {
  for (const auto& v : x) put(w, v);
}
template <typename T>
void put(Writer& w, const std::vector<T>& x) {
  w.u64(x.size());
  for (const auto& v : x) put(w, v);
}
template <typename T, typename C>
void put(Writer& w, const std::set<T, C>& x) {
  w.u64(x.size());
  for (const auto& v : x) put(w, v);
}
template <typename K, typename V, typename C>
void put(Writer& w, const std::map<K, V, C>& x) {
  w.u64(x.size());
  for (const auto& [k, v] : x) {
    put(w, k);
    put(w, v);
  }
}
template <typename K, typename V>
void put(Writer& w, const std::unordered_map<K, V>& x) {
  w.u64(x.bucket_count());
  w.u64(x.size());
  for (const auto& [k, v] : x) {
    put(w, k);
    put(w, v);
  }
}
template <typename T>
void put_pointee(Writer& w, const T& x) {
  put(w, x);
}
void put_pointee(Writer& w, const chain::FissionYieldSet& x) { put(w, x.entries()); }

// Tag 0: null; 1: a new object, its value follows; 2: the object written
// n-th before, n follows.
template <typename T>
void put(Writer& w, const std::shared_ptr<T>& x) {
  if (!x) {
    w.u64(0);
    return;
  }
  const std::pair<const void*, std::type_index> key{x.get(), typeid(std::remove_const_t<T>)};
  if (const auto it = w.shared.find(key); it != w.shared.end()) {
    w.u64(2);
    w.u64(it->second);
    return;
  }
  w.u64(1);
  put_pointee(w, *x);
  const std::uint64_t index = w.shared.size();
  w.shared.emplace(key, index);
}

// A per-step list: its distinct values, then each step's number; a
// numbering written before (another list of the same steps) is referred to.
// Tag 1: a new numbering, its count and 4-byte numbers follow; 2: the
// numbering written n-th before, n follows.
template <typename T>
void put(Writer& w, const step_list::StepList<T>& x) {
  put(w, x.distinct());
  static const step_list::StepIndex NO_STEPS;
  const step_list::StepIndexPtr numbers = x.steps();
  const step_list::StepIndex& steps = numbers ? *numbers : NO_STEPS;
  if (const auto it = w.step_indices.find(steps); it != w.step_indices.end()) {
    w.u64(2);
    w.u64(it->second);
    return;
  }
  w.u64(1);
  w.array(std::span<const std::uint32_t>(steps));
  const std::uint64_t index = w.step_indices.size();
  w.step_indices.emplace(steps, index);
}

void put(Writer& w, const res::CollapseInputs& x) {
  put(w, x.shielding);
  put(w, x.spectra);
  put(w, x.step_spectrum);
  put(w, x.shielding_superseded);
}

// A composition: its defining fields (as a Material is pickled), not its
// loaded nuclear data.  A large store has millions: Ctrl-C stops the writing
// between two of them.
template <>
void put(Writer& w, const pm::Material& m) {
  kova::stop::check();
  put(w, m.name);
  put(w, m.id);
  put(w, m.transmutable);
  put(w, m.nuclide_order);
  put(w, m.composition);
  put(w, std::string(pm::fraction_kind_text(m.fraction_type)));
  put(w, m.density);
  put(w, std::string(m.density_units.text()));
  put(w, m.temperature);
  put(w, m.temperature_kelvin);
  put(w, m.volume);
  put(w, m.photon_data);
}

// A material's compositions: the start as a material, then the stepped ones
// as the block's index, the compositions kept whole, the held bits column by
// column (cell column x steps + step) and the held cells' densities in that
// order.  Compositions kept on disk are read through once, and their pages
// leave the resident set again.
void put(Writer& w, const res::MaterialHistory& x) {
  w.u64(x.size());
  if (x.empty()) return;
  put(w, x.start());
  const std::size_t steps = x.steps();
  static const res::NuclideIndex NO_NAMES;
  const auto& index = x.index() ? *x.index() : NO_NAMES;
  put(w, index);
  put(w, x.whole());
  std::vector<std::uint64_t> held((steps * index.size() + 63) / 64, 0);
  std::vector<double> values;
  for (std::size_t j = 0; j < index.size(); ++j) {
    kova::stop::check();  // a long history stops between its columns
    for (std::size_t k = 0; k < steps; ++k) {
      if (!x.held(k, j)) continue;
      const std::size_t cell = j * steps + k;
      held[cell / 64] |= std::uint64_t{1} << (cell % 64);
      values.push_back(x.cell(k, j));
    }
  }
  x.done_reading();
  w.array(std::span<const std::uint64_t>(held));
  w.array(std::span<const double>(values));
}

// A replica ensemble's inventories: their shared index, then per replica its
// steps, the held bits row by row (cell step x columns + column) and the held
// cells' densities in that order.
void put(Writer& w, const unc::ReplicaInventories& x) {
  static const res::NuclideIndex NO_NAMES;
  const auto& index = x.index() ? *x.index() : NO_NAMES;
  put(w, index);
  w.u64(x.size());
  const std::size_t n = index.size();
  for (std::size_t r = 0; r < x.size(); ++r) {
    kova::stop::check();
    const std::size_t steps = x.steps(r);
    std::vector<std::uint64_t> held((steps * n + 63) / 64, 0);
    std::vector<double> values;
    for (std::size_t k = 0; k < steps; ++k)
      for (std::size_t c = 0; c < n; ++c) {
        if (!x.holds(r, k, c)) continue;
        const std::size_t cell = k * n + c;
        held[cell / 64] |= std::uint64_t{1} << (cell % 64);
        values.push_back(x.value(r, k, c));
      }
    w.u64(steps);
    w.array(std::span<const std::uint64_t>(held));
    w.array(std::span<const double>(values));
  }
}

// A lump's form as its enumerator's number.
void put(Writer& w, const shield::Lump& x) { w.u64(static_cast<std::uint64_t>(x)); }

// A replica ensemble's drawn half-lives as one map per replica.
void put(Writer& w, const unc::ReplicaHalfLives& x) {
  w.u64(x.size());
  for (std::size_t r = 0; r < x.size(); ++r) put(w, x[r]);
}

// The nuclear data each material's initial composition had loaded, named.
LoadedByMaterial loaded_data(const res::TransmutationResults& results) {
  LoadedByMaterial out;
  for (const auto& [id, list] : results.inventories) {
    if (list.empty()) continue;
    std::vector<LoadedData> data;
    for (const auto& [name, nuclide] : list.start().nuclides) {
      if (!nuclide || !nuclide->data_path) continue;
      const auto& scope = nuclide->load_scope;
      data.emplace_back(name, *nuclide->data_path, scope.mts, scope.temperatures, scope.cross_sections_only,
                        scope.covariance);
    }
    if (!data.empty()) out.emplace_back(id, std::move(data));
  }
  return out;
}

// What the production routes follow from a material's compositions: the
// nuclides of every composition and those their reactions, decays and the
// light nuclides these release lead to, each with its reactions, decay modes
// and half-life (its radiation spectra and fission yields are left out: no
// route reads them).  Sorted by name.
std::vector<chain::ChainNuclide> route_chain(const res::TransmutationResults& results) {
  std::vector<chain::ChainNuclide> out;
  if (!results.chain) return out;
  const chain::ChainMap& map = *results.chain;
  std::set<std::string> reached;
  std::vector<std::string> queue;
  auto reach = [&](std::string_view name) {
    const auto it = map.find(std::string(name));
    if (it == map.end() || reached.contains(it->first)) return;
    reached.insert(it->first);
    queue.push_back(it->first);
  };
  for (const auto& [_, history] : results.inventories) {
    if (history.empty()) continue;
    for (const auto& [name, __] : history.start().composition) reach(name);
    if (history.index()) {
      for (const auto& name : *history.index()) reach(name);
    }
    for (const auto& [__, m] : history.whole()) {
      for (const auto& [name, ___] : m.composition) reach(name);
    }
  }
  while (!queue.empty()) {
    const std::string name = std::move(queue.back());
    queue.pop_back();
    const auto& nuc = map.at(name);
    for (const auto& r : nuc.reactions) {
      if (r.target) reach(*r.target);
      for (const auto& light : kova::matrix::light_particle_products(r.type)) reach(light.name);
    }
    for (const auto& mode : nuc.decay_modes) {
      if (mode.target) reach(*mode.target);
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) reach(light.name);
    }
  }
  out.reserve(reached.size());
  for (const auto& name : reached) {
    chain::ChainNuclide kept = map.at(name);
    kept.sources.clear();
    kept.fission_yields.reset();
    kept.fission_yield_parent.reset();
    out.push_back(std::move(kept));
  }
  return out;
}

void put(Writer& w, const res::TransmutationResults& x) {
  put(w, x.collapse_reuse);
  put(w, x.times);
  put(w, x.timesteps);
  put(w, x.inventories);
  put(w, x.source_rates);
  put(w, x.step_rates);
  put(w, x.ensembles);
  put(w, x.uncertainty_info);
  put(w, x.shielding_info);
  put(w, x.collapse_inputs);
  put(w, x.rate_covariances);
  put(w, x.branching_reports);
  put(w, x.chain != nullptr);
  if (x.chain) put(w, route_chain(x));
}

}  // namespace

std::string encode(const res::TransmutationResults& results) {
  Writer w;
  w.out.append(MAGIC, sizeof MAGIC);
  w.u64(VERSION);
  put(w, results);
  put(w, loaded_data(results));
  w.out += trailer(crc32c(w.out));
  return std::move(w.out);
}

}  // namespace kova_transmute::results_state

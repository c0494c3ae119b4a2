// A material's schedule compiled once into integer form: the nuclides every
// setting can reach and their successor lists, each setting's burn-up matrix
// over all of them, and the steps run over dense rows, each solving the rows
// and columns of the nuclides it reaches; a starting nuclide no chain holds
// stays out of them and is carried from row to row.
//
// Every step solves the very matrix ForwardEulerStepper::step builds and
// settles it with the stepper's own settle, to the last bit.
#include "kova_transmute/solve/compiled_schedule.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "kova/common/stop.hpp"
#include "kova/cram.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"

namespace kova_transmute::compiled_schedule {

using transmutation_stepper::check_fission_yields;
using transmutation_stepper::each_successor;
using transmutation_stepper::settle;

namespace {

// What a case's repeated steps may keep of their factorisations.
constexpr std::size_t REPEAT_CACHE_BYTES = std::size_t{32} << 20;
// The largest step (in matrix entries) kept in a cache shared between cases:
// a kept step holds the factors of all its poles at once.
constexpr std::size_t SHARED_CACHE_TRIPLETS = 4096;

// The pattern of `names` (ascending) under `settings`, or null when the
// compiled form does not cover them (a nuclide some setting's chain holds
// and another's lacks, a setting its checks refuse).
std::shared_ptr<const CompiledSchedule::Pattern> make_pattern(const std::vector<std::string>& names,
                                                              std::span<const StepSetting> settings,
                                                              bool reactions_loaded, bool fission_yields_loaded) {
  // Closure over the links of every setting.
  std::unordered_set<std::string> seen(names.begin(), names.end());
  std::vector<std::string> queue = names;
  while (!queue.empty()) {
    const std::string name = std::move(queue.back());
    queue.pop_back();
    for (const auto& setting : settings) {
      const auto nuc = setting.chain->find(name);
      if (nuc == setting.chain->end()) continue;
      each_successor(name, nuc->second, *setting.rates, [&](std::string_view next) {
        std::string key(next);
        if (!setting.chain->contains(key) || seen.contains(key)) return;
        seen.insert(key);
        queue.push_back(std::move(key));
      });
    }
  }
  auto out = std::make_shared<CompiledSchedule::Pattern>();
  out->names.assign(seen.begin(), seen.end());
  std::sort(out->names.begin(), out->names.end());
  const std::size_t n = out->names.size();
  out->positions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out->positions.emplace(out->names[i], static_cast<std::uint32_t>(i));
  // Only a starting nuclide can be one no chain holds (the walk adds what a
  // chain holds); the matrices give it an empty column.
  out->carried.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    out->carried[i] = std::none_of(settings.begin(), settings.end(),
                                   [&](const StepSetting& s) { return s.chain->contains(out->names[i]); });
  }

  for (const auto& setting : settings) {
    const auto& chain = *setting.chain;
    // A nuclide one setting's chain holds and another's lacks is walked by
    // the stepper at some steps only.
    for (std::size_t i = 0; i < n; ++i) {
      if (!out->carried[i] && !chain.contains(out->names[i])) return nullptr;
    }
    // Checks that pass over every nuclide pass over any subset of them.
    if (reactions_loaded && fission_yields_loaded && !check_fission_yields(out->names, chain, *setting.rates)) {
      return nullptr;
    }
    auto matrix = kova::matrix::build_matrix_triplets(chain, out->names, *setting.rates, *setting.weights,
                                                      reactions_loaded, fission_yields_loaded);
    if (!matrix) return nullptr;
    CompiledSchedule::Pattern::Compiled c;
    c.triplets = std::move(matrix->triplets);
    c.successors.resize(n);
    c.decay_constants.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (out->carried[i]) continue;
      const auto& nuc = chain.at(out->names[i]);
      c.decay_constants[i] = kova::chain::decay_constant(nuc).value_or(0.0);
      auto& next = c.successors[i];
      each_successor(out->names[i], nuc, *setting.rates, [&](std::string_view name) {
        if (const auto p = out->position(name)) next.push_back(*p);
      });
    }
    out->settings.push_back(std::move(c));
  }
  return out;
}

}  // namespace

struct CompiledSchedule::Patterns::Store {
  struct Key {
    std::vector<const void*> settings;  // chain, rates, weights of each
    bool reactions_loaded = false;
    bool fission_yields_loaded = false;
    std::vector<std::string> names;
    auto operator<=>(const Key&) const = default;
  };
  std::mutex mutex;
  std::map<Key, std::shared_ptr<const Pattern>> patterns;  // null: not covered
};

CompiledSchedule::Patterns::Patterns() : store_(std::make_unique<Store>()) {}
CompiledSchedule::Patterns::~Patterns() = default;

const std::vector<std::string>& CompiledSchedule::names() const noexcept { return pattern_->names; }

std::optional<CompiledSchedule> CompiledSchedule::compile(const material_access::Material& start,
                                                          std::span<const StepSetting> settings,
                                                          bool reactions_loaded, bool fission_yields_loaded,
                                                          Patterns* shared) {
  if (start.composition.empty()) return std::nullopt;
  auto densities = material_access::atoms_per_barn_cm(start);
  if (!densities) return std::nullopt;
  for (const auto& setting : settings) {
    if (!setting.chain || !setting.rates || !setting.weights) return std::nullopt;
  }
  // Every nuclide must have a positive density: the stepper keeps other
  // nuclides in ways the dense form does not follow.
  std::vector<std::string> names;
  for (const auto& [name, density] : *densities) {
    if (!(density > 0.0) || !std::isfinite(density)) return std::nullopt;
    names.push_back(name);
  }
  if (names.empty()) return std::nullopt;

  std::shared_ptr<const Pattern> pattern;
  if (shared) {
    Patterns::Store::Key key;
    for (const auto& setting : settings) {
      key.settings.insert(key.settings.end(), {setting.chain, setting.rates, setting.weights});
    }
    key.reactions_loaded = reactions_loaded;
    key.fission_yields_loaded = fission_yields_loaded;
    key.names = std::move(names);
    auto& store = *shared->store_;
    {
      const std::lock_guard lock(store.mutex);
      if (const auto it = store.patterns.find(key); it != store.patterns.end()) pattern = it->second;
    }
    if (!pattern) {
      // Made outside the lock; a thread that made the same one first wins.
      auto made = make_pattern(key.names, settings, reactions_loaded, fission_yields_loaded);
      const std::lock_guard lock(store.mutex);
      pattern = store.patterns.try_emplace(std::move(key), std::move(made)).first->second;
    }
  } else {
    pattern = make_pattern(names, settings, reactions_loaded, fission_yields_loaded);
  }
  if (!pattern) return std::nullopt;
  CompiledSchedule out;
  out.pattern_ = std::move(pattern);
  const auto& all = out.pattern_->names;
  out.start_.assign(all.size(), 0.0);
  for (const auto& [name, density] : *densities) {
    out.start_[static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), name) - all.begin())] = density;
  }
  return out;
}

kova::Result<std::vector<material_access::Material>> CompiledSchedule::run(
    const material_access::Material& start, std::span<const std::pair<std::size_t, double>> steps) const {
  KOVA_TRY(const auto rows, run_rows(steps));
  std::vector<material_access::Material> out;
  out.reserve(steps.size());
  const auto& names = pattern_->names;
  const std::size_t n = names.size();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // An inventory that has decayed away entirely stays as it was.
    if (!rows) {
      out.push_back(start.clone());
      continue;
    }
    pelm_materials::material::Composition composition;
    for (std::size_t i = 0; i < n; ++i) {
      if (rows->held[k * n + i]) composition.emplace_hint(composition.end(), names[i], rows->densities[k * n + i]);
    }
    out.push_back(pelm_materials::material::Material::from_nuclide_densities_with(std::move(composition),
                                                                                  out.empty() ? start : out.back(), {}));
  }
  return out;
}

kova::Result<std::optional<CompiledSchedule::Rows>> CompiledSchedule::run_rows(
    std::span<const std::pair<std::size_t, double>> steps, kova::cram::FactorCache* shared,
    const Values* values) const {
  const auto& names = pattern_->names;
  const auto& settings = pattern_->settings;
  const auto& carried = pattern_->carried;
  const std::size_t n = names.size();
  Rows out;
  // Zeroed a slice at a time: the rows of a long schedule take long enough
  // to fault in that a call asked to stop meanwhile stops between slices.
  constexpr std::size_t SLICE = std::size_t{1} << 20;
  out.densities.clear();
  out.held.clear();
  out.densities.reserve(steps.size() * n);
  out.held.reserve(steps.size() * n);
  for (std::size_t done = 0; done < steps.size() * n; done += SLICE) {
    kova::stop::check();
    out.densities.resize(std::min(steps.size() * n, done + SLICE), 0.0);
    out.held.resize(std::min(steps.size() * n, done + SLICE), 0);
  }
  std::vector<double> current = start_;
  std::vector<std::uint32_t> local(n, 0);
  std::vector<char> reached(n, 0);
  // Per setting, the matrix of the nuclides its last step reached: a pulse
  // train alternates its settings, each step reaching what the step of its
  // setting before it reached.
  struct Matrix {
    std::vector<char> reached;
    std::vector<std::uint32_t> order;  // global indices of the step's nuclides, ascending
    std::vector<kova::Triplet> triplets;
    std::vector<double> lambdas;  // decay constants over `order`
  };
  std::vector<Matrix> matrices(settings.size());
  std::vector<std::uint32_t> queue;
  std::vector<double> step_start;
  std::vector<char> keep;
  // A step whose setting and length come again (a regular pulse train, equal
  // cooldowns) keeps its factorisations for the repeats; the results are the
  // same bits either way.  The bound keeps a large chain's factors from
  // piling up; a step larger than it is simply solved afresh each time.
  std::vector<char> repeated(steps.size(), 0);
  {
    std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> first;  // (setting, dt bits) -> first row
    for (std::size_t row = 0; row < steps.size(); ++row) {
      kova::stop::check_every(row);
      const std::pair key{steps[row].first, std::bit_cast<std::uint64_t>(steps[row].second)};
      const auto [it, fresh] = first.try_emplace(key, row);
      if (!fresh) repeated[it->second] = repeated[row] = 1;
    }
  }
  std::optional<kova::cram::FactorCache> cache;
  if (std::find(repeated.begin(), repeated.end(), 1) != repeated.end()) cache.emplace(REPEAT_CACHE_BYTES);
  for (std::size_t row = 0; row < steps.size(); ++row) {
    kova::stop::check();  // a long schedule stops between its steps
    const auto [setting, dt] = steps[row];
    if (setting >= settings.size()) return kova::fail("step names setting {} of {}", setting, settings.size());
    const Pattern::Compiled& c = settings[setting];
    const auto& all_triplets = values ? values->triplets[setting] : c.triplets;
    const auto& decay_constants = values ? values->decay_constants[setting] : c.decay_constants;
    // The nuclides the step reaches from the positive densities; the
    // carried ones stay out of the matrix.
    std::fill(reached.begin(), reached.end(), 0);
    queue.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (current[i] > 0.0 && !carried[i]) {
        reached[i] = 1;
        queue.push_back(i);
      }
    }
    // An inventory that has decayed away entirely, or holds only carried
    // nuclides, stays as it was.
    if (queue.empty()) {
      if (row == 0) return std::optional<Rows>();
      std::copy_n(out.densities.begin() + static_cast<std::ptrdiff_t>((row - 1) * n), n,
                  out.densities.begin() + static_cast<std::ptrdiff_t>(row * n));
      std::copy_n(out.held.begin() + static_cast<std::ptrdiff_t>((row - 1) * n), n,
                  out.held.begin() + static_cast<std::ptrdiff_t>(row * n));
      continue;
    }
    for (std::size_t q = 0; q < queue.size(); ++q) {
      for (const std::uint32_t next : c.successors[queue[q]]) {
        if (reached[next]) continue;
        reached[next] = 1;
        queue.push_back(next);
      }
    }
    // A step that reaches the nuclides the last step of its setting reached
    // solves the same matrix.
    Matrix& matrix = matrices[setting];
    if (reached != matrix.reached) {
      matrix.order.clear();
      for (std::uint32_t i = 0; i < n; ++i) {
        if (reached[i]) {
          local[i] = static_cast<std::uint32_t>(matrix.order.size());
          matrix.order.push_back(i);
        }
      }
      matrix.triplets.clear();
      for (const auto& t : all_triplets) {
        if (reached[t.row] && reached[t.column]) matrix.triplets.push_back({local[t.row], local[t.column], t.value});
      }
      matrix.lambdas.resize(matrix.order.size());
      for (std::size_t k = 0; k < matrix.order.size(); ++k) matrix.lambdas[k] = decay_constants[matrix.order[k]];
      matrix.reached.swap(reached);
      reached.assign(n, 0);
    }
    const auto& order = matrix.order;
    const auto& triplets = matrix.triplets;
    const std::size_t m = order.size();
    step_start.assign(m, 0.0);
    for (std::size_t k = 0; k < m; ++k) step_start[k] = current[order[k]];
    kova::cram::FactorCache* factors = repeated[row] ? &*cache : nullptr;
    if (shared && triplets.size() <= SHARED_CACHE_TRIPLETS) factors = shared;
    auto solved = kova::cram::cram48_sparse(triplets, m, step_start, dt, factors);
    if (!solved) return kova::fail(solved.error().wrap("CRAM48 solver error: {}"));
    // The material's atoms at the start of the step, carried ones too, in
    // name order as the stepper adds them.
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (current[i] > 0.0) total += current[i];
    }
    KOVA_TRY(const auto settled, settle(triplets, step_start, *solved, matrix.lambdas, dt, total,
                                        [&](std::size_t k) { return names[order[k]]; }, keep));
    for (std::size_t i = 0; i < n; ++i) {
      if (!carried[i]) {
        current[i] = 0.0;
      } else if (current[i] > 0.0) {
        out.densities[row * n + i] = current[i];
        out.held[row * n + i] = 1;
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      if (!keep[k]) continue;
      current[order[k]] = settled[k];
      out.densities[row * n + order[k]] = settled[k];
      out.held[row * n + order[k]] = 1;
    }
  }
  return std::optional<Rows>(std::move(out));
}

}  // namespace kova_transmute::compiled_schedule

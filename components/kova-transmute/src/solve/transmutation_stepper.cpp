// One material's schedule stepped with CRAM48: the nuclides a step reaches,
// its burn-up matrix solved and settled under the density floors, and the
// schedule compiled once into integer form, its values redrawn per replica.
//
// Every path (the compiled schedule, a replica's drawn values) solves the
// very matrix ForwardEulerStepper::step builds, to the last bit.
#include "kova_transmute/solve/transmutation_stepper.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cmath>
#include <deque>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "kova/common/stop.hpp"
#include "kova/cram.hpp"

namespace kova_transmute::transmutation_stepper {

namespace {

// What a case's repeated steps may keep of their factorisations.
constexpr std::size_t REPEAT_CACHE_BYTES = std::size_t{32} << 20;
// The largest step (in matrix entries) kept in a cache shared between cases:
// a kept step holds the factors of all its poles at once.
constexpr std::size_t SHARED_CACHE_TRIPLETS = 4096;

// Calls add(name) for every nuclide one link of the step leads to from `nuc`:
// its decay daughters and released particles, and, for every reaction of a
// positive rate, the product, the released particles and the fission
// products of any yield set.
template <typename F>
void each_successor(const std::string& name, const kova::chain::ChainNuclide& nuc,
                    const kova::matrix::RateMap& rates, F&& add) {
  for (const auto& mode : nuc.decay_modes) {
    if (mode.target) add(*mode.target);
    for (const auto& light : kova::matrix::decay_particle_products(mode.type)) add(light.name);
  }
  const auto entry = rates.find(name);
  if (entry == rates.end()) return;
  for (const auto& reaction : nuc.reactions) {
    const auto r = entry->second.find(reaction.type);
    if (r == entry->second.end() || !(r->second > 0.0)) continue;
    if (reaction.target) add(*reaction.target);
    for (const auto& light : kova::matrix::light_particle_products(reaction.type)) add(light.name);
    if (reaction.type.find("fission") != std::string::npos && nuc.fission_yields) {
      for (const auto& set : nuc.fission_yields->entries()) {
        for (const auto& [product, y] : set.yields) {
          if (y > 0.0) add(product);
        }
      }
    }
  }
}

// Breadth-first set of the nuclides the step reaches from the inventory.
std::vector<std::string> reachable(const material_access::Densities& densities, const kova::chain::ChainMap& chain,
                                   const kova::matrix::RateMap& rates) {
  std::unordered_set<std::string> seen;
  std::deque<std::string> queue;
  auto add = [&](std::string_view name) {
    std::string key(name);
    if (!chain.contains(key) || seen.contains(key)) return;
    seen.insert(key);
    queue.push_back(std::move(key));
  };
  // Start in name order so the walk does not depend on hashing.
  std::vector<std::string> start;
  for (const auto& [name, density] : densities) {
    if (density > 0.0) start.push_back(name);
  }
  std::sort(start.begin(), start.end());
  for (const auto& name : start) add(name);

  while (!queue.empty()) {
    const std::string name = std::move(queue.front());
    queue.pop_front();
    each_successor(name, chain.at(name), rates, add);
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The total atom density of densities given by name, added in name order so
// that every path that steps a material finds the same bits.
double total_atoms(const material_access::Densities& densities) {
  std::vector<std::pair<std::string_view, double>> positive;
  positive.reserve(densities.size());
  for (const auto& [name, density] : densities) {
    if (density > 0.0) positive.emplace_back(name, density);
  }
  std::sort(positive.begin(), positive.end());
  double total = 0.0;
  for (const auto& [name, density] : positive) total += density;
  return total;
}

// The end of a step after the solve: nuclides nothing feeds decay (or burn)
// away by their own exponential, the rational approximation is used only
// where there is production; then the densities that stay, judged against
// `total`, the material's atom density at the start of the step.  `keep[i]`
// tells whether nuclide i stays; the values are returned.
kova::Result<std::vector<double>> settle(std::span<const kova::Triplet> triplets, std::span<const double> start,
                                         std::span<const double> solved, std::span<const double> lambdas, double dt,
                                         double total, const auto& name_of, std::vector<char>& keep) {
  const std::size_t n = start.size();
  // Who each nuclide feeds, column by column in one array.
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<double> diagonal(n, 0.0);
  for (const auto& t : triplets) {
    if (t.row >= n || t.column >= n) continue;
    if (t.row == t.column) diagonal[t.row] += t.value;
    else if (t.value > 0.0) ++first[t.column + 1];
  }
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::size_t> feeds(first[n]);
  std::vector<std::size_t> fill(first.begin(), first.end() - 1);
  for (const auto& t : triplets) {
    if (t.row >= n || t.column >= n || t.row == t.column || !(t.value > 0.0)) continue;
    feeds[fill[t.column]++] = t.row;
  }
  std::vector<char> marked(n, 0);
  std::vector<std::size_t> queue;
  queue.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (start[i] > 0.0) queue.push_back(i);
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t c = queue[q];
    for (std::size_t k = first[c]; k < first[c + 1]; ++k) {
      const std::size_t r = feeds[k];
      if (marked[r]) continue;
      marked[r] = 1;
      queue.push_back(r);
    }
  }

  std::vector<double> values(n, 0.0);
  std::vector<double> activities(n, 0.0);
  double total_activity = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = marked[i] ? solved[i] : start[i] * std::exp(diagonal[i] * dt);
    if (std::isnan(value) || std::isinf(value)) {
      return kova::fail("CRAM48 solver error: the density of {} came out as {} after the step", name_of(i),
                        std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf"));
    }
    values[i] = value;
    activities[i] = value > 0.0 ? lambdas[i] * value : 0.0;
    total_activity += activities[i];
  }
  // The floor is a share of the material's atoms, not a fixed density: the
  // same inventory given per fission or per atom keeps the same nuclides.  A
  // nuclide below it stays when it carries a noticeable share of the
  // activity: a short-lived daughter in equilibrium with its parent (Po-212
  // under Bi-212) holds few atoms but decays as often as it is fed.
  const double floor = DENSITY_SHARE_FLOOR * total;
  keep.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const bool active = activities[i] > 0.0 && activities[i] >= ACTIVITY_SHARE_FLOOR * total_activity;
    keep[i] = values[i] > floor || active;
  }
  return values;
}

// Refuses a non-zero fission rate of a nuclide with no fission-product
// yields, own or borrowed: its fissions would remove atoms and produce nothing.
kova::Result<void> check_fission_yields(std::span<const std::string> order, const kova::chain::ChainMap& chain,
                                        const kova::matrix::RateMap& rates) {
  for (const auto& name : order) {
    const auto nuc = chain.find(name);
    const auto entry = rates.find(name);
    if (nuc == chain.end() || entry == rates.end() || nuc->second.fission_yields) continue;
    for (const auto& reaction : nuc->second.reactions) {
      if (reaction.type.find("fission") == std::string::npos) continue;
      const auto r = entry->second.find(reaction.type);
      if (r == entry->second.end() || r->second == 0.0) continue;
      const auto& parent = nuc->second.fission_yield_parent;
      return kova::fail(
          "{} has a non-zero {} rate but no fission-product yields, neither its own nor borrowed ({}), so its "
          "fissions would remove atoms without producing fission products. Give the fission-yields subsection "
          "yields for {}",
          name, reaction.type,
          parent ? fmt::format("its yield parent {} has none", *parent) : std::string("it names no yield parent"),
          parent ? *parent : name);
    }
  }
  return {};
}

}  // namespace

kova::Result<material_access::Material> ForwardEulerStepper::step(
    const material_access::Material& material, const kova::chain::ChainMap& chain,
    const kova::matrix::RateMap& rates, const kova::matrix::WeightMap& weights, bool reactions_loaded,
    bool fission_yields_loaded, double dt) const {
  // An inventory that has decayed away entirely stays empty (the density
  // calculation would refuse a material without nuclides).
  if (material.composition.empty()) return material.clone();
  KOVA_TRY(const auto densities, material_access::atoms_per_barn_cm(material));
  const auto order = reachable(densities, chain, rates);
  if (order.empty()) return material.clone();

  const std::size_t n = order.size();
  std::vector<double> start(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto it = densities.find(order[i]); it != densities.end()) start[i] = it->second;
  }
  if (reactions_loaded && fission_yields_loaded) KOVA_TRY_VOID(check_fission_yields(order, chain, rates));
  KOVA_TRY(const auto matrix, kova::matrix::build_matrix_triplets(chain, order, rates, weights, reactions_loaded,
                                                                  fission_yields_loaded));
  auto solved = kova::cram::cram48_sparse(matrix.triplets, n, start, dt);
  if (!solved) return kova::fail(solved.error().wrap("CRAM48 solver error: {}"));

  std::vector<double> lambdas(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    lambdas[i] = kova::chain::decay_constant(chain.at(order[i])).value_or(0.0);
  }
  std::vector<char> keep;
  KOVA_TRY(const auto values, settle(matrix.triplets, start, *solved, lambdas, dt, total_atoms(densities),
                                     [&](std::size_t i) -> const std::string& { return order[i]; }, keep));
  material_access::Densities kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) kept.emplace(order[i], values[i]);
  }
  return material_access::from_nuclide_densities_with(kept, material, {});
}

namespace {

// The pattern of `names` (ascending) under `settings`, or null when the
// compiled form does not cover them (a nuclide some setting's chain lacks, a
// setting its checks refuse).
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
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(out->names[i], static_cast<std::uint32_t>(i));

  for (const auto& setting : settings) {
    const auto& chain = *setting.chain;
    // A nuclide one setting's chain lacks would not be walked by the stepper.
    for (const auto& name : out->names) {
      if (!chain.contains(name)) return nullptr;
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
      const auto& nuc = chain.at(out->names[i]);
      c.decay_constants[i] = kova::chain::decay_constant(nuc).value_or(0.0);
      auto& next = c.successors[i];
      each_successor(out->names[i], nuc, *setting.rates, [&](std::string_view name) {
        if (const auto it = index.find(name); it != index.end()) next.push_back(it->second);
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
  // Every nuclide must be one the chains know (the pattern checks that) with
  // a positive density: the stepper keeps other nuclides in ways the dense
  // form does not follow.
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
    // The nuclides the step reaches from the positive densities.
    std::fill(reached.begin(), reached.end(), 0);
    queue.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (current[i] > 0.0) {
        reached[i] = 1;
        queue.push_back(i);
      }
    }
    // An inventory that has decayed away entirely stays as it was.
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
    // The material's atoms at the start of the step, in name order as the
    // stepper adds them (every nuclide here is one the chain holds).
    double total = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      if (step_start[k] > 0.0) total += step_start[k];
    }
    KOVA_TRY(const auto settled, settle(triplets, step_start, *solved, matrix.lambdas, dt, total,
                                        [&](std::size_t k) -> const std::string& { return names[order[k]]; }, keep));
    std::fill(current.begin(), current.end(), 0.0);
    for (std::size_t k = 0; k < m; ++k) {
      if (!keep[k]) continue;
      current[order[k]] = settled[k];
      out.densities[row * n + order[k]] = settled[k];
      out.held[row * n + order[k]] = 1;
    }
  }
  return std::optional<Rows>(std::move(out));
}

// ------------------------------------------------------------------ template

// What the values of one setting's matrix are made of.  The terms follow
// kova::matrix::build_matrix_triplets entry by entry, each with the
// arithmetic that builds its value there, so that a draw gives the matrix a
// chain holding the drawn data would give, to the last bit.
struct CompiledSchedule::Template::Form {
  enum class Kind : std::uint8_t {
    Decay,     // a x (lambda x ratio of mode `ref`)
    Reaction,  // a x (rate of slot `ref` x b)
    Fission,   // (rate of slot `ref` x b) x a
    Loss,      // -(lambda + the rates of loss `ref`)
  };
  struct Term {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    Kind kind = Kind::Decay;
    std::uint32_t ref = 0;
    double a = 1.0;
    double b = 1.0;
  };
  // The rates a column loses atoms at besides its decay, in the order they
  // are summed; `emitted` when its nominal sum is not zero (a zero diagonal
  // is not an entry).
  struct Loss {
    std::uint32_t column = 0;
    std::uint32_t first = 0;  // into loss_slots
    std::uint32_t count = 0;
    bool emitted = false;
  };
  struct Column {
    std::optional<double> half_life;  // the chain's
    std::uint32_t first_mode = 0;     // into mode_ratios
    std::uint32_t modes = 0;
  };
  struct Setting {
    std::optional<std::size_t> rates;
    double factor = 0.0;
    std::vector<signed char> sign;  // per slot of its rate map: the nominal rate's sign
    std::vector<Column> columns;    // per name
    std::vector<double> mode_ratios;
    std::vector<std::uint32_t> loss_slots;
    std::vector<Loss> losses;
    std::vector<Term> terms;  // in the builder's order
  };
  struct Slot {
    std::uint32_t nuclide = 0;
    std::string kind;
  };

  std::shared_ptr<const Pattern> pattern;
  std::vector<std::vector<Slot>> slots;  // per rate map
  std::vector<Setting> settings;
};

namespace {

using TemplateForm = CompiledSchedule::Template::Form;

// -1, 0 or +1; 2 for a value that is not a finite number.
signed char sign_of(double x) {
  if (!std::isfinite(x)) return 2;
  return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0);
}

// The rate of every slot in `rates`; none when a slot is missing or the map
// holds more entries for the schedule's nuclides than the slots.
std::optional<std::vector<double>> slot_rates(const std::vector<TemplateForm::Slot>& slots,
                                              const std::vector<std::string>& names,
                                              const kova::matrix::RateMap& rates) {
  std::vector<double> out(slots.size());
  std::string_view last_name;
  const std::unordered_map<std::string, double>* kinds = nullptr;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::string& name = names[slots[k].nuclide];
    if (!kinds || name != last_name) {
      const auto it = rates.find(name);
      if (it == rates.end()) return std::nullopt;
      kinds = &it->second;
      last_name = name;
    }
    const auto r = kinds->find(slots[k].kind);
    if (r == kinds->end()) return std::nullopt;
    out[k] = r->second;
  }
  std::size_t held = 0;
  for (const auto& [name, kinds_of] : rates) {
    if (std::binary_search(names.begin(), names.end(), name)) held += kinds_of.size();
  }
  if (held != slots.size()) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// Whether `own` holds the very matrices and decay constants of `settings`,
// bit for bit.
template <typename Values, typename Settings>
bool same_matrices(const Values& own, const Settings& settings) {
  for (std::size_t s = 0; s < settings.size(); ++s) {
    const auto& a = own.triplets[s];
    const auto& b = settings[s].triplets;
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k].row != b[k].row || a[k].column != b[k].column ||
          std::bit_cast<std::uint64_t>(a[k].value) != std::bit_cast<std::uint64_t>(b[k].value)) {
        return false;
      }
    }
    const auto& la = own.decay_constants[s];
    const auto& lb = settings[s].decay_constants;
    if (la.size() != lb.size()) return false;
    for (std::size_t i = 0; i < la.size(); ++i) {
      if (std::bit_cast<std::uint64_t>(la[i]) != std::bit_cast<std::uint64_t>(lb[i])) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

using TemplateSetting = CompiledSchedule::Template::Setting;

// Where each of the schedule's nuclides sits in its name list.  Holds views
// of `names`, which must outlive it.
class NamePositions {
 public:
  explicit NamePositions(const std::vector<std::string>& names) {
    index_.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) index_.emplace(names[i], static_cast<std::uint32_t>(i));
  }
  std::optional<std::uint32_t> operator()(std::string_view name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

// Per rate map: the slot of each (nuclide, kind), keyed by views of the
// kinds the form's slots hold.
using SlotIndex = std::map<std::pair<std::uint32_t, std::string_view>, std::uint32_t>;

// Fills `form.slots`, the slots of each rate map nuclide by nuclide (kinds in
// byte order), and gives where each (nuclide, kind) sits.  None when a rate
// map is missing.  The index views strings inside `form.slots`, which must
// not change while it is used.
std::optional<std::vector<SlotIndex>> make_slots(TemplateForm& form,
                                                 std::span<const kova::matrix::RateMap* const> rates,
                                                 const NamePositions& position) {
  std::vector<SlotIndex> slot_of(rates.size());
  form.slots.reserve(rates.size());
  for (std::size_t j = 0; j < rates.size(); ++j) {
    if (!rates[j]) return std::nullopt;
    std::vector<TemplateForm::Slot> slots;
    for (const auto& [name, kinds] : *rates[j]) {
      const auto i = position(name);
      if (!i) continue;
      for (const auto& [kind, rate] : kinds) slots.push_back({*i, kind});
    }
    std::sort(slots.begin(), slots.end(), [](const TemplateForm::Slot& a, const TemplateForm::Slot& b) {
      return std::tie(a.nuclide, a.kind) < std::tie(b.nuclide, b.kind);
    });
    form.slots.push_back(std::move(slots));
    for (std::size_t k = 0; k < form.slots[j].size(); ++k) {
      const auto& slot = form.slots[j][k];
      slot_of[j].emplace(std::pair<std::uint32_t, std::string_view>{slot.nuclide, slot.kind},
                         static_cast<std::uint32_t>(k));
    }
  }
  return slot_of;
}

// Appends the decay terms of column `i` (a nuclide that decays), mode by
// mode: the daughter, then the light particles.  Assumes `column` is the
// column just recorded for it, its modes' ratios already in `out`.
void add_decay_terms(TemplateForm::Setting& out, const kova::chain::ChainNuclide& nuclide, std::uint32_t i,
                     const TemplateForm::Column& column, const NamePositions& position) {
  for (std::uint32_t m = 0; m < column.modes; ++m) {
    const auto& mode = nuclide.decay_modes[m];
    const std::uint32_t ref = column.first_mode + m;
    if (mode.target) {
      if (const auto p = position(*mode.target)) out.terms.push_back({*p, i, TemplateForm::Kind::Decay, ref, 1.0, 1.0});
    }
    for (const auto& light : kova::matrix::decay_particle_products(mode.type)) {
      if (const auto p = position(light.name)) {
        out.terms.push_back({*p, i, TemplateForm::Kind::Decay, ref, light.count, 1.0});
      }
    }
  }
}

// Scratch for summing fission yields by product; `accumulator` (one cell
// per name) is all zero and `touched` empty between uses.
struct YieldSums {
  std::vector<double> accumulator;
  std::vector<std::uint32_t> touched;
};

// Appends the fission terms of one fission edge of column `i`: the
// spectrum-weighted yield of every product, summed as the builder sums it,
// in the order the products are first met.  False when the weights lack
// the nuclide or name a yield record it does not have.
bool add_fission_terms(TemplateForm::Setting& out, const kova::chain::ChainNuclide& nuclide, std::uint32_t i,
                       std::uint32_t slot, const kova::chain::ChainReaction& edge,
                       const kova::matrix::WeightMap& weights, const NamePositions& position, YieldSums& sums) {
  const auto w = weights.find(nuclide.name);
  if (w == weights.end()) return false;
  const auto& records = nuclide.fission_yields->entries();
  for (std::size_t k = 0; k < w->second.size(); ++k) {
    if (w->second[k] == 0.0) continue;
    if (k >= records.size()) return false;
    for (const auto& [product, y] : records[k].yields) {
      const auto p = position(product);
      if (!p) continue;
      if (sums.accumulator[*p] == 0.0) sums.touched.push_back(*p);
      sums.accumulator[*p] += w->second[k] * y;
    }
  }
  for (const std::uint32_t p : sums.touched) {
    out.terms.push_back({p, i, TemplateForm::Kind::Fission, slot, sums.accumulator[p], edge.branching_ratio});
    sums.accumulator[p] = 0.0;
  }
  sums.touched.clear();
  return true;
}

// Appends the reaction terms and loss slots of column `i` under a setting
// driven by `nominal` (its rates from `own`, the nominal map's entry for
// the nuclide) times `factor`: by type in byte order, edges of a type in
// list order; a type whose rate is zero is left out.  Adds each rate to
// `nominal_loss` in that order.  False when a fission edge cannot be
// weighted.
bool add_reaction_terms(TemplateForm::Setting& out, const kova::chain::ChainNuclide& nuclide, std::uint32_t i,
                        const std::unordered_map<std::string, double>& own, double factor, const SlotIndex& slot_of,
                        const kova::matrix::WeightMap& weights, const NamePositions& position, YieldSums& sums,
                        double& nominal_loss) {
  std::map<std::string_view, std::vector<const kova::chain::ChainReaction*>> by_type;
  for (const auto& edge : nuclide.reactions) by_type[edge.type].push_back(&edge);
  for (const auto& [type, edges] : by_type) {
    const auto rate = own.find(std::string(type));
    const double r = rate == own.end() ? 0.0 : rate->second * factor;
    if (r == 0.0) continue;
    const std::uint32_t slot = slot_of.at({i, type});
    nominal_loss += r;
    out.loss_slots.push_back(slot);
    const bool fission = type.find("fission") != std::string_view::npos;
    for (const auto* edge : edges) {
      if (edge->target) {
        if (const auto p = position(*edge->target)) {
          out.terms.push_back({*p, i, TemplateForm::Kind::Reaction, slot, 1.0, edge->branching_ratio});
        }
      }
      for (const auto& light : kova::matrix::light_particle_products(edge->type)) {
        if (const auto p = position(light.name)) {
          out.terms.push_back({*p, i, TemplateForm::Kind::Reaction, slot, light.count, edge->branching_ratio});
        }
      }
      if (!fission || !nuclide.fission_yields) continue;
      if (!add_fission_terms(out, nuclide, i, slot, *edge, weights, position, sums)) return false;
    }
  }
  return true;
}

// The form of one setting: per name its column (decay data), decay terms,
// reaction terms and loss.  None when the setting lacks its chain or
// weights, names a rate map that is not there, or its chain lacks one of
// the schedule's nuclides.  Assumes `form.slots` and `slot_of` are made.
std::optional<TemplateForm::Setting> make_setting(const TemplateSetting& setting, const TemplateForm& form,
                                                  std::span<const kova::matrix::RateMap* const> rates,
                                                  const std::vector<SlotIndex>& slot_of,
                                                  const NamePositions& position, YieldSums& sums) {
  const auto& names = form.pattern->names;
  if (!setting.chain || !setting.weights) return std::nullopt;
  if (setting.rates && *setting.rates >= rates.size()) return std::nullopt;
  const kova::matrix::RateMap* nominal = setting.rates ? rates[*setting.rates] : nullptr;
  TemplateForm::Setting out;
  out.rates = setting.rates;
  out.factor = setting.factor;
  if (setting.rates) {
    for (const auto& slot : form.slots[*setting.rates]) {
      out.sign.push_back(sign_of(nominal->at(names[slot.nuclide]).at(slot.kind) * setting.factor));
    }
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const auto found = setting.chain->find(names[i]);
    if (found == setting.chain->end()) return std::nullopt;
    const kova::chain::ChainNuclide& nuclide = found->second;
    TemplateForm::Column column;
    column.half_life = nuclide.half_life;
    column.first_mode = static_cast<std::uint32_t>(out.mode_ratios.size());
    column.modes = static_cast<std::uint32_t>(nuclide.decay_modes.size());
    for (const auto& mode : nuclide.decay_modes) out.mode_ratios.push_back(mode.branching_ratio);
    out.columns.push_back(column);

    // Decay, unless the half-life means stable (`kova::chain::decay_constant`).
    const std::optional<double> lambda = kova::chain::decay_constant(nuclide);
    const bool decays = lambda.has_value();
    if (decays) add_decay_terms(out, nuclide, i, column, position);

    TemplateForm::Loss loss;
    loss.column = i;
    loss.first = static_cast<std::uint32_t>(out.loss_slots.size());
    double nominal_loss = lambda.value_or(0.0);
    const auto own = nominal ? nominal->find(names[i]) : kova::matrix::RateMap::const_iterator{};
    if (nominal && own != nominal->end() &&
        !add_reaction_terms(out, nuclide, i, own->second, setting.factor, slot_of[*setting.rates], *setting.weights,
                            position, sums, nominal_loss)) {
      return std::nullopt;
    }
    loss.count = static_cast<std::uint32_t>(out.loss_slots.size()) - loss.first;
    loss.emitted = nominal_loss != 0.0;
    if (decays || loss.count > 0) {
      if (loss.emitted) {
        out.terms.push_back({i, i, TemplateForm::Kind::Loss, static_cast<std::uint32_t>(out.losses.size()), 1.0, 1.0});
      }
      out.losses.push_back(loss);
    }
  }
  return out;
}

}  // namespace

std::optional<CompiledSchedule::Template> CompiledSchedule::Template::make(
    const CompiledSchedule& schedule, std::span<const Setting> settings,
    std::span<const kova::matrix::RateMap* const> rates) {
  const auto& pattern = schedule.pattern_;
  if (!pattern || settings.size() != pattern->settings.size()) return std::nullopt;
  const NamePositions position(pattern->names);

  auto form = std::make_shared<Form>();
  form->pattern = pattern;
  const auto slot_of = make_slots(*form, rates, position);
  if (!slot_of) return std::nullopt;
  YieldSums sums{std::vector<double>(pattern->names.size(), 0.0), {}};
  for (const Setting& setting : settings) {
    auto made = make_setting(setting, *form, rates, *slot_of, position, sums);
    if (!made) return std::nullopt;
    form->settings.push_back(std::move(*made));
  }

  Template made;
  made.form_ = std::move(form);
  // Nothing drawn must give the schedule's own matrices, bit for bit.
  const auto own = made.values(Draw{rates, nullptr, nullptr});
  if (!own || !same_matrices(*own, pattern->settings)) return std::nullopt;
  return made;
}

std::optional<CompiledSchedule::Values> CompiledSchedule::Template::values(const Draw& draw) const {
  const Form& form = *form_;
  const auto& names = form.pattern->names;
  const std::size_t n = names.size();
  if (draw.rates.size() != form.slots.size()) return std::nullopt;

  // The rates of every slot, per rate map.
  std::vector<std::vector<double>> rates;
  rates.reserve(form.slots.size());
  for (std::size_t j = 0; j < form.slots.size(); ++j) {
    if (!draw.rates[j]) return std::nullopt;
    auto r = slot_rates(form.slots[j], names, *draw.rates[j]);
    if (!r) return std::nullopt;
    rates.push_back(std::move(*r));
  }
  // The drawn half-lives and branching ratios of the schedule's nuclides
  // (both lists ascending by name).
  auto match = [&](const auto& drawn, auto& out) {
    std::size_t i = 0;
    for (const auto& [name, value] : drawn) {
      while (i < n && names[i] < name) ++i;
      if (i == n) break;
      if (names[i] == name) out[i] = &value;
    }
  };
  std::vector<const double*> half_life(n, nullptr);
  if (draw.half_lives) match(*draw.half_lives, half_life);
  std::vector<const std::vector<double>*> ratios(n, nullptr);
  if (draw.branching) match(*draw.branching, ratios);

  Values out;
  out.triplets.reserve(form.settings.size());
  out.decay_constants.reserve(form.settings.size());
  std::vector<double> scaled;
  std::vector<double> lambda(n);
  std::vector<double> mode_ratio;
  std::vector<double> losses;
  for (const auto& setting : form.settings) {
    // Rates times the flux magnitude, each on the side of zero the
    // nominal one is.
    scaled.clear();
    if (setting.rates) {
      const auto& r = rates[*setting.rates];
      scaled.resize(r.size());
      for (std::size_t k = 0; k < r.size(); ++k) {
        scaled[k] = r[k] * setting.factor;
        if (sign_of(scaled[k]) != setting.sign[k]) return std::nullopt;
      }
    }
    std::vector<double> constants(n, 0.0);
    mode_ratio = setting.mode_ratios;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& column = setting.columns[i];
      std::optional<double> constant = kova::chain::decay_constant(column.half_life);
      if (half_life[i]) {
        // A drawn half-life must keep a decaying nuclide decaying, at a
        // finite rate: the pattern has its decay terms, and only them.
        if (!constant) return std::nullopt;
        constant = kova::chain::decay_constant(*half_life[i]);
        if (!constant) return std::nullopt;
      }
      lambda[i] = constant.value_or(0.0);
      constants[i] = lambda[i];
      if (ratios[i]) {
        const std::size_t m = std::min<std::size_t>(ratios[i]->size(), column.modes);
        for (std::size_t k = 0; k < m; ++k) mode_ratio[column.first_mode + k] = (*ratios[i])[k];
      }
    }
    losses.assign(setting.losses.size(), 0.0);
    for (std::size_t l = 0; l < setting.losses.size(); ++l) {
      const auto& loss = setting.losses[l];
      double sum = lambda[loss.column];
      for (std::uint32_t k = 0; k < loss.count; ++k) sum += scaled[setting.loss_slots[loss.first + k]];
      if ((sum != 0.0) != loss.emitted) return std::nullopt;
      losses[l] = -sum;
    }
    std::vector<kova::Triplet> triplets;
    triplets.reserve(setting.terms.size());
    for (const auto& term : setting.terms) {
      double value = 0.0;
      switch (term.kind) {
        case Form::Kind::Decay: value = term.a * (lambda[term.column] * mode_ratio[term.ref]); break;
        case Form::Kind::Reaction: value = term.a * (scaled[term.ref] * term.b); break;
        case Form::Kind::Fission: value = (scaled[term.ref] * term.b) * term.a; break;
        case Form::Kind::Loss: value = losses[term.ref]; break;
      }
      if (!std::isfinite(value)) return std::nullopt;
      triplets.push_back({term.row, term.column, value});
    }
    out.triplets.push_back(std::move(triplets));
    out.decay_constants.push_back(std::move(constants));
  }
  return out;
}

}  // namespace kova_transmute::transmutation_stepper

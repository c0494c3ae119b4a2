#include "kova_transmute/driver/transmutation_stepper.hpp"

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
#include <unordered_map>
#include <unordered_set>

#include "kova/cram.hpp"
#include "kova_decay/decay_chain.hpp"

namespace kova_transmute::transmutation_stepper {

namespace {

// What a case's repeated steps may keep of their factorisations.
constexpr std::size_t kRepeatCacheBytes = std::size_t{32} << 20;
// The largest step (in matrix entries) kept in a cache shared between cases:
// a kept step holds the factors of all its poles at once.
constexpr std::size_t kSharedCacheTriplets = 4096;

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
  if (!solved) return kova::fail("CRAM48 solver error: {}", solved.error().message());

  std::vector<double> lambdas(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    lambdas[i] = kova_decay::decay_chain::decay_constant(chain.at(order[i])).value_or(0.0);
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
      c.decay_constants[i] = kova_decay::decay_chain::decay_constant(nuc).value_or(0.0);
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
    std::span<const std::pair<std::size_t, double>> steps, kova::cram::FactorCache* shared) const {
  const auto& names = pattern_->names;
  const auto& settings = pattern_->settings;
  const std::size_t n = names.size();
  Rows out;
  out.densities.assign(steps.size() * n, 0.0);
  out.held.assign(steps.size() * n, 0);
  std::vector<double> current = start_;
  std::vector<std::uint32_t> local(n, 0);
  std::vector<char> reached(n, 0);
  std::vector<std::uint32_t> order;  // global indices of the step's nuclides, ascending
  std::vector<std::uint32_t> queue;
  std::vector<kova::Triplet> triplets;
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
      const std::pair key{steps[row].first, std::bit_cast<std::uint64_t>(steps[row].second)};
      const auto [it, fresh] = first.try_emplace(key, row);
      if (!fresh) repeated[it->second] = repeated[row] = 1;
    }
  }
  std::optional<kova::cram::FactorCache> cache;
  if (std::find(repeated.begin(), repeated.end(), 1) != repeated.end()) cache.emplace(kRepeatCacheBytes);
  for (std::size_t row = 0; row < steps.size(); ++row) {
    const auto [setting, dt] = steps[row];
    if (setting >= settings.size()) return kova::fail("step names setting {} of {}", setting, settings.size());
    const Pattern::Compiled& c = settings[setting];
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
    order.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (reached[i]) {
        local[i] = static_cast<std::uint32_t>(order.size());
        order.push_back(i);
      }
    }
    const std::size_t m = order.size();
    step_start.assign(m, 0.0);
    for (std::size_t k = 0; k < m; ++k) step_start[k] = current[order[k]];
    triplets.clear();
    for (const auto& t : c.triplets) {
      if (reached[t.row] && reached[t.column]) triplets.push_back({local[t.row], local[t.column], t.value});
    }
    kova::cram::FactorCache* factors = repeated[row] ? &*cache : nullptr;
    if (shared && triplets.size() <= kSharedCacheTriplets) factors = shared;
    auto solved = kova::cram::cram48_sparse(triplets, m, step_start, dt, factors);
    if (!solved) return kova::fail("CRAM48 solver error: {}", solved.error().message());
    std::vector<double> lambdas(m);
    for (std::size_t k = 0; k < m; ++k) lambdas[k] = c.decay_constants[order[k]];
    // The material's atoms at the start of the step, in name order as the
    // stepper adds them (every nuclide here is one the chain holds).
    double total = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      if (step_start[k] > 0.0) total += step_start[k];
    }
    KOVA_TRY(const auto values, settle(triplets, step_start, *solved, lambdas, dt, total,
                                       [&](std::size_t k) -> const std::string& { return names[order[k]]; }, keep));
    std::fill(current.begin(), current.end(), 0.0);
    for (std::size_t k = 0; k < m; ++k) {
      if (!keep[k]) continue;
      current[order[k]] = values[k];
      out.densities[row * n + order[k]] = values[k];
      out.held[row * n + order[k]] = 1;
    }
  }
  return std::optional<Rows>(std::move(out));
}

}  // namespace kova_transmute::transmutation_stepper

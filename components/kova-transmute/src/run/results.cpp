// The stored results of a transmutation call: each material's history packed
// into one column block of densities, the getters of compositions, reaction
// rates, production routes and isomeric branching, and the quantities derived
// over the replica ensemble.
//
// A stored composition reads back bit for bit (a step not described like its
// start is kept whole), and every listing is sorted the same on every run:
// largest first, ties broken by names.
#include "kova_transmute/run/results.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "kova_transmute/solve/multigroup.hpp"
#include "kova/common/stop.hpp"
#include "kova/matrix.hpp"
#include "kova_decay/contact_dose.hpp"
#include "kova_decay/decay.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"

namespace kova_transmute::results {

namespace {

// Orders a before b for a descending sort of values, NaN last.
int compare_desc(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

material_access::Densities densities_or_empty(const Material& m) {
  auto d = material_access::atoms_per_barn_cm(m);
  return d ? std::move(*d) : material_access::Densities{};
}

// The share of an intermediate formed at a constant rate over a step of
// length t that has decayed by the step's end: 1 - (1 - exp(-lambda t))/(lambda t).
// Its small-argument series avoids the cancellation of the closed form.
double decayed_within(double lambda, double t) {
  const double x = lambda * t;
  if (!(x > 0.0)) return 0.0;
  if (x < 1e-3) return x * (0.5 - x * (1.0 / 6.0 - x * (1.0 / 24.0 - x / 120.0)));
  return 1.0 + std::expm1(-x) / x;
}

// Depth-first walk of the routes from one start nuclide. Only the route being
// extended is held (one link vector, pushed and popped), so memory grows with
// the route's length, not with the number of routes explored.
struct RouteSearch {
  const kova::chain::ChainMap& chain;
  const StepRateTable& table;
  const std::string& product;
  double dt;
  std::uint64_t reaction_depth;
  std::uint64_t max_links;
  std::vector<ProductionRoute>& routes;
  std::vector<RouteLink> path;

  void follow(const std::string& parent, const std::string& kind, std::string_view target, double amount,
              std::uint64_t reactions) {
    // A route whose amount underflowed delivers nothing and leads nowhere.
    if (!(amount > 0.0)) return;
    path.push_back({parent, kind, std::string(target)});
    visit(path.back().target, amount, reactions);
    path.pop_back();
  }

  void visit(const std::string& name, double amount, std::uint64_t reactions) {
    if (!path.empty() && name == product) routes.push_back({path, 0.0, amount});
    if (path.size() >= max_links) return;
    const auto nuc = chain.find(name);
    if (nuc == chain.end()) return;
    // Copied: `name` may live in `path`, which the calls below extend.
    const std::string parent = name;
    if (reactions < reaction_depth) {
      const auto rates = table.find(parent);
      if (rates != table.end()) {
        std::vector<std::string_view> types;
        for (const auto& r : nuc->second.reactions) {
          const auto kind = rates->second.find(r.type);
          if (kind == rates->second.end()) continue;
          if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
          if (!r.target || *r.target == parent) continue;
          const auto pair = std::find_if(kind->second.begin(), kind->second.end(),
                                         [&](const kova::matrix::EdgeRate& e) { return e.target == r.target; });
          if (pair == kind->second.end() || !(pair->rate > 0.0)) continue;
          follow(parent, r.type, *r.target, dt * (amount * pair->rate), reactions + 1);
        }
        // Light nuclides released by each reaction type, at the type's whole
        // rate (every edge of the type releases them).
        for (const auto type : types) {
          const auto& entries = rates->second.at(std::string(type));
          double rate = 0.0;
          for (const auto& e : entries) rate += e.rate;
          if (!(rate > 0.0)) continue;
          for (const auto& light : kova::matrix::light_particle_products(type)) {
            follow(parent, std::string(type), light.name, dt * (amount * rate) * light.count, reactions + 1);
          }
        }
      }
    }
    if (path.empty()) return;
    const auto lambda = kova::chain::decay_constant(nuc->second);
    if (!lambda) return;
    const double decayed = decayed_within(*lambda, dt);
    for (const auto& mode : nuc->second.decay_modes) {
      if (!(mode.branching_ratio > 0.0)) continue;
      const double share = amount * mode.branching_ratio * decayed;
      if (mode.target) follow(parent, mode.type, *mode.target, share, reactions);
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) {
        follow(parent, mode.type, light.name, share * light.count, reactions);
      }
    }
  }
};

}  // namespace

std::string ProductionRoute::text() const {
  if (links.empty()) return {};
  std::string out = links.front().parent;
  for (const auto& link : links) {
    if (!link.kind.empty() && link.kind.front() == '(') {
      out += link.kind;
    } else {
      out += '(';
      for (const char c : link.kind) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += ')';
    }
    out += link.target;
  }
  return out;
}

TransmutationResults TransmutationResults::create(std::vector<double> timesteps) {
  TransmutationResults r;
  r.times.reserve(timesteps.size() + 1);
  double t = 0.0;
  r.times.push_back(t);
  for (const double dt : timesteps) {
    t += dt;
    r.times.push_back(t);
  }
  r.timesteps = std::move(timesteps);
  return r;
}

// ---------------------------------------------------------------------------
// Material histories

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether `step` is exactly what a step leaves from `start`: the start's
// description in sum mode with no loaded data and no caches.
bool described_like_step(const Material& step, const Material& start) {
  using pelm_materials::material::DensityUnits;
  using pelm_materials::material::FractionKind;
  const bool same_volume = step.volume.has_value() == start.volume.has_value() &&
                           (!step.volume || same_bits(*step.volume, *start.volume));
  return step.name == start.name && step.id == start.id && step.transmutable == start.transmutable &&
         step.nuclide_order == start.nuclide_order && step.fraction_type == FractionKind::Atom && !step.density &&
         step.density_units == DensityUnits::Sum && step.temperature == start.temperature &&
         same_bits(step.temperature_kelvin, start.temperature_kelvin) && same_volume &&
         step.photon_data == start.photon_data && step.nuclides.empty() && step.unified_grid.empty() &&
         step.macroscopic_xs_neutron.empty() && !step.macroscopic_xs_neutron_total_by_nuclide &&
         !step.sorted_nuclide_keys && !step.fast_xs && !step.per_nuclide_xs;
}

}  // namespace

MaterialHistory::MaterialHistory(Material start) : start_(std::move(start)) {}

namespace {
std::size_t bit_words(std::size_t cells) { return (cells + 63) / 64; }
}  // namespace

void MaterialHistory::put(std::size_t row, std::size_t column, double density) {
  const std::size_t cell = column * rows_ + row;
  block_[cell] = density;
  present_[cell / 64] |= std::uint64_t{1} << (cell % 64);
}

bool MaterialHistory::held(std::size_t row, std::size_t column) const {
  const std::size_t cell = column * rows_ + row;
  return (present_[cell / 64] >> (cell % 64)) & 1u;
}

MaterialHistory MaterialHistory::pack(Material start, std::vector<Material> steps,
                                      const kova::float_block::Storage& storage) {
  MaterialHistory h(std::move(start));
  std::vector<bool> regular(steps.size());
  std::set<std::string_view> names;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    regular[k] = described_like_step(steps[k], *h.start_);
    if (!regular[k]) continue;
    for (const auto& [name, _] : steps[k].composition) names.insert(names.end(), name);
  }
  h.index_ = std::make_shared<NuclideIndex>(names.begin(), names.end());
  const std::size_t n = h.width();
  h.steps_ = h.rows_ = steps.size();
  h.block_ = kova::float_block::Block<double>(h.steps_ * n, storage);
  h.present_ = kova::float_block::Block<std::uint64_t>(bit_words(h.steps_ * n), storage);
  const auto& columns = *h.index_;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (!regular[k]) {
      h.whole_.emplace(k + 1, std::move(steps[k]));
      continue;
    }
    // Both sides ascend: one merge walk per row.
    std::size_t j = 0;
    for (const auto& [name, density] : steps[k].composition) {
      while (columns[j] != name) ++j;
      h.put(k, j, density);
    }
  }
  h.block_.written();
  h.present_.written();
  return h;
}

namespace {
// The index of names[columns[0]], names[columns[1]], ...
NuclideIndexPtr index_of(const std::vector<std::string>& names, std::span<const std::size_t> columns) {
  auto index = std::make_shared<NuclideIndex>();
  index->reserve(columns.size());
  for (const std::size_t i : columns) index->push_back(names[i]);
  return index;
}
}  // namespace

int IndexPool::Less::compare(const NuclideIndex& a, const Columns& b) {
  const std::size_t n = std::min(a.size(), b.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = a[i].compare((*b.names)[b.columns[i]]); c != 0) return c;
  }
  return a.size() < b.columns.size() ? -1 : (a.size() > b.columns.size() ? 1 : 0);
}

NuclideIndexPtr IndexPool::get(const std::vector<std::string>& names, std::span<const std::size_t> columns) {
  const std::lock_guard lock(mutex_);
  if (const auto it = indices_.find(Columns{&names, columns}); it != indices_.end()) return *it;
  return *indices_.insert(index_of(names, columns)).first;
}

MaterialHistory MaterialHistory::from_rows(Material start, const std::vector<std::string>& names, std::size_t steps,
                                           std::span<const double> densities, std::span<const char> held,
                                           IndexPool* pool, const kova::float_block::Storage& storage) {
  MaterialHistory h(std::move(start));
  const std::size_t width = names.size();
  std::vector<std::size_t> columns;  // of `names` some composition holds
  for (std::size_t i = 0; i < width; ++i) {
    for (std::size_t k = 0; k < steps; ++k) {
      if (held[k * width + i]) {
        columns.push_back(i);
        break;
      }
    }
  }
  h.index_ = pool ? pool->get(names, columns) : index_of(names, columns);
  const std::size_t n = columns.size();
  h.steps_ = h.rows_ = steps;
  h.block_ = kova::float_block::Block<double>(steps * n, storage);
  h.present_ = kova::float_block::Block<std::uint64_t>(bit_words(steps * n), storage);
  // Column by column: the block is written front to back.
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < steps; ++k) {
      const std::size_t from = k * width + columns[j];
      if (held[from]) h.put(k, j, densities[from]);
    }
  }
  h.block_.written();
  h.present_.written();
  return h;
}

MaterialHistory MaterialHistory::from_columns(Material start, NuclideIndexPtr index, std::size_t steps,
                                              std::span<const std::uint64_t> held, std::span<const double> values,
                                              std::map<std::size_t, Material> whole,
                                              const kova::float_block::Storage& storage) {
  MaterialHistory h(std::move(start));
  h.index_ = index ? std::move(index) : std::make_shared<const NuclideIndex>();
  const std::size_t n = h.width();
  h.steps_ = h.rows_ = steps;
  h.block_ = kova::float_block::Block<double>(steps * n, storage);
  h.present_ = kova::float_block::Block<std::uint64_t>(bit_words(steps * n), storage);
  std::size_t next = 0;
  const std::size_t cells = steps * n;
  for (std::size_t cell = 0; cell < cells && next < values.size(); ++cell) {
    if (cell / 64 >= held.size()) break;
    if (!((held[cell / 64] >> (cell % 64)) & 1u)) continue;
    h.block_[cell] = values[next++];
    h.present_[cell / 64] |= std::uint64_t{1} << (cell % 64);
  }
  h.whole_ = std::move(whole);
  h.block_.written();
  h.present_.written();
  return h;
}

void MaterialHistory::regrow(NuclideIndexPtr columns, std::size_t rows) {
  const std::size_t n = width(), m = columns->size();
  kova::float_block::Block<double> block(rows * m);
  kova::float_block::Block<std::uint64_t> present(bit_words(rows * m));
  for (std::size_t j = 0, to = 0; j < n; ++j) {
    while ((*columns)[to] != (*index_)[j]) ++to;
    for (std::size_t k = 0; k < steps_; ++k) {
      if (!held(k, j)) continue;
      const std::size_t cell = to * rows + k;
      block[cell] = block_[j * rows_ + k];
      present[cell / 64] |= std::uint64_t{1} << (cell % 64);
    }
  }
  index_ = std::move(columns);
  block_ = std::move(block);
  present_ = std::move(present);
  rows_ = rows;
}

void MaterialHistory::push(Material step) {
  if (!start_) {
    start_ = std::move(step);
    return;
  }
  // Room for the new row, grown geometrically so that pushing many steps
  // copies each value a bounded number of times.
  auto room = [&](NuclideIndexPtr columns) {
    if (columns != index_ || rows_ < steps_ + 1) regrow(std::move(columns), std::max(steps_ + 1, 2 * steps_));
  };
  if (!index_) index_ = std::make_shared<const NuclideIndex>();
  if (!described_like_step(step, *start_)) {
    room(index_);
    ++steps_;
    whole_.emplace(steps_, std::move(step));
    return;
  }
  NuclideIndex wanted;
  for (const auto& [name, _] : step.composition) wanted.push_back(name);
  NuclideIndex merged;
  std::set_union(index_->begin(), index_->end(), wanted.begin(), wanted.end(), std::back_inserter(merged));
  room(merged.size() == index_->size() ? index_ : std::make_shared<const NuclideIndex>(std::move(merged)));
  const std::size_t row = steps_++;
  std::size_t j = 0;
  for (const auto& [name, density] : step.composition) {
    while ((*index_)[j] != name) ++j;
    put(row, j, density);
  }
}

std::optional<std::size_t> MaterialHistory::column_of(std::string_view nuclide) const {
  if (!index_) return std::nullopt;
  const auto column = std::lower_bound(index_->begin(), index_->end(), nuclide,
                                       [](const std::string& a, std::string_view b) { return a < b; });
  if (column == index_->end() || *column != nuclide) return std::nullopt;
  return static_cast<std::size_t>(column - index_->begin());
}

Material MaterialHistory::material(std::size_t k) const {
  if (k == 0) return *start_;
  if (const auto it = whole_.find(k); it != whole_.end()) return it->second;
  pelm_materials::material::Composition composition;
  const std::size_t n = width();
  for (std::size_t j = 0; j < n; ++j) {
    if (held(k - 1, j)) composition.emplace_hint(composition.end(), (*index_)[j], cell(k - 1, j));
  }
  return Material::from_nuclide_densities_with(std::move(composition), *start_, {});
}

std::optional<double> MaterialHistory::density(std::size_t k, std::string_view nuclide) const {
  const auto in = [&](const Material& m) -> std::optional<double> {
    const auto it = m.composition.find(std::string(nuclide));
    if (it == m.composition.end()) return std::nullopt;
    return it->second;
  };
  if (k == 0) return in(*start_);
  if (const auto it = whole_.find(k); it != whole_.end()) return in(it->second);
  const auto j = column_of(nuclide);
  if (!j || !held(k - 1, *j)) return std::nullopt;
  return cell(k - 1, *j);
}

std::vector<double> MaterialHistory::evolution(std::string_view nuclide) const {
  std::vector<double> out;
  if (!start_) return out;
  out.resize(size(), 0.0);
  out[0] = density(0, nuclide).value_or(0.0);
  if (const auto j = column_of(nuclide)) {
    // A cell the composition does not hold is +0.0: the column is the
    // history as it stands, one contiguous run.
    block_.copy_to(*j * rows_, steps_, out.data() + 1);
  }
  for (const auto& [k, m] : whole_) out[k] = density(k, nuclide).value_or(0.0);
  return out;
}

std::vector<std::pair<std::string, double>> MaterialHistory::composition(std::size_t k) const {
  if (k == 0) return {start_->composition.begin(), start_->composition.end()};
  if (const auto it = whole_.find(k); it != whole_.end()) return {it->second.composition.begin(), it->second.composition.end()};
  std::vector<std::pair<std::string, double>> out;
  const std::size_t n = width();
  for (std::size_t j = 0; j < n; ++j) {
    if (held(k - 1, j)) out.emplace_back((*index_)[j], cell(k - 1, j));
  }
  return out;
}

void MaterialHistory::done_reading() const noexcept {
  block_.read(0, block_.size());
  present_.read(0, present_.size());
}

void MaterialHistory::share_index(NuclideIndexPtr index) {
  if (index && index_ && *index == *index_) index_ = std::move(index);
}

void TransmutationResults::share(MaterialHistory& history) {
  if (!history.index()) return;
  const auto [it, inserted] = indices_.insert(history.index());
  if (!inserted) history.share_index(*it);
}

void TransmutationResults::add_initial(std::uint32_t material_id, Material material, std::vector<double> rates) {
  auto& history = inventories[material_id];
  history.push(std::move(material));
  share(history);
  source_rates[material_id] = step_list::step_list_of<double>(rates.size(), [&](std::size_t k) { return rates[k]; });
}

void TransmutationResults::add_step_rates(std::uint32_t material_id, StepRateTable rates) {
  step_rates[material_id].push_back(std::make_shared<const StepRateTable>(std::move(rates)));
}

void TransmutationResults::add_shared_step_rates(std::uint32_t material_id, StepRateTablePtr rates) {
  if (!rates) rates = std::make_shared<const StepRateTable>();
  step_rates[material_id].push_back(std::move(rates));
}

void TransmutationResults::add_step(std::uint32_t material_id, Material material) {
  auto& history = inventories[material_id];
  history.push(std::move(material));
  share(history);
}

void TransmutationResults::set_history(std::uint32_t material_id, MaterialHistory history) {
  share(history);
  inventories.insert_or_assign(material_id, std::move(history));
}

void TransmutationResults::set_history(decltype(inventories)::node_type entry) {
  if (entry.empty()) return;
  share(entry.mapped());
  auto placed = inventories.insert(std::move(entry));
  if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
}

void TransmutationResults::share_indices() {
  for (auto& [_, history] : inventories) share(history);
}

void TransmutationResults::share_steps() {
  step_list::StepIndexPool pool;
  for (auto& [_, list] : source_rates) pool.share(list);
  for (auto& [_, list] : step_rates) pool.share(list);
  for (auto& [_, list] : branching_reports) pool.share(list);
  for (auto& [_, inputs] : collapse_inputs) pool.share(inputs.step_spectrum);
}

std::optional<Material> TransmutationResults::material_at(std::uint32_t material_id, std::size_t step) const {
  const auto it = inventories.find(material_id);
  if (it == inventories.end() || step >= it->second.size()) return std::nullopt;
  return it->second.material(step);
}

std::optional<double> TransmutationResults::get_nuclide_density(std::uint32_t material_id, const std::string& nuclide,
                                                                std::size_t step) const {
  const auto it = inventories.find(material_id);
  if (it == inventories.end() || step >= it->second.size()) return std::nullopt;
  return it->second.density(step, nuclide);
}

std::optional<std::vector<double>> TransmutationResults::get_nuclide_evolution(std::uint32_t material_id,
                                                                               const std::string& nuclide) const {
  const auto it = inventories.find(material_id);
  if (it == inventories.end()) return std::nullopt;
  return it->second.evolution(nuclide);
}

std::optional<double> TransmutationResults::get_nuclide_uncertainty(std::uint32_t material_id,
                                                                    const std::string& nuclide,
                                                                    std::size_t step) const {
  const auto it = ensembles.find(material_id);
  if (it == ensembles.end()) return std::nullopt;
  if (step == 0) return 0.0;
  const auto evolution = it->second.std_dev_evolution(nuclide);
  return step - 1 < evolution.size() ? evolution[step - 1] : 0.0;
}

std::optional<std::vector<double>> TransmutationResults::get_nuclide_uncertainty_evolution(
    std::uint32_t material_id, const std::string& nuclide) const {
  const auto it = ensembles.find(material_id);
  if (it == ensembles.end()) return std::nullopt;
  std::vector<double> out{0.0};
  const auto evolution = it->second.std_dev_evolution(nuclide);
  out.insert(out.end(), evolution.begin(), evolution.end());
  return out;
}

std::optional<std::vector<uncertainty::Inventory>> TransmutationResults::uncertainty_inventories(
    std::uint32_t material_id, std::size_t step) const {
  const auto it = ensembles.find(material_id);
  if (it == ensembles.end()) return std::nullopt;
  if (step == 0) return std::vector<uncertainty::Inventory>{};
  return it->second.inventories_at(step - 1);
}

std::optional<UncertaintyBreakdown> TransmutationResults::uncertainty_breakdown(std::uint32_t material_id,
                                                                               const std::string& nuclide,
                                                                               std::size_t step) const {
  const auto it = ensembles.find(material_id);
  if (it == ensembles.end() || !it->second.attribution) return std::nullopt;
  UncertaintyBreakdown out;
  if (step == 0) return out;
  const std::size_t k = step - 1;
  const auto sd = it->second.std_dev_at(k);
  if (const auto s = sd.find(nuclide); s != sd.end()) out.variance = s->second * s->second;
  const auto& attribution = *it->second.attribution;
  for (const auto& [source, steps] : attribution.by_source) {
    double v = 0.0;
    if (k < steps.size()) {
      if (const auto n = steps[k].find(nuclide); n != steps[k].end()) v = n->second;
    }
    out.by_source.emplace(source, v);
  }
  double attributed = 0.0;
  for (const auto& [_, v] : out.by_source) attributed += v;
  out.unattributed = out.variance - attributed;
  for (const auto& c : attribution.contributors) {
    if (k >= c.variance.size()) continue;
    const auto n = c.variance[k].find(nuclide);
    if (n == c.variance[k].end()) continue;
    out.contributors.emplace_back(c.source, c.nuclide, c.reaction, n->second);
  }
  return out;
}

std::optional<std::vector<ProductionRoute>> TransmutationResults::get_production_routes(
    std::uint32_t material_id, const std::string& product, std::size_t step, std::uint64_t reaction_depth,
    std::uint64_t decay_depth) const {
  if (!chain || step_rates.empty()) return std::nullopt;
  const auto tables = step_rates.find(material_id);
  if (tables == step_rates.end() || step >= tables->second.size()) return std::nullopt;
  const auto inv = inventories.find(material_id);
  if (inv == inventories.end() || inv->second.empty()) return std::nullopt;
  const double dt = step < timesteps.size() ? timesteps[step] : 0.0;
  const StepRateTable& table = *tables->second[step];

  // Routes of step k start from the composition at the start of step k (the
  // inventory the step's rates acted on), not from the run's first one.
  const auto at_step = material_at(material_id, step);
  const auto start = at_step ? densities_or_empty(*at_step) : material_access::Densities{};
  std::vector<std::pair<std::string, double>> sorted(start.begin(), start.end());
  std::sort(sorted.begin(), sorted.end());
  const std::uint64_t max_links = std::min(MAX_ROUTE_LINKS, std::min(reaction_depth, MAX_ROUTE_LINKS) +
                                                                std::min(decay_depth, MAX_ROUTE_LINKS));
  std::vector<ProductionRoute> routes;
  RouteSearch search{*chain, table, product, dt, std::min(reaction_depth, max_links), max_links, routes, {}};
  for (const auto& [name, density] : sorted) {
    if (density > 0.0) search.visit(name, density, 0);
  }
  double total = 0.0;
  for (const auto& r : routes) total += r.production;
  if (total > 0.0) {
    for (auto& r : routes) r.share = r.production / total;
  }
  std::vector<std::pair<std::string, ProductionRoute>> keyed;
  keyed.reserve(routes.size());
  for (auto& r : routes) keyed.emplace_back(r.text(), std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (const int c = compare_desc(a.second.share, b.second.share)) return c < 0;
    if (a.second.links.size() != b.second.links.size()) return a.second.links.size() < b.second.links.size();
    return a.first < b.first;
  });
  std::vector<ProductionRoute> out;
  out.reserve(keyed.size());
  for (auto& [_, r] : keyed) out.push_back(std::move(r));
  return out;
}

std::optional<std::vector<IsomericChannel>> TransmutationResults::get_isomeric_branching(std::uint32_t material_id,
                                                                                         std::size_t step) const {
  if (step_rates.empty()) return std::nullopt;
  const auto tables = step_rates.find(material_id);
  if (tables == step_rates.end() || step >= tables->second.size()) return std::nullopt;
  const auto m = material_at(material_id, step);
  const auto densities = m ? densities_or_empty(*m) : material_access::Densities{};
  std::vector<IsomericChannel> out;
  for (const auto& [parent, kinds] : *tables->second[step]) {
    for (const auto& [kind, pairs] : kinds) {
      std::vector<std::pair<std::string, double>> targeted;
      for (const auto& e : pairs) {
        if (e.target) targeted.emplace_back(*e.target, e.rate);
      }
      if (targeted.size() <= 1) continue;
      double w = 0.0;
      for (const auto& [_, r] : targeted) w += r;
      if (!(w > 0.0)) continue;
      IsomericChannel ch{parent, kind, {}, 0.0};
      for (const auto& [target, r] : targeted) ch.split.emplace_back(target, r / w);
      std::stable_sort(ch.split.begin(), ch.split.end(), [](const auto& a, const auto& b) {
        if (const int c = compare_desc(a.second, b.second)) return c < 0;
        return a.first < b.first;
      });
      const auto d = densities.find(parent);
      ch.production = d == densities.end() ? 0.0 : w * d->second;
      out.push_back(std::move(ch));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const IsomericChannel& a, const IsomericChannel& b) {
    if (const int c = compare_desc(a.production, b.production)) return c < 0;
    if (a.parent != b.parent) return a.parent < b.parent;
    return a.reaction < b.reaction;
  });
  return out;
}

kova::Result<std::optional<std::pair<std::vector<double>, std::vector<double>>>>
TransmutationResults::get_reaction_rate_spectrum(std::uint32_t material_id, const std::string& nuclide,
                                                 const std::string& kind, std::size_t step) const {
  const auto inputs = collapse_inputs.find(material_id);
  if (inputs == collapse_inputs.end()) return std::nullopt;
  const auto& ci = inputs->second;
  if (step >= ci.step_spectrum.size() || !ci.step_spectrum[step] || *ci.step_spectrum[step] >= ci.spectra.size()) {
    return std::nullopt;
  }
  // Made again with today's self-shielding, the groups would neither be
  // those the stored rates came from nor sum to them.
  if (ci.shielding_superseded)
    return kova::fail(
        "material {}: the reaction-rate spectrum cannot be made again: these results were read from a state written "
        "before the self-shielding was rebuilt, and today's self-shielding would neither spread nor sum the rates as "
        "the run did; get_reaction_rates gives the stored rates, and running the transmutation again gives the "
        "spectrum",
        material_id);
  const auto rates = source_rates.find(material_id);
  if (rates == source_rates.end() || step >= rates->second.size()) return std::nullopt;
  const auto history = inventories.find(material_id);
  if (history == inventories.end() || history->second.empty()) return std::nullopt;
  const Material* start = &history->second.start();
  const auto& spectrum = ci.spectra[*ci.step_spectrum[step]];
  auto per_group = multigroup::reaction_rate_spectrum(*start, spectrum.masses, spectrum.boundaries, ci.shielding,
                                                      nuclide, rates->second[step], kind);
  if (!per_group) return std::nullopt;
  return std::make_pair(spectrum.boundaries, std::move(*per_group));
}

// ---------------------------------------------------------------------------
// Derived quantities over the replica ensemble

namespace {

using derived::DerivedQuantity;
using derived::NuclideValues;
using derived::RunningMoments;
using kova_decay::decay::Densities;

kova::Result<double> volume_for(const Material& m, const char* quantity) {
  if (!m.volume) return kova::fail("{} requires material.volume in cm^3", quantity);
  return *m.volume;
}

kova::Result<NuclideValues> evaluate(const DerivedQuantity& q, const Densities& densities,
                                     const kova::chain::ChainMap& chain, const Material& m) {
  switch (q.kind) {
    case DerivedQuantity::Kind::Activity: {
      KOVA_TRY(const double v, volume_for(m, "activity"));
      return kova_decay::decay::activity_by_nuclide(densities, chain, v);
    }
    case DerivedQuantity::Kind::DecayHeat: {
      KOVA_TRY(const double v, volume_for(m, "decay_heat"));
      return kova_decay::decay::decay_heat_by_nuclide(densities, chain, v);
    }
    case DerivedQuantity::Kind::ContactDose:
      return kova_decay::contact_dose::contact_dose_by_nuclide(
          densities, chain,
          q.effective ? kova_decay::contact_dose::DoseQuantity::Effective
                      : kova_decay::contact_dose::DoseQuantity::AbsorbedAir,
          q.build_up);
  }
  return NuclideValues{};
}

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// The replicas of a material at one composition, read by nuclide index: the
// densities from the ensemble's blocks (at the start, the starting
// composition for every replica) and each replica's decay data from the
// chain and what it drew (a half-life, which scales the nuclide's emission
// rates; a decay energy from its stream), as a chain copied and edited for
// the replica would hold them.  The nuclides ("columns") are in name order.
// Replica k is the k-th of the replicas that reach the step (every replica,
// in a run where each solved the whole schedule), and takes the decay data
// drawn k-th.
class Replicas {
 public:
  static kova::Result<Replicas> at(const TransmutationResults& r, std::uint32_t id, std::size_t step,
                                   const kova::chain::ChainMap& chain) {
    auto m = r.material_at(id, step);
    if (!m) return kova::fail("no material {} at step {}", id, step);
    KOVA_TRY(auto nominal, material_access::atoms_per_barn_cm(*m));
    Replicas out(r.ensembles.at(id), step, chain);
    out.material = std::move(*m);
    out.nominal = std::move(nominal);
    out.columns();
    return out;
  }

  std::optional<Material> material;
  Densities nominal;

  std::size_t size() const { return replicas_.size(); }
  std::size_t columns_size() const { return names_.size(); }
  const std::string& name(std::size_t c) const { return names_[c]; }
  const kova::chain::ChainNuclide* nuclide(std::size_t c) const { return nuclides_[c]; }
  const std::vector<std::string>& names() const { return names_; }

  // Replica k's densities over the columns (0 where it holds none) and
  // whether it holds each.
  void read(std::size_t k, std::vector<double>& densities, std::vector<char>& held) const {
    if (step_ == 0) {
      densities = start_;
      held.assign(names_.size(), 1);
      return;
    }
    ensemble_.inventories.row(replicas_[k], step_ - 1, row_, row_held_);
    densities.resize(names_.size());
    held.resize(names_.size());
    for (std::size_t c = 0; c < names_.size(); ++c) {
      densities[c] = row_[block_column_[c]];
      held[c] = row_held_[block_column_[c]];
    }
  }

  // Replica k's half-life of column c (none for a nuclide the chain lacks
  // or calls stable), the factor on its emission rates and its decay energy.
  std::optional<double> half_life(std::size_t k, std::size_t c) const {
    if (const auto drawn = this->drawn(k, c)) return *drawn;
    return nuclides_[c] ? nuclides_[c]->half_life : std::nullopt;
  }
  double rate_factor(std::size_t k, std::size_t c) const {
    const auto drawn = this->drawn(k, c);
    const auto* n = nuclides_[c];
    if (!drawn || n == nullptr || !(*drawn > 0.0) || !n->half_life || !(*n->half_life > 0.0) || n->sources.empty())
      return 1.0;
    return *n->half_life / *drawn;
  }
  double decay_energy(std::size_t k, std::size_t c) const {
    const auto* n = nuclides_[c];
    if (n == nullptr) return 0.0;
    if (ensemble_.decay_energy_seed && energy_drawn_[c])
      return decay_branching_uncertainty::draw_decay_energy(*n, *ensemble_.decay_energy_seed, static_cast<std::uint32_t>(k))
          .total;
    return n->decay_energy;
  }
  bool any_rate_factor() const { return any_drawn_; }

 private:
  Replicas(const uncertainty::Ensemble& e, std::size_t step, const kova::chain::ChainMap& chain)
      : ensemble_(e), step_(step), chain_(chain) {}

  std::optional<double> drawn(std::size_t k, std::size_t c) const {
    if (half_life_column_[c] == NONE) return std::nullopt;
    return ensemble_.half_lives.drawn(k, half_life_column_[c]);
  }

  void columns() {
    const auto& blocks = ensemble_.inventories;
    if (step_ == 0) {
      for (const auto& [name, density] : nominal) names_.push_back(name);
      std::sort(names_.begin(), names_.end());
      for (const auto& name : names_) start_.push_back(nominal.at(name));
      for (std::size_t r = 0; r < blocks.size(); ++r) replicas_.push_back(r);
    } else {
      static const uncertainty::NuclideIndex NO_NAMES;
      const auto& index = blocks.index() ? *blocks.index() : NO_NAMES;
      std::vector<std::size_t> order(index.size());
      for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
      for (const std::size_t c : order) {
        names_.push_back(index[c]);
        block_column_.push_back(c);
      }
      for (std::size_t r = 0; r < blocks.size(); ++r)
        if (step_ - 1 < blocks.steps(r)) replicas_.push_back(r);
    }
    const auto& drawn = ensemble_.half_lives.index();
    for (const auto& name : names_) {
      const auto it = chain_.find(name);
      const auto* n = it == chain_.end() ? nullptr : &it->second;
      nuclides_.push_back(n);
      energy_drawn_.push_back(n != nullptr && decay_branching_uncertainty::has_decay_energy_sigma(*n));
      std::size_t column = NONE;
      if (drawn) {
        const auto at = std::lower_bound(drawn->begin(), drawn->end(), name);
        if (at != drawn->end() && *at == name) column = static_cast<std::size_t>(at - drawn->begin());
      }
      half_life_column_.push_back(column);
      any_drawn_ = any_drawn_ || column != NONE;
    }
  }

  const uncertainty::Ensemble& ensemble_;
  std::size_t step_;
  const kova::chain::ChainMap& chain_;
  std::vector<std::string> names_;
  std::vector<std::size_t> block_column_;  // per column, its column in the blocks
  std::vector<double> start_;              // the starting densities (step 0)
  std::vector<std::size_t> replicas_;      // the replicas that reach the step
  std::vector<const kova::chain::ChainNuclide*> nuclides_;
  std::vector<std::size_t> half_life_column_;  // per column, its column of the drawn half-lives
  std::vector<char> energy_drawn_;             // per column: its decay energy has a sigma
  bool any_drawn_ = false;
  mutable std::vector<double> row_;  // a replica's row in the blocks, read in their order
  mutable std::vector<char> row_held_;
};

// Each replica's values of one quantity over the columns (0 where it has
// none), as the decay quantities of its inventory on its own decay data give
// them; handed to `each(k, values)` replica by replica.
class ReplicaValues {
 public:
  static kova::Result<ReplicaValues> make(const Replicas& replicas, const DerivedQuantity& q,
                                          const kova::chain::ChainMap& chain) {
    ReplicaValues out(replicas, q);
    if (q.kind == DerivedQuantity::Kind::ContactDose) {
      KOVA_TRY(out.dose_, kova_decay::contact_dose::DoseEvaluator::create(
                              replicas.names(), chain,
                              q.effective ? kova_decay::contact_dose::DoseQuantity::Effective
                                          : kova_decay::contact_dose::DoseQuantity::AbsorbedAir,
                              q.build_up));
    } else {
      KOVA_TRY(out.volume_, volume_for(*replicas.material,
                                       q.kind == DerivedQuantity::Kind::Activity ? "activity" : "decay_heat"));
    }
    return out;
  }

  template <typename F>
  kova::Result<void> each(F&& f) const {
    const std::size_t columns = replicas_.columns_size();
    std::vector<double> densities, values, rates;
    std::vector<char> held;
    for (std::size_t k = 0; k < replicas_.size(); ++k) {
      kova::stop::check();  // a large ensemble stops between replicas
      replicas_.read(k, densities, held);
      if (dose_) {
        rates.clear();
        if (replicas_.any_rate_factor()) {
          rates.resize(columns);
          for (std::size_t c = 0; c < columns; ++c) rates[c] = replicas_.rate_factor(k, c);
        }
        KOVA_TRY_VOID(dose_->evaluate(densities, rates, values));
      } else {
        values.assign(columns, 0.0);
        for (std::size_t c = 0; c < columns; ++c) {
          if (!held[c] || replicas_.nuclide(c) == nullptr) continue;
          const auto half_life = replicas_.half_life(k, c);
          if (!kova::chain::decay_constant(half_life)) continue;
          const double activity = kova_decay::decay::activity(volume_, densities[c], *half_life);
          if (!(activity > 0.0)) continue;
          if (quantity_.kind == DerivedQuantity::Kind::Activity) {
            values[c] = activity;
            continue;
          }
          const double heat = kova_decay::decay::heat(activity, replicas_.decay_energy(k, c));
          if (heat > 0.0) values[c] = heat;
        }
      }
      f(k, values);
    }
    return {};
  }

 private:
  ReplicaValues(const Replicas& r, const DerivedQuantity& q) : replicas_(r), quantity_(q) {}
  const Replicas& replicas_;
  DerivedQuantity quantity_;
  double volume_ = 1.0;
  std::optional<kova_decay::contact_dose::DoseEvaluator> dose_;
};

// The covered shares of a material's composition `step` (the starting
// composition is wholly covered), none when the run did not measure them.
const derived::CoveredShares* covered_at(const TransmutationResults& r, std::uint32_t id, std::size_t step) {
  static const derived::CoveredShares ALL;
  if (step == 0) return &ALL;
  const auto it = r.uncertainty_info.find(id);
  if (it == r.uncertainty_info.end() || step - 1 >= it->second.covered_fraction.size()) return nullptr;
  return &it->second.covered_fraction[step - 1];
}

// The moments of each of `size` values over the replicas, read in two passes
// without keeping the replicas' values: `pass(f)` hands f each replica's
// values in order, and `seen` sees them too on the first pass.  The second
// pass, for the fourth moments, runs only when some value has a spread.
template <typename Pass, typename Seen>
kova::Result<std::vector<RunningMoments>> two_pass_moments(std::size_t size, Pass&& pass, Seen&& seen) {
  std::vector<RunningMoments> moments(size);
  KOVA_TRY_VOID(pass([&](const std::vector<double>& v) {
    for (std::size_t j = 0; j < size; ++j) moments[j].add(v[j]);
    seen(v);
  }));
  std::vector<std::pair<std::optional<double>, std::optional<double>>> spread(size);
  bool fourth = false;
  for (std::size_t j = 0; j < size; ++j) {
    spread[j] = moments[j].moments();
    fourth = fourth || (spread[j].second && *spread[j].second > 0.0);
  }
  if (fourth) {
    KOVA_TRY_VOID(pass([&](const std::vector<double>& v) {
      for (std::size_t j = 0; j < size; ++j)
        if (spread[j].second && *spread[j].second > 0.0) moments[j].add_fourth(v[j], *spread[j].first, *spread[j].second);
    }));
  }
  return moments;
}

// The estimate of every nuclide that has a value, nominal or in some replica
// (a replica without one counts 0); the spread read in two passes over the
// replicas, in their order.
kova::Result<std::map<std::string, derived::Estimate>> estimates_by_nuclide(const NuclideValues& nominal,
                                                                          const ReplicaValues& values,
                                                                          const Replicas& replicas,
                                                                          const derived::CoveredShares* covered) {
  const std::size_t columns = replicas.columns_size();
  std::vector<char> valued(columns, 0);
  KOVA_TRY(const auto moments, two_pass_moments(
                                   columns,
                                   [&](auto&& f) {
                                     return values.each([&](std::size_t, const std::vector<double>& v) { f(v); });
                                   },
                                   [&](const std::vector<double>& v) {
                                     for (std::size_t c = 0; c < columns; ++c)
                                       if (v[c] > 0.0) valued[c] = 1;
                                   }));
  // A nuclide with a nominal value that no replica holds: every replica counts 0.
  RunningMoments zeros;
  for (std::size_t k = 0; k < replicas.size(); ++k) zeros.add(0.0);
  std::map<std::string, derived::Estimate> out;
  auto put = [&](const std::string& name, const RunningMoments& m) {
    derived::Estimate e;
    const auto it = nominal.find(name);
    e.nominal = it == nominal.end() ? 0.0 : it->second;
    e.replicas = replicas.size();
    std::tie(e.mean, e.std_dev) = m.moments();
    e.std_dev_error = m.std_dev_error(e.mean, e.std_dev);
    if (covered && e.nominal > 0.0) {
      const auto share = covered->find(name);
      e.covered = share == covered->end() ? 1.0 : share->second;
    }
    out.emplace(name, e);
  };
  for (std::size_t c = 0; c < columns; ++c)
    if (valued[c] || nominal.contains(replicas.name(c))) put(replicas.name(c), moments[c]);
  for (const auto& [name, value] : nominal)
    if (!out.contains(name)) put(name, zeros);
  return out;
}

}  // namespace

kova::Result<std::optional<TransmutationResults::DerivedPair>> TransmutationResults::derived_values(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain,
    const DerivedQuantity& quantity) const {
  if (!ensembles.contains(material_id)) return std::optional<DerivedPair>();
  KOVA_TRY(const auto in, Replicas::at(*this, material_id, step, chain));
  KOVA_TRY(auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  KOVA_TRY(const auto values, ReplicaValues::make(in, quantity, chain));
  std::vector<NuclideValues> replicas;
  KOVA_TRY_VOID(values.each([&](std::size_t, const std::vector<double>& v) {
    auto& map = replicas.emplace_back();
    for (std::size_t c = 0; c < v.size(); ++c)
      if (v[c] > 0.0) map.emplace(in.name(c), v[c]);
  }));
  return std::optional<DerivedPair>(DerivedPair{std::move(nominal), std::move(replicas)});
}

kova::Result<std::optional<derived::Estimate>> TransmutationResults::derived_total(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain,
    const DerivedQuantity& quantity) const {
  if (!ensembles.contains(material_id)) return std::optional<derived::Estimate>();
  KOVA_TRY(const auto in, Replicas::at(*this, material_id, step, chain));
  KOVA_TRY(const auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  KOVA_TRY(const auto values, ReplicaValues::make(in, quantity, chain));
  // Each replica's total, its values summed in name order.
  std::vector<double> totals;
  totals.reserve(in.size());
  KOVA_TRY_VOID(values.each([&](std::size_t, const std::vector<double>& v) {
    double sum = 0.0;
    for (const double x : v)
      if (x > 0.0) sum += x;
    totals.push_back(sum);
  }));
  derived::Estimate e;
  e.nominal = kova_decay::decay::total(nominal);
  e.replicas = totals.size();
  std::tie(e.mean, e.std_dev) = derived::running_moments(totals);
  e.std_dev_error = derived::std_dev_error(totals, e.mean, e.std_dev);
  e.covered = derived::covered_share(nominal, covered_at(*this, material_id, step));
  return std::optional<derived::Estimate>(e);
}

namespace {
using ByNuclide = kova::Result<std::optional<std::map<std::string, derived::Estimate>>>;
ByNuclide by_nuclide(const TransmutationResults& r, std::uint32_t id, std::size_t step,
                     const kova::chain::ChainMap& chain, const DerivedQuantity& quantity) {
  if (!r.ensembles.contains(id)) return std::optional<std::map<std::string, derived::Estimate>>();
  KOVA_TRY(const auto in, Replicas::at(r, id, step, chain));
  KOVA_TRY(const auto nominal, evaluate(quantity, in.nominal, chain, *in.material));
  KOVA_TRY(const auto values, ReplicaValues::make(in, quantity, chain));
  KOVA_TRY(auto out, estimates_by_nuclide(nominal, values, in, covered_at(r, id, step)));
  return std::optional(std::move(out));
}
}  // namespace

ByNuclide TransmutationResults::activity_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                const kova::chain::ChainMap& chain) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::activity());
}

ByNuclide TransmutationResults::decay_heat_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                  const kova::chain::ChainMap& chain) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::decay_heat());
}

ByNuclide TransmutationResults::contact_dose_uncertainty_by_nuclide(std::uint32_t material_id, std::size_t step,
                                                                    const kova::chain::ChainMap& chain, bool effective,
                                                                    double build_up) const {
  return by_nuclide(*this, material_id, step, chain, DerivedQuantity::contact_dose(effective, build_up));
}

kova::Result<std::optional<std::vector<derived::LineEstimate>>> TransmutationResults::photon_spectrum_uncertainty(
    std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const {
  using Lines = std::vector<std::pair<double, double>>;
  if (!ensembles.contains(material_id)) return std::optional<std::vector<derived::LineEstimate>>();
  KOVA_TRY(const auto in, Replicas::at(*this, material_id, step, chain));
  KOVA_TRY(const double volume, volume_for(*in.material, "decay_photon_spectrum"));
  const Lines nominal = kova_decay::decay::decay_photon_lines(in.nominal, chain, volume);

  // Every energy a line of the nominal inventory or of a column's nuclide can
  // have, ascending by bits (ascending energy for the energies of decay data).
  const std::size_t columns = in.columns_size();
  std::vector<const kova::chain::ChainNuclide*> emitters(columns);
  for (std::size_t c = 0; c < columns; ++c) emitters[c] = in.nuclide(c);
  const kova_decay::decay::PhotonLineTable table(emitters);
  std::vector<std::uint64_t> bits;
  for (const auto& [e, rate] : nominal) bits.push_back(std::bit_cast<std::uint64_t>(e));
  for (const double e : table.energies()) bits.push_back(std::bit_cast<std::uint64_t>(e));
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  auto slot_of = [&](double e) {
    return static_cast<std::size_t>(std::lower_bound(bits.begin(), bits.end(), std::bit_cast<std::uint64_t>(e)) -
                                    bits.begin());
  };
  std::vector<std::size_t> line_slot(table.lines());
  for (std::size_t g = 0; g < table.lines(); ++g) line_slot[g] = slot_of(table.energy(g));

  // Replica by replica, the rate of each line, its nuclides in name order
  // (each line's rate is that of the lines of one energy merged); a line a
  // replica emits is listed even at a rate of 0.
  std::vector<double> rates(bits.size());
  std::vector<char> listed(bits.size(), 0);
  for (const auto& [e, rate] : nominal) listed[slot_of(e)] = 1;
  std::vector<double> densities;
  std::vector<char> held;
  auto each = [&](auto&& f) -> kova::Result<void> {
    for (std::size_t k = 0; k < in.size(); ++k) {
      kova::stop::check();  // a large ensemble stops between replicas
      in.read(k, densities, held);
      std::fill(rates.begin(), rates.end(), 0.0);
      for (std::size_t c = 0; c < columns; ++c) {
        const double atoms = kova_decay::decay::atoms_of(volume, densities[c]);
        if (!(atoms > 0.0) || !held[c]) continue;
        const double scale = table.first(c) < table.last(c) ? in.rate_factor(k, c) : 1.0;
        for (std::size_t g = table.first(c); g < table.last(c); ++g) {
          const double intensity = table.intensity(g, scale);
          if (!(intensity > 0.0)) continue;
          double& rate = rates[line_slot[g]];
          rate = atoms * intensity + rate;
          listed[line_slot[g]] = 1;
        }
      }
      f(rates);
    }
    return {};
  };
  std::vector<std::uint64_t> emitting(bits.size(), 0);
  KOVA_TRY(const auto moments, two_pass_moments(bits.size(), each, [&](const std::vector<double>& v) {
             for (std::size_t j = 0; j < bits.size(); ++j)
               if (v[j] > 0.0) ++emitting[j];
           }));

  std::map<std::uint64_t, double> nominal_by_bits;
  for (const auto& [e, rate] : nominal) nominal_by_bits[std::bit_cast<std::uint64_t>(e)] += rate;
  // The lines of the covered part of the nominal inventory (lines are linear in the densities).
  const derived::CoveredShares* shares = covered_at(*this, material_id, step);
  std::map<std::uint64_t, double> covered_by_bits;
  if (shares)
    for (const auto& [e, rate] : kova_decay::decay::decay_photon_lines(derived::covered_part(in.nominal, *shares),
                                                                       chain, volume))
      covered_by_bits[std::bit_cast<std::uint64_t>(e)] += rate;
  std::vector<derived::LineEstimate> out;
  for (std::size_t j = 0; j < bits.size(); ++j) {
    if (!listed[j]) continue;
    derived::LineEstimate line;
    line.energy = std::bit_cast<double>(bits[j]);
    const auto n = nominal_by_bits.find(bits[j]);
    line.nominal = n == nominal_by_bits.end() ? 0.0 : n->second;
    line.replicas = in.size();
    line.emitting = emitting[j];
    std::tie(line.mean, line.std_dev) = moments[j].moments();
    line.std_dev_error = moments[j].std_dev_error(line.mean, line.std_dev);
    if (shares && line.nominal > 0.0) line.covered = std::clamp(covered_by_bits[bits[j]] / line.nominal, 0.0, 1.0);
    out.push_back(line);
  }
  return std::optional(std::move(out));
}

}  // namespace kova_transmute::results

// The stored results of a transmutation call: each material's history packed
// into one column block of densities, the getters of compositions, reaction
// rates, production routes and isomeric branching.  The quantities derived
// over the replica ensemble are in results_ensemble.cpp.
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
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "kova_transmute/solve/multigroup.hpp"
#include "kova/common/machine.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova/matrix.hpp"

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

// The characters a link adds to a route's text: its kind (a decay kind
// upper-cased in parentheses) and its target.
void append_piece(std::string& text, const RouteLink& link) {
  if (!link.kind.empty() && link.kind.front() == '(') {
    text += link.kind;
  } else {
    text += '(';
    for (const char c : link.kind) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += ')';
  }
  text += link.target;
}

// The routes a walk has recorded, held compactly until it is done: each
// distinct link once, and each route as the numbers of its links.  A walk
// refused at its bounds has so held a million routes in tens of megabytes
// rather than in hundreds; an answer keeps this form (ProductionRoutes).
struct RecordedRoutes {
  static constexpr std::size_t UNNUMBERED = SIZE_MAX;

  std::vector<RouteLink> distinct;
  std::unordered_map<std::string, std::size_t> numbers;  // parent, kind, target joined by NULs -> index
  std::string key;                                        // the key being looked up, reused
  std::vector<std::size_t> links;                         // every route's link numbers, one route after another
  std::vector<std::pair<std::size_t, double>> routes;     // (end of its numbers in `links`, production)

  std::size_t number_of(const RouteLink& link) {
    key.assign(link.parent).append(1, '\0').append(link.kind).append(1, '\0').append(link.target);
    const auto [at, added] = numbers.try_emplace(key, distinct.size());
    if (added) distinct.push_back(link);
    return at->second;
  }
};

// A share of the memory the process may still use that an answer may take:
// the rest is kept for what the estimate does not see.
constexpr double ANSWER_ROOM_SHARE = 0.9;
// Answers no larger than this are made without asking the system how much
// memory is left (a few files read, longer than a real chain's answer of some
// hundreds of routes takes).
constexpr double ANSWER_WITHOUT_ASKING = 16 << 20;

// The answer of a walk that finished (the recorded routes are moved into
// it): each route's share and text, in the answer's order.  Before it is
// made, what it and the caller's objects of it would take is compared with
// the memory the process may still use; an answer that would not fit is
// refused (`asked` names the search).  Looks at the call's stop token
// between routes and while ordering them.
kova::Result<ProductionRoutes> answer_of(RecordedRoutes& recorded, const RouteBounds& bounds,
                                         const std::string& asked) {
  std::vector<std::string> pieces(recorded.distinct.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) append_piece(pieces[i], recorded.distinct[i]);
  // A route's text is its first parent and the pieces of its links.
  std::uint64_t characters = 0;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < recorded.routes.size(); ++k) {
    kova::stop::check_every(k);
    const std::size_t end = recorded.routes[k].first;
    characters += recorded.distinct[recorded.links[begin]].parent.size();
    for (std::size_t i = begin; i < end; ++i) characters += pieces[recorded.links[i]].size();
    begin = end;
  }

  const double routes = static_cast<double>(recorded.routes.size());
  const double links = static_cast<double>(recorded.links.size());
  const double route_bytes = sizeof(ProductionRoutes::Route) + bounds.caller.route;
  const double character_bytes = 1.0 + bounds.caller.character;
  const double bytes =
      routes * route_bytes + links * bounds.caller.link + static_cast<double>(characters) * character_bytes;
  const auto room = bytes > ANSWER_WITHOUT_ASKING ? kova::machine::tightest_memory(kova::machine::room())
                                                   : std::nullopt;
  if (room && bytes > ANSWER_ROOM_SHARE * static_cast<double>(room->bytes)) {
    using kova::text::Plain;
    return kova::fail_out_of_memory(
        "{} would take about {:.0f} bytes ({:.2f} GiB) once answered: {} routes of {} links in all and {} characters "
        "of text, at {} bytes a route, {} a link and {} a character.\n"
        "The process may use {} bytes ({}).\n"
        "Ask with smaller depths, or free memory or raise the limit.",
        asked, bytes, bytes / double(1u << 30), recorded.routes.size(), recorded.links.size(), characters,
        Plain{route_bytes}, Plain{bounds.caller.link}, Plain{character_bytes}, room->bytes, room->name);
  }

  ProductionRoutes out;
  out.texts.reserve(characters);
  out.routes.reserve(recorded.routes.size());
  double total = 0.0;
  for (const auto& r : recorded.routes) total += r.second;
  begin = 0;
  for (std::size_t k = 0; k < recorded.routes.size(); ++k) {
    kova::stop::check_every(k);
    const auto [end, production] = recorded.routes[k];
    ProductionRoutes::Route r;
    r.links_begin = begin;
    r.links_end = end;
    r.text_begin = out.texts.size();
    out.texts += recorded.distinct[recorded.links[begin]].parent;
    for (std::size_t i = begin; i < end; ++i) out.texts += pieces[recorded.links[i]];
    r.text_end = out.texts.size();
    r.share = total > 0.0 ? production / total : 0.0;
    r.production = production;
    out.routes.push_back(r);
    begin = end;
  }
  out.links = std::move(recorded.distinct);
  out.numbers = std::move(recorded.links);
  recorded = {};

  // Largest share first, then fewer links, then by text; routes alike in
  // all three keep the order recorded.
  std::uint64_t compared = 0;
  std::sort(out.routes.begin(), out.routes.end(), [&](const ProductionRoutes::Route& a, const ProductionRoutes::Route& b) {
    kova::stop::check_every(compared++);
    if (const int c = compare_desc(a.share, b.share)) return c < 0;
    const std::size_t la = a.links_end - a.links_begin, lb = b.links_end - b.links_begin;
    if (la != lb) return la < lb;
    if (const int t = out.text_of(a).compare(out.text_of(b))) return t < 0;
    return a.links_begin < b.links_begin;
  });
  return out;
}

// Depth-first walk of the routes from one start nuclide. Only the route being
// extended is held (one link vector, pushed and popped), so memory grows with
// the route's length, not with the number of routes explored.
//
// The paths multiply with every link, so the walk is bounded three ways
// (RouteBounds): the routes it records, the links held in them, and the links
// it follows in all.  The last is what ends a walk through a chain of wide
// fan-out that never reaches the product, which records nothing however long
// it runs; every 4096 links followed it also looks at the call's stop token,
// so that Ctrl-C ends it within a millisecond or so.  A walk that passes a
// bound stops where it is, says which bound (`over`), and is refused whole.
struct RouteSearch {
  enum class Over { Nothing, Routes, Links, Followed };

  const kova::chain::ChainMap& chain;
  const StepRateTable& table;
  const std::string& product;
  double dt;
  std::uint64_t reaction_depth;
  std::uint64_t max_links;
  const RouteBounds& bounds;
  RecordedRoutes& recorded;
  std::vector<RouteLink> path;
  // The number of each link of `path` among the recorded links, given when a
  // route through it is first recorded.
  std::vector<std::size_t> path_numbers;
  std::uint64_t followed = 0;  // links followed so far
  Over over = Over::Nothing;

  // Each of these returns false once the walk has passed a bound: the walk
  // then unwinds without another step.
  bool follow(const std::string& parent, const std::string& kind, std::string_view target, double amount,
              std::uint64_t reactions) {
    if (followed == bounds.followed) {
      over = Over::Followed;
      return false;
    }
    kova::stop::check_every(followed++);
    // A route whose amount underflowed delivers nothing and leads nowhere.
    if (!(amount > 0.0)) return true;
    path.push_back({parent, kind, std::string(target)});
    path_numbers.push_back(RecordedRoutes::UNNUMBERED);
    const bool within = visit(path.back().target, amount, reactions);
    path.pop_back();
    path_numbers.pop_back();
    return within;
  }

  bool record(double amount) {
    if (recorded.routes.size() >= bounds.routes) {
      over = Over::Routes;
      return false;
    }
    if (path.size() > bounds.links - std::min<std::uint64_t>(recorded.links.size(), bounds.links)) {
      over = Over::Links;
      return false;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path_numbers[i] == RecordedRoutes::UNNUMBERED) path_numbers[i] = recorded.number_of(path[i]);
    }
    recorded.links.insert(recorded.links.end(), path_numbers.begin(), path_numbers.end());
    recorded.routes.emplace_back(recorded.links.size(), amount);
    return true;
  }

  bool visit(const std::string& name, double amount, std::uint64_t reactions) {
    if (!path.empty() && name == product && !record(amount)) return false;
    if (path.size() >= max_links) return true;
    const auto nuc = chain.find(name);
    if (nuc == chain.end()) return true;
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
          if (!follow(parent, r.type, *r.target, dt * (amount * pair->rate), reactions + 1)) return false;
        }
        // Light nuclides released by each reaction type, at the type's whole
        // rate (every edge of the type releases them).
        for (const auto type : types) {
          const auto& entries = rates->second.at(std::string(type));
          double rate = 0.0;
          for (const auto& e : entries) rate += e.rate;
          if (!(rate > 0.0)) continue;
          for (const auto& light : kova::matrix::light_particle_products(type)) {
            if (!follow(parent, std::string(type), light.name, dt * (amount * rate) * light.count, reactions + 1)) {
              return false;
            }
          }
        }
      }
    }
    if (path.empty()) return true;
    const auto lambda = kova::chain::decay_constant(nuc->second);
    if (!lambda) return true;
    const double decayed = decayed_within(*lambda, dt);
    for (const auto& mode : nuc->second.decay_modes) {
      if (!(mode.branching_ratio > 0.0)) continue;
      const double share = amount * mode.branching_ratio * decayed;
      if (mode.target && !follow(parent, mode.type, *mode.target, share, reactions)) return false;
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) {
        if (!follow(parent, mode.type, light.name, share * light.count, reactions)) return false;
      }
    }
    return true;
  }

  // Why the walk was refused, once `over` says it was; `asked` names the
  // search.
  std::string refusal(const std::string& asked) const {
    switch (over) {
      case Over::Routes:
        return fmt::format("{} number more than {}; ask with smaller depths", asked, bounds.routes);
      case Over::Links:
        return fmt::format("{} hold more than {} links in all; ask with smaller depths", asked, bounds.links);
      case Over::Followed:
      case Over::Nothing:
        break;
    }
    return fmt::format("the search for {} followed more than {} links without finishing; ask with smaller depths",
                       asked, bounds.followed);
  }
};

}  // namespace

std::string ProductionRoute::text() const {
  if (links.empty()) return {};
  std::string out = links.front().parent;
  for (const auto& link : links) append_piece(out, link);
  return out;
}

std::string route_search_name(const std::string& product, std::uint32_t material_id, std::size_t step,
                              std::uint64_t reaction_depth, std::uint64_t decay_depth) {
  return fmt::format("the production routes of {} in material {} at step {} (reaction_depth {}, decay_depth {})",
                     product, material_id, step, reaction_depth, decay_depth);
}

ProductionRoute ProductionRoutes::spelled_out(const Route& r) const {
  ProductionRoute out;
  const auto numbers_of = links_of(r);
  out.links.reserve(numbers_of.size());
  for (const std::size_t n : numbers_of) out.links.push_back(links[n]);
  out.share = r.share;
  out.production = r.production;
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
  // One step's moments only, so that a loop over the steps costs in
  // proportion to them.
  const auto& moments = it->second.moments;
  if (step == 0 || step - 1 >= moments.size()) return 0.0;
  const auto m = moments[step - 1].find(nuclide);
  return m == moments[step - 1].end() ? 0.0 : m->second.std_dev();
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

kova::Result<std::optional<ProductionRoutes>> TransmutationResults::find_production_routes(
    std::uint32_t material_id, const std::string& product, std::size_t step, std::uint64_t reaction_depth,
    std::uint64_t decay_depth, const RouteBounds& bounds) const {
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
  const std::string asked = route_search_name(product, material_id, step, reaction_depth, decay_depth);
  RecordedRoutes recorded;
  try {
    RouteSearch search{*chain, table, product, dt, std::min(reaction_depth, max_links), max_links, bounds, recorded,
                       {}, {}};
    for (const auto& [name, density] : sorted) {
      if (density > 0.0 && !search.visit(name, density, 0)) return kova::fail(kova::Error(search.refusal(asked)));
    }
    KOVA_TRY(auto answer, answer_of(recorded, bounds, asked));
    return answer;
  } catch (const std::bad_alloc&) {
    // What the walk held goes first, so that the message can be made.
    const std::size_t held = recorded.routes.size();
    recorded = {};
    return kova::fail_out_of_memory(
        "{} ran out of memory after {} routes: ask with smaller depths, or free memory or raise the limit", asked,
        held);
  }
}

kova::Result<std::optional<std::vector<ProductionRoute>>> TransmutationResults::get_production_routes(
    std::uint32_t material_id, const std::string& product, std::size_t step, std::uint64_t reaction_depth,
    std::uint64_t decay_depth, const RouteBounds& bounds) const {
  RouteBounds spelled = bounds;
  spelled.caller.route += sizeof(ProductionRoute);
  spelled.caller.link += sizeof(RouteLink);
  KOVA_TRY(auto found, find_production_routes(material_id, product, step, reaction_depth, decay_depth, spelled));
  if (!found) return std::nullopt;
  std::vector<ProductionRoute> out;
  out.reserve(found->routes.size());
  for (std::size_t k = 0; k < found->routes.size(); ++k) {
    kova::stop::check_every(k);
    out.push_back(found->spelled_out(found->routes[k]));
  }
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

namespace {

// A step whose field today's self-shielding cuts the lump of `ci` into the
// thick depth zones in (`first` if it is one, else the first such step),
// `start` the composition the spectra are made from; none where it cuts the
// lump thin in every step.  Each distinct field is decided once.
std::optional<std::size_t> thick_step(const Material& start, const CollapseInputs& ci, std::size_t first) {
  if (!ci.shielding) return std::nullopt;
  std::vector<std::optional<bool>> thick(ci.spectra.size());  // by spectrum, once decided
  auto is_thick = [&](std::size_t k) {
    const auto& s = ci.step_spectrum[k];
    if (!s || *s >= ci.spectra.size()) return false;
    auto& decided = thick[*s];
    if (!decided) {
      const auto& spectrum = ci.spectra[*s];
      decided = multigroup::depth_cut(start, spectrum.masses, spectrum.boundaries, *ci.shielding) ==
                self_shielding::Cut::Thick;
    }
    return *decided;
  };
  const std::size_t steps = ci.step_spectrum.size();
  if (first < steps && is_thick(first)) return first;
  for (std::size_t k = 0; k < steps; ++k) {
    if (is_thick(k)) return k;
  }
  return std::nullopt;
}

}  // namespace

void TransmutationResults::supersede_thin_cuts_of_thick_lumps() {
  for (auto& [id, ci] : collapse_inputs) {
    if (!ci.shielding || ci.shielding_superseded) continue;
    const auto history = inventories.find(id);
    if (history == inventories.end() || history->second.empty()) continue;
    ci.shielding_superseded = thick_step(history->second.start(), ci, 0).has_value();
  }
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
  const auto history = inventories.find(material_id);
  const Material* start =
      history == inventories.end() || history->second.empty() ? nullptr : &history->second.start();
  // Made again with today's self-shielding, the groups would neither be
  // those the stored rates came from nor sum to them.
  if (ci.shielding_superseded) {
    if (const auto thick = start ? thick_step(*start, ci, step) : std::nullopt)
      return kova::fail(
          "material {}: the reaction-rate spectrum cannot be made again: these results were read from a state "
          "written before thick lumps were cut into finer depth zones: its rates were collapsed with the lump cut "
          "into at most ten layers by depth, and today's self-shielding cuts this lump into twenty-three in the "
          "field of step {}, so it would neither spread nor sum the rates as the run did; get_reaction_rates gives "
          "the stored rates, and running the transmutation again gives the spectrum",
          material_id, *thick);
    return kova::fail(
        "material {}: the reaction-rate spectrum cannot be made again: these results were read from a state written "
        "before the self-shielding was rebuilt, and today's self-shielding would neither spread nor sum the rates as "
        "the run did; get_reaction_rates gives the stored rates, and running the transmutation again gives the "
        "spectrum",
        material_id);
  }
  const auto rates = source_rates.find(material_id);
  if (rates == source_rates.end() || step >= rates->second.size()) return std::nullopt;
  if (!start) return std::nullopt;
  const auto& spectrum = ci.spectra[*ci.step_spectrum[step]];
  auto per_group = multigroup::reaction_rate_spectrum(*start, spectrum.masses, spectrum.boundaries, ci.shielding,
                                                      nuclide, rates->second[step], kind);
  if (!per_group) return std::nullopt;
  return std::make_pair(spectrum.boundaries, std::move(*per_group));
}

}  // namespace kova_transmute::results

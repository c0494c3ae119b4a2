// How a replica's draws make the values of a compiled schedule's matrices:
// each entry of each setting's burn-up matrix written as the terms the matrix
// builder makes it of (a decay constant times a mode's ratio, a rate times a
// branching ratio, a fission yield, a column's loss), and evaluated under a
// draw of rates, half-lives and branching ratios.
//
// Evaluated with nothing drawn, the terms give the compiled schedule's own
// matrices to the last bit, or the template is not made.
#include "kova_transmute/solve/compiled_schedule.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace kova_transmute::compiled_schedule {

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

using Pattern = CompiledSchedule::Pattern;
using TemplateForm = CompiledSchedule::Template::Form;
using TemplateSetting = CompiledSchedule::Template::Setting;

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

// Per rate map: the slot of each (nuclide, kind), keyed by views of the
// kinds the form's slots hold.
using SlotIndex = std::map<std::pair<std::uint32_t, std::string_view>, std::uint32_t>;

// Fills `form.slots`, the slots of each rate map nuclide by nuclide (kinds in
// byte order), and gives where each (nuclide, kind) sits.  None when a rate
// map is missing.  The index views strings inside `form.slots`, which must
// not change while it is used.
std::optional<std::vector<SlotIndex>> make_slots(TemplateForm& form,
                                                 std::span<const kova::matrix::RateMap* const> rates,
                                                 const Pattern& pattern) {
  std::vector<SlotIndex> slot_of(rates.size());
  form.slots.reserve(rates.size());
  for (std::size_t j = 0; j < rates.size(); ++j) {
    if (!rates[j]) return std::nullopt;
    std::vector<TemplateForm::Slot> slots;
    for (const auto& [name, kinds] : *rates[j]) {
      const auto i = pattern.position(name);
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
                     const TemplateForm::Column& column, const Pattern& pattern) {
  for (std::uint32_t m = 0; m < column.modes; ++m) {
    const auto& mode = nuclide.decay_modes[m];
    const std::uint32_t ref = column.first_mode + m;
    if (mode.target) {
      if (const auto p = pattern.position(*mode.target)) {
        out.terms.push_back({*p, i, TemplateForm::Kind::Decay, ref, 1.0, 1.0});
      }
    }
    for (const auto& light : kova::matrix::decay_particle_products(mode.type)) {
      if (const auto p = pattern.position(light.name)) {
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
                       const kova::matrix::WeightMap& weights, const Pattern& pattern, YieldSums& sums) {
  const auto w = weights.find(nuclide.name);
  if (w == weights.end()) return false;
  const auto& records = nuclide.fission_yields->entries();
  for (std::size_t k = 0; k < w->second.size(); ++k) {
    if (w->second[k] == 0.0) continue;
    if (k >= records.size()) return false;
    for (const auto& [product, y] : records[k].yields) {
      const auto p = pattern.position(product);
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
                        const kova::matrix::WeightMap& weights, const Pattern& pattern, YieldSums& sums,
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
        if (const auto p = pattern.position(*edge->target)) {
          out.terms.push_back({*p, i, TemplateForm::Kind::Reaction, slot, 1.0, edge->branching_ratio});
        }
      }
      for (const auto& light : kova::matrix::light_particle_products(edge->type)) {
        if (const auto p = pattern.position(light.name)) {
          out.terms.push_back({*p, i, TemplateForm::Kind::Reaction, slot, light.count, edge->branching_ratio});
        }
      }
      if (!fission || !nuclide.fission_yields) continue;
      if (!add_fission_terms(out, nuclide, i, slot, *edge, weights, pattern, sums)) return false;
    }
  }
  return true;
}

// The form of one setting: per name its column (decay data), decay terms,
// reaction terms and loss; a carried nuclide's column is empty.  None when
// the setting lacks its chain or weights, names a rate map that is not
// there, or its chain lacks one of the schedule's other nuclides.  Assumes
// `form.slots` and `slot_of` are made.
std::optional<TemplateForm::Setting> make_setting(const TemplateSetting& setting, const TemplateForm& form,
                                                  std::span<const kova::matrix::RateMap* const> rates,
                                                  const std::vector<SlotIndex>& slot_of,
                                                  const Pattern& pattern, YieldSums& sums) {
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
    if (pattern.carried[i]) {
      // Stable, no reactions: a column without terms.
      out.columns.push_back({std::nullopt, static_cast<std::uint32_t>(out.mode_ratios.size()), 0});
      continue;
    }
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
    if (decays) add_decay_terms(out, nuclide, i, column, pattern);

    TemplateForm::Loss loss;
    loss.column = i;
    loss.first = static_cast<std::uint32_t>(out.loss_slots.size());
    double nominal_loss = lambda.value_or(0.0);
    const auto own = nominal ? nominal->find(names[i]) : kova::matrix::RateMap::const_iterator{};
    if (nominal && own != nominal->end() &&
        !add_reaction_terms(out, nuclide, i, own->second, setting.factor, slot_of[*setting.rates], *setting.weights,
                            pattern, sums, nominal_loss)) {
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

  auto form = std::make_shared<Form>();
  form->pattern = pattern;
  const auto slot_of = make_slots(*form, rates, *pattern);
  if (!slot_of) return std::nullopt;
  YieldSums sums{std::vector<double>(pattern->names.size(), 0.0), {}};
  for (const Setting& setting : settings) {
    auto made = make_setting(setting, *form, rates, *slot_of, *pattern, sums);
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

}  // namespace kova_transmute::compiled_schedule

// The share of a case's inventory, and of its activity, decay heat and
// contact dose, that channels without covariance data make.
#include "kova_transmute/uncertainty/quantity_coverage.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include <kova/chain_traversal.hpp>
#include <kova/common/parallel.hpp>
#include <kova/common/stop.hpp>
#include <kova/cram.hpp>
#include <kova/matrix.hpp>
#include <kova_decay/contact_dose.hpp>
#include <kova_decay/decay.hpp>

#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/multigroup.hpp"

namespace kova_transmute::quantity_coverage {

namespace {

// What one step is solved with.
struct Setting {
  const kova::chain::ChainMap* chain = nullptr;
  const kova::matrix::RateMap* rates = nullptr;  // 1/s per atom at the step's flux; empty for a cooldown
  const kova::matrix::WeightMap* weights = nullptr;
};

// The case's schedule over one nuclide order: every name its chains reach
// from the starting composition, ascending.
struct Schedule {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::size_t> position;
  std::vector<double> start;                   // densities over `order`
  std::vector<kova::matrix::RateMap> scaled;   // per distinct (spectrum, flux)
  std::vector<Setting> settings;               // per distinct setting
  std::vector<std::pair<std::size_t, double>> plan;  // (setting, dt) per step
  ChainFlags flags;
};

kova::Result<Schedule> schedule_of(const Material& material, const std::vector<TransmuteStep>& steps,
                                   const std::vector<CollapseRecord>& collapsed,
                                   const kova::chain::ChainMap& unfolded, ChainFlags flags) {
  static const kova::matrix::WeightMap NO_WEIGHTS;
  static const kova::matrix::RateMap NO_RATES;
  Schedule s;
  s.flags = flags;
  KOVA_TRY(const auto densities, material_access::atoms_per_barn_cm(material));
  std::vector<std::string> starts;
  for (const auto& [name, _] : densities) starts.push_back(name);
  std::sort(starts.begin(), starts.end());
  kova::chain::NameSet reached = kova::chain::walk(unfolded, starts, kova::chain::NO_GENERATION_LIMIT);
  for (const auto& record : collapsed)
    if (record.chain) {
      auto more = kova::chain::walk(*record.chain, starts, kova::chain::NO_GENERATION_LIMIT);
      reached.insert(more.begin(), more.end());
    }
  reached.insert(starts.begin(), starts.end());
  s.order.assign(reached.begin(), reached.end());
  std::sort(s.order.begin(), s.order.end());
  for (std::size_t i = 0; i < s.order.size(); ++i) s.position.emplace(s.order[i], i);
  s.start.assign(s.order.size(), 0.0);
  for (const auto& [name, density] : densities) s.start[s.position.at(name)] = density;

  // Steps driven alike share their setting (and their scaled rates).
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> index;  // (spectrum + 1 or 0, flux bits)
  std::vector<std::pair<std::size_t, double>> made;
  for (const auto& step : steps) {
    std::pair<std::size_t, std::uint64_t> key{0, 0};
    double flux = 0.0;
    if (step.irradiation) {
      if (step.irradiation->spectrum >= collapsed.size())
        return kova::fail("step names spectrum {} but only {} collapse records were given", step.irradiation->spectrum,
                          collapsed.size());
      flux = step.irradiation->rate;
      key = {step.irradiation->spectrum + 1, std::bit_cast<std::uint64_t>(flux)};
    }
    const auto [it, fresh] = index.try_emplace(key, made.size());
    if (fresh) made.emplace_back(key.first, flux);
    s.plan.emplace_back(it->second, step.dt);
  }
  s.scaled.reserve(made.size());  // the settings point into it
  for (const auto& [spectrum, flux] : made) {
    if (spectrum == 0) {
      s.scaled.emplace_back();
      s.settings.push_back({&unfolded, &NO_RATES, &NO_WEIGHTS});
    } else {
      const auto& record = collapsed[spectrum - 1];
      s.scaled.push_back(multigroup::scale_rates(record.rates, flux));
      s.settings.push_back({record.chain ? record.chain.get() : &unfolded, &s.scaled.back(), &record.fission_weights});
    }
  }
  return s;
}

// The rate of a channel in one setting, when its chain gives it an edge (a
// rate without an edge drives nothing).
double edge_rate(const Setting& setting, const std::string& nuclide, const std::string& kind) {
  const auto n = setting.rates->find(nuclide);
  if (n == setting.rates->end()) return 0.0;
  const auto k = n->second.find(kind);
  if (k == n->second.end() || k->second == 0.0) return 0.0;
  const auto c = setting.chain->find(nuclide);
  if (c == setting.chain->end()) return 0.0;
  const bool edge = std::any_of(c->second.reactions.begin(), c->second.reactions.end(),
                                [&](const kova::chain::ChainReaction& r) { return r.type == kind; });
  return edge ? k->second : 0.0;
}

// Which gains a solve leaves out: the channels listed, or every reaction.
struct Removed {
  const std::set<Channel>* channels = nullptr;
  bool every_reaction = false;
  bool empty() const { return !every_reaction && (!channels || channels->empty()); }
  bool contains(const std::string& nuclide, const std::string& kind) const {
    return every_reaction || (channels && channels->contains({nuclide, kind}));
  }
};

// The burn-up matrix of one setting with the gains of the removed channels
// left out and their losses kept: the matrix of the rates without those
// channels, and each removed rate on its nuclide's diagonal.
kova::Result<std::vector<kova::Triplet>> triplets(const Schedule& s, const Setting& setting, const Removed& removed) {
  if (removed.empty() || setting.rates->empty()) {
    KOVA_TRY(auto m, kova::matrix::build_matrix_triplets(*setting.chain, s.order, *setting.rates, *setting.weights,
                                                         s.flags.reactions_loaded, s.flags.fission_yields_loaded));
    return std::move(m.triplets);
  }
  kova::matrix::RateMap kept;
  std::vector<kova::Triplet> losses;
  for (const auto& [nuclide, kinds] : *setting.rates) {
    auto& to = kept[nuclide];
    for (const auto& [kind, rate] : kinds) {
      if (!removed.contains(nuclide, kind)) {
        to.emplace(kind, rate);
        continue;
      }
      const auto p = s.position.find(nuclide);
      const double r = edge_rate(setting, nuclide, kind);
      if (p != s.position.end() && r != 0.0) losses.push_back({p->second, p->second, -r});
    }
  }
  KOVA_TRY(auto m, kova::matrix::build_matrix_triplets(*setting.chain, s.order, kept, *setting.weights,
                                                       s.flags.reactions_loaded, s.flags.fission_yields_loaded));
  m.triplets.insert(m.triplets.end(), losses.begin(), losses.end());
  return std::move(m.triplets);
}

// Per setting, its burn-up matrix.
using Matrices = std::vector<std::vector<kova::Triplet>>;

// The matrices of every setting with the gains of `removed` left out.
kova::Result<Matrices> matrices_of(const Schedule& s, const Removed& removed) {
  Matrices out(s.settings.size());
  for (std::size_t k = 0; k < s.settings.size(); ++k) {
    KOVA_TRY(out[k], triplets(s, s.settings[k], removed));
  }
  return out;
}

// The densities over `order` after each step, solved with `matrices`.
kova::Result<std::vector<std::vector<double>>> solve(const Schedule& s, const Matrices& matrices) {
  std::vector<std::vector<double>> out;
  out.reserve(s.plan.size());
  const std::vector<double>* current = &s.start;
  kova::cram::FactorCache cache;  // cooldowns and pulse trains repeat their steps
  for (const auto& [setting, dt] : s.plan) {
    kova::stop::check();
    KOVA_TRY(auto next, kova::cram::cram48_sparse(matrices[setting], s.order.size(), *current, dt, &cache));
    out.push_back(std::move(next));
    current = &out.back();
  }
  return out;
}

// Per step and quantity, each nuclide's value per atom in the whole
// inventory after the step (so that a part of the inventory is valued by
// summing its densities times these); and the quantity's total.
struct Valuation {
  std::vector<double> per_atom;  // over `order`
  double total = 0.0;
  const char* quantity = nullptr;
};

// The steps are valued each on its own, in parallel; the contact dose reads
// its photon energies' attenuation once for every step.  A quantity is
// valued as the decay quantities of an inventory give it (activity and decay
// heat per cm3, the contact dose in air with a build-up of 2), its total
// summed in the order's order.
std::vector<std::vector<Valuation>> valuations(const Schedule& s, const std::vector<std::vector<double>>& whole,
                                               const kova::chain::ChainMap& decay) {
  const std::size_t n = s.order.size();
  // Per nuclide: its half-life when it decays, and its decay energy.
  std::vector<std::optional<double>> half_life(n);
  std::vector<double> energy(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = decay.find(s.order[i]);
    if (it == decay.end() || !kova::chain::decay_constant(it->second)) continue;
    half_life[i] = *it->second.half_life;
    energy[i] = it->second.decay_energy;
  }
  // A dose that cannot be had (photon data missing) is not ranked by.
  const auto dose = kova_decay::contact_dose::DoseEvaluator::create(
      s.order, decay, kova_decay::contact_dose::DoseQuantity::AbsorbedAir, 2.0);
  return kova::parallel::map_index(whole.size(), [&](std::size_t k) {
    const std::vector<double>& w = whole[k];
    std::vector<Valuation> out;
    auto value = [&](const char* quantity, auto&& of) {
      Valuation v{std::vector<double>(n, 0.0), 0.0, quantity};
      for (std::size_t i = 0; i < n; ++i) {
        if (!(w[i] > 0.0)) continue;
        const double x = of(i);
        if (!(x > 0.0) || !std::isfinite(x)) continue;
        v.per_atom[i] = x / w[i];
        v.total += x;
      }
      if (v.total > 0.0 && std::isfinite(v.total)) out.push_back(std::move(v));
    };
    auto activity = [&](std::size_t i) {
      return half_life[i] ? kova_decay::decay::activity(1.0, w[i], *half_life[i]) : 0.0;
    };
    value(ACTIVITY, activity);
    value(DECAY_HEAT, [&](std::size_t i) {
      const double a = activity(i);
      return a > 0.0 ? kova_decay::decay::heat(a, energy[i]) : 0.0;
    });
    if (dose) {
      std::vector<double> positive(n, 0.0), doses;
      for (std::size_t i = 0; i < n; ++i)
        if (w[i] > 0.0) positive[i] = w[i];
      if (dose->evaluate(positive, {}, doses)) value(CONTACT_DOSE, [&](std::size_t i) { return doses[i]; });
    }
    return out;
  });
}

// Per quantity, the least share of it that the covered part of the inventory
// (`covered`, densities per step, each at most the whole's) makes over the
// steps.
std::vector<ChannelShare> least_covered(const std::vector<std::vector<Valuation>>& value,
                                        const std::vector<std::vector<double>>& whole,
                                        const std::vector<std::vector<double>>& covered) {
  std::vector<ChannelShare> out;
  for (const std::string_view quantity : {ACTIVITY, DECAY_HEAT, CONTACT_DOSE}) {
    std::optional<ChannelShare> least;
    for (std::size_t k = 0; k < value.size() && k < covered.size(); ++k)
      for (const auto& v : value[k]) {
        if (v.quantity != quantity) continue;
        double part = 0.0;
        for (std::size_t i = 0; i < v.per_atom.size(); ++i)
          if (v.per_atom[i] != 0.0 && covered[k][i] > 0.0) part += v.per_atom[i] * std::min(covered[k][i], whole[k][i]);
        const double share = std::clamp(part / v.total, 0.0, 1.0);
        if (!least || share < least->share) least = ChannelShare{std::string(quantity), share, k};
      }
    if (least) out.push_back(std::move(*least));
  }
  return out;
}

// How atoms decaying at one rate fare over a step of one length: the share
// of those present at its start still there at its end, and of those made
// evenly over it.
struct StepDecay {
  double decayed = 1.0, within = 1.0;

  static StepDecay of(double lambda, double dt) {
    const double x = lambda * dt;
    return {std::exp(-x), x > 1e-12 ? -std::expm1(-x) / x : 1.0};
  }
  // The atoms left at the step's end of `left` at its start and `made` over it.
  double carry(double left, double made) const {
    left *= decayed;
    return made != 0.0 ? left + made * within : left;
  }
};

// The distinct lengths of a schedule's steps (pulse trains and cooldowns
// repeat a few) and each step's among them.
struct StepLengths {
  std::vector<double> lengths;
  std::vector<std::size_t> of;  // per step
};

StepLengths step_lengths(std::span<const double> dt) {
  StepLengths out;
  out.of.reserve(dt.size());
  std::unordered_map<std::uint64_t, std::size_t> seen;
  for (const double d : dt) {
    const auto [it, fresh] = seen.try_emplace(std::bit_cast<std::uint64_t>(d), out.lengths.size());
    if (fresh) out.lengths.push_back(d);
    out.of.push_back(it->second);
  }
  return out;
}

// One channel's first-order estimate, carried through the steps: the atoms
// its rate makes of each product (light nuclides included) from the
// densities at the start of each step, decayed at the product's own rate to
// each later composition and valued with the product's value per atom there
// and, in equilibrium, its decay daughters'.  Cheap, and rather high than low
// (it ignores every loss but decay), it picks the channels worth a solve of
// their own when there are many.
struct Estimate {
  struct Product {
    std::size_t position = 0;
    std::vector<StepDecay> decay;                           // per step length
    std::vector<std::pair<std::size_t, double>> daughters;  // (position, branching x lambda / the daughter's)
    std::vector<std::vector<double>> rates;                 // per setting: what makes it, per parent atom
    double left = 0.0;                                      // atoms at the end of the last step carried
  };
  std::size_t parent = 0;
  std::vector<Product> products;
  ChannelShare best{ACTIVITY, 0.0};

  // The products of `c` in every setting, in the order the plan first meets
  // them (`first_used`: the settings in the order of their first step).
  Estimate(const Schedule& s, const StepLengths& lengths, std::span<const std::size_t> first_used,
           const kova::chain::ChainMap& decay, const Channel& c)
      : parent(s.position.at(c.first)) {
    auto lambda_of = [&](const std::string& name) {
      const auto it = decay.find(name);
      return it != decay.end() ? kova::chain::decay_constant(it->second).value_or(0.0) : 0.0;
    };
    auto add = [&](const std::string& name, double rate, std::size_t setting) {
      const auto p = s.position.find(name);
      if (p == s.position.end() || !(rate > 0.0)) return;
      auto it = std::find_if(products.begin(), products.end(),
                             [&](const Product& x) { return x.position == p->second; });
      if (it == products.end()) {
        Product made;
        made.position = p->second;
        const double lambda = lambda_of(name);
        for (const double dt : lengths.lengths) made.decay.push_back(StepDecay::of(lambda, dt));
        // A daughter decays as often as it is fed.
        const auto n = decay.find(name);
        if (n != decay.end() && lambda > 0.0)
          for (const auto& mode : n->second.decay_modes) {
            if (!mode.target) continue;
            const auto d = s.position.find(*mode.target);
            const double lambda_d = lambda_of(*mode.target);
            if (d == s.position.end() || !(lambda_d > 0.0)) continue;
            made.daughters.emplace_back(d->second, mode.branching_ratio * lambda / lambda_d);
          }
        made.rates.resize(s.settings.size());
        it = products.insert(products.end(), std::move(made));
      }
      it->rates[setting].push_back(rate);
    };
    for (const std::size_t setting : first_used) {
      const Setting& st = s.settings[setting];
      const double r = edge_rate(st, c.first, c.second);
      if (r == 0.0) continue;
      for (const auto& edge : st.chain->at(c.first).reactions) {
        if (edge.type != c.second) continue;
        if (edge.target) add(*edge.target, r * edge.branching_ratio, setting);
        for (const auto& light : kova::matrix::light_particle_products(edge.type))
          add(std::string(light.name), r * edge.branching_ratio * light.count, setting);
      }
    }
  }

  // Step k (`before`: the whole inventory at its start; `after`: at its end,
  // valued by `value`).
  void step(std::size_t k, std::size_t setting, double dt, std::size_t length, const std::vector<double>& before,
            const std::vector<double>& after, const std::vector<Valuation>* value) {
    const double atoms = before[parent] * dt;
    for (Product& p : products) {
      double made = 0.0;
      for (const double rate : p.rates[setting]) made += rate * atoms;
      p.left = p.decay[length].carry(p.left, made);
    }
    if (!value) return;
    for (const auto& v : *value) {
      double part = 0.0;
      for (const Product& p : products) {
        double per_atom = v.per_atom[p.position];
        for (const auto& [d, ratio] : p.daughters)
          if (after[d] > 0.0) per_atom += ratio * v.per_atom[d];
        part += p.left * per_atom;
      }
      const double share = std::clamp(part / v.total, 0.0, 1.0);
      if (share > best.share) best = {v.quantity, share, k};
    }
  }
};

// Channels estimated together step by step, so that each step's inventory
// and values are read while at hand; a channel's estimate does not depend
// on which others share its group.
constexpr std::size_t ESTIMATE_GROUP = 8;

// The estimated largest share of each of `channels`, one pass over the
// steps for each group of them.
std::vector<ChannelShare> estimated_shares(const Schedule& s, const std::vector<std::vector<double>>& whole,
                                           const std::vector<std::vector<Valuation>>& value,
                                           const kova::chain::ChainMap& decay, std::span<const Channel> channels) {
  std::vector<double> dts;
  dts.reserve(s.plan.size());
  std::vector<std::size_t> first_used;
  std::vector<char> used(s.settings.size(), 0);
  for (const auto& [setting, dt] : s.plan) {
    dts.push_back(dt);
    if (!used[setting]) used[setting] = 1, first_used.push_back(setting);
  }
  const StepLengths lengths = step_lengths(dts);
  const std::size_t steps = std::min(s.plan.size(), whole.size());
  const std::size_t groups = (channels.size() + ESTIMATE_GROUP - 1) / ESTIMATE_GROUP;
  const auto shares = kova::parallel::map_index(groups, [&](std::size_t g) {
    std::vector<Estimate> group;
    for (std::size_t j = g * ESTIMATE_GROUP; j < std::min(channels.size(), (g + 1) * ESTIMATE_GROUP); ++j)
      group.emplace_back(s, lengths, first_used, decay, channels[j]);
    for (std::size_t k = 0; k < steps; ++k) {
      const auto& [setting, dt] = s.plan[k];
      const std::vector<double>& before = k == 0 ? s.start : whole[k - 1];
      const std::vector<Valuation>* valued = k < value.size() && !value[k].empty() ? &value[k] : nullptr;
      for (Estimate& e : group) e.step(k, setting, dt, lengths.of[k], before, whole[k], valued);
    }
    std::vector<ChannelShare> out;
    for (Estimate& e : group) out.push_back(std::move(e.best));
    return out;
  });
  std::vector<ChannelShare> out;
  out.reserve(channels.size());
  for (const auto& group : shares) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// The gains of one channel in one setting: the entries its reactions give
// the burn-up matrix in its parent's column (products, light particles,
// fission products), as the matrix builder makes them.
kova::Result<std::vector<kova::Triplet>> gains(const Schedule& s, const Setting& setting, const Channel& c) {
  const auto parent = setting.chain->find(c.first);
  const auto rates = setting.rates->find(c.first);
  if (parent == setting.chain->end() || rates == setting.rates->end()) return std::vector<kova::Triplet>{};
  const auto rate = rates->second.find(c.second);
  if (rate == rates->second.end() || rate->second == 0.0) return std::vector<kova::Triplet>{};
  // The parent alone, reacting through this channel only and not decaying.
  kova::chain::ChainMap alone;
  kova::chain::ChainNuclide reacting = parent->second.clone();
  reacting.half_life.reset();
  alone.emplace(c.first, std::move(reacting));
  const kova::matrix::RateMap one{{c.first, {{c.second, rate->second}}}};
  KOVA_TRY(auto m, kova::matrix::build_matrix_triplets(alone, s.order, one, *setting.weights, s.flags.reactions_loaded,
                                                       s.flags.fission_yields_loaded));
  std::erase_if(m.triplets, [](const kova::Triplet& t) { return t.row == t.column; });
  return std::move(m.triplets);
}

// What each of `channels` makes, and so its largest share of the valued
// quantities (`full` holds the whole matrix of every setting).  The atoms
// made through a channel c (at any link of their route) evolve as
//
//   d' = A_c d + G_c N,
//
// with N the whole inventory, G_c the gains of c and A_c the burn-up matrix
// without them (losses kept): the difference between the whole inventory
// and the one solved without c's gains, solved directly.  Only the nuclides
// c's products reach are ever non-zero, and of those only the ones valued at
// some step, or leading to one, count; of the whole inventory only what
// feeds the parents is needed within a step (each step starts from the whole
// solve's densities).  So every channel is solved beside the others in one
// system of those nuclides, each channel's block its own: a channel's
// values do not depend on which others are solved with it.
kova::Result<std::vector<ChannelShare>> made_shares(const Schedule& s, const Matrices& full,
                                                    const std::vector<std::vector<double>>& whole,
                                                    const std::vector<std::vector<Valuation>>& value,
                                                    const std::vector<char>& valued, std::span<const Channel> channels) {
  const std::size_t n = s.order.size();
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  // What feeds the parents in any setting.
  std::vector<std::vector<std::size_t>> feeders(n);
  for (std::size_t k = 0; k < s.settings.size(); ++k) {
    for (const auto& t : full[k])
      if (t.row != t.column && t.value != 0.0) feeders[t.row].push_back(t.column);
  }
  // Rows of the system: first what feeds the parents, then each channel's block.
  std::vector<std::size_t> local(n, NONE);
  std::size_t size = 0;
  {
    std::vector<char> feeds(n, 0);
    std::vector<std::size_t> queue;
    for (const auto& c : channels) {
      const std::size_t parent = s.position.at(c.first);
      if (!feeds[parent]) feeds[parent] = 1, queue.push_back(parent);
    }
    for (std::size_t q = 0; q < queue.size(); ++q)
      for (const std::size_t f : feeders[queue[q]])
        if (!feeds[f]) feeds[f] = 1, queue.push_back(f);
    for (std::size_t i = 0; i < n; ++i)
      if (feeds[i]) local[i] = size++;
  }

  // Each channel's block: the nuclides its products reach without it, its
  // matrix there and its gains from the parent.
  struct Lane {
    std::vector<std::size_t> nuclides;  // ascending
    std::vector<std::size_t> at;        // per nuclide of the order: its row, or NONE
    std::vector<std::vector<kova::Triplet>> without, made;  // per setting
  };
  std::vector<Lane> lanes(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    Lane& lane = lanes[c];
    const std::set<Channel> one{channels[c]};
    lane.without.resize(s.settings.size());
    lane.made.resize(s.settings.size());
    std::vector<std::vector<std::size_t>> products(n);
    std::vector<char> reached(n, 0);
    std::vector<std::size_t> queue;
    for (std::size_t k = 0; k < s.settings.size(); ++k) {
      KOVA_TRY(lane.without[k], triplets(s, s.settings[k], Removed{&one, false}));
      KOVA_TRY(lane.made[k], gains(s, s.settings[k], channels[c]));
      for (const auto& t : lane.without[k])
        if (t.row != t.column && t.value != 0.0) products[t.column].push_back(t.row);
      for (const auto& t : lane.made[k])
        if (!reached[t.row]) reached[t.row] = 1, queue.push_back(t.row);
    }
    for (std::size_t q = 0; q < queue.size(); ++q)
      for (const std::size_t r : products[queue[q]])
        if (!reached[r]) reached[r] = 1, queue.push_back(r);
    // Of those, only the nuclides that are valued at some step or lead to one
    // that is: the others feed nothing that counts.  A channel left with none
    // has no share and is not solved.
    std::vector<std::vector<std::size_t>> made_from(n);
    for (std::size_t i = 0; i < n; ++i)
      if (reached[i])
        for (const std::size_t r : products[i])
          if (reached[r]) made_from[r].push_back(i);
    std::vector<char> kept(n, 0);
    queue.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (reached[i] && valued[i]) kept[i] = 1, queue.push_back(i);
    for (std::size_t q = 0; q < queue.size(); ++q)
      for (const std::size_t f : made_from[queue[q]])
        if (!kept[f]) kept[f] = 1, queue.push_back(f);
    lane.at.assign(n, NONE);
    for (std::size_t i = 0; i < n; ++i)
      if (kept[i]) lane.at[i] = size++, lane.nuclides.push_back(i);
  }
  std::vector<ChannelShare> best(channels.size(), ChannelShare{ACTIVITY, 0.0});
  if (std::all_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.nuclides.empty(); })) return best;

  // The system of every setting: the part of the whole inventory that feeds
  // the parents, then each channel's block.
  std::vector<std::vector<kova::Triplet>> system(s.settings.size());
  for (std::size_t k = 0; k < s.settings.size(); ++k) {
    auto& out = system[k];
    for (const auto& t : full[k])
      if (local[t.row] != NONE) out.push_back({local[t.row], local[t.column], t.value});
    for (const Lane& lane : lanes) {
      for (const auto& t : lane.without[k])
        if (lane.at[t.row] != NONE && lane.at[t.column] != NONE)
          out.push_back({lane.at[t.row], lane.at[t.column], t.value});
      for (const auto& t : lane.made[k])
        if (lane.at[t.row] != NONE) out.push_back({lane.at[t.row], local[t.column], t.value});
    }
  }

  std::vector<double> z(size, 0.0);
  kova::cram::FactorCache cache;  // cooldowns and pulse trains repeat their steps
  for (std::size_t k = 0; k < s.plan.size(); ++k) {
    kova::stop::check();
    const auto& [setting, dt] = s.plan[k];
    const std::vector<double>& start = k == 0 ? s.start : whole[k - 1];
    for (std::size_t i = 0; i < n; ++i)
      if (local[i] != NONE) z[local[i]] = start[i];
    KOVA_TRY(z, kova::cram::cram48_sparse(system[setting], size, z, dt, &cache));
    if (k >= value.size()) continue;
    for (std::size_t c = 0; c < lanes.size(); ++c)
      for (const auto& v : value[k]) {
        double part = 0.0;
        for (const std::size_t i : lanes[c].nuclides) {
          const double made = z[lanes[c].at[i]];
          if (v.per_atom[i] != 0.0 && made > 0.0) part += v.per_atom[i] * made;
        }
        const double share = std::clamp(part / v.total, 0.0, 1.0);
        if (share > best[c].share) best[c] = {v.quantity, share, k};
      }
  }
  return best;
}

// Channels solved each on its own; beyond this many, those with the largest
// estimated shares are, and the others keep their estimate.
constexpr std::size_t CHANNEL_SOLVES = 64;

}  // namespace

std::vector<double> left_after_steps(double lambda, std::span<const double> made, std::span<const double> dt) {
  const std::size_t steps = std::min(made.size(), dt.size());
  const StepLengths lengths = step_lengths(dt.first(steps));
  std::vector<StepDecay> decay;
  for (const double d : lengths.lengths) decay.push_back(StepDecay::of(lambda, d));
  std::vector<double> out(steps, 0.0);
  double left = 0.0;
  for (std::size_t k = 0; k < steps; ++k) out[k] = left = decay[lengths.of[k]].carry(left, made[k]);
  return out;
}

kova::Result<QuantityCoverage> measure(const Material& material, const std::vector<TransmuteStep>& steps,
                                       const std::vector<CollapseRecord>& collapsed,
                                       const kova::chain::ChainMap& unfolded, ChainFlags flags,
                                       const std::set<Channel>& uncovered, bool every_reaction) {
  QuantityCoverage out;
  out.covered.resize(steps.size());
  const Removed removed{&uncovered, every_reaction};
  const bool irradiated = std::any_of(steps.begin(), steps.end(), [](const TransmuteStep& st) {
    return st.irradiation && st.irradiation->rate != 0.0 && st.dt > 0.0;
  });
  if (removed.empty() || !irradiated) return out;

  KOVA_TRY(const Schedule s, schedule_of(material, steps, collapsed, unfolded, flags));
  // The whole inventory and the covered part, solved side by side; the
  // whole matrices serve again for what the uncovered channels make.
  std::array<Matrices, 2> matrices;
  KOVA_TRY(const auto solved, kova::parallel::try_map_index(
                                  2, [&](std::size_t j) -> kova::Result<std::vector<std::vector<double>>> {
                                    KOVA_TRY(matrices[j], matrices_of(s, j == 0 ? Removed{} : removed));
                                    return solve(s, matrices[j]);
                                  }));
  const auto& whole = solved[0];
  const auto& covered = solved[1];
  // Shares below 1 by more than rounding are kept.
  constexpr double ROUNDING = 1e-9;
  for (std::size_t k = 0; k < whole.size(); ++k)
    for (std::size_t i = 0; i < s.order.size(); ++i) {
      const double n = whole[k][i];
      if (!(n > 0.0)) continue;
      const double share = std::clamp(covered[k][i] / n, 0.0, 1.0);
      if (share < 1.0 - ROUNDING) out.covered[k].emplace_hint(out.covered[k].end(), s.order[i], share);
    }
  if (every_reaction) return out;

  // Each uncovered channel that drives something in some step, with what it
  // makes solved beside the whole inventory.
  std::vector<Channel> ranked;
  for (const auto& c : uncovered)
    if (s.position.contains(c.first) &&
        std::any_of(s.settings.begin(), s.settings.end(),
                    [&](const Setting& st) { return edge_rate(st, c.first, c.second) != 0.0; }))
      ranked.push_back(c);
  const auto value = valuations(s, whole, unfolded);
  out.least_covered = least_covered(value, whole, covered);
  if (ranked.size() > CHANNEL_SOLVES) {
    const auto shares = estimated_shares(s, whole, value, unfolded, ranked);
    std::vector<std::pair<ChannelShare, Channel>> estimated;
    for (std::size_t j = 0; j < ranked.size(); ++j) estimated.emplace_back(shares[j], ranked[j]);
    std::stable_sort(estimated.begin(), estimated.end(),
                     [](const auto& a, const auto& b) { return a.first.share > b.first.share; });
    ranked.clear();
    for (std::size_t j = 0; j < estimated.size(); ++j) {
      if (j < CHANNEL_SOLVES) ranked.push_back(estimated[j].second);
      else out.channels.emplace(estimated[j].second, std::move(estimated[j].first));
    }
  }
  // The nuclides some quantity values at some step.
  std::vector<char> valued(s.order.size(), 0);
  for (const auto& step : value)
    for (const auto& v : step)
      for (std::size_t i = 0; i < v.per_atom.size(); ++i)
        if (v.per_atom[i] != 0.0) valued[i] = 1;
  KOVA_TRY(const auto shares, made_shares(s, matrices[0], whole, value, valued, ranked));
  for (std::size_t j = 0; j < ranked.size(); ++j) out.channels.emplace(ranked[j], shares[j]);
  return out;
}

}  // namespace kova_transmute::quantity_coverage
